#include "lists/list_format.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text_area.h"

namespace lists {
namespace {

template <typename T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST(ListFormatTest, BytesOfANewListHeader) {
  std::string expected = "\nThis is a binary file! Use SHOWRECS to display it.\n\x1a";
  expected.resize(80, '\0');
  expected += std::string("\x02\x00\x00\x00\x00\x00", 6);  // version 2, kind words 0 and 0
  expected += "List file";
  expected.resize(246, '\0');
  EXPECT_EQ(Bytes(MakeListHeader()), expected);
}

TEST(ListFormatTest, BytesOfARecord) {
  TransitRecord record = BlankTransitRecord();
  record.recordNumber = 0x0102;
  record.triesLeft = -2;
  common::SetAreaText(record.service, "TELEX");
  common::SetAreaText(record.telexFile, "OUTGOING\\T1");
  record.state = TransitState::Rejected;
  record.notBefore = 0x01020304;
  std::string expected(2234, '\0');
  expected.replace(2, 4, "\x02\x01\xFE\xFF");
  expected.replace(8, 5, "TELEX");
  expected.replace(1676, 11, "OUTGOING\\T1");
  expected.replace(2220, 2, std::string("\x03\x00", 2));
  expected.replace(2226, 4, "\x04\x03\x02\x01");
  EXPECT_EQ(Bytes(record), expected);
}

}  // namespace
}  // namespace lists
