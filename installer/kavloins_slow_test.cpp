// Drives kavloins on a real terminal (a tmux pane of 80 x 25) through a
// complete install onto a gateway made here, with the disk changed at the
// prompt, and checks the screens and the files.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/process.h"
#include "pc/machine.h"
#include "testing/fake_machine.h"
#include "testing/test_home.h"

namespace {

const std::string kBin = KAVLO_BIN_DIR;
const std::string kBuiltDisks = std::string(KAVLO_BUILD_DIR) + "/install";
// How long a wait for the terminal or the installer lasts before the test
// fails: far more than either takes, so that a loaded machine only makes
// the test slower.
constexpr int kWaitMs = 60'000;

class KavloinsTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fake_.EnterTempDir();
    socket_ = "kavloins-test-" + root_.substr(root_.rfind('/') + 1);
    // A copy of the disk set for this test alone: the installer holds each
    // file it copies for itself, so runs elsewhere would take turns with it.
    disks_ = root_ + "/disks";
    std::filesystem::copy(kBuiltDisks, disks_, std::filesystem::copy_options::recursive);
    // A gateway with its batch loop and setup files that hold no records yet.
    tests::TestHome home;
    home.batchLoop = "@echo off\r\n:startup\r\n:start\r\nrem programs\r\ngoto start\r\n";
    home.gatewayInfo = std::string(444, 'i');
    home.drivers.emplace();
    home.services.emplace();
    ASSERT_TRUE(home.Build("GWY"));
    InsertDisk(1);
  }
  void TearDown() override { Host({"tmux", "-L", socket_, "kill-server"}); }

  pc::ProcessResult Host(const std::vector<std::string>& command) {
    pc::ProcessSpec spec;
    spec.program = command[0];
    spec.args.assign(command.begin() + 1, command.end());
    spec.timeout_ms = kWaitMs;
    pc::ProcessResult result;
    pc::RunProcess(spec, &result).IgnoreError();  // not started: exit code -1
    return result;
  }
  // The floppy drive is a link to the folder of the disk in it.
  void InsertDisk(int disk) {
    Host({"ln", "-sfn", disks_ + "/disk" + std::to_string(disk), root_ + "/floppy"});
  }
  pc::ProcessResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    return Host(args);
  }
  std::vector<std::string> Screen() {
    std::string text = Tmux({"capture-pane", "-p", "-t", "inst"}).out;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    lines.resize(25);
    return lines;
  }
  // Waits until the screen shows every one of `texts` (the terminal may be
  // caught halfway through drawing a screen); gives the screen then.
  std::vector<std::string> WaitFor(const std::vector<std::string>& texts) {
    int64_t end_ms = pc::PosixClock()->MonotonicMs() + kWaitMs;
    while (pc::PosixClock()->MonotonicMs() < end_ms) {
      std::vector<std::string> lines = Screen();
      size_t shown = 0;
      for (const std::string& text : texts) {
        for (const std::string& line : lines) {
          if (line.find(text) != std::string::npos) {
            ++shown;
            break;
          }
        }
      }
      if (shown == texts.size()) return lines;
      pc::PosixClock()->DelayMs(100);
    }
    ADD_FAILURE() << "the screen never showed \"" << texts.front() << "\" and the rest";
    return Screen();
  }
  std::vector<std::string> WaitFor(const std::string& text) { return WaitFor(std::vector<std::string>{text}); }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "inst"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }

  // Runs kavloins in the pane through a shell that afterwards writes its
  // exit status and the terminal's modes into files of the gateway folder.
  void StartThroughShell(const std::string& video_mode) {
    std::string script = "'" + kBin + "/kavloins'; echo \"status $?\" > '" + root_ +
                         "/status'; stty -a > '" + root_ + "/modes'";
    pc::ProcessResult started =
        Tmux({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "inst", "-e",
              "KAVLO_DRIVE_A=" + root_ + "/floppy", "-e", "KAVLO_DRIVE_C=" + root_, "-e",
              "KAVLO_VIDEO_MODE=" + video_mode, "-e", "KAVLO_RUNDIR=" + root_ + "/run", "-e",
              "KAVLO_LOCKDIR=" + root_, "bash", "-c", script});
    ASSERT_EQ(started.exit_code, 0) << started.err;
  }
  // Waits for the file the shell writes last; gives the status line.
  std::string WaitForEnd() {
    int64_t end_ms = pc::PosixClock()->MonotonicMs() + kWaitMs;
    while (pc::FakeMachine::ReadHostFile(root_ + "/modes").empty() && pc::PosixClock()->MonotonicMs() < end_ms) {
      pc::PosixClock()->DelayMs(100);
    }
    return pc::FakeMachine::ReadHostFile(root_ + "/status");
  }
  bool ModesRestored() {
    std::string modes = pc::FakeMachine::ReadHostFile(root_ + "/modes");
    return modes.find("icanon") != std::string::npos && modes.find("-icanon") == std::string::npos &&
           modes.find("-isig") == std::string::npos && modes.find("-echo ") == std::string::npos;
  }
  std::string Cursor() { return Tmux({"display", "-p", "-t", "inst", "#{cursor_x},#{cursor_y}"}).out; }
  std::string WaitForCursor(const std::string& where) {
    int64_t end_ms = pc::PosixClock()->MonotonicMs() + kWaitMs;
    while (Cursor() != where && pc::PosixClock()->MonotonicMs() < end_ms) pc::PosixClock()->DelayMs(100);
    return Cursor();
  }

  pc::FakeMachine fake_;
  std::string root_;
  std::string disks_;
  std::string socket_;
};

TEST_F(KavloinsTerminalTest, MonochromeScreenArrowKeysAndControlC) {
  StartThroughShell("7");
  WaitFor("INSTALL FROM DRIVE");
  std::string cells = Tmux({"capture-pane", "-p", "-e", "-t", "inst"}).out;
  EXPECT_NE(cells.find("\033[7m Veltrax Gateway Brimwire Installation"), std::string::npos) << cells;
  EXPECT_EQ(WaitForCursor("53,9\n"), "53,9\n");
  Keys({"Up"});
  EXPECT_EQ(WaitForCursor("53,8\n"), "53,8\n");
  Keys({"Down"});
  EXPECT_EQ(WaitForCursor("53,9\n"), "53,9\n");
  Keys({"C-c"});
  EXPECT_EQ(WaitForEnd(), "status 1\n");
  EXPECT_TRUE(ModesRestored());
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(root_ + "/GWY/GWY.OLD"));
}

TEST_F(KavloinsTerminalTest, TerminationSignalGivesTheTerminalBack) {
  StartThroughShell("3");
  WaitFor("INSTALL FROM DRIVE");
  // The pane runs the shell; the installer is its only child.
  std::string shell = Tmux({"display", "-p", "-t", "inst", "#{pane_pid}"}).out;
  pc::ProcessResult child = Host({"pgrep", "-P", shell.substr(0, shell.size() - 1)});
  ASSERT_FALSE(child.out.empty());
  int pid = std::atoi(child.out.c_str());
  ASSERT_GT(pid, 0);
  pc::M().processes->Kill(pid, SIGTERM).IgnoreError();  // the end it waits for tells
  EXPECT_EQ(WaitForEnd(), "status 143\n");
  EXPECT_TRUE(ModesRestored());
  for (const std::string& line : Screen()) EXPECT_EQ(line.find("Veltrax"), std::string::npos);
}

TEST_F(KavloinsTerminalTest, CompleteInstallOnTheTerminal) {
  // Through the shell, which reaps the installer and writes its exit status:
  // tmux itself does not always notice at once that its pane's program ended.
  StartThroughShell("3");
  Tmux({"set-option", "-g", "remain-on-exit", "on"});

  std::vector<std::string> drives = WaitFor({"INSTALL FROM DRIVE", "INSTALL TO LOCAL HARD DRIVE", "abort the installation"});
  EXPECT_EQ(drives[0].substr(0, 38), " Veltrax Gateway Brimwire Installation");
  EXPECT_EQ(drives[8], "                      │ INSTALL FROM DRIVE           A: │");
  EXPECT_EQ(drives[18].substr(0, 6), "┌─");
  EXPECT_EQ(WaitForCursor("53,9\n"), "53,9\n");
  Keys({"Enter"});
  WaitFor("selected   Y/N");
  Keys({"y"});
  WaitFor("This program will add HASLER telex services.");
  Keys({"Space"});
  std::vector<std::string> prompt = WaitFor("Please place installation disk #2 into A:");
  EXPECT_EQ(prompt[5], "              │     Please place installation disk #2 into A:     │");
  InsertDisk(2);
  Keys({"Space"});
  std::vector<std::string> success =
      WaitFor({"Successfull installation completed", "Run C:\\MARINDEL\\SETUP.EXE", "PRESS SPACE BAR TO CONTINUE"});
  EXPECT_EQ(success[11], "    │                 Successfull installation completed                 │");
  EXPECT_EQ(success[13], "    │                     Run C:\\MARINDEL\\SETUP.EXE                      │");
  EXPECT_EQ(success[24].substr(26, 27), "PRESS SPACE BAR TO CONTINUE");
  // The colour attributes reach the terminal: the banner in blue on grey.
  std::string coloured = Tmux({"capture-pane", "-p", "-e", "-t", "inst"}).out;
  EXPECT_NE(coloured.find("\033[34m\033[47m Veltrax"), std::string::npos);
  Keys({"Space"});

  EXPECT_EQ(WaitForEnd(), "status 1\n") << Tmux({"capture-pane", "-p", "-t", "inst"}).out;
  EXPECT_TRUE(ModesRestored());
  // The terminal's own screen is back: nothing of the installer stays on it.
  for (const std::string& line : Screen()) EXPECT_EQ(line.find("Veltrax"), std::string::npos);

  EXPECT_EQ(pc::FakeMachine::ReadHostFile("GWY/GWY.BAT"),
            "@echo off\r\nkavlodrv\r\n:startup\r\n:start\r\nrem programs\r\n    kavlomar /b\r\ngoto start\r\n");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("GWY/GWY.OLD"),
            "@echo off\r\n:startup\r\n:start\r\nrem programs\r\ngoto start\r\n");
  EXPECT_GT(pc::FakeMachine::ReadHostFile("GWY/SETUP/DRV.GWS").size(), 246u);
  EXPECT_GT(pc::FakeMachine::ReadHostFile("GWY/SETUP/SRV.GWS").size(), 246u);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("GWY/kavlomar.msg"),
            pc::FakeMachine::ReadHostFile(kBuiltDisks + "/disk1/kavlomar.msg"));
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("GWY/LANGUAGE"),
            pc::FakeMachine::ReadHostFile(kBuiltDisks + "/disk2/LANGUAGE"));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(root_ + "/GWY/INSTHAS.DAT"));
}

}  // namespace
