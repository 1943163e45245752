#include "server/outgoing/telex_formatter.h"

#include <gtest/gtest.h>

#include <string>

#include "common/console_output.h"
#include "common/text_area.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "server/core/run_settings.h"
#include "testing/server/outgoing_gateway.h"

namespace server {
namespace {

TEST(HeaderEndLineTest, TwentyDashesOrEqualsAtTheStart) {
  struct Case {
    std::string line;
    bool header_end;
  } cases[] = {
      {std::string(20, '-'), true},
      {std::string(20, '=') + " rest\n", true},
      {std::string(51, '-') + "ATTACHMENTS\n", true},
      {std::string(19, '-') + "\n", false},
      {std::string(10, '-') + std::string(10, '=') + "\n", false},
      {" " + std::string(20, '-'), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHeaderEndLine(c.line), c.header_end) << "<" << c.line << ">";
}

class FormatterTest : public ::testing::Test {
 protected:
  // The telex text that WrapText makes of `input` (a text file's bytes).
  static std::string Wrapped(const std::string& input) {
    OutgoingGateway::Write("IN.TXT", input);
    pc::DosFile out;
    EXPECT_TRUE(out.Open("OUT.TXT", "w").ok());
    EXPECT_EQ(WrapText(&out, "IN.TXT", kTelexLineWidth), 0);
    EXPECT_TRUE(out.Close().ok());
    return OutgoingGateway::Read("OUT.TXT");
  }

  OutgoingGateway gateway;
};

std::string Letters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST_F(FormatterTest, WrapRules) {
  const std::string l60 = Letters(60);
  struct Case {
    const char* what;
    std::string input;
    std::string output;
  } cases[] = {
      {"67 characters pass", Letters(67) + "\n", Letters(67) + "\n"},
      {"68 with a blank at 60", l60 + " " + Letters(7) + "\nnext\n", l60 + "\n" + Letters(7) + " next\n"},
      {"100 without blanks", Letters(100) + "\nnext\n", Letters(68) + "\n" + Letters(100).substr(68) + " next\n"},
      {"paragraph break after a wrapped line is used up", l60 + " " + Letters(10) + "\n\nnew\n",
       l60 + "\n" + Letters(10) + " \nnew\n"},
      {"last line wrapped ends in a blank", l60 + " " + Letters(10) + "\n", l60 + "\n" + Letters(10) + " "},
      {"last line without a line end is kept whole", l60 + " " + Letters(10), l60 + "\n" + Letters(10)},
      {"a blank at position 1 is no place to break", "a" + std::string(" ") + Letters(80) + "\n",
       "a " + Letters(66) + "\n" + Letters(80).substr(66) + " "},
  };
  for (const Case& c : cases) EXPECT_EQ(Wrapped(Dos(c.input)), Dos(c.output)) << c.what;
}

TEST_F(FormatterTest, LineLongerThanAReadChunkLosesNoCharacter) {
  // 1200 characters without blanks: read in chunks of 499, cut every 68.
  std::string line = Letters(1200);
  std::string expected;
  size_t at = 0;
  for (; at + 68 < line.size(); at += 68) expected += line.substr(at, 68) + "\n";
  expected += line.substr(at) + " ";
  EXPECT_EQ(Wrapped(Dos(line + "\n")), Dos(expected));
}

TEST_F(FormatterTest, WrapTextCannotOpenAFile) {
  common::Flags().verbose = 1;
  pc::DosFile out;
  ASSERT_TRUE(out.Open("OUT.TXT", "w").ok());
  EXPECT_EQ(WrapText(&out, "MISSING.TXT", kTelexLineWidth), -1);
  EXPECT_TRUE(out.Close().ok());
  EXPECT_EQ(gateway.machine.console.out, "Format: fopen failed: errno=2\n");
}

TEST_F(FormatterTest, TelexFileNames) {
  struct Case {
    const char* body_files;
    TelexStatus answer;
    const char* name;
  } cases[] = {
      {"MAIL\\1234.FLT", TelexStatus::Ok, "OUTGOING\\TLX1234.000"},
      {"MAIL\\7.FLT", TelexStatus::Ok, "OUTGOING\\TLX007.000"},
      {"MAIL\\  42XY.FLT,MAIL\\9.DOC", TelexStatus::Ok, "OUTGOING\\TLX042.000"},
      {"C:\\GWY\\MAIL.D\\40000", TelexStatus::Ok, "OUTGOING\\TLX40000.000"},
      {"MAIL\\4294967295.FLT", TelexStatus::Ok, "OUTGOING\\TLX4294967295.000"},
      {"MAIL\\4294967296.FLT", TelexStatus::FileNameError, ""},
      {"MAIL\\0.FLT", TelexStatus::FileNameError, ""},
      {"MAIL\\X12.FLT", TelexStatus::FileNameError, ""},
      {"MAIL\\-12.FLT", TelexStatus::FileNameError, ""},
      {"MAIL\\.FLT", TelexStatus::FileNameError, ""},
      {"", TelexStatus::FileNameError, ""},
  };
  for (const Case& c : cases) {
    lists::TransitRecord record = QueuedMail("TELEX", c.body_files, "a", "b", "12345", 3);
    std::string name;
    EXPECT_EQ(MakeTelexFileName(&name, record), c.answer) << c.body_files;
    EXPECT_EQ(name, c.name) << c.body_files;
  }
}

TEST_F(FormatterTest, SequenceNumberRunsOnToTheFirstFreeNameAndEndsAt999) {
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1234.FLT", "a", "b", "12345", 3);
  std::string name;
  OutgoingGateway::Write("OUTGOING/TLX1234.000", "");
  OutgoingGateway::Write("OUTGOING/TLX1234.001", "");
  ASSERT_EQ(MakeTelexFileName(&name, record), TelexStatus::Ok);
  EXPECT_EQ(name, "OUTGOING\\TLX1234.002");
  for (int sequence = 2; sequence <= 999; ++sequence) {
    char file[40];
    std::snprintf(file, sizeof file, "OUTGOING/TLX1234.%03d", sequence);
    OutgoingGateway::Write(file, "");
  }
  name.clear();
  EXPECT_EQ(MakeTelexFileName(&name, record), TelexStatus::FileNameError);
  EXPECT_EQ(name, "");
}

TEST_F(FormatterTest, MailHeaderIsDroppedAndItsLastSubjectLineKept) {
  const std::string mail = "From: smith\nSubj: first\nSUBJECT: second\n" + std::string(20, '=') + "\ntext\n";
  struct Case {
    int no_subject_line;
    std::string input;
    std::string output;
  } cases[] = {
      {0, mail, "SUBJECT: second\ntext\n"},
      {1, mail, "text\n"},
      // Without a header end line every line stays where it is.
      {0, "Subj: kept\nline\n", "Subj: kept\nline\n"},
      // A subject line longer than a read chunk is kept whole; so is the
      // rest of a long header end line dropped.
      {0, "Subj: " + Letters(600) + "\n" + std::string(20, '-') + Letters(600) + "\ntext\n",
       "Subj: " + Letters(600) + "\ntext\n"},
  };
  for (const Case& c : cases) {
    Options().noSubjectLine = static_cast<int16_t>(c.no_subject_line);
    OutgoingGateway::Write("MAIL/3.FLT", Dos(c.input));
    lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\3.FLT", "a", "b", "12345", 3);
    EXPECT_EQ(ExitIfFatal(StripMailHeader(record)), TelexStatus::Ok);
    EXPECT_EQ(OutgoingGateway::Read("MAIL/3.FLT"), Dos(c.output)) << c.input;
    EXPECT_FALSE(OutgoingGateway::Exists("TEMPFILE"));
  }
  // Without a header end line the file is as a copy through the text mode
  // would leave it: a lone line feed gets its CR, an end mark ends the file.
  struct RawCase {
    std::string input;
    std::string output;
  } raw_cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\nb\r\n", "a\r\nb\r\n"},
      {"x\r\ny\x1az\r\n", "x\r\ny"},
      {"p\r\r\nq\r", "p\r\r\nq\r"},
      {"", ""},
  };
  Options().noSubjectLine = 0;
  for (const RawCase& c : raw_cases) {
    OutgoingGateway::Write("MAIL/3.FLT", c.input);
    lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\3.FLT", "a", "b", "12345", 3);
    EXPECT_EQ(ExitIfFatal(StripMailHeader(record)), TelexStatus::Ok);
    EXPECT_EQ(OutgoingGateway::Read("MAIL/3.FLT"), c.output) << c.input;
    EXPECT_FALSE(OutgoingGateway::Exists("TEMPFILE"));
  }
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\MISSING.FLT", "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(StripMailHeader(record)), TelexStatus::FileNameError);
}

class FormatTelexTest : public FormatterTest {
 protected:
  void SetUp() override {
    // Wednesday 3 June 1992, 14:05:09 UTC.
    gateway.machine.clock.SetNow(707580309);
    common::SetAreaText(Settings().returnNumber, "12345 kav");
  }
};

TEST_F(FormatTelexTest, BannerHeaderLinesAndText) {
  OutgoingGateway::Write("MAIL/1234.FLT", Dos("From: x\nSubj: hello\n" + std::string(20, '-') + "\nline one\n\n"));
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1234.FLT", "Smith", "Jones b.", "12345", 3);
  EXPECT_EQ(ExitIfFatal(FormatTelex(record)), TelexStatus::ReadyForTransmission);
  EXPECT_EQ(common::AreaText(record.telexFile), "OUTGOING\\TLX1234.000");
  EXPECT_EQ(common::AreaText(record.sender), "SMITH");
  EXPECT_EQ(common::AreaText(record.recipientName), "JONES B.");
  EXPECT_EQ(OutgoingGateway::Read("OUTGOING/TLX1234.000"),
            "\r\n- COMPUTER MESSAGE. PLEASE DON'T INTERRUPT -\r\n\r\n"
            "DATE: JUN WED 03, 1992 - 14:05:09\r\n"
            "FROM: SMITH (12345 KAV)\r\n"
            "ATTN: JONES B.\r\n"
            "Subj: hello\r\n"
            "line one\r\n"
            "\r\n");
  EXPECT_EQ(gateway.machine.console.out, "\r" + std::string(60, ' ') + "\rFormatting telex\r");
}

TEST_F(FormatTelexTest, RefusalsLeaveTelexFileEmpty) {
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1234.FLT", "Smith", "Jones", "12345", 3);
  EXPECT_EQ(ExitIfFatal(FormatTelex(record)), TelexStatus::FileNameError);  // the converted file is missing
  EXPECT_EQ(record.telexFile[0], '\0');
  record = QueuedMail("TELEX", "MAIL\\X.FLT", "Smith", "Jones", "12345", 3);
  EXPECT_EQ(ExitIfFatal(FormatTelex(record)), TelexStatus::FileNameError);
  EXPECT_EQ(record.telexFile[0], '\0');
}

TEST_F(FormatTelexTest, MissingOutgoingDirectoryEndsTheRun) {
  // A gateway directory without OUTGOING.
  ASSERT_TRUE(pc::MakeDirectory("BARE").ok());
  ASSERT_TRUE(pc::ChangeDirectory("BARE").ok());
  ASSERT_TRUE(pc::MakeDirectory("MAIL").ok());
  OutgoingGateway::Write("MAIL/1234.FLT", "text\r\n");
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1234.FLT", "Smith", "Jones", "12345", 3);
  EXPECT_EXIT(ExitIfFatal(FormatTelex(record)), ::testing::ExitedWithCode(ENOENT),
              "OUTGOING\\\\TLX1234.000: No such file or directory");
}

TEST_F(FormatTelexTest, TelexThatDoesNotReachTheDiskEndsTheRun) {
  OutgoingGateway::Write("MAIL/1234.FLT", "text\r\n");
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1234.FLT", "Smith", "Jones", "12345", 3);
  EXPECT_EXIT(
      {
        // A mail without a header is not copied: the only writes are the
        // telex file's, whose lines reach the disk when it is closed.
        gateway.machine.files.FailAll(pc::HostOp::kWrite, ENOSPC);
        ExitIfFatal(FormatTelex(record));
      },
      ::testing::ExitedWithCode(ENOSPC), "OUTGOING\\\\TLX1234.000: No space left on device");
}

}  // namespace
}  // namespace server
