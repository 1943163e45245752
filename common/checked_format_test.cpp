#include "common/checked_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

struct Case {
  const char* format;
  std::vector<FormatArg> args;
  std::string expected;
  int mismatches;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    FormatResult r = FormatArgs(c.format, c.args);
    EXPECT_EQ(r.text, c.expected) << "format \"" << c.format << '"';
    EXPECT_EQ(r.mismatches, c.mismatches) << "format \"" << c.format << '"';
  }
}

TEST(CheckedFormatTest, IntegersFollowTheSixteenBitRuntime) {
  Check({
      {"%d", {ArgNumber(0xE000)}, "-8192", 0},
      {"%X", {ArgNumber(0xE000)}, "E000", 0},
      {"%x", {ArgNumber(0xE01B)}, "e01b", 0},
      {"%i", {ArgNumber(-1)}, "-1", 0},
      {"%u", {ArgNumber(-1)}, "65535", 0},
      {"%d", {ArgNumber(70000)}, "4464", 0},  // only the low 16 bits are an int
      {"%hd", {ArgNumber(-5)}, "-5", 0},
      {"%o", {ArgNumber(8)}, "10", 0},
      {"%ld", {ArgLong(-70000)}, "-70000", 0},
      {"%lX", {ArgLong(static_cast<int32_t>(0xE0001234u))}, "E0001234", 0},
      {"%lu", {ArgLong(-1)}, "4294967295", 0},
      {"%ld", {ArgLong(INT32_MIN)}, "-2147483648", 0},
      {"%d", {ArgLetter('A')}, "65", 0},
  });
}

TEST(CheckedFormatTest, FlagsWidthAndPrecision) {
  Check({
      {"%04X", {ArgNumber(0x1F)}, "001F", 0},
      {"%5d|", {ArgNumber(42)}, "   42|", 0},
      {"%-5d|", {ArgNumber(42)}, "42   |", 0},
      {"%05d", {ArgNumber(-42)}, "-0042", 0},
      {"%-05d|", {ArgNumber(42)}, "42   |", 0},
      {"%+d % d %+u", {ArgNumber(5), ArgNumber(5), ArgNumber(5)}, "+5  5 5", 0},
      {"%.3d", {ArgNumber(7)}, "007", 0},
      {"%08.3d", {ArgNumber(7)}, "     007", 0},  // 0 is ignored with a precision
      {"[%.0d]", {ArgNumber(0)}, "[]", 0},
      {"[%3.0d]", {ArgNumber(0)}, "[   ]", 0},
      {"%#o %#o %#x %#X %#x", {ArgNumber(8), ArgNumber(0), ArgNumber(255), ArgNumber(255), ArgNumber(0)},
       "010 0 0xff 0XFF 0", 0},
      {"%#06x", {ArgNumber(255)}, "0x00ff", 0},
      {"%c|%3c|%-3c|", {ArgLetter('A'), ArgLetter('B'), ArgLetter('C')}, "A|  B|C  |", 0},
      {"%c", {ArgNumber(0x141)}, "A", 0},
      {"%s|%5s|%-5s|%.2s", {ArgText("abc"), ArgText("abc"), ArgText("abc"), ArgText("abc")},
       "abc|  abc|abc  |ab", 0},
      {"%s", {ArgText(std::string_view("ab\0cd", 5))}, "ab", 0},
      {"100%% %s", {ArgText("done")}, "100% done", 0},
      {"%-8s - %.15s%.15s", {ArgText("KAVLOMAR"), ArgText("Version 2.3"), ArgText("")},
       "KAVLOMAR - Version 2.3", 0},
  });
}

TEST(CheckedFormatTest, TextAreaArgumentStopsAtTheEndOfTheArea) {
  char area[4] = {'W', 'X', 'Y', 'Z'};  // no terminator
  EXPECT_EQ(FormatChecked("<%s>", {ArgText(area)}).text, "<WXYZ>");
}

TEST(CheckedFormatTest, MismatchesPrintWrongValuesButReadNothingElse) {
  Check({
      {"%s", {ArgNumber(5)}, "", 1},
      {"%5s|", {ArgLong(5)}, "     |", 1},
      {"%d", {ArgText("abc")}, "0", 1},
      {"%d %d", {ArgNumber(1)}, "1 0", 1},
      {"%s and %s", {}, " and ", 2},
      {"%ld", {ArgNumber(0xE000)}, "57344", 1},  // no high word was given: it is 0
      {"%d", {ArgLong(0x12345)}, "9029", 1},      // the low 16 bits
      {"[%c]", {ArgText("x")}, "[]", 1},
      {"%c", {ArgLong('B')}, "B", 1},
      {"a%nb", {ArgNumber(1)}, "ab", 1},
      {"a%nb", {}, "ab", 1},
      {"%*d", {ArgNumber(5)}, "5", 1},   // "*" takes no argument
      {"%.*s", {ArgText("abc")}, "abc", 1},
      {"%f", {ArgNumber(1)}, "%f", 2},    // unknown conversion, and the argument left over
      {"%lld", {ArgLong(1)}, "%lld", 2},
      {"50%", {}, "50%", 1},
      {"%-5l", {}, "%-5l", 1},
      {"abc", {ArgNumber(1)}, "abc", 1},
  });
}

TEST(CheckedFormatTest, HugeWidthAndPrecisionAreCapped) {
  EXPECT_EQ(FormatChecked("%999999d", {ArgNumber(1)}).text, std::string(kMaxFieldWidth - 1, ' ') + "1");
  EXPECT_EQ(FormatChecked("%.999999d", {ArgNumber(1)}).text, std::string(kMaxFieldWidth - 1, '0') + "1");
  EXPECT_EQ(FormatChecked("%99999999999999999999s", {ArgText("a")}).text.size(),
            static_cast<size_t>(kMaxFieldWidth));
  EXPECT_EQ(FormatChecked("%-999999c|", {ArgLetter('z')}).text, "z" + std::string(kMaxFieldWidth - 1, ' ') + "|");
  // A large text precision is only a limit.
  EXPECT_EQ(FormatChecked("%.99999999999s", {ArgText("abc")}).text, "abc");
}

TEST(CheckedFormatTest, CountsTheConversionsThatTakeArguments) {
  FormatResult r = FormatChecked("%% %s %5.2ld %n %c", {ArgText("a"), ArgLong(1), ArgNumber(0), ArgLetter('x')});
  EXPECT_EQ(r.conversions, 4);
  EXPECT_EQ(r.mismatches, 1);  // only %n
}

}  // namespace
}  // namespace common
