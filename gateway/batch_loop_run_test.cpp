#include "gateway/batch_loop_run.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gateway/alarm_reset.h"
#include "pc/fake_machine.h"
#include "pc/rtc.h"

namespace gateway {
namespace {

TEST(RunOptionsTest, TurnsDurationPauseAndResetCommand) {
  struct Case {
    std::vector<std::string> args;
    int result, turns, duration_s, pause_ms;
    const char* home;
  };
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
    pc::FakeMachine fake;
    std::string shown;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    ParsedArgs parsed;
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
  for (const char* dir : {"BIN", "TOOLS", "/abs"}) ASSERT_EQ(fake.files.MakeDir(home + "/" + dir), 0);
  pc::FakeMachine::WriteHostFile("BIN/deliver", "");
  pc::FakeMachine::WriteHostFile("BIN/Report.exe", "");
  pc::FakeMachine::WriteHostFile("TOOLS/deliver", "");
  pc::FakeMachine::WriteHostFile("TOOLS/cleanup", "");
  ASSERT_EQ(fake.files.MakeDir(home + "/BIN/folder"), 0);

  struct Case {
    const char* name;
    const char* found;  // relative to the home; nullptr: none
  };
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
  for (int v = 0; v < 256; ++v) rtc.vectors[v] = pc::FarPointer{0x0F00, static_cast<uint16_t>(v)};
  ASSERT_EQ(ClearVectorTable(), 0);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(rtc.vectors[v], pc::FarPointer{}) << v;

  rtc.set_vector_error = 5;
  EXPECT_EQ(ClearVectorTable(), -1);
  EXPECT_NE(fake.console.err.find("gwy: the interrupt vector table cannot be cleared: "), std::string::npos);
}

}  // namespace
}  // namespace gateway
