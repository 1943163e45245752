#include "common/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace common {
namespace {

TEST(ReadDecimalTest, TakesDigitsOnlyUpToTheMostWithoutOverflowing) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* text;
    uint64_t most;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", 10, true, 0},
      {"007", 10, true, 7},                     // leading zeros are digits
      {"000000000000000000000042", 42, true, 42},  // however many
      {"10", 10, true, 10},
      {"11", 10, false, 0},
      {"65535", 65535, true, 65535},
      {"65536", 65535, false, 0},
      {"18446744073709551615", kMax, true, kMax},
      {"18446744073709551616", kMax, false, 0},   // one past 64 bits
      {"99999999999999999999999", kMax, false, 0},
      {"", 10, false, 0},
      {"-1", 10, false, 0},
      {"+1", 10, false, 0},
      {" 1", 10, false, 0},
      {"1 ", 10, false, 0},
      {"1a", 10, false, 0},
      {"0", 0, true, 0},
      {"1", 0, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 12345;
    EXPECT_EQ(ReadDecimal(c.text, c.most, &value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 12345u) << '"' << c.text << '"';
  }
}

TEST(ReadDecimalTest, SignedTakesOneMinus) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"-5", true, -5},   {"5", true, 5},     {"-0", true, 0},    {"-", false, 0},  {"--5", false, 0},
      {"-1000", true, -1000}, {"-1001", false, 0}, {"1001", false, 0}, {"", false, 0}, {"5-", false, 0},
  };
  for (const Case& c : cases) {
    int64_t value = 77;
    EXPECT_EQ(ReadSignedDecimal(c.text, 1000, &value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 77) << '"' << c.text << '"';
  }
  int64_t value = 0;
  EXPECT_TRUE(ReadSignedDecimal("-9223372036854775807", std::numeric_limits<int64_t>::max(), &value));
  EXPECT_EQ(value, -std::numeric_limits<int64_t>::max());
}

TEST(ReadDecimalTest, PrefixStopsAtTheFirstOtherCharacterOrTheMostDigits) {
  struct Case {
    const char* text;
    size_t max_digits;
    size_t read;
    uint64_t value;
  } cases[] = {
      {"1700000000\r\n", 18, 10, 1700000000}, {"", 18, 0, 0},     {"x12", 18, 0, 0},
      {"123456", 3, 3, 123},                   {"0042x", 18, 4, 42}, {"99999999999999999999999", 40, 19, 9999999999999999999u},
  };
  for (const Case& c : cases) {
    uint64_t value = 1;
    EXPECT_EQ(ReadDecimalPrefix(c.text, c.max_digits, &value), c.read) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

TEST(ReadDecimalTest, IsDigitsWantsOneDigitAtLeastAndNothingElse) {
  for (std::string_view yes : {"0", "007", "12345678901234567890123"}) EXPECT_TRUE(IsDigits(yes)) << yes;
  for (std::string_view no : {"", " 1", "1 ", "-1", "+1", "1a", "\xB9"}) EXPECT_FALSE(IsDigits(no)) << no;
}

}  // namespace
}  // namespace common
