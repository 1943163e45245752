#include "formats/trace_line.h"

#include <gtest/gtest.h>

namespace formats {
namespace {

TraceLine Entry() {
  TraceLine entry;
  entry.local.year = 2024;
  entry.local.month = 6;
  entry.local.day = 3;
  entry.local.hour = 14;
  entry.local.minute = 5;
  entry.local.second = 9;
  entry.sender = "anna@example.org";
  entry.address = "12345 SHIP D";
  entry.state = 0;
  entry.tries = 2;
  entry.code = 0x31;
  entry.files = "MAIL\\1.FLT";
  entry.telex_file = "OUTGOING\\TLX001.000";
  return entry;
}

TEST(TraceLineTest, EntryBytes) {
  EXPECT_EQ(TraceLineText(Entry()),
             " 3 Jun 24 14:05:09  TELEX      anna@example.org     12345 SHIP D  Status: 00 02\n"
            "                   31  MAIL\\1.FLT                     OUTGOING\\TLX001.000\n"
            "\n");
}

TEST(TraceLineTest, WrittenThenReadGivesTheFieldsBack) {
  TraceLine written = Entry();
  std::vector<TraceLine> read = ReadTraceLines(TraceLineText(written) + TraceLineText(written));
  ASSERT_EQ(read.size(), 2u);
  const TraceLine& entry = read[1];
  EXPECT_EQ(entry.when, " 3 Jun 24 14:05:09");
  ASSERT_TRUE(entry.has_time);
  EXPECT_EQ(entry.local.year, 2024);
  EXPECT_EQ(entry.local.month, 6);
  EXPECT_EQ(entry.local.day, 3);
  EXPECT_EQ(entry.local.hour, 14);
  EXPECT_EQ(entry.local.minute, 5);
  EXPECT_EQ(entry.local.second, 9);
  EXPECT_EQ(entry.sender, written.sender);
  EXPECT_EQ(entry.address, written.address);
  EXPECT_EQ(entry.state, 0);
  EXPECT_EQ(entry.tries, 2);
  EXPECT_EQ(entry.code, 0x31);
  EXPECT_EQ(entry.files, written.files);
  EXPECT_EQ(entry.telex_file, written.telex_file);
}

TEST(TraceLineTest, LongFieldsAreCutToTheirColumns) {
  TraceLine written = Entry();
  written.sender = std::string(25, 's');
  written.address = std::string(20, '7');
  written.files = std::string(35, 'f');
  written.telex_file = std::string(25, 't');
  written.local.month = 13;  // no month: three blanks, and no time read back
  std::vector<TraceLine> read = ReadTraceLines(TraceLineText(written));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].sender, std::string(20, 's'));
  EXPECT_EQ(read[0].address, std::string(15, '7'));
  EXPECT_EQ(read[0].files, std::string(30, 'f'));
  EXPECT_EQ(read[0].telex_file, std::string(19, 't'));
  EXPECT_EQ(read[0].when, " 3     24 14:05:09");
  EXPECT_FALSE(read[0].has_time);
}

TEST(TraceLineTest, LinesOutsideEntriesArePassedOver) {
  std::string text = TraceLineText(Entry());
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::vector<TraceLine> read = ReadTraceLines("garbage\n\n" + crlf + "Status: 1 2\n");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].telex_file, "OUTGOING\\TLX001.000");
  // A first line without its second keeps the fields of the first.
  read = ReadTraceLines(text.substr(0, text.find('\n') + 1));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].tries, 2);
  EXPECT_EQ(read[0].files, "");
}

}  // namespace
}  // namespace formats
