// A telex from the line to the gateway's delivery list, in real time: a
// gateway home made with gwy, telexsim on a pty as the adapter with an inbox,
// the resident kavlodrv on the pty's other side, and one run of kavlomar.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/fake_machine.h"
#include "pc/host_files.h"
#include "pc/process.h"
#include "pc/resident.h"

namespace {

class IncomingEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fake_.EnterTempDir();
    home_ = base_ + "/gateway";
    line_ = base_ + "/adapter-line";
    inbox_ = base_ + "/inbox";
    env_ = {{"KAVLO_RUNDIR", base_ + "/run"},
            {"KAVLO_LOCKDIR", base_},
            {"KAVLO_COM1", line_},
            {"KAVLO_DATA_DIR", KAVLO_BUILD_DIR "/data"}};
    ASSERT_EQ(fake_.files.MakeDir(inbox_), 0);

    Expect(Run("gwy", {"init", home_}, base_), "gwy init");
    Expect(Run("gwy", {"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1"}), "gwy setup admin");
    Expect(Run("gwy", {"setup", "service", "TELEX", "--driver", "HASLER", "--return-number", "99999", "--mode",
                       "IMMEDIATE"}),
           "gwy setup service");

    pc::ProcessSpec sim = Spec("telexsim", base_);
    sim.args = {"--link", line_, "--inbox", inbox_, "--quiet"};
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

  pc::FakeMachine fake_;
  std::string base_, home_, line_, inbox_;
  std::vector<std::pair<std::string, std::string>> env_;
  int telexsim_pid_ = -1;
  bool driver_loaded_ = false;
  pc::HostStat stat_;
};

TEST_F(IncomingEndToEndTest, TelexFromTheInboxReachesItsRecipient) {
  // Written beside the inbox, then moved in whole.
  pc::FakeMachine::WriteHostFile(base_ + "/order.txt", "ATTN:JONES\nTWO BOXES SENT TODAY\nREGARDS\n");
  ASSERT_EQ(fake_.files.Rename(base_ + "/order.txt", inbox_ + "/order.txt"), 0);
  ASSERT_TRUE(WaitFor([&] { return fake_.files.Stat(inbox_ + "/delivered/order.txt", &stat_) == 0; }, 15000))
      << "telexsim did not deliver the telex";

  pc::ProcessResult run = Run("kavlomar", {"/b"});
  Expect(run, "kavlomar");

  EXPECT_EQ(pc::FakeMachine::ReadHostFile(home_ + "/INCOMING/TLX000.001"),
            "ATTN:JONES\r\r\nTWO BOXES SENT TODAY\r\r\nREGARDS\r\r\n");
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(home_ + "/TELEX")) << "the capture file is deleted";
  pc::ProcessResult shown = Run("gwy", {"showrecs", "TRANSITLIST\\INLIST"});
  Expect(shown, "gwy showrecs");
  for (const char* text : {"JONES", "INCOMING\\TLX000.001", "Pending", "Telex mail recieved and routed to recipient"}) {
    EXPECT_NE(shown.out.find(text), std::string::npos) << text << " in\n" << shown.out;
  }
}

}  // namespace
