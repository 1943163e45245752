#include "server/outgoing/conversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/console_output.h"
#include "common/text_area.h"
#include "pc/dos/dos_path.h"
#include "server/outgoing/telex_formatter.h"
#include "testing/server/outgoing_gateway.h"

namespace server {
namespace {

class ConversionTest : public ::testing::Test {
 protected:
  // Makes "LANGUAGE" name a table of the given lines.
  static void UseTable(const std::string& lines) {
    OutgoingGateway::Write("LANGUAGE", "SMALL.TBL\r\n");
    OutgoingGateway::Write("SMALL.TBL", lines);
  }
  static std::string Entry(const ConversionTable& table, int code) {
    return std::string(common::AreaText(table.entries[code], sizeof table.entries[code]));
  }

  OutgoingGateway gateway;
};

TEST_F(ConversionTest, TableFilesAndTheirAnswers) {
  struct Case {
    const char* language;
    const char* table;
    TelexStatus answer;
  } cases[] = {
      {"SMALL.TBL\r\n", "065 A A\r\n097 a A\r\n", TelexStatus::Ok},
      {"\r\n  SMALL.TBL  extra words\r\n", "065 A A\r\n", TelexStatus::Ok},
      {"SMALL.TBL", "; comment\r\n\r\n065 A A", TelexStatus::Ok},
      {"", "065 A A\r\n", TelexStatus::LanguageFileMissing},
      {" \r\n\r\n", "065 A A\r\n", TelexStatus::LanguageFileMissing},
      {"OTHER.TBL\r\n", "065 A A\r\n", TelexStatus::ConversionTableMissing},
      {"SMALL.TBL\r\n", "065 A A\r\n   \r\n", TelexStatus::ConversionTableCorrupted},
      {"SMALL.TBL\r\n", "256 x X\r\n", TelexStatus::ConversionTableCorrupted},
      {"SMALL.TBL\r\n", "999 x X\r\n", TelexStatus::ConversionTableCorrupted},
      {"SMALL.TBL\r\n", "065 A\r\n", TelexStatus::ConversionTableCorrupted},
      {"SMALL.TBL\r\n", " ; not a comment\r\n", TelexStatus::ConversionTableCorrupted},
      {"SMALL.TBL\r\n", "A 065 A\r\n", TelexStatus::ConversionTableCorrupted},
  };
  for (const Case& c : cases) {
    OutgoingGateway::Write("LANGUAGE", c.language);
    OutgoingGateway::Write("SMALL.TBL", c.table);
    ConversionTable table;
    EXPECT_EQ(ExitIfFatal(LoadConversionTable(&table)), c.answer) << "LANGUAGE <" << c.language << "> table <" << c.table << ">";
  }
  EXPECT_EQ(gateway.machine.console.err, "OTHER.TBL: No such file or directory\n");
}

TEST_F(ConversionTest, LaterLinesReplaceEarlierOnesAndFixedCodesAlwaysPass) {
  UseTable("065 A A\r\n065 A ALPHA\r\n066 B BRAVOCHARLIE\r\n010 lf X\r\n032 blank X\r\n007 bell X\r\n");
  ConversionTable table;
  ASSERT_EQ(ExitIfFatal(LoadConversionTable(&table)), TelexStatus::Ok);
  EXPECT_EQ(Entry(table, 'A'), "ALPHA");
  EXPECT_EQ(Entry(table, 'B'), "BRAVOC");
  for (int code : {7, 9, 10, 13, 25, 32}) EXPECT_EQ(Entry(table, code), std::string(1, static_cast<char>(code)));
  EXPECT_EQ(Entry(table, 'C'), "");
}

TEST_F(ConversionTest, DeliveredTableGivesOnlyTelexCharacters) {
  ConversionTable table;
  ASSERT_EQ(ExitIfFatal(LoadConversionTable(&table)), TelexStatus::Ok);
  const std::string telex_signs = "-':()+,./=?";
  int converted = 0;
  for (int code = 0; code < kConversionCodes; ++code) {
    std::string entry = Entry(table, code);
    if (entry.empty() || code < 33) continue;
    ++converted;
    for (char c : entry) {
      bool telex = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || telex_signs.find(c) != std::string::npos;
      EXPECT_TRUE(telex) << "code " << code << " becomes <" << entry << ">";
    }
  }
  EXPECT_GT(converted, 140);
  struct Case {
    int code;
    const char* entry;
  } cases[] = {{'a', "A"}, {'Z', "Z"}, {'7', "7"}, {'?', "?"}, {'@', "(AT)"}, {'&', "(AND)"},
               {'"', "'"},  {'[', "("}, {';', ","},  {'!', "."}, {0x82, "E"},  {0x84, "AE"},
               {0x81, "UE"}, {0xE1, "SS"}, {0x00, ""}, {0x1B, ""}, {0xDB, ""},  {'*', ""}};
  for (const Case& c : cases) EXPECT_EQ(Entry(table, c.code), c.entry) << "code " << c.code;
}

TEST_F(ConversionTest, PartFileNames) {
  struct Case {
    const char* body_files;
    const char* converted;
  } cases[] = {
      {"MAIL\\1234.TXT", "MAIL\\1234.FLT"},
      {"MAIL\\1234.TXT,MAIL\\1234.DOC", "MAIL\\1234.FLT"},
      {"MAIL\\1234.A.B", "MAIL\\1234.FLT"},
      {"MAIL.DIR\\1234.TXT", "MAIL.FLT"},
      {"MAIL\\1234", "MAIL\\1234.FLT"},
      {"MAIL\\1234,MAIL\\ATT.DOC", "MAIL\\1234.FLT"},
      {",,MAIL\\77.TXT", "MAIL\\77.FLT"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PartFileName(c.body_files, "FLT"), c.converted) << c.body_files;
  EXPECT_EQ(PartFileName("MAIL\\1234.TXT", "RJC"), "MAIL\\1234.RJC");
}

TEST_F(ConversionTest, RejectedCharactersAreMarkedAndTheFileIsKeptUnderTheRejectedName) {
  UseTable("065 A A\r\n097 a A\r\n");
  OutgoingGateway::Write("MAIL/12.TXT", "aA\r\nab\r\n");
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\12.TXT", "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(ConvertMessage(record)), TelexStatus::RejectedCharacters);
  EXPECT_EQ(common::AreaText(record.bodyFiles), "MAIL\\12.RJC");
  EXPECT_FALSE(OutgoingGateway::Exists("MAIL/12.FLT"));
  EXPECT_EQ(OutgoingGateway::Read("MAIL/12.RJC"), "AA\r\nAb\r\n ^ \r\n\r\n");
  EXPECT_EQ(OutgoingGateway::Read("MAIL/12.TXT"), "aA\r\nab\r\n");
}

TEST_F(ConversionTest, WideningEntriesAndPartsJoinedInOrder) {
  UseTable("065 A A\r\n066 B BBBBBB\r\n067 C CC\r\n");
  OutgoingGateway::Write("MAIL/12.TXT", "AB\r\n");
  OutgoingGateway::Write("MAIL/12.DOC", "C\r\nCx");
  OutgoingGateway::Write("MAIL/12.ZIP", "");
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\12.TXT,MAIL\\12.DOC,MAIL\\12.ZIP", "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(ConvertMessage(record)), TelexStatus::RejectedCharacters);
  EXPECT_EQ(OutgoingGateway::Read("MAIL/12.RJC"), "ABBBBBB\r\n\r\nCC\r\nCCx  ^\r\n\r\n\r\n");
}

TEST_F(ConversionTest, EveryByteIsACharacterOfItsLine) {
  // NUL and bytes above 0x7F are converted or rejected like any other.
  UseTable("065 A A\r\n000 nul 0\r\n200 high H\r\n");
  OutgoingGateway::Write("MAIL/5.TXT", std::string("A\0A\xC8\xC9\r\n", 7));
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\5.TXT", "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(ConvertMessage(record)), TelexStatus::RejectedCharacters);
  EXPECT_EQ(OutgoingGateway::Read("MAIL/5.RJC"), "A0AH\xC9\r\n    ^ \r\n\r\n");
}

TEST_F(ConversionTest, LongLinesAreConvertedInChunksOf82) {
  OutgoingGateway::Write("MAIL/5.TXT", std::string(100, 'a') + "\r\n");
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\5.TXT", "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(ConvertMessage(record)), TelexStatus::Ok);
  EXPECT_EQ(common::AreaText(record.bodyFiles), "MAIL\\5.FLT");
  EXPECT_EQ(OutgoingGateway::Read("MAIL/5.FLT"), std::string(100, 'A') + "\r\n\r\n");
  // One progress line per chunk, the counter from 0.
  EXPECT_EQ(gateway.machine.console.out,
            "KAVLOMAR - Converting message, block 0" + std::string(68 - 27, ' ') + "\r" +
                "KAVLOMAR - Converting message, block 1" + std::string(68 - 27, ' ') + "\r");
}

TEST_F(ConversionTest, AttachLineOfTheTextGetsTheSeparatorOnlyAtTheStart) {
  OutgoingGateway::Write("MAIL/8.TXT", "attachments: x\r\nAttach\r\n");
  OutgoingGateway::Write("MAIL/8.DOC", "Attach\r\n");
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\8.TXT,MAIL\\8.DOC", "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(ConvertMessage(record)), TelexStatus::Ok);
  EXPECT_EQ(OutgoingGateway::Read("MAIL/8.FLT"),
            std::string(51, '-') + "ATTACHMENTS: X\r\nATTACH\r\n\r\nATTACH\r\n\r\n");
}

TEST_F(ConversionTest, HeaderDroppedWhileConvertingGivesTheFilesOfConversionThenStrip) {
  const std::string header = "From: x\r\nSubj: hello\r\n" + std::string(20, '=') + "\r\n";
  // Every printable character stays itself; 0xC9 is rejected.
  std::string table;
  for (int code = 33; code < 127; ++code) {
    char line[32];
    std::snprintf(line, sizeof line, "%03d x %c\r\n", code, code);
    table += line;
  }
  struct Case {
    const char* what;
    std::string text;
    std::string doc;  // a second part, when not empty
  } cases[] = {
      {"header and text", header + "text\r\n", ""},
      {"no header", "text\r\nmore\r\n", ""},
      {"an Attach line first", "Attachments: 1\r\nbody\r\n", ""},
      {"header end in the second part", "Subj: s\r\n", "=====================\r\nbody\r\n"},
      {"rejected character in the header", "From: x\xc9\r\n" + header + "text\r\n", ""},
      {"rejected character after the header", header + "text\r\n\xc9 more\r\n", ""},
      {"rejected character in the second part", header + "text\r\n", "doc \xc9\r\n"},
      {"a missing second part after the header", header + "text\r\n", "-"},
      {"header end past what is held", "Subj: s\r\n" + std::string(300000, 'a') + "\r\n" + header + "end\r\n", ""},
  };
  UseTable(table);
  for (const Case& c : cases) {
    std::string body = c.doc.empty() ? "MAIL\\12.TXT" : "MAIL\\12.TXT,MAIL\\12.DOC";
    std::string results[2];
    std::string outputs[2];
    for (int merged : {0, 1}) {
      OutgoingGateway::Write("MAIL/12.TXT", c.text);
      if (!c.doc.empty() && c.doc != "-") OutgoingGateway::Write("MAIL/12.DOC", c.doc);
      lists::TransitRecord record = QueuedMail("TELEX", body, "a", "b", "12345", 3);
      gateway.machine.console.out.clear();
      bool stripped = false;
      TelexStatus status = ExitIfFatal(ConvertMessage(record, merged ? &stripped : nullptr));
      EXPECT_NE(status, TelexStatus::ConversionTableCorrupted) << c.what;
      if (status == TelexStatus::Ok && !stripped) {
        EXPECT_EQ(ExitIfFatal(StripMailHeader(record)), TelexStatus::Ok);
      }
      results[merged] = std::to_string(static_cast<int>(status)) + " " +
                        std::string(common::AreaText(record.bodyFiles)) + " FLT " +
                        OutgoingGateway::Read("MAIL/12.FLT") + " RJC " + OutgoingGateway::Read("MAIL/12.RJC");
      outputs[merged] = gateway.machine.console.out;
      EXPECT_FALSE(OutgoingGateway::Exists("TEMPFILE")) << c.what;
      EXPECT_FALSE(OutgoingGateway::Exists("MAIL/12.RJC") && OutgoingGateway::Exists("MAIL/12.FLT")) << c.what;
      pc::DeleteFile("MAIL\\12.FLT").IgnoreError();
      pc::DeleteFile("MAIL\\12.RJC").IgnoreError();
    }
    EXPECT_EQ(results[1], results[0]) << c.what;
    EXPECT_EQ(outputs[1], outputs[0]) << c.what;
  }
  // The usual mail is done in one go.
  OutgoingGateway::Write("MAIL/12.TXT", header + "text\r\n");
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\12.TXT", "a", "b", "12345", 3);
  bool stripped = false;
  ASSERT_EQ(ExitIfFatal(ConvertMessage(record, &stripped)), TelexStatus::Ok);
  EXPECT_TRUE(stripped);
  EXPECT_EQ(OutgoingGateway::Read("MAIL/12.FLT"), "Subj: hello\r\ntext\r\n\r\n");
}

TEST_F(ConversionTest, RefusalsLeaveBodyFilesAsItWas) {
  OutgoingGateway::Write("MAIL/8.TXT", "text\r\n");
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\8.TXT,MAIL\\MISSING.DOC", "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(ConvertMessage(record)), TelexStatus::FileNameError);
  EXPECT_EQ(common::AreaText(record.bodyFiles), "MAIL\\8.TXT,MAIL\\MISSING.DOC");
  EXPECT_EQ(OutgoingGateway::Read("MAIL/8.FLT"), "TEXT\r\n\r\n");  // what was converted stays

  // A converted name that would not fit the field is refused, not cut.
  std::string long_name = "MAIL\\" + std::string(532, '9') + ".T";
  record = QueuedMail("TELEX", long_name, "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(ConvertMessage(record)), TelexStatus::FileNameError);
  EXPECT_EQ(common::AreaText(record.bodyFiles), long_name);

  OutgoingGateway::Write("LANGUAGE", "");
  record = QueuedMail("TELEX", "MAIL\\8.TXT", "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(ConvertMessage(record)), TelexStatus::LanguageFileMissing);
  EXPECT_EQ(common::AreaText(record.bodyFiles), "MAIL\\8.TXT");
}

TEST_F(ConversionTest, PartThatCannotBeReadToItsEndEndsTheRun) {
  OutgoingGateway::Write("MAIL/8.TXT", std::string(20000, 'a'));
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\8.TXT", "a", "b", "12345", 3);
  EXPECT_EXIT(
      {
        gateway.machine.files.FailNth(pc::HostOp::kRead, 4, EIO);  // table, LANGUAGE, then the part
        ExitIfFatal(ConvertMessage(record));
      },
      ::testing::ExitedWithCode(EIO), "MAIL\\\\8.TXT: Input/output error");
}

}  // namespace
}  // namespace server
