// A driver that cannot be reached. The channel's exchanges with the driver
// are tested through the driver core and the simulated adapter in
// channel_sim_test.cpp.
#include "server/line/channel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/console_output.h"
#include "common/message_catalogue.h"
#include "pc/bios/soft_interrupts.h"
#include "pc/host/error.h"
#include "testing/fake_console.h"
#include "testing/fake_machine.h"
#include "testing/out_to_err_console.h"

namespace server {
namespace {

// Interrupts that lead nowhere, as with no resident driver.
class NowhereInterrupts : public pc::SoftInterrupts {
 public:
  pc::Status Call(uint8_t, pc::InterruptRegs*) override {
    ++calls;
    return pc::Status::Error(ECONNREFUSED, "connect", "socket");
  }
  int calls = 0;
};

using tests::ReportingConsole;

class UnreachableDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = machine_.EnterTempDir();
    machine_.env.values["KAVLO_RUNDIR"] = dir_;
    common::ResetConsoleState();
    std::string text = pc::FakeMachine::ReadHostFile(std::string(KAVLO_SOURCE_DIR) + "/data/kavlomar.msg");
    pc::FakeMachine::WriteHostFile("kavlomar.msg", text);
    ASSERT_EQ(common::LoadCatalogue("kavlomar.msg", &common::Catalogue(), common::kServerEntryCount), 0);
    common::SetBanner("Version 2.3", "KAVLOMAR", "");
    machine_.machine.interrupts = &interrupts_;
    machine_.machine.console = &console_;
  }
  void TearDown() override { common::ResetConsoleState(); }

  pc::FakeMachine machine_;
  NowhereInterrupts interrupts_;
  ReportingConsole console_;
  std::string dir_;
};

TEST_F(UnreachableDriverTest, FirstRequestEndsTheRunNamingTheSocket) {
  // The system error number is the exit code; location 2101 is in the line.
  std::string report = dir_ + "/kavlodrv\\.sock: Connection refused\n\\[out\\]KAVLOMAR - .*2101";
  char ch = 'x';
  EXPECT_EXIT(PollChar(&ch), ::testing::ExitedWithCode(ECONNREFUSED), report);
  EXPECT_EXIT(WaitChar(&ch, 1), ::testing::ExitedWithCode(ECONNREFUSED), report);
  EXPECT_EXIT(WriteChar('A'), ::testing::ExitedWithCode(ECONNREFUSED), report);
  EXPECT_EXIT(WriteString("AB"), ::testing::ExitedWithCode(ECONNREFUSED), report);
}

TEST_F(UnreachableDriverTest, NoInterruptsInstalledEndsTheRunToo) {
  machine_.machine.interrupts = nullptr;
  EXPECT_EXIT(WriteChar('A'), ::testing::ExitedWithCode(ENXIO), "kavlodrv\\.sock: .*\\[out\\]KAVLOMAR - .*2101");
}

}  // namespace
}  // namespace server
