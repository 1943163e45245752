/*
 * Tests the option reading, program lookup, vector clearing, resident shutdown and whole runs of
 * the gateway PC against a fake machine. Each test sets up files, settings or devices on a
 * FakeMachine, calls one function of the PC and reads the results back from the fake's console,
 * clock and files. Two fixtures put the state directory under a temporary home through
 * KAVLO_RUNDIR, which is how the pid file, the lock file and the run record end up there. The
 * whole runs work on a batch file that loops forever, so a turn limit has to stop them.
 */
#include "gateway/pc/batch_loop_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "gateway/pc/alarm_reset.h"
#include "gateway/pc/run_record.h"
#include "pc/bios/rtc.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/fake_rtc.h"

namespace gateway {
namespace {

TEST(RunOptionsTest, TurnsDurationPauseAndResetCommand) {
  struct Case {
    std::vector<std::string> args;
    int result, turns, duration_s, pause_ms;
    const char* home;
  };
  // The pause is given in seconds with up to three decimals and kept in milliseconds: "0.25"
  // becomes 250 and "3600", the largest value accepted here, becomes 3,600,000. A fourth decimal,
  // a bare trailing point or a sign is refused. In rows with result -1 the remaining columns are
  // not compared.
  const Case cases[] = {
      {{}, 0, 0, 0, 1000, ""},
      {{"/srv/gwy", "--turns", "12"}, 0, 12, 0, 1000, "/srv/gwy"},
      {{"--duration", "90", "--pause", "0"}, 0, 0, 90, 0, ""},
      {{"--pause", "0.25"}, 0, 0, 0, 250, ""},
      {{"--pause", "2.5"}, 0, 0, 0, 2500, ""},
      {{"--pause", "3600"}, 0, 0, 0, 3'600'000, ""},
      {{"--pause", "3601"}, -1, 0, 0, 1000, ""},
      {{"--pause", "0.1234"}, -1, 0, 0, 1000, ""},
      {{"--pause", "1."}, -1, 0, 0, 1000, ""},
      {{"--pause", "-1"}, -1, 0, 0, 1000, ""},
      {{"--turns", "0"}, -1, 0, 0, 1000, ""},
      {{"--turns", "1x"}, -1, 0, 0, 1000, ""},
      {{"--duration", ""}, -1, 0, 0, 1000, ""},
      {{"--reset-command", "  "}, -1, 0, 0, 1000, ""},
      {{"one", "two"}, -1, 0, 0, 1000, ""},
  };
  for (const Case& c : cases) {
    // A new machine for each row, so that the message of one refusal cannot satisfy the check of
    // the next.
    pc::FakeMachine fake;
    std::string shown;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    ParsedArgs parsed;
    // Parsing has to succeed even for rows with bad values: ParseArgs only sorts words from
    // options, and ranges and number formats are judged by ReadRunOptions.
    ASSERT_EQ(ParseArgs(c.args, 0, kRunOptions, &parsed), 0) << shown;
    GatewayRunOptions options;
    ASSERT_EQ(ReadRunOptions(parsed, &options), c.result) << shown;
    if (c.result != 0) {
      EXPECT_NE(fake.console.err, "") << "a refusal says why:" << shown;
      continue;
    }
    EXPECT_EQ(options.turns, c.turns) << shown;
    EXPECT_EQ(options.duration_s, c.duration_s) << shown;
    EXPECT_EQ(options.pause_ms, c.pause_ms) << shown;
    EXPECT_EQ(options.home, c.home) << shown;
    EXPECT_EQ(options.reset_command, "") << shown;
  }

  // The reset command comes from KAVLO_RESET_COMMAND unless the option gives one.
  pc::FakeMachine fake;
  fake.env.values["KAVLO_RESET_COMMAND"] = "sudo /sbin/reboot";
  for (const auto& [args, command] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "sudo /sbin/reboot"}, {{"--reset-command", "logger reset"}, "logger reset"}}) {
    ParsedArgs parsed;
    ASSERT_EQ(ParseArgs(args, 0, kRunOptions, &parsed), 0);
    GatewayRunOptions options;
    ASSERT_EQ(ReadRunOptions(parsed, &options), 0);
    EXPECT_EQ(options.reset_command, command);
  }
}

TEST(FindProgramTest, GatewayProgramsOnTheSearchPath) {
  pc::FakeMachine fake;
  std::string home = fake.EnterTempDir();
  for (const char* dir : {"BIN", "TOOLS", "/abs"}) ASSERT_TRUE(fake.files.MakeDir(home + "/" + dir).ok());
  pc::FakeMachine::WriteHostFile("BIN/deliver", "");
  pc::FakeMachine::WriteHostFile("BIN/Report.exe", "");
  pc::FakeMachine::WriteHostFile("TOOLS/deliver", "");
  pc::FakeMachine::WriteHostFile("TOOLS/cleanup", "");
  // A folder on the search path whose name matches must not be taken for a program.
  ASSERT_TRUE(fake.files.MakeDir(home + "/BIN/folder").ok());

  struct Case {
    const char* name;
    const char* found;  // relative to the home; nullptr: none
  };
  // "cleanup" exists only in TOOLS, which the default path does not include. Names with a
  // separator are refused even where they would lead to an existing file, so a batch line cannot
  // step outside the search folders.
  const Case with_default[] = {
      {"deliver", "BIN/deliver"}, {"DELIVER.EXE", "BIN/deliver"}, {"report", "BIN/Report.exe"},
      {"REPORT.EXE", "BIN/Report.exe"}, {"cleanup", nullptr}, {"folder", nullptr},
      {"BIN\\deliver", nullptr}, {"../BIN/deliver", nullptr}, {"", nullptr},
  };
  for (const Case& c : with_default) {
    std::string path;
    int result = FindProgram(c.name, home, &path);
    if (c.found == nullptr) {
      EXPECT_EQ(result, -1) << c.name;
    } else {
      EXPECT_EQ(result, 0) << c.name;
      EXPECT_EQ(path, home + "/" + c.found) << c.name;
    }
  }

  // A relative folder, an empty entry and an absolute folder. "report" is only in the last one, so
  // finding it shows that the empty entry does not end the search.
  fake.env.values["KAVLO_PATH"] = "TOOLS::" + home + "/BIN";
  std::string path;
  ASSERT_EQ(FindProgram("deliver", home, &path), 0);
  EXPECT_EQ(path, home + "/TOOLS/deliver") << "the first folder of the path that has it";
  ASSERT_EQ(FindProgram("cleanup", home, &path), 0);
  ASSERT_EQ(FindProgram("report", home, &path), 0);
  EXPECT_EQ(path, home + "/BIN/Report.exe");
}

TEST(ClearVectorTableTest, EveryVectorIsClearedOrTheFailureIsReported) {
  pc::FakeMachine fake;
  pc::FakeRealTimeClock rtc;
  fake.machine.rtc = &rtc;
  // Each vector gets a different non-null value, so a single entry left uncleared shows up with
  // its number.
  for (int v = 0; v < 256; ++v) rtc.vectors[v] = pc::FarPointer{0x0F00, static_cast<uint16_t>(v)};
  ASSERT_EQ(ClearVectorTable(), 0);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(rtc.vectors[v], pc::FarPointer{}) << v;

  rtc.set_vector_error = 5;
  EXPECT_EQ(ClearVectorTable(), -1);
  EXPECT_NE(fake.console.err.find("gwy: the interrupt vector table cannot be cleared: "), std::string::npos);
}

// A resident that does not answer its stop request and, once killed, goes on
// existing for `alive_looks` looks (a process the kernel ends only later).
class SlowToDieProcesses : public pc::Processes {
 public:
  pc::Status Run(const pc::ProcessSpec& spec, pc::ProcessResult* result) override { return real->Run(spec, result); }
  pc::Status Start(const pc::ProcessSpec& spec, int* pid) override { return real->Start(spec, pid); }
  pc::Status Wait(int pid, int timeout_ms, pc::ProcessResult* result) override {
    return real->Wait(pid, timeout_ms, result);
  }
  // Only records the signal. Nothing reaches the host, where an unrelated process could have the
  // number kPid.
  pc::Status Kill(int pid, int signal_number, bool) override {
    kills.emplace_back(pid, signal_number);
    return pc::Status::Ok();
  }
  pc::Status Ended(int pid, bool* ended) override {
    // Looks count only from the first kill on; before it the process always exists. With
    // alive_looks = 20, looks 1 to 20 still find it and look 21 reports the end.
    looks_after_kill += kills.empty() ? 0 : 1;
    *ended = pid == kPid && !kills.empty() && looks_after_kill > alive_looks;
    return pc::Status::Ok();
  }
  static constexpr int kPid = 4242;
  pc::Processes* real = pc::PosixProcesses();
  std::vector<std::pair<int, int>> kills;
  int looks_after_kill = 0;
  int alive_looks = 0;
};

class EndResidentDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fake_.EnterTempDir();
    fake_.env.values["KAVLO_RUNDIR"] = home_ + "/run";
    ASSERT_TRUE(fake_.files.MakeDir(home_ + "/run").ok());
    // The pid file is how EndResidentDriver learns which process to end, so it must name the same
    // pid that the fake processes answer for.
    pc::FakeMachine::WriteHostFile(pid_path(), std::to_string(SlowToDieProcesses::kPid) + "\n");
    fake_.machine.processes = &processes_;
  }
  std::string pid_path() const { return home_ + "/run/kavlodrv.pid"; }
  pc::FakeMachine fake_;
  SlowToDieProcesses processes_;
  std::string home_;
};

TEST_F(EndResidentDriverTest, AKilledResidentIsWaitedForUntilItHasEnded) {
  processes_.alive_looks = 20;  // a second of looks
  int64_t start_ms = fake_.clock.NowMs();
  ASSERT_EQ(EndResidentDriver(3000), 0) << fake_.console.err;
  // Exactly one signal: the polite stop request does not go through Kill, and the wait afterwards
  // does not kill again.
  ASSERT_EQ(processes_.kills.size(), 1u);
  EXPECT_EQ(processes_.kills[0], std::make_pair(SlowToDieProcesses::kPid, SIGKILL));
  EXPECT_GT(processes_.looks_after_kill, processes_.alive_looks) << "returned while the process still existed";
  // 3000 ms for the unanswered stop request, then about 1000 ms of looks, with 100 ms of slack.
  EXPECT_GE(fake_.clock.NowMs() - start_ms, 3000 + 900) << "the time to end counts on the PC's clock";
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(pid_path()));
  EXPECT_EQ(fake_.console.err, "");
}

TEST_F(EndResidentDriverTest, AKilledResidentThatNeverEndsIsReportedAfterAFewSeconds) {
  processes_.alive_looks = 1'000'000;
  int64_t start_ms = fake_.clock.NowMs();
  EXPECT_EQ(EndResidentDriver(3000), -1);
  // The 3000 ms given to the stop request are taken off, which leaves the wait after the kill: 5 s
  // by the message below, checked loosely as 2 to 10 s.
  int64_t waited_ms = fake_.clock.NowMs() - start_ms - 3000;
  EXPECT_GE(waited_ms, 2000);
  EXPECT_LE(waited_ms, 10000) << "bounded";
  EXPECT_EQ(fake_.console.err, "gwy: the resident driver (process 4242) was killed but has not ended after 5 s\n");
  EXPECT_TRUE(pc::FakeMachine::HostFileExists(pid_path())) << "it still names the process holding the port";
}

// gwy run in this process, on a batch file without programs.
class RunGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fake_.EnterTempDir();
    fake_.env.values["KAVLO_RUNDIR"] = home_ + "/run";
    pc::FakeMachine::WriteHostFile("GWY.BAT", "@echo off\r\n:start\r\necho turn\r\nnosuch /b\r\ngoto start\r\n");
    options_.turns = 2;
    options_.pause_ms = 0;
  }
  pc::FakeMachine fake_;
  std::string home_;
  GatewayRunOptions options_;
};

TEST_F(RunGatewayTest, BootsTheBatchFileAndStopsAfterItsTurns) {
  EXPECT_EQ(RunGateway(options_), CommandStatus::kDone) << fake_.console.err;
  EXPECT_EQ(fake_.console.out, "GWY      - Boot 1 of the gateway PC in " + home_ +
                                   ": GWY.BAT\nturn\nturn\nGWY      - The loop stopped: its 2 turns are done\n"
                                   "GWY      - The gateway PC is switched off\n");
  EXPECT_EQ(fake_.console.err,
            "gwy: GWY.BAT line 4: Bad command or file name: nosuch\ngwy: GWY.BAT line 4: Bad command or file name: nosuch\n");
}

// At every turn's end the trace log moves when it is full and the run
// record tells the turns; at the end the record tells the switch-off.
TEST_F(RunGatewayTest, TurnsRotateTheFullTraceLogAndKeepTheRunRecord) {
  ASSERT_TRUE(fake_.files.MakeDir(home_ + "/LOG").ok());
  // 2048 bytes against the limit of 1 KB set below, so the log is already full when the first turn
  // ends.
  const std::string entries(2048, 'x');
  pc::FakeMachine::WriteHostFile("LOG/TRACE.LOG", entries);
  fake_.env.values["KAVLO_TRACE_LIMIT_KB"] = "1";
  options_.turns = 1;
  ASSERT_EQ(RunGateway(options_), CommandStatus::kDone) << fake_.console.err;
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("LOG/TRACE.LOG"));
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("LOG/TRACE.1"), entries);

  RunRecord record;
  ASSERT_EQ(ReadRunRecord(&record), 0);
  EXPECT_EQ(record.boots, 1);
  EXPECT_EQ(record.turns, 1);
  EXPECT_EQ(record.home, home_);
  EXPECT_NE(record.stopped_s, 0) << "switched off";
  EXPECT_EQ(record.server_runs, 0) << "no kavlomar line";
}

TEST_F(RunGatewayTest, ASecondPcOnTheSameStateDirectoryIsRefused) {
  std::string lock_path = home_ + "/run/gwy.lock";
  ASSERT_TRUE(fake_.files.MakeDir(home_ + "/run").ok());
  int held = -1;
  ASSERT_TRUE(fake_.files.Open(lock_path, pc::OpenFlag::kWrite | pc::OpenFlag::kCreate, &held).ok());
  // The lock is held through a separate open of the file in this same process, so the run's own
  // attempt must conflict between two opens, not merely between two processes.
  ASSERT_TRUE(fake_.files.Lock(held, true).ok());
  EXPECT_EQ(RunGateway(options_), CommandStatus::kFailed);
  EXPECT_EQ(fake_.console.out, "") << "nothing boots";
  EXPECT_EQ(fake_.console.err, "gwy: the gateway PC of " + home_ + "/run is running already (another gwy run)\n");
  // Closing releases the lock but leaves the file in place. The run below therefore also shows
  // that a leftover lock file alone does not block a start.
  fake_.files.Close(held).IgnoreError();

  fake_.console.err.clear();
  EXPECT_EQ(RunGateway(options_), CommandStatus::kDone) << fake_.console.err;
}

TEST_F(RunGatewayTest, AMissingBatchFileIsReported) {
  // SetUp wrote the file; removing it leaves a usable home, so the failure can only come from the
  // batch file.
  ASSERT_TRUE(fake_.files.Remove(home_ + "/GWY.BAT").ok());
  EXPECT_EQ(RunGateway(options_), CommandStatus::kFailed);
  EXPECT_NE(fake_.console.err.find("/GWY.BAT: No such file or directory"), std::string::npos) << fake_.console.err;
}

}  // namespace
}  // namespace gateway
