#include "formats/home_layout.h"

#include <gtest/gtest.h>

namespace formats {
namespace {

TEST(HomeLayoutTest, TelexFileNamesHaveAtLeastThreeDigitsEach) {
  struct Case {
    const char* folder;
    uint32_t number;
    int sequence;
    const char* name;
  } cases[] = {
      {kIncomingDir, 5, 1, "INCOMING\\TLX005.001"},
      {kIncomingDir, 0, 0, "INCOMING\\TLX000.000"},
      {kIncomingDir, 65535, 999, "INCOMING\\TLX65535.999"},
      {kOutgoingDir, 1234, 12, "OUTGOING\\TLX1234.012"},
      {kOutgoingDir, 4294967295u, 999, "OUTGOING\\TLX4294967295.999"},
  };
  for (const Case& c : cases) {
    std::string name = TelexFileName(c.folder, c.number, c.sequence);
    EXPECT_EQ(name, c.name);
    EXPECT_TRUE(IsTelexFileName(name.substr(name.find('\\') + 1))) << name;
  }
}

TEST(HomeLayoutTest, StrictAndPurgeMatchesOfTelexFileNames) {
  struct Case {
    const char* name;
    bool strict;  // IsTelexFileName
    bool purge;   // HasTelexFilePrefix
  } cases[] = {
      {"TLX001.000", true, true},   {"TLX1.2", true, true},      {"tlx001.000", false, true},
      {"TLXCOPY", false, true},     {"TLX001", false, true},     {"TLX001.", false, true},
      {"TLX.001", false, true},     {"TLX001.0A", false, true},  {"TLX", false, false},
      {"TL", false, false},         {"", false, false},          {"XTLX001.000", false, false},
      {"12.TXT", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTelexFileName(c.name), c.strict) << c.name;
    EXPECT_EQ(HasTelexFilePrefix(c.name), c.purge) << c.name;
  }
}

TEST(HomeLayoutTest, MailFilePaths) {
  EXPECT_EQ(MailTextPath(12), "MAIL\\12.TXT");
  EXPECT_EQ(MailPartPath(12, 1), "MAIL\\12.A01");
  EXPECT_EQ(MailPartPath(32767, 99), "MAIL\\32767.A99");
}

}  // namespace
}  // namespace formats
