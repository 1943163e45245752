#include "server/outgoing/header_strip.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text_area.h"
#include "pc/dos/dos_file.h"
#include "server/core/run_settings.h"
#include "server/outgoing/telex_formatter.h"
#include "testing/server/outgoing_gateway.h"

namespace server {
namespace {

class HeaderStripTest : public ::testing::Test {
 protected:
  // What StripMailHeader makes of a converted file holding `text`.
  static std::string StrippedAfterwards(const std::string& text) {
    WriteText("MAIL/1.FLT", text);
    lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1.FLT", "a", "b", "12345", 3);
    EXPECT_EQ(ExitIfFatal(StripMailHeader(record)), TelexStatus::Ok);
    return OutgoingGateway::Read("MAIL/1.FLT");
  }

  // What a HeaderStrip writes of `text` given in pieces of `piece`
  // characters, and then StripMailHeader when the strip says it must.
  static std::string StrippedInPieces(const std::string& text, size_t piece, size_t hold, bool* stripped) {
    pc::DosFile out;
    EXPECT_TRUE(out.Open("MAIL\\2.FLT", "w").ok());
    HeaderStrip strip(&out, Options().noSubjectLine == 0, hold);
    for (size_t at = 0; at < text.size(); at += piece) {
      EXPECT_TRUE(strip.Write(std::string_view(text).substr(at, piece)).ok());
    }
    EXPECT_TRUE(strip.Finish().ok());
    EXPECT_TRUE(out.Close().ok());
    if (strip.rebuild_needed()) ExitIfFatal(PutHeaderBack("MAIL\\2.FLT", strip));
    *stripped = strip.stripped();
    if (!strip.stripped()) {
      lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\2.FLT", "a", "b", "12345", 3);
      EXPECT_EQ(ExitIfFatal(StripMailHeader(record)), TelexStatus::Ok);
    }
    return OutgoingGateway::Read("MAIL/2.FLT");
  }

  static void WriteText(const std::string& dos_path, const std::string& text) {
    pc::DosFile file;
    ASSERT_TRUE(file.Open(dos_path, "w").ok());
    ASSERT_EQ(file.Write(text.data(), text.size()), text.size());
    ASSERT_TRUE(file.Close().ok());
  }

  OutgoingGateway gateway;
};

std::string Letters(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST_F(HeaderStripTest, WritesWhatStripMailHeaderWouldLeave) {
  const std::string dashes(20, '-');
  const std::string header = "From: x\nSubj: first\nSubject: second\n" + std::string(20, '=') + "\n";
  struct Case {
    const char* what;
    std::string text;
    bool stripped;  // done in one go when given whole with the usual hold
  } cases[] = {
      {"header, two subject lines", header + "text\nmore\n", true},
      {"no header end line", "Subj: kept\nline\n", true},
      {"empty text", "", true},
      {"header end line at the very end, no line end", "Subj: s\n" + dashes + "xyz", true},
      {"header end line without a line end after subject", "a\n" + dashes, true},
      {"19 dashes are no header end", std::string(19, '-') + "\nSubj: s\n" + dashes + "\nbody\n", true},
      {"long subject and long header end line", "Subj: " + Letters(600) + "\n" + dashes + Letters(700) + "\ntext\n",
       true},
      {"a subject line that is not at a line start", "x Subj: no\n" + dashes + "\nbody\n", true},
      {"short lines before", "Sub\nS\n\n" + dashes + "\nbody\n", true},
      {"the separator glued to an Attach line", std::string(51, '-') + "ATTACH\nbody\n", true},
      {"lone carriage returns", "Subj: a\rb\n" + dashes + "\r\nx\ry\r", true},
      {"an end mark in the header", "Subj: a\n\x1a\n" + dashes + "\nbody\n", false},
      {"an end mark after the header", header + "body\x1a" "rest\n", false},
      {"an end mark without a header", "one\ntwo\x1athree\n", false},
      {"a second header end line stays", header + "body\n" + dashes + "\nend\n", true},
  };
  for (int no_subject_line : {0, 1}) {
    Options().noSubjectLine = static_cast<int16_t>(no_subject_line);
    for (const Case& c : cases) {
      std::string expected = StrippedAfterwards(c.text);
      for (size_t piece : {size_t{1}, size_t{7}, size_t{82}, c.text.size() + 1}) {
        bool stripped = false;
        EXPECT_EQ(StrippedInPieces(c.text, piece, kHeaderHoldBytes, &stripped), expected)
            << c.what << ", pieces of " << piece << ", /nh " << no_subject_line;
        if (piece > c.text.size()) {
          EXPECT_EQ(stripped, c.stripped) << c.what;
        }
      }
      EXPECT_FALSE(OutgoingGateway::Exists("TEMPFILE")) << c.what;
    }
  }
}

TEST_F(HeaderStripTest, MoreThanTheHoldLeavesTheRestToStripMailHeader) {
  const std::string dashes(20, '-');
  struct Case {
    const char* what;
    std::string text;
    bool stripped;
  } cases[] = {
      {"header end line past the hold", "Subj: s\n" + Letters(40) + "\n" + dashes + "\nbody\n", false},
      {"long header end line past the hold", "Subj: s\n" + dashes + Letters(80) + "\nbody\n", false},
      {"header end past the hold, unended", "Subj: s\n" + Letters(40) + "\n" + dashes, false},
      {"no header end line at all", "Subj: s\n" + Letters(80) + "\nbody\n", true},
      {"header end within the hold, long text after", "Subj: s\n" + dashes + "\n" + Letters(200) + "\n", true},
  };
  for (const Case& c : cases) {
    std::string expected = StrippedAfterwards(c.text);
    for (size_t piece : {size_t{1}, size_t{5}, c.text.size() + 1}) {
      bool stripped = false;
      EXPECT_EQ(StrippedInPieces(c.text, piece, 32, &stripped), expected) << c.what << ", pieces of " << piece;
      // Held is what the pieces bring: one piece of the whole text is looked at whole.
      if (piece < 32) {
        EXPECT_EQ(stripped, c.stripped) << c.what << ", pieces of " << piece;
      }
    }
  }
}

TEST_F(HeaderStripTest, KeepWholeAfterTheHeaderWasDroppedTellsWhatToPutBack) {
  pc::DosFile out;
  ASSERT_TRUE(out.Open("MAIL\\2.FLT", "w").ok());
  HeaderStrip strip(&out, /*keep_subject=*/true);
  const std::string header = "From: x\nSubj: s\n" + std::string(20, '=') + "\n";
  ASSERT_TRUE(strip.Write(header + "body\n").ok());
  ASSERT_TRUE(strip.KeepWhole().ok());
  ASSERT_TRUE(strip.Write("rest\n").ok());
  ASSERT_TRUE(strip.Finish().ok());
  ASSERT_TRUE(out.Close().ok());
  EXPECT_FALSE(strip.stripped());
  EXPECT_TRUE(strip.rebuild_needed());
  EXPECT_EQ(strip.dropped(), header);
  std::string file = OutgoingGateway::Read("MAIL/2.FLT");
  EXPECT_EQ(file, "Subj: s\r\nbody\r\nrest\r\n");
  EXPECT_EQ(file.substr(static_cast<size_t>(strip.written_in_place())), "body\r\nrest\r\n");
  ExitIfFatal(PutHeaderBack("MAIL\\2.FLT", strip));
  EXPECT_EQ(OutgoingGateway::Read("MAIL/2.FLT"), Dos(header + "body\nrest\n"));
  EXPECT_FALSE(OutgoingGateway::Exists("TEMPFILE"));
}

}  // namespace
}  // namespace server
