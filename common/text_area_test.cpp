#include "common/text_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace common {
namespace {

TEST(TextAreaTest, ReadStopsAtTheFirstNulOrTheEndOfTheArea) {
  char full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(AreaText(full), "abc");
  char nul[4] = {'a', '\0', 'c', 'd'};
  EXPECT_EQ(AreaText(nul), "a");
  EXPECT_EQ(AreaText(nullptr, 0), "");
  std::string_view empty;
  EXPECT_EQ(AreaText(empty.data(), empty.size()), "");
}

TEST(TextAreaTest, WriteStaysInsideTheArea) {
  char area[6];
  std::memset(area, 'x', sizeof area);
  EXPECT_FALSE(SetAreaText(area, "ABCDEFG"));
  EXPECT_EQ(std::string(area, sizeof area), std::string("ABCDE\0", 6));

  std::memset(area, 'x', sizeof area);
  EXPECT_TRUE(SetAreaText(area, "AB", false));
  EXPECT_EQ(std::string(area, sizeof area), std::string("AB\0xxx", 6));
  EXPECT_TRUE(SetAreaText(area, "AB"));
  EXPECT_EQ(std::string(area, sizeof area), std::string("AB\0\0\0\0", 6));
  EXPECT_TRUE(SetAreaText(area, std::string_view()));
  EXPECT_EQ(area[0], '\0');
}

TEST(TextAreaTest, DecimalNumbersReadAsTheRuntimeDoes) {
  struct Case {
    std::string text;
    int16_t value16;
    int32_t value32;
  } cases[] = {
      {"  42abc", 42, 42},        {"-7", -7, -7},         {"+5", 5, 5},
      {"abc", 0, 0},              {"", 0, 0},             {"40000", -25536, 40000},
      {"65541", 5, 65541},        {std::string("1\0" "9", 3), 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimal16(c.text), c.value16) << c.text;
    EXPECT_EQ(ParseDecimal32(c.text), c.value32) << c.text;
  }
}

TEST(TextAreaTest, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualNoCase("Immediate", "IMMEDIATE"));
  EXPECT_FALSE(EqualNoCase("IMMEDIATE ", "IMMEDIATE"));
  EXPECT_FALSE(EqualNoCase("{", "["));
  EXPECT_EQ(FoldUpper('z'), 'Z');
  EXPECT_EQ(FoldUpper('\xE9'), '\xE9');
}

}  // namespace
}  // namespace common
