// Every telex from the wire to the disk exactly once, shown by real stops:
// telexsim delivers telexes on a pty while kavlomar, kavlodrv and gwy run
// are killed (SIGKILL) or stopped (SIGTERM) at random moments. Then the
// gateway runs clean until the adapter has handed everything over, and the
// test counts: every telex once and whole under INCOMING, and in the
// mailboxes after gwy deliver. The counts are printed.
//
// KAVLO_KILL_STOPS sets the stops of each case (default 8, so that the
// suite stays within a few minutes; 100 for the full count);
// KAVLO_KILL_KEEP=DIR keeps the files of a failed case's gateway in DIR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/bios/soft_interrupts.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/fake_processes.h"
#include "tests/live_gateway_testutil.h"

namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

constexpr int kDefaultStops = 8;
// Longer than telexsim's quiet time before it delivers (2 s).
constexpr int kQuietMs = 2500;

int Stops() {
  const char* text = std::getenv("KAVLO_KILL_STOPS");
  int stops = text != nullptr ? std::atoi(text) : 0;
  return stops > 0 ? stops : kDefaultStops;
}

// Telex `n`: its recipient line, a body of a length of its own, an end line.
std::string TelexText(int n) {
  std::string number = std::to_string(n);
  return "ATTN:R" + number + "\nTELEX " + number + " " + std::string(150 + (n * 37) % 400, 'A' + n % 26) +
         "\nEND OF TELEX " + number + "\n";
}

// The telex as routing stores it: telexsim sends CR LF, written as a DOS text.
std::string Stored(int n) {
  std::string out;
  for (char ch : TelexText(n)) {
    if (ch == '\n') out += "\r\r";
    out += ch;
  }
  return out;
}

struct Counts {
  int telexes = 0;
  int once = 0;
  int lost = 0;
  int doubled = 0;
  int damaged = 0;  // files that are no whole telex: cut or spliced
};

class WireKillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gw_.fake.files.MakeDir(gw_.inbox).ok());
    gw_.MakeHome();
    gw_.SetUpAdmin();
    gw_.SetUpService();
    ASSERT_NO_FATAL_FAILURE(gw_.Start({"--inbox", gw_.inbox, "--quiet"}));
    std::printf("seed %u, %d stops a case\n", seed_, Stops());
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EndDriver(SIGTERM);
  }

  // Puts telex `n` into telexsim's inbox, old enough to be taken at once.
  void Queue(int n) {
    std::string name = "t" + std::to_string(1000 + n) + ".txt";
    std::string draft = gw_.base + "/" + name;
    pc::FakeMachine::WriteHostFile(draft, TelexText(n));
    ASSERT_TRUE(gw_.fake.files.SetTime(draft, pc::PosixClock()->Now() - 10).ok());
    ASSERT_TRUE(gw_.fake.files.Rename(draft, gw_.inbox + "/" + name).ok());
    ++queued_;
  }

  int Waiting() const {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(gw_.inbox)) files += entry.is_regular_file() ? 1 : 0;
    return files;
  }

  // Starts a built program in the home, its output thrown away.
  pid_t Start(const std::string& program, const std::vector<std::string>& args) {
    pid_t pid = gw_.StartInHome(program, args);
    started_.push_back(pid);
    return pid;
  }

  // Waits for a started program; true when a signal ended it.
  bool Reap(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    std::erase(started_, pid);
    return WIFSIGNALED(status);
  }

  // Stops a started program with `signal` unless it has ended already;
  // true when the stop came while it ran.
  bool StopIfRunning(pid_t pid, int signal) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::erase(started_, pid);
      return false;
    }
    ::kill(pid, signal);
    Reap(pid);
    return true;
  }

  int Signal() { return std::uniform_int_distribution<int>(0, 1)(random_) == 0 ? SIGKILL : SIGTERM; }
  int Between(int low_ms, int high_ms) { return std::uniform_int_distribution<int>(low_ms, high_ms)(random_); }
  static void Sleep(int ms) { std::this_thread::sleep_for(Ms(ms)); }

  // The resident driver's process, from its pid file; 0 when none runs.
  int DriverPid() const {
    std::string text = pc::FakeMachine::ReadHostFile(gw_.run_dir + "/" + driver_link::kPidFileName);
    int pid = std::atoi(text.c_str());
    return pid > 0 && pc::EndedNow(pc::PosixProcesses(), pid) == 0 ? pid : 0;
  }

  // Ends the resident driver with `signal` and waits until it has gone;
  // true when one ran.
  bool EndDriver(int signal) {
    int pid = DriverPid();
    if (pid == 0) return false;
    ::kill(pid, signal);
    tests::WaitFor([&] { return pc::EndedNow(pc::PosixProcesses(), pid) != 0; }, tests::kWaitMs);
    return true;
  }

  // The server run of the running gwy run, from its run record; 0 when none.
  int ServerPid() const {
    std::string record = pc::FakeMachine::ReadHostFile(gw_.run_dir + "/gwy-run.rec");
    size_t at = record.find("\nserver-pid ");
    size_t end_at = record.find("\nserver-end 0\n");
    if (at == std::string::npos || end_at == std::string::npos) return 0;
    int pid = std::atoi(record.c_str() + at + 12);
    return pid > 0 && pc::EndedNow(pc::PosixProcesses(), pid) == 0 ? pid : 0;
  }

  // The clean end: the driver loaded, then server runs with quiet between
  // them until the adapter has handed over every telex and one more run
  // found the driver empty.
  void RunClean() {
    tests::Expect(gw_.Run("kavlodrv", {"/1"}), "kavlodrv");
    int after_empty = 0;
    for (int run = 0; after_empty < 2; ++run) {
      ASSERT_LT(run, 40 + queued_) << Waiting() << " telexes still wait in the adapter's inbox";
      Sleep(kQuietMs);
      tests::Expect(gw_.Run("kavlomar", {"/b"}), "kavlomar");
      after_empty = Waiting() == 0 ? after_empty + 1 : 0;
    }
  }

  // Telexes 1..queued_ in the files of `folder` (recursively).
  Counts Count(const std::string& folder) const {
    Counts counts;
    counts.telexes = queued_;
    std::vector<int> copies(static_cast<size_t>(queued_) + 1, 0);
    std::map<std::string, int> by_text;
    for (int n = 1; n <= queued_; ++n) by_text[Stored(n)] = n;
    if (fs::exists(folder)) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        auto found = by_text.find(pc::FakeMachine::ReadHostFile(entry.path().string()));
        if (found == by_text.end()) {
          ++counts.damaged;
          std::string text = pc::FakeMachine::ReadHostFile(entry.path().string());
          for (char& ch : text) ch = ch == '\r' || ch == '\n' ? '|' : ch;
          std::printf("  no whole telex: %s: %.160s\n", entry.path().filename().c_str(), text.c_str());
        } else {
          ++copies[static_cast<size_t>(found->second)];
        }
      }
    }
    for (int n = 1; n <= queued_; ++n) {
      if (copies[static_cast<size_t>(n)] == 0) ++counts.lost;
      if (copies[static_cast<size_t>(n)] == 1) ++counts.once;
      if (copies[static_cast<size_t>(n)] > 1) ++counts.doubled;
    }
    return counts;
  }

  // Runs clean, counts INCOMING and then the mailboxes after gwy deliver,
  // prints both and expects every telex once and whole.
  void ExpectEachOnce(const std::string& what, int stops) {
    ASSERT_NO_FATAL_FAILURE(RunClean());
    Counts incoming = Count(gw_.home + "/INCOMING");
    tests::Expect(gw_.Run("gwy", {"deliver"}), "gwy deliver");
    Counts mailbox = Count(gw_.home + "/MAILBOX");
    for (const auto& [where, c] : {std::pair{"INCOMING", incoming}, std::pair{"MAILBOX", mailbox}}) {
      std::printf("%s: %d stops; %s: %d telexes, %d once, %d lost, %d doubled, %d cut or spliced\n", what.c_str(),
                  stops, where, c.telexes, c.once, c.lost, c.doubled, c.damaged);
      EXPECT_EQ(c.once, c.telexes) << where;
      EXPECT_EQ(c.damaged, 0) << where;
    }
    EXPECT_GT(stops, 0) << "no stop came before its program ended";
    // KAVLO_KILL_KEEP=DIR keeps the gateway of a failed case there, to look at.
    const char* keep = std::getenv("KAVLO_KILL_KEEP");
    if (keep != nullptr && ::testing::Test::HasFailure()) {
      const std::string to = std::string(keep) + "/" + std::to_string(seed_);
      std::error_code ec;
      for (const auto& entry : fs::recursive_directory_iterator(gw_.base, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        fs::path target = to / fs::relative(entry.path(), gw_.base);
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(entry.path(), target, ec);
      }
    }
  }

  tests::LiveGateway gw_{120'000};
  unsigned seed_ = std::random_device{}();
  std::mt19937 random_{seed_};
  std::vector<pid_t> started_;
  int queued_ = 0;
};

// GWY.BAT as the installer leaves it, with pauses between the turns long
// enough for the adapter to deliver.
void WriteLoop(const std::string& home) {
  pc::FakeMachine::WriteHostFile(home + "/GWY.BAT",
                                 "@echo off\r\nkavlodrv\r\n:startup\r\n:start\r\n    kavlomar /b\r\ngoto start\r\n");
}

TEST_F(WireKillsTest, ServerStoppedAnywhere) {
  gw_.LoadDriver();
  int stops = 0;
  // The stops fall within the length of a whole run, taken from the runs
  // that ended before their stop.
  int range_ms = 2000;
  for (int i = 1; stops < Stops(); ++i) {
    ASSERT_LT(i, 4 * Stops() + 10) << "the runs end before the stops";
    Queue(i);
    Sleep(Between(0, kQuietMs + 500));
    auto started = std::chrono::steady_clock::now();
    pid_t server = Start("kavlomar", {"/b"});
    Sleep(Between(50, range_ms));
    int ran_ms = static_cast<int>(
        std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - started).count());
    if (StopIfRunning(server, Signal())) {
      ++stops;
    } else {
      range_ms = std::max(100, ran_ms * 9 / 10);
    }
  }
  ExpectEachOnce("kavlomar stopped", stops);
}

TEST_F(WireKillsTest, DriverStoppedAnywhereAndLoadedAgain) {
  gw_.LoadDriver();
  int stops = 0;
  for (int i = 1; stops < Stops(); ++i) {
    ASSERT_LT(i, 4 * Stops() + 10);
    Queue(i);
    // Half of the stops while a server run takes characters.
    pid_t server = Between(0, 1) == 0 ? Start("kavlomar", {"/b"}) : 0;
    Sleep(Between(0, kQuietMs + 1500));
    stops += EndDriver(Signal()) ? 1 : 0;
    if (server != 0) Reap(server);
    tests::Expect(gw_.Run("kavlodrv", {"/1"}), "kavlodrv");
  }
  ExpectEachOnce("kavlodrv stopped and loaded again", stops);
}

TEST_F(WireKillsTest, GatewayRunStoppedAnywhereAndStartedAgain) {
  WriteLoop(gw_.home);
  int stops = 0;
  for (int i = 1; stops < Stops(); ++i) {
    ASSERT_LT(i, 4 * Stops() + 10);
    Queue(i);
    pid_t run = Start("gwy", {"run", "--pause", "2.5"});
    Sleep(Between(300, 6000));
    stops += StopIfRunning(run, Signal()) ? 1 : 0;
  }
  ExpectEachOnce("gwy run stopped and started again", stops);
}

TEST_F(WireKillsTest, AllThreeStoppedAnywhere) {
  WriteLoop(gw_.home);
  int stops = 0;
  pid_t run = 0;
  for (int i = 1; stops < Stops(); ++i) {
    ASSERT_LT(i, 6 * Stops() + 10);
    Queue(i);
    if (run == 0) run = Start("gwy", {"run", "--pause", "2.5"});
    Sleep(Between(300, 5000));
    switch (Between(0, 2)) {
      case 0:
        stops += StopIfRunning(run, Signal()) ? 1 : 0;
        run = 0;
        break;
      case 1:
        if (int server = ServerPid(); server != 0) stops += ::kill(server, Signal()) == 0 ? 1 : 0;
        break;
      default:
        stops += EndDriver(Signal()) ? 1 : 0;
        break;
    }
    // A driver that is gone is loaded again by the next boot, or here.
    if (run != 0 && DriverPid() == 0) tests::Expect(gw_.Run("kavlodrv", {"/1"}), "kavlodrv");
  }
  if (run != 0) {
    ::kill(run, SIGTERM);
    Reap(run);
  }
  ExpectEachOnce("gwy run, kavlomar and kavlodrv stopped", stops);
}

// Two readers: while one program holds the line, a server run takes
// nothing and says why; two server runs at once share the telexes out
// between them, each telex once.
TEST_F(WireKillsTest, TwoReadersCannotBothTakeCharacters) {
  gw_.LoadDriver();
  for (int n = 1; n <= 5; ++n) Queue(n);
  ASSERT_TRUE(tests::WaitFor([&] { return Waiting() == 0; }, tests::kWaitMs)) << "the adapter did not deliver";

  // This test holds the line, finding the driver as the programs do.
  for (const auto& [name, value] : gw_.Spec("kavlomar", gw_.home).env) gw_.fake.env.values[name] = value;
  gw_.fake.machine.clock = pc::PosixClock();
  pc::SoftInterrupts* line = pc::PosixSoftInterrupts(driver_link::kSocketName);
  pc::InterruptRegs regs;
  regs.ax = static_cast<uint16_t>(driver_link::KeptFunction::kStart);
  ASSERT_TRUE(line->Call(driver_link::kKeptVector, &regs).ok());
  pc::ProcessResult refused = gw_.Run("kavlomar", {"/b"});
  EXPECT_EQ(refused.exit_code, 0) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("Run stopped: the line is in use by another program"), std::string::npos)
      << refused.out;
  EXPECT_TRUE(fs::is_empty(gw_.home + "/INCOMING"));
  EXPECT_FALSE(fs::exists(gw_.home + "/TELEX"));
  pc::ClosePosixSoftInterrupts(driver_link::kSocketName);

  pid_t first = Start("kavlomar", {"/b"});
  pid_t second = Start("kavlomar", {"/b"});
  EXPECT_FALSE(Reap(first));
  EXPECT_FALSE(Reap(second));
  Counts counts = Count(gw_.home + "/INCOMING");
  std::printf("two readers: %d telexes, %d once, %d lost, %d doubled, %d cut or spliced\n", counts.telexes,
              counts.once, counts.lost, counts.doubled, counts.damaged);
  EXPECT_EQ(counts.once, 5);
  EXPECT_EQ(counts.damaged, 0);
}

}  // namespace
