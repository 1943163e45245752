#include "gateway/pc/batch_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pc/dos/dos_path.h"
#include "pc/host/error.h"
#include "testing/fake_machine.h"

namespace gateway {
namespace {

// Flattens a statement into one string, so that a table row can state kind, quiet mark, text and
// arguments together. The kind's numeric value picks the name, so kNames must follow the order of
// the enum: a kind inserted in the middle shifts the names after it.
std::string Describe(const BatchStatement& st) {
  static const char* const kNames[] = {"nothing", "label",      "rem",  "echo", "echo-on",
                                       "echo-off", "echo-state", "goto", "cd",   "program"};
  std::string text = kNames[static_cast<int>(st.kind)];
  if (st.quiet) text += " quiet";
  // The brackets make blanks at the ends visible, as in "echo [hello  world ]".
  text += " [" + st.text + "]";
  for (const std::string& arg : st.args) text += " <" + arg + ">";
  return text;
}

TEST(BatchLineTest, Statements) {
  struct Case {
    const char* line;
    const char* expected;
  };
  // Keywords match in any case, while their text keeps the case it was written in. Echo drops one
  // separator and keeps the rest, so two blanks leave one. A keyword must end where the word ends:
  // "remark" is a program, but "cd\" and "CD.." are still cd. A switch glued to a program name is
  // split off as an argument, and quotes join words without staying in them, so x"y z" gives "xy
  // z".
  const Case cases[] = {
      {"", "nothing []"},
      {"   \t", "nothing []"},
      {"@", "nothing quiet []"},
      {"@echo off", "echo-off quiet []"},
      {"ECHO On", "echo-on []"},
      {"echo", "echo-state []"},
      {"echo   ", "echo-state []"},
      {"echo hello  world ", "echo [hello  world ]"},
      {"echo  two blanks", "echo [ two blanks]"},
      {"echo.", "echo []"},
      {"echo:off", "echo [off]"},
      {":start", "label [start]"},
      {"  :Start here", "label [Start]"},
      {"::comment", "label [:comment]"},
      {"rem The loop", "rem []"},
      {"REM", "rem []"},
      {"remark", "program [remark]"},
      {"goto start", "goto [start]"},
      {"GOTO :START now", "goto [START]"},
      {"goto", "goto []"},
      {"cd \\GWY\\LOG ", "cd [\\GWY\\LOG]"},
      {"cd\\", "cd [\\]"},
      {"CD..", "cd [..]"},
      {"chdir LOG", "cd [LOG]"},
      {"cd", "cd []"},
      {"kavlodrv", "program [kavlodrv]"},
      {"    kavlomar /b", "program [kavlomar] </b>"},
      {"@KAVLOMAR/b /x", "program quiet [KAVLOMAR] </b> </x>"},
      {"deliver \"two words\" x\"y z\"", "program [deliver] <two words> <xy z>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(ParseBatchLine(c.line)), c.expected) << "line \"" << c.line << "\"";
}

// Runs programs by recording them; stops the loop after `stop_after_turns`.
class RecordingHost : public BatchHost {
 public:
  // The call is recorded before the special names take effect, so "reset" appears in calls too.
  // "missing" sets a problem but still returns kGoOn, which leaves the reporting to RunBatch and
  // lets the script continue.
  Flow RunProgram(const std::string& name, const std::vector<std::string>& args, std::string* problem) override {
    std::string call = name;
    for (const std::string& arg : args) call += " " + arg;
    // The directory is taken at the moment of the call, so the record shows what an earlier cd
    // line did.
    std::string dir;
    pc::CurrentDirectory(&dir).IgnoreError();
    calls.push_back(call + " @" + dir);
    if (name == "missing") *problem = "Bad command or file name: missing";
    if (name == "reset") return Flow::kReset;
    return Flow::kGoOn;
  }
  // The count goes up before the comparison: with stop_at_line 1 the first line passes (1 > 1 is
  // false) and the second is stopped (2 > 1).
  Flow BeforeLine() override { return ++lines > stop_at_line ? Flow::kStop : Flow::kGoOn; }
  // Compares the running total it is given, not the number of its own calls. A count that starts
  // at 5 with a limit of 8 therefore allows three turns.
  Flow EndOfTurn(int turns) override {
    turn_ends.push_back(turns);
    return turns >= stop_after_turns ? Flow::kStop : Flow::kGoOn;
  }

  std::vector<std::string> calls;
  std::vector<int> turn_ends;
  int lines = 0;
  // Far above the length of these scripts, so it stays out of the way unless a test lowers it.
  int stop_at_line = 1000;
  int stop_after_turns = 3;
};

// GoogleTest builds a new fixture for each test, so calls and turns start empty. Within one test,
// host_ and turns_ carry over from one Run to the next.
class BatchRunTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.EnterTempDir(); }
  Flow Run(const std::vector<std::string>& lines) { return RunBatch(lines, "GWY.BAT", &host_, &turns_); }

  pc::FakeMachine fake_;
  RecordingHost host_;
  int turns_ = 0;
};

TEST_F(BatchRunTest, InstalledLoopLoadsTheDriverOnceAndRunsTheServerEveryTurn) {
  const std::vector<std::string> lines = {"@echo off", "rem The gateway's batch loop", "kavlodrv", ":startup",
                                          ":start",    "    kavlomar /b",              "goto start"};
  turns_ = 5;  // the turns of an earlier boot count on
  host_.stop_after_turns = 8;
  // The jump back to :start ends a turn after each server run, giving 6, 7 and 8, and the host
  // stops at 8. The driver line stands above the label, so the jump does not reach it again.
  EXPECT_EQ(Run(lines), Flow::kStop);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"kavlodrv @C:\\", "kavlomar /b @C:\\", "kavlomar /b @C:\\",
                                                   "kavlomar /b @C:\\"}));
  EXPECT_EQ(host_.turn_ends, (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(turns_, 8);
  EXPECT_EQ(fake_.console.out, "");
  EXPECT_EQ(fake_.console.err, "");
}

TEST_F(BatchRunTest, LinesThatCannotRunAreReportedWithTheirNumbersAndTheLoopGoesOn) {
  const std::vector<std::string> lines = {"@echo off", "missing /x",  "goto nowhere", "goto",
                                          "cd NOSUCH", "kavlomar /b", "goto :START",  ":Start",
                                          "after"};
  EXPECT_EQ(Run(lines), Flow::kGoOn) << "the file ran to its end";
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"missing /x @C:\\", "kavlomar /b @C:\\", "after @C:\\"}));
  EXPECT_TRUE(host_.turn_ends.empty()) << "a jump forward ends no turn";
  EXPECT_EQ(fake_.console.err,
            "gwy: GWY.BAT line 2: Bad command or file name: missing\n"
            "gwy: GWY.BAT line 3: label nowhere not found\n"
            "gwy: GWY.BAT line 4: goto without a label\n"
            "gwy: GWY.BAT line 5: cd NOSUCH: " +
                pc::ErrorText(ENOENT) + "\n");
}

TEST_F(BatchRunTest, GotoTakesTheFirstLabelOfTheNameAndSkipsTheLinesBetween) {
  const std::vector<std::string> lines = {"@echo off", "goto second", "skipped", ":first", "one", "goto done",
                                          ":SECOND",   "two",         "goto first", ":second", "never",
                                          ":done",     "three"};
  EXPECT_EQ(Run(lines), Flow::kGoOn);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"two @C:\\", "one @C:\\", "three @C:\\"}));
  EXPECT_EQ(host_.turn_ends, (std::vector<int>{1})) << "the jump back from line 9 to line 4 ends a turn";
}

TEST_F(BatchRunTest, EchoShowsLinesWithThePromptUntilEchoOff) {
  // The folder has to exist first, or "cd LOG" would fail and the later prompts would stay at C:\.
  ASSERT_TRUE(pc::MakeDirectory("LOG").ok());
  const std::vector<std::string> lines = {"  rem shown", "echo hello", "echo", "cd LOG", "cd", "tool a",
                                          "@echo off",   "echo quiet", "rem hidden", "echo", "echo."};
  EXPECT_EQ(Run(lines), Flow::kGoOn);
  // Shown lines lose their leading blanks, and the prompt follows the cd. The @ hides "@echo off"
  // itself, although echo is still on when it is reached. After it, only what the echo and "echo."
  // lines print remains, the last of them an empty line.
  EXPECT_EQ(fake_.console.out,
            "C:\\>rem shown\n"
            "C:\\>echo hello\n"
            "hello\n"
            "C:\\>echo\n"
            "ECHO is on\n"
            "C:\\>cd LOG\n"
            "C:\\LOG>cd\n"
            "C:\\LOG\n"
            "C:\\LOG>tool a\n"
            "quiet\n"
            "ECHO is off\n"
            "\n");
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"tool a @C:\\LOG"})) << "programs run in the directory cd chose";
}

TEST_F(BatchRunTest, AResetOrAStopEndsTheFileAtOnce) {
  EXPECT_EQ(Run({"one", "reset", "two"}), Flow::kReset);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"one @C:\\", "reset @C:\\"}));

  // Both are set back because the host outlives the first Run: the lines already counted would
  // exceed the new limit and stop the second script before "one".
  host_.calls.clear();
  host_.lines = 0;
  host_.stop_at_line = 1;
  EXPECT_EQ(Run({"one", "two"}), Flow::kStop);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"one @C:\\"}));
}

TEST(BatchFileTest, LinesOfATextFile) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  // The literal is split after \x1a because a hex escape takes all hex digits that follow, and the
  // "a" and "f" of "after" would join it. The byte ends the text, so nothing behind it is
  // returned, while the empty second line is kept.
  pc::FakeMachine::WriteHostFile("GWY.BAT", "@echo off\r\n\r\n:start\r\ngoto start\x1a" "after the end\r\n");
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadBatchFile("GWY.BAT", &lines).ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"@echo off", "", ":start", "goto start"}));

  // A line of 1500 characters must come back in one piece, and the last line counts even without a
  // line end.
  std::string long_line(1500, 'x');
  pc::FakeMachine::WriteHostFile("LONG.BAT", long_line + "\r\nlast");
  ASSERT_TRUE(ReadBatchFile("LONG.BAT", &lines).ok());
  EXPECT_EQ(lines, (std::vector<std::string>{long_line, "last"}));

  EXPECT_EQ(ReadBatchFile("NONE.BAT", &lines).error_number(), ENOENT);
  EXPECT_TRUE(lines.empty());

  // The file is there, but reading it fails. The old entry put into lines shows that a failed read
  // empties the list instead of leaving earlier content.
  fake.files.FailNth(pc::HostOp::kRead, 1, EIO);
  lines = {"old"};
  EXPECT_EQ(ReadBatchFile("GWY.BAT", &lines).error_number(), EIO);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace gateway
