#include "pc/host/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "testing/fake_machine.h"
#include "testing/status_testing.h"

namespace pc {
namespace {

TEST(ProcessTest, RunsWithArgumentsInputAndEnvironment) {
  FakeMachine fake;
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "cat; echo \"[$KAVLO_X]\" >&2; exit 3", "ignored"};
  spec.env = {{"KAVLO_X", "value with blanks"}};
  spec.stdin_data = "print data\n";
  ProcessResult result;
  ASSERT_TRUE(RunProcess(spec, &result).ok());
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "print data\n");
  EXPECT_EQ(result.err, "[value with blanks]\n");
}

TEST(ProcessTest, ArgumentsAreNeverSeenByAShell) {
  FakeMachine fake;
  ProcessSpec spec;
  spec.program = "echo";
  spec.args = {"$(id)", ";", "*"};
  ProcessResult result;
  ASSERT_TRUE(RunProcess(spec, &result).ok());
  EXPECT_EQ(result.out, "$(id) ; *\n");
}

TEST(ProcessTest, TimeoutKillsAndMissingProgramFails) {
  FakeMachine fake;
  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"10"};
  spec.timeout_ms = 100;
  ProcessResult result;
  ASSERT_TRUE(RunProcess(spec, &result).ok());
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, -1);

  spec = ProcessSpec{};
  spec.program = "/nonexistent/program";
  ASSERT_TRUE(RunProcess(spec, &result).ok());
  EXPECT_EQ(result.exit_code, 127);
}

// Everything a started program writes to either stream comes through its
// pipe, in the order written, each byte once, by whichever Wait is under way;
// a program it leaves behind holding the pipe does not hold up the Wait that
// sees it end.
TEST(ProcessTest, AStartedProgramsOutputComesThroughItsWaits) {
  FakeMachine fake;
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "printf 'one\\r'; printf 'err\\n' >&2; printf 'two\\n'; sleep 5 & exit 4"};
  spec.pipe_output = true;
  int pid = -1;
  ASSERT_TRUE(IsOk(PosixProcesses()->Start(spec, &pid)));
  std::string out;
  ProcessResult result;
  Status waited;
  for (int i = 0; i < 600 && waited.ok() && !result.ended; ++i) {
    waited = PosixProcesses()->Wait(pid, 100, &result);
    out += result.out;
  }
  ASSERT_TRUE(IsOk(waited));
  ASSERT_TRUE(result.ended) << "the shell ended without waiting for the sleep that holds its pipe";
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(out, "one\rerr\ntwo\n");
}

// A killed child is ended as soon as it is a zombie, before its parent has
// collected it, and stays ended once collected; a running process is not.
TEST(ProcessTest, EndedTellsARunningProcessFromAZombieOrNone) {
  FakeMachine fake;
  Processes* processes = PosixProcesses();
  bool ended = true;
  EXPECT_TRUE(IsOk(processes->Ended(1, &ended)));
  EXPECT_FALSE(ended) << "process 1 always runs";
  EXPECT_FALSE(processes->Ended(0, &ended).ok());

  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"600"};
  int pid = 0;
  ASSERT_TRUE(IsOk(processes->Start(spec, &pid)));
  EXPECT_TRUE(IsOk(processes->Ended(pid, &ended)));
  EXPECT_FALSE(ended);
  ASSERT_TRUE(IsOk(processes->Kill(pid, SIGKILL)));
  Status told;
  for (int looks = 0; looks < 6000 && (told = processes->Ended(pid, &ended)).ok() && !ended; ++looks) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(IsOk(told));
  EXPECT_TRUE(ended);
  ProcessResult result;
  ASSERT_TRUE(IsOk(processes->Wait(pid, 0, &result)));
  ASSERT_TRUE(result.ended) << "a zombie, waiting to be collected";
  EXPECT_EQ(result.signal, SIGKILL);
  ended = false;
  EXPECT_TRUE(IsOk(processes->Ended(pid, &ended)));
  EXPECT_TRUE(ended) << "collected: gone";
}

}  // namespace
}  // namespace pc
