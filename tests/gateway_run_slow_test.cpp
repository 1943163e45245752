// The gateway PC in real time: gwy run boots a gateway home made with gwy,
// with telexsim on a pty as the adapter. Its batch loop loads the resident
// driver and runs the server turn after turn; a run held by the adapter is
// ended by the watchdog alarm, and the PC boots again.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/fake_machine.h"
#include "pc/host_files.h"
#include "pc/process.h"
#include "pc/rtc.h"

namespace {

// GWY.BAT as the installer leaves it, with the server line given.
std::string InstalledLoop(const std::string& server_line) {
  return "@echo off\r\n"
         "rem The gateway's batch loop: its programs run in turn, again and again.\r\n"
         "kavlodrv\r\n"
         ":startup\r\n"
         ":start\r\n"
         "rem The gateway's own programs run here.\r\n" +
         server_line +
         "\r\n"
         "goto start\r\n";
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class GatewayRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fake_.EnterTempDir();
    home_ = base_ + "/gateway";
    line_ = base_ + "/adapter-line";
    outbox_ = base_ + "/outbox";
    run_dir_ = base_ + "/run";
    env_ = {{"KAVLO_RUNDIR", run_dir_},
            {"KAVLO_LOCKDIR", base_},
            {"KAVLO_COM1", line_},
            {"KAVLO_DATA_DIR", KAVLO_BUILD_DIR "/data"},
            {"KAVLO_RTC_RATE", ""}};
    ASSERT_EQ(fake_.files.MakeDir(outbox_), 0);
    Expect(Run("gwy", {"init", home_}, base_), "gwy init");
    Expect(Run("gwy", {"setup", "service", "TELEX", "--driver", "HASLER", "--return-number", "99999", "--mode",
                       "IMMEDIATE"}),
           "gwy setup service");
  }

  void TearDown() override {
    if (telexsim_pid_ > 0) {
      fake_.machine.processes->Kill(telexsim_pid_, SIGTERM);
      pc::ProcessResult ended;
      EXPECT_EQ(fake_.machine.processes->Wait(telexsim_pid_, 5000, &ended), 0);
    }
  }

  void StartAdapter(std::vector<std::string> options) {
    pc::ProcessSpec sim = Spec("telexsim", base_);
    sim.args = {"--link", line_, "--outbox", outbox_, "--call-setup-ms", "1200", "--verdict-ms", "300", "--quiet"};
    sim.args.insert(sim.args.end(), options.begin(), options.end());
    ASSERT_EQ(fake_.machine.processes->Start(sim, &telexsim_pid_), 0);
    pc::HostStat stat;
    ASSERT_TRUE(WaitFor([&] { return fake_.files.Stat(line_, &stat) == 0; }, 5000)) << "no pty link";
  }

  pc::ProcessSpec Spec(const std::string& program, const std::string& cwd) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/" + program;
    spec.cwd = cwd;
    spec.env = env_;
    spec.timeout_ms = 120'000;
    return spec;
  }

  pc::ProcessResult Run(const std::string& program, std::vector<std::string> args, std::string cwd = "") {
    pc::ProcessSpec spec = Spec(program, cwd.empty() ? home_ : cwd);
    spec.args = std::move(args);
    pc::ProcessResult result;
    EXPECT_EQ(fake_.machine.processes->Run(spec, &result), 0) << program;
    return result;
  }

  static void Expect(const pc::ProcessResult& result, const std::string& what) {
    ASSERT_EQ(result.exit_code, 0) << what << "\n" << result.out << result.err;
  }

  template <typename Done>
  bool WaitFor(Done done, int limit_ms) {
    for (int waited_ms = 0; waited_ms < limit_ms; waited_ms += 50) {
      if (done()) return true;
      pc::PosixClock()->DelayMs(50);
    }
    return done();
  }

  std::vector<std::string> OutboxFiles() {
    std::vector<std::string> names;
    fake_.files.ListDir(outbox_, &names);
    return names;
  }

  bool RunDirHas(const std::string& name) { return pc::FakeMachine::HostFileExists(run_dir_ + "/" + name); }

  pc::FakeMachine fake_;
  std::string base_, home_, line_, outbox_, run_dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  int telexsim_pid_ = -1;
};

TEST_F(GatewayRunTest, QueuedMailIsSentByTheLoopAndThePcIsSwitchedOffAfterItsTurns) {
  Expect(Run("gwy", {"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1"}), "gwy setup admin");
  pc::FakeMachine::WriteHostFile(home_ + "/GWY.BAT", InstalledLoop("    kavlomar /b"));
  StartAdapter({});
  Expect(Run("gwy", {"queue", "--from", "smith@lan", "--to", "jones", "--address", "123456", "--text", "Two boxes."}),
         "gwy queue");

  pc::ProcessResult run = Run("gwy", {"run", "--turns", "3", "--pause", "0"});
  Expect(run, "gwy run");
  EXPECT_EQ(Count(run.out, "GWY      - Boot 1 of the gateway PC in "), 1u) << run.out;
  EXPECT_EQ(Count(run.out, "Driver installed on COM1"), 1u) << "the driver is loaded once\n" << run.out;
  EXPECT_EQ(Count(run.out, "KAVLOMAR - Preparing outgoing telexes"), 3u) << "once in each turn\n" << run.out;
  EXPECT_NE(run.out.find("GWY      - The loop stopped after 3 turns\nGWY      - The gateway PC is switched off\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err.find("gwy:"), std::string::npos) << run.err;

  ASSERT_TRUE(WaitFor([&] { return !OutboxFiles().empty(); }, 3000)) << run.out;
  EXPECT_EQ(OutboxFiles(), std::vector<std::string>{"0001-123456.tlx"});
  pc::ProcessResult shown = Run("gwy", {"showrecs", "TRANSITLIST\\OUTLIST"});
  EXPECT_NE(shown.out.find("Sent"), std::string::npos) << shown.out;
  EXPECT_FALSE(RunDirHas("kavlodrv.pid")) << "the resident driver ended with the PC";
}

TEST_F(GatewayRunTest, ARunHeldByTheAdapterIsEndedByTheWatchdogAndThePcBootsAgain) {
  // Five watchdog minutes pass in five seconds on a clock at 60 times the rate.
  env_.back().second = "60";
  Expect(Run("gwy", {"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1", "--watchdog", "5"}), "gwy setup admin");
  // In XON/XOFF mode the server waits for the adapter to release its output.
  pc::FakeMachine::WriteHostFile(home_ + "/GWY.BAT", InstalledLoop("    kavlomar /b /x"));
  StartAdapter({"--xonxoff", "--hold-xoff"});
  Expect(Run("gwy", {"queue", "--from", "smith@lan", "--to", "jones", "--address", "123456", "--text", "Held."}),
         "gwy queue");

  pc::ProcessResult run = Run("gwy", {"run", "--duration", "8", "--pause", "0"});
  Expect(run, "gwy run");
  size_t restart = run.out.find("GWY      - The watchdog restarted the PC (alarm at ");
  ASSERT_NE(restart, std::string::npos) << run.out << run.err;
  size_t boot2 = run.out.find("GWY      - Boot 2 of the gateway PC in ");
  ASSERT_NE(boot2, std::string::npos) << run.out;
  EXPECT_LT(restart, boot2);
  size_t first_driver = run.out.find("Driver installed on COM1");
  EXPECT_LT(first_driver, restart) << run.out;
  EXPECT_NE(run.out.find("Driver installed on COM1", boot2), std::string::npos)
      << "the resident driver is loaded again, not found still installed\n"
      << run.out;
  EXPECT_NE(run.out.find("GWY      - The gateway PC is switched off\n"), std::string::npos) << run.out;

  EXPECT_TRUE(OutboxFiles().empty());
  pc::ProcessResult shown = Run("gwy", {"showrecs", "TRANSITLIST\\OUTLIST"});
  EXPECT_EQ(shown.out.find("Sent"), std::string::npos) << shown.out;
  EXPECT_TRUE(RunDirHas("ALARM")) << "the clock keeps its alarm";
  EXPECT_FALSE(RunDirHas("kavlodrv.pid"));
  std::string vectors = pc::FakeMachine::ReadHostFile(run_dir_ + "/IVT");
  EXPECT_EQ(vectors, std::string(1024, '\0')) << "the switched-off PC's vector table is clear";
}

}  // namespace
