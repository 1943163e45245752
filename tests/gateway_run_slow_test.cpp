// The gateway PC in real time: gwy run boots a gateway home made with gwy,
// with telexsim on a pty as the adapter. Its batch loop loads the resident
// driver and runs the server turn after turn; a run held by the adapter is
// ended by the watchdog alarm, and the PC boots again.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "pc/bios/rtc.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/fake_processes.h"
#include "tests/live_gateway_testutil.h"

namespace {

using tests::Expect;
using tests::WaitFor;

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
    // No clock rate from the host's environment: the PC's clock keeps real
    // time unless a test sets a rate.
    gw_.SetEnv("KAVLO_RTC_RATE", "");
    ASSERT_TRUE(gw_.fake.files.MakeDir(gw_.outbox).ok());
    gw_.MakeHome();
    gw_.SetUpService();
  }

  void StartAdapter(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--outbox", gw_.outbox, "--call-setup-ms", "1200", "--verdict-ms", "300",
                                     "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    gw_.Start(args);
  }

  bool RunDirHas(const std::string& name) { return pc::FakeMachine::HostFileExists(gw_.run_dir + "/" + name); }

  tests::LiveGateway gw_{120'000};
};

TEST_F(GatewayRunTest, QueuedMailIsSentByTheLoopAndThePcIsSwitchedOffAfterItsTurns) {
  gw_.SetUpAdmin();
  pc::FakeMachine::WriteHostFile(gw_.home + "/GWY.BAT", InstalledLoop("    kavlomar /b"));
  ASSERT_NO_FATAL_FAILURE(StartAdapter({}));
  Expect(gw_.Run("gwy",
                 {"queue", "--from", "smith@lan", "--to", "jones", "--address", "123456", "--text", "Two boxes."}),
         "gwy queue");

  pc::ProcessResult run = gw_.Run("gwy", {"run", "--turns", "3", "--pause", "0"});
  Expect(run, "gwy run");
  EXPECT_EQ(Count(run.out, "GWY      - Boot 1 of the gateway PC in "), 1u) << run.out;
  EXPECT_EQ(Count(run.out, "Driver installed on COM1"), 1u) << "the driver is loaded once\n" << run.out;
  EXPECT_EQ(Count(run.out, "KAVLOMAR - Preparing outgoing telexes"), 3u) << "once in each turn\n" << run.out;
  EXPECT_NE(run.out.find("GWY      - The loop stopped: its 3 turns are done\nGWY      - The gateway PC is switched off\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err.find("gwy:"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << "the programs' lines come whole into the pipe\n" << run.out;

  // The run as gwy status tells it afterwards.
  pc::ProcessResult status = gw_.Run("gwy", {"status", "--peek"});
  EXPECT_EQ(status.exit_code, 1) << "the PC is off\n" << status.out;
  EXPECT_NE(status.out.find(" after 1 boot and 3 turns\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(": exit status 0\n"), std::string::npos) << "the last server run\n" << status.out;

  ASSERT_TRUE(WaitFor([&] { return !gw_.OutboxFiles().empty(); }, tests::kWaitMs)) << run.out;
  EXPECT_EQ(gw_.OutboxFiles(), std::vector<std::string>{"0001-123456.tlx"});
  pc::ProcessResult shown = gw_.Run("gwy", {"showrecs", "TRANSITLIST\\OUTLIST"});
  EXPECT_NE(shown.out.find("Sent"), std::string::npos) << shown.out;
  EXPECT_FALSE(RunDirHas("kavlodrv.pid")) << "the resident driver ended with the PC";
}

TEST_F(GatewayRunTest, ARunHeldByTheAdapterIsEndedByTheWatchdogAndThePcBootsAgain) {
  // Five watchdog minutes pass in five seconds on a clock at 60 times the rate.
  gw_.SetEnv("KAVLO_RTC_RATE", "60");
  gw_.SetUpAdmin({"--watchdog", "5"});
  // In XON/XOFF mode the server waits for the adapter to release its output.
  pc::FakeMachine::WriteHostFile(gw_.home + "/GWY.BAT", InstalledLoop("    kavlomar /b /x"));
  ASSERT_NO_FATAL_FAILURE(StartAdapter({"--xonxoff", "--hold-xoff"}));
  Expect(gw_.Run("gwy", {"queue", "--from", "smith@lan", "--to", "jones", "--address", "123456", "--text", "Held."}),
         "gwy queue");

  // The loop stops at the first line after 20 s: the watchdog's restart
  // comes some 5 s after the held run began, and the rest leaves the second
  // boot time to load its driver on a loaded machine (a boot or two more
  // do no harm).
  pc::ProcessResult run = gw_.Run("gwy", {"run", "--duration", "20", "--pause", "0"});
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

  EXPECT_TRUE(gw_.OutboxFiles().empty());
  pc::ProcessResult shown = gw_.Run("gwy", {"showrecs", "TRANSITLIST\\OUTLIST"});
  EXPECT_EQ(shown.out.find("Sent"), std::string::npos) << shown.out;
  EXPECT_TRUE(RunDirHas("ALARM")) << "the clock keeps its alarm";
  EXPECT_FALSE(RunDirHas("kavlodrv.pid"));
  EXPECT_NE(run.out.find(" by the real-time clock, 60 times as fast)"), std::string::npos)
      << "the restart tells why its alarm time is not the wall clock's\n"
      << run.out;
  pc::ProcessResult status = gw_.Run("gwy", {"status", "--peek"});
  EXPECT_NE(status.out.find("the watchdog restarted it "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("the real-time clock runs 60 times as fast as the wall clock"), std::string::npos)
      << status.out;
  std::string vectors = pc::FakeMachine::ReadHostFile(gw_.run_dir + "/IVT");
  EXPECT_EQ(vectors, std::string(1024, '\0')) << "the switched-off PC's vector table is clear";
}

// gwy status while the PC runs: the loop, the resident driver on the
// adapter's line, and a healthy gateway; after a stop, the PC is off.
TEST_F(GatewayRunTest, StatusSeesTheRunningPcAndTheResidentDriver) {
  gw_.SetUpAdmin();
  pc::FakeMachine::WriteHostFile(gw_.home + "/GWY.BAT", InstalledLoop("    kavlomar /b"));
  ASSERT_NO_FATAL_FAILURE(StartAdapter({}));
  pc::ProcessSpec spec = gw_.Spec("gwy", gw_.home);
  spec.args = {"run", "--duration", "60", "--pause", "0.2"};
  spec.pipe_output = true;
  int pid = -1;
  ASSERT_TRUE(gw_.fake.machine.processes->Start(spec, &pid).ok());
  pc::ProcessResult status;
  pc::ProcessResult output;  // the loop's output, taken so that its pipe never fills
  bool healthy = WaitFor(
      [&] {
        gw_.fake.machine.processes->Wait(pid, 0, &output).IgnoreError();
        status = gw_.Run("gwy", {"status", "--json", "--peek"});
        return status.exit_code == 0;
      },
      20000);
  EXPECT_TRUE(healthy) << status.out << status.err;
  EXPECT_NE(status.out.find("\"running\": true"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"resident\": true"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"device\": \"" + gw_.line + "\", \"devicePresent\": true"), std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("\"armed\": true"), std::string::npos) << "the server set the watchdog\n" << status.out;

  ASSERT_TRUE(gw_.fake.machine.processes->Kill(pid, SIGTERM).ok());
  pc::ProcessResult ended;
  while (pc::WaitedNow(gw_.fake.machine.processes, pid, 100, &ended) == 1) {
  }
  EXPECT_EQ(ended.exit_code, 0);
  status = gw_.Run("gwy", {"status", "--peek"});
  EXPECT_EQ(status.exit_code, 1);
  EXPECT_NE(status.out.find("Gateway PC         not running; switched off at "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Driver             not resident"), std::string::npos) << status.out;
}

TEST_F(GatewayRunTest, TheWatchdogCanHandThePcToAResetCommand) {
  gw_.SetEnv("KAVLO_RTC_RATE", "60");
  gw_.SetUpAdmin({"--watchdog", "5"});
  pc::FakeMachine::WriteHostFile(gw_.home + "/GWY.BAT", InstalledLoop("    kavlomar /b /x"));
  ASSERT_NO_FATAL_FAILURE(StartAdapter({"--xonxoff", "--hold-xoff"}));
  Expect(gw_.Run("gwy", {"queue", "--from", "smith@lan", "--to", "jones", "--address", "123456", "--text", "Held."}),
         "gwy queue");

  const std::string marker = gw_.base + "/rebooted";
  // The reset command ends the run, long before its time limit.
  pc::ProcessResult run = gw_.Run("gwy", {"run", "--duration", "60", "--reset-command", "touch \"" + marker + "\""});
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  EXPECT_TRUE(pc::FakeMachine::HostFileExists(marker)) << run.out << run.err;
  EXPECT_NE(run.out.find("GWY      - The watchdog alarm went off at "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Boot 2"), std::string::npos) << "the command takes the place of the restart\n" << run.out;
  EXPECT_FALSE(RunDirHas("kavlodrv.pid")) << "the held run and the driver were ended";
}

}  // namespace
