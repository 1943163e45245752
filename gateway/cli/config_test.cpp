/*
 * Feeds configuration text to ParseConfig and LoadConfig and compares settings, line numbers and
 * messages with what is expected. Two tables put one line under test behind a fixed prefix, so the
 * line number to expect is known beforehand. Another test has a real sh source the same text and
 * compares its output with the parsed values, and one parses the example file of the source tree.
 * The last goes through LoadConfig, with a FakeMachine whose environment and error stream are then
 * read back.
 */
#include "gateway/cli/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace gateway {
namespace {

TEST(ConfigTest, SettingsCommentsAndQuotes) {
  struct Case {
    const char* line;
    const char* name;
    const char* value;
  };
  // The rows cover plain, quoted and mixed values. In the last one three pieces touch: 'it' gives
  // it, "'" gives the single quote that single quotes cannot hold, and 's' gives s, together it's.
  // The two rows before it show that '' and nothing at all after the "=" are both accepted and
  // still yield an entry, with an empty value.
  const Case cases[] = {
      {"KAVLO_COM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0", "KAVLO_COM1", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
      {"KAVLO_PRN='|lpr -P telex'", "KAVLO_PRN", "|lpr -P telex"},
      {"KAVLO_PRN=\"|lpr -P telex\"", "KAVLO_PRN", "|lpr -P telex"},
      {"KAVLO_RUN_OPTIONS='--pause 2'   # between turns", "KAVLO_RUN_OPTIONS", "--pause 2"},
      {"  KAVLO_RTC_RATE=1", "KAVLO_RTC_RATE", "1"},
      {"KAVLO_RESET_COMMAND=\"say \\\"reset\\\" \\\\ \\$HOME \\`x\\`\"", "KAVLO_RESET_COMMAND",
       "say \"reset\" \\ $HOME `x`"},
      {"KAVLO_PATH=BIN:'/opt/gw tools'/bin", "KAVLO_PATH", "BIN:/opt/gw tools/bin"},
      {"KAVLO_PRN=''", "KAVLO_PRN", ""},
      {"KAVLO_PRN=", "KAVLO_PRN", ""},
      {"KAVLO_DRIVE_D='it'\"'\"'s'", "KAVLO_DRIVE_D", "it's"},
  };
  for (const Case& c : cases) {
    std::vector<ConfigEntry> entries;
    std::vector<ConfigProblem> problems;
    std::string text = std::string("# a comment\n\n") + c.line + "\n";
    // The streamed text is evaluated on a failure alone, so problems[0] is not touched while the
    // list is empty.
    ASSERT_TRUE(ParseConfig(text, &entries, &problems)) << c.line << ": " << problems[0].text;
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].name, c.name) << c.line;
    EXPECT_EQ(entries[0].value, c.value) << c.line;
    EXPECT_EQ(entries[0].line, 3) << c.line;
  }
}

// Every refused line is told with its number, and a refused file gives no
// settings at all.
TEST(ConfigTest, AnythingElseIsRefusedWithItsLineNumber) {
  // A case holds just a piece of the message, since the full text may go on with advice such as
  // how to quote the value.
  struct Case {
    const char* line;
    const char* problem;  // a part of the text
  };
  const Case cases[] = {
      {"KAVLO_PRN=|lpr", "\"|\" outside quotes"},
      {"KAVLO_PRN=lpr -P telex", "a blank inside the value"},
      {"KAVLO_COM1 = /dev/ttyS0", "not NAME=VALUE"},
      {"export KAVLO_COM1=/dev/ttyS0", "not NAME=VALUE"},
      {"kavlo_com1=/dev/ttyS0", "not NAME=VALUE"},
      {"KAVLO_COMI=/dev/ttyS0", "KAVLO_COMI is not a setting"},
      {"PATH=/tmp", "PATH is not a setting"},
      {"KAVLO_PRN='|lpr", "single quote that is not closed"},
      {"KAVLO_PRN=\"|lpr", "double quote that is not closed"},
      {"KAVLO_PRN=\"$HOME/prn\"", "a $ inside double quotes"},
      {"KAVLO_PRN=\"`id`\"", "a ` inside double quotes"},
      {"KAVLO_PRN=\"a\\nb\"", "a backslash inside double quotes"},
      {"KAVLO_PATH=~/bin", "\"~\" outside quotes"},
      {"KAVLO_PRN=a;b", "\";\" outside quotes"},
      {"KAVLO_PRN=file#1", "\"#\" outside quotes"},
      {"KAVLO_COM1=/dev/ttyS0\r", "carriage return"},
      {"just words", "not NAME=VALUE"},
  };
  for (const Case& c : cases) {
    std::vector<ConfigEntry> entries;
    std::vector<ConfigProblem> problems;
    std::string text = std::string("KAVLO_COM2=/dev/ttyS1\n") + c.line + "\n";
    EXPECT_FALSE(ParseConfig(text, &entries, &problems)) << c.line;
    ASSERT_EQ(problems.size(), 1u) << c.line;
    EXPECT_EQ(problems[0].line, 2) << c.line;
    EXPECT_NE(problems[0].text.find(c.problem), std::string::npos) << c.line << ": " << problems[0].text;
    EXPECT_TRUE(entries.empty()) << c.line;
  }

  std::vector<ConfigEntry> entries;
  std::vector<ConfigProblem> problems;
  EXPECT_FALSE(ParseConfig("KAVLO_COM1=a\nbad\nKAVLO_COM1=b\nKAVLO_PRN=|x\n", &entries, &problems));
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].line, 2);
  EXPECT_EQ(problems[1].line, 3);
  EXPECT_EQ(problems[1].text, "KAVLO_COM1 is set twice (first in line 1)");
  EXPECT_EQ(problems[2].line, 4);
}

// What the parser takes is what a shell that sources the file sees.
TEST(ConfigTest, AShellSourcingTheFileSeesTheSameValues) {
  pc::FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  const std::string text =
      "# the gateway main\n"
      "KAVLO_PRN='|lpr -P telex'\n"
      "KAVLO_RUN_OPTIONS=\"--pause 2 --turns 3\"  # comment\n"
      "KAVLO_RESET_COMMAND=\"say \\\"a b\\\" \\$x \\\\\"\n"
      "KAVLO_PATH=BIN:'/opt/a b'/bin\n";
  // The name is relative, and the shell below opens ./gw.conf, so the temporary directory has to
  // be entered before this.
  pc::FakeMachine::WriteHostFile("gw.conf", text);
  std::vector<ConfigEntry> entries;
  std::vector<ConfigProblem> problems;
  ASSERT_TRUE(ParseConfig(text, &entries, &problems));
  pc::ProcessSpec spec;
  spec.program = "sh";
  // The variables are printed one a line in the order the file sets them, because the expected
  // text is built from the entries in that order. A setting added to the text above needs its
  // variable here too. The && keeps printf from running after a failed sourcing, which then shows
  // in the exit code.
  spec.args = {"-c", ". ./gw.conf && printf '%s\\n' \"$KAVLO_PRN\" \"$KAVLO_RUN_OPTIONS\" \"$KAVLO_RESET_COMMAND\" "
                     "\"$KAVLO_PATH\""};
  pc::ProcessResult result;
  ASSERT_TRUE(pc::RunProcess(spec, &result).ok());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::string expected;
  for (const ConfigEntry& entry : entries) expected += entry.value + "\n";
  EXPECT_EQ(result.out, expected);
}

// The example the package ships as /etc/kavlo/main.conf is a good file.
TEST(ConfigTest, TheShippedExampleIsAccepted) {
  pc::FakeMachine fake;
  std::string text = pc::FakeMachine::ReadHostFile(std::string(KAVLO_SOURCE_DIR) + "/packaging/main.conf");
  ASSERT_FALSE(text.empty());
  std::vector<ConfigEntry> entries;
  std::vector<ConfigProblem> problems;
  ASSERT_TRUE(ParseConfig(text, &entries, &problems)) << problems[0].line << ": " << problems[0].text;
  // Three settings are active in the example; the others stand behind a "#" and are tested below.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name + "=" + entries[0].value, "KAVLO_HOME=/var/lib/kavlo/main/GWY");
  // Each commented setting is good once uncommented.
  std::string uncommented;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // A "#" directly before KAVLO_ marks a setting that is switched off; "# " with a blank starts
    // prose and is passed over. So "#KAVLO_X=1" becomes "KAVLO_X=1".
    if (line.rfind("#KAVLO_", 0) == 0) uncommented += line.substr(1) + "\n";
  }
  ASSERT_TRUE(ParseConfig(uncommented, &entries, &problems)) << problems[0].line << ": " << problems[0].text;
  EXPECT_GE(entries.size(), 6u);
}

TEST(ConfigTest, LoadSetsTheSettingsOrTellsWhatIsWrong) {
  pc::FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  // Set beforehand to another value, so that the load has something to replace.
  fake.env.values["KAVLO_COM1"] = "/dev/ttyS0";
  pc::FakeMachine::WriteHostFile("good.conf", "KAVLO_COM1=/dev/ttyUSB0\nKAVLO_PRN='|lpr'\n");
  ASSERT_EQ(LoadConfig(dir + "/good.conf"), 0) << fake.console.err;
  EXPECT_EQ(fake.env.values["KAVLO_COM1"], "/dev/ttyUSB0") << "the file wins over the environment";
  EXPECT_EQ(fake.env.values["KAVLO_PRN"], "|lpr");

  // The first line is good and the second is not; KAVLO_COM2 must stay unset although its own line
  // could be used.
  pc::FakeMachine::WriteHostFile("bad.conf", "KAVLO_COM2=/dev/ttyS3\nKAVLO_PRN=|lpr\n");
  EXPECT_EQ(LoadConfig(dir + "/bad.conf"), -1);
  EXPECT_EQ(fake.console.err, "gwy: " + dir + "/bad.conf line 2: \"|\" outside quotes (quote the value: NAME='...')\n"
                              "gwy: the configuration " + dir + "/bad.conf is not used\n");
  EXPECT_EQ(fake.env.values.count("KAVLO_COM2"), 0u);

  // The error text piles up across calls, and the next comparison is with the whole of it.
  fake.console.err.clear();
  EXPECT_EQ(LoadConfig(dir + "/missing.conf"), -1);
  EXPECT_EQ(fake.console.err, "gwy: the configuration " + dir + "/missing.conf: No such file or directory\n");
}

}  // namespace
}  // namespace gateway
