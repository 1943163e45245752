/*
 * Sends a record through the file and back, then judges the end of the server run from what was
 * read. KAVLO_RUNDIR points the state directory into a temporary folder, so the first read finds
 * no record and the later ones find what the test wrote.
 */
#include "gateway/pc/run_record.h"

#include <gtest/gtest.h>

#include "testing/fake_machine.h"

namespace gateway {
namespace {

TEST(RunRecordTest, WrittenAndReadBackWithTheOutcomeOfTheLastServerRun) {
  pc::FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  fake.env.values["KAVLO_RUNDIR"] = dir + "/run";
  RunRecord none;
  EXPECT_EQ(ReadRunRecord(&none), 1) << "gwy run has not run yet";

  RunRecord r;
  r.pid = 4242;
  // The blanks show that a value is split from its name at the first blank and not at later ones.
  r.home = dir + "/GWY with blanks";
  r.started_s = 1'700'000'000;
  r.boots = 2;
  r.turns = 28;
  r.restarts = 1;
  r.last_restart_s = 1'700'000'500;
  r.last_restart_alarm = "18:29:00";
  r.server_runs = 30;
  r.server_start_s = 1'700'000'600;
  r.server_end_s = 1'700'000'601;
  r.server_exit = 3;
  ASSERT_TRUE(WriteRunRecord(r).ok());
  RunRecord back;
  ASSERT_EQ(ReadRunRecord(&back), 0);
  EXPECT_EQ(back.pid, 4242);
  EXPECT_EQ(back.home, r.home);
  EXPECT_EQ(back.started_s, r.started_s);
  EXPECT_EQ(back.stopped_s, 0);
  EXPECT_EQ(back.boots, 2);
  EXPECT_EQ(back.turns, 28);
  EXPECT_EQ(back.restarts, 1);
  EXPECT_EQ(back.last_restart_s, r.last_restart_s);
  EXPECT_EQ(back.last_restart_alarm, "18:29:00");
  EXPECT_EQ(back.server_runs, 30);
  EXPECT_EQ(back.server_start_s, r.server_start_s);
  EXPECT_EQ(back.server_end_s, r.server_end_s);
  // No temporary file may stay beside the record once it has been replaced.
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(dir + "/run/gwy-run.rec.tmp"));

  struct Case {
    int64_t end_s;
    int exit, signal;
    bool reset, stopped;
    bool failed;
    const char* outcome;
  };
  // The last two rows carry a signal as well as a flag, and the flag has to decide: signal 15 with
  // stopped set is no failure, while signal 9 with reset set is one and is named after the
  // watchdog.
  const Case cases[] = {
      {0, 0, 0, false, false, false, "running"},
      {5, 0, 0, false, false, false, "exit status 0"},
      {5, 3, 0, false, false, true, "exit status 3"},
      {5, -1, 9, false, false, true, "ended by signal 9"},
      {5, -1, 9, true, false, true, "ended by the watchdog's restart"},
      {5, -1, 15, false, true, false, "stopped with the PC"},
  };
  for (const Case& c : cases) {
    r.server_end_s = c.end_s;
    r.server_exit = c.exit;
    r.server_signal = c.signal;
    r.server_reset = c.reset;
    r.server_stopped = c.stopped;
    // Each row goes through the file first, so the flags and the signal must survive being written
    // as text before they are judged.
    ASSERT_TRUE(WriteRunRecord(r).ok());
    ASSERT_EQ(ReadRunRecord(&back), 0);
    EXPECT_EQ(ServerRunFailed(back), c.failed) << c.outcome;
    EXPECT_EQ(ServerRunOutcome(back), c.outcome);
  }
}

}  // namespace
}  // namespace gateway
