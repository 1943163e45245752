// A mail from the queue to the remote teleprinter, in real time: a gateway
// home made with gwy, telexsim on a pty as the adapter, the resident kavlodrv
// on the pty's other side, and two runs of kavlomar.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/fake_machine.h"
#include "pc/host_files.h"
#include "pc/process.h"
#include "pc/resident.h"

namespace {

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fake_.EnterTempDir();
    home_ = base_ + "/gateway";
    line_ = base_ + "/adapter-line";
    outbox_ = base_ + "/outbox";
    env_ = {{"KAVLO_RUNDIR", base_ + "/run"},
            {"KAVLO_LOCKDIR", base_},
            {"KAVLO_COM1", line_},
            {"KAVLO_DATA_DIR", KAVLO_BUILD_DIR "/data"}};
    ASSERT_EQ(fake_.files.MakeDir(outbox_), 0);

    Expect(Run("gwy", {"init", home_}, base_), "gwy init");
    Expect(Run("gwy", {"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1"}), "gwy setup admin");
    Expect(Run("gwy", {"setup", "service", "TELEX", "--driver", "HASLER", "--return-number", "99999", "--mode",
                       "IMMEDIATE"}),
           "gwy setup service");

    pc::ProcessSpec sim = Spec("telexsim", base_);
    sim.args = {"--link", line_, "--outbox", outbox_, "--call-setup-ms", "1200", "--verdict-ms", "300", "--quiet"};
    ASSERT_EQ(fake_.machine.processes->Start(sim, &telexsim_pid_), 0);
    ASSERT_TRUE(WaitFor([&] { return fake_.files.Stat(line_, &stat_) == 0; }, 5000)) << "no pty link";
    Expect(Run("kavlodrv", {"/1"}), "kavlodrv");
    driver_loaded_ = true;
  }

  void TearDown() override {
    if (driver_loaded_) {
      for (const auto& [name, value] : env_) fake_.env.values[name] = value;
      EXPECT_EQ(pc::StopResident(5000), 0);
    }
    if (telexsim_pid_ > 0) {
      fake_.machine.processes->Kill(telexsim_pid_, SIGTERM);
      pc::ProcessResult ended;
      EXPECT_EQ(fake_.machine.processes->Wait(telexsim_pid_, 5000, &ended), 0);
    }
  }

  pc::ProcessSpec Spec(const std::string& program, const std::string& cwd) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/" + program;
    spec.cwd = cwd;
    spec.env = env_;
    spec.timeout_ms = 60'000;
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

  pc::FakeMachine fake_;
  std::string base_, home_, line_, outbox_;
  std::vector<std::pair<std::string, std::string>> env_;
  int telexsim_pid_ = -1;
  bool driver_loaded_ = false;
  pc::HostStat stat_;
};

TEST_F(EndToEndTest, QueuedMailReachesTheRemoteTeleprinterOnce) {
  Expect(Run("gwy", {"queue", "--from", "smith@lan", "--to", "jones", "--address", "123456 alpha ch", "--subject",
                     "Order", "--text", "Please send two boxes.\nRegards"}),
         "gwy queue");

  pc::ProcessResult first = Run("kavlomar", {"/b"});
  Expect(first, "first kavlomar run");
  pc::ProcessResult second = Run("kavlomar", {"/b"});
  Expect(second, "second kavlomar run");

  ASSERT_TRUE(WaitFor([&] { return !OutboxFiles().empty(); }, 3000)) << first.out << second.out;
  ASSERT_EQ(OutboxFiles(), std::vector<std::string>{"0001-123456.tlx"}) << "one telex for one mail";
  std::string printed = pc::FakeMachine::ReadHostFile(outbox_ + "/0001-123456.tlx");
  EXPECT_EQ(printed.rfind("To: 123456\r\nAnswerback: ALPHA CH\r\n\r\n", 0), 0u) << printed;
  for (const char* line : {"\r\n- COMPUTER MESSAGE. PLEASE DON'T INTERRUPT -\r\n", "\r\nFROM: SMITH (99999)\r\n",
                           "\r\nATTN: JONES\r\n", "\r\nPLEASE SEND TWO BOXES.\r\nREGARDS\r\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << " in\n" << printed;
  }

  pc::ProcessResult shown = Run("gwy", {"showrecs", "TRANSITLIST\\OUTLIST"});
  Expect(shown, "gwy showrecs");
  EXPECT_NE(shown.out.find("Sent"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Telex mail sent at"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("DELIVERED TO 123456 ALPHA CH"), std::string::npos) << shown.out;
  std::string trace = pc::FakeMachine::ReadHostFile(home_ + "/LOG/TRACE.LOG");
  EXPECT_NE(trace.find("E015"), std::string::npos) << trace;  // prepared
  EXPECT_NE(trace.find("E300"), std::string::npos) << trace;  // sent
}

}  // namespace
