// The fake program table: a program's time passes on the machine's clock,
// a wait that would never end fails instead of hanging, and a kill ends a
// running program with its signal.
#include "testing/fake_processes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "testing/fake_machine.h"
#include "testing/status_testing.h"

namespace pc {
namespace {

class FakeProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    processes_.behaviour = [](const ProcessSpec& spec) {
      FakeProgram program;
      if (spec.program == "slow") program.run_ms = 250;
      if (spec.program == "forever") program.run_ms = -1;
      if (spec.program == "crash") program.signal = SIGSEGV;
      if (spec.program == "missing") program.start_error = ENOENT;
      if (spec.program == "three") program.exit_code = 3;
      return program;
    };
  }
  int Start(const char* program, Status* status = nullptr) {
    int pid = -1;
    ProcessSpec spec;
    spec.program = program;
    Status started = processes_.Start(spec, &pid);
    if (status != nullptr) *status = started;
    return started.ok() ? pid : -1;
  }

  FakeMachine machine_;
  FakeProcesses processes_;
};

TEST_F(FakeProcessesTest, AStartedProgramRunsOnTheClockUntilItEndsOrIsKilled) {
  int slow = Start("slow");
  ProcessResult result;
  int64_t start_ms = machine_.clock.MonotonicMs();
  for (int wait = 0; wait < 2; ++wait) {
    EXPECT_TRUE(IsOk(processes_.Wait(slow, 100, &result)));
    EXPECT_FALSE(result.ended) << "wait " << wait;
  }
  EXPECT_TRUE(IsOk(processes_.Wait(slow, 100, &result)));
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(machine_.clock.MonotonicMs() - start_ms, 250);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(processes_.Wait(slow, 100, &result).error_number(), ECHILD) << "waited for already";

  int forever = Start("forever");
  EXPECT_EQ(processes_.Wait(forever, -1, &result).error_number(), EDEADLK) << "a wait that never ends fails";
  EXPECT_TRUE(IsOk(processes_.Kill(forever, SIGTERM, true)));
  EXPECT_TRUE(IsOk(processes_.Kill(forever, SIGKILL))) << "an ended program not waited for can be signalled";
  EXPECT_TRUE(IsOk(processes_.Wait(forever, -1, &result)));
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_EQ(processes_.Kill(forever, SIGKILL).error_number(), ESRCH);
  EXPECT_EQ(processes_.started.size(), 2u);
}

TEST_F(FakeProcessesTest, HowProgramsEnd) {
  ProcessResult result;
  Status missing;
  EXPECT_EQ(Start("missing", &missing), -1);
  EXPECT_EQ(missing.error_number(), ENOENT);
  ASSERT_TRUE(IsOk(processes_.Wait(Start("crash"), 0, &result)));
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.signal, SIGSEGV);
  ASSERT_TRUE(IsOk(processes_.Wait(Start("three"), 0, &result)));
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.exit_code, 3);

  ProcessSpec spec;
  spec.program = "forever";
  EXPECT_FALSE(processes_.Run(spec, &result).ok()) << "no time limit";
  spec.timeout_ms = 500;
  int64_t start_ms = machine_.clock.MonotonicMs();
  ASSERT_TRUE(IsOk(processes_.Run(spec, &result)));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(machine_.clock.MonotonicMs() - start_ms, 500);
}

}  // namespace
}  // namespace pc
