#include "formats/mail_file.h"

#include <gtest/gtest.h>

namespace formats {
namespace {

const std::string kEquals(20, '=');

TEST(MailFileTest, TextFileOfAPlainMail) {
  MailFileHead head;
  head.from = "anna@example.org";
  head.to = "Ship";
  EXPECT_EQ(MailFileText(head, "HELLO\nWORLD\n"),
            "From: anna@example.org\nTo: Ship\n====================\nHELLO\nWORLD\n");
  head.subject = "";  // given, though empty: the line is written
  EXPECT_EQ(MailFileText(head, ""), "From: anna@example.org\nTo: Ship\nSubject: \n====================\n");
}

TEST(MailFileTest, TextFileWithEveryHeaderLine) {
  MailFileHead head;
  head.from = "anna@example.org";
  head.to = "HARBOUR OFFICE";
  head.subject = "ARRIVAL";
  head.message_id = "1@example.org";
  head.attachments = {{"MAIL\\7.A01", "list.txt"}, {"MAIL\\7.A03", "b c"}};
  EXPECT_EQ(MailFileText(head, "TEXT\n"),
            "From: anna@example.org\n"
            "To: HARBOUR OFFICE\n"
            "Subject: ARRIVAL\n"
            "Message-ID: <1@example.org>\n"
            "Attachment: MAIL\\7.A01 list.txt\n"
            "Attachment: MAIL\\7.A03 b c\n"
            "====================\n"
            "TEXT\n");
  EXPECT_EQ(MessageIdLine("x@y"), "Message-ID: <x@y>");
}

TEST(MailFileTest, HeaderEndAndSubjectLinesAsTheServerReadsThem) {
  struct Case {
    std::string line;
    bool header_end;
  } cases[] = {
      {kEquals, true},
      {kEquals + "\n", true},
      {std::string(20, '-') + " more", true},
      {std::string(19, '=') + "\n", false},
      {std::string(10, '=') + std::string(10, '-'), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHeaderEndLine(c.line), c.header_end) << "<" << c.line << ">";
  EXPECT_TRUE(IsSubjectLine("Subject: X\n"));
  EXPECT_TRUE(IsSubjectLine("SUBJ"));
  EXPECT_FALSE(IsSubjectLine("Sub"));
  EXPECT_FALSE(IsSubjectLine("To: Subj"));
}

TEST(MailFileTest, HeadLinesAndFieldsOfAWrittenFile) {
  MailFileHead head;
  head.from = "anna@example.org";
  head.to = "Ship";
  head.subject = "  Hello  ";
  head.message_id = "1@example.org";
  std::string file = MailFileText(head, "From: not@the.head\n");
  std::vector<std::string> lines = MailHeadLines(file);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(MailHeadField(lines, "From"), "anna@example.org");
  EXPECT_EQ(MailHeadField(lines, "Subject"), "Hello");
  EXPECT_EQ(MailHeadField(lines, "Message-ID"), "<1@example.org>");
  EXPECT_EQ(MailHeadField(lines, "Attachment"), "");

  // CR LF line ends; a dashed line does not end the head that the notices
  // read; a line cut off by the end of what was read is left out.
  lines = MailHeadLines("From: a@b\r\n" + std::string(20, '-') + "\r\nTo: X\r\nSubj");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "From: a@b");
  EXPECT_EQ(lines[2], "To: X");
  EXPECT_EQ(MailHeadField({"From:"}, "From"), "");
}

TEST(MailFileTest, BodyFilesSplitTrimmedFirstAndJoined) {
  struct Case {
    const char* list;
    std::vector<std::string_view> split;
    std::vector<std::string> trimmed;
    const char* first;
  } cases[] = {
      {"MAIL\\1.TXT", {"MAIL\\1.TXT"}, {"MAIL\\1.TXT"}, "MAIL\\1.TXT"},
      {"MAIL\\1.TXT,MAIL\\1.A01", {"MAIL\\1.TXT", "MAIL\\1.A01"}, {"MAIL\\1.TXT", "MAIL\\1.A01"}, "MAIL\\1.TXT"},
      {" A , B ", {" A ", " B "}, {"A", "B"}, " A "},
      {",,A,,", {"A"}, {"A"}, ""},
      {"A, ,B", {"A", " ", "B"}, {"A", "B"}, "A"},
      {"", {}, {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitBodyFiles(c.list), c.split) << c.list;
    EXPECT_EQ(TrimmedBodyFiles(c.list), c.trimmed) << c.list;
    EXPECT_EQ(FirstBodyFile(c.list), c.first) << c.list;
  }
  EXPECT_EQ(JoinBodyFiles({"MAIL\\1.TXT", "MAIL\\1.A01", "MAIL\\1.A02"}), "MAIL\\1.TXT,MAIL\\1.A01,MAIL\\1.A02");
  EXPECT_EQ(JoinBodyFiles({"MAIL\\1.TXT"}), "MAIL\\1.TXT");
  EXPECT_EQ(JoinBodyFiles({}), "");
}

}  // namespace
}  // namespace formats
