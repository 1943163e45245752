/*
 * Tests the way of a mail from raw bytes to a queued telex. The first tests call
 * ParseTelexRecipient and ReadIncomingMail directly, with tables of addresses and messages that
 * the Mail helper builds. The MailIntakeTest fixture then runs QueueMailText in a temporary home
 * on a fake machine and looks at the files, the OUTLIST records, the exit code and the error
 * stream. Tests that need a new home for each case make a second FakeMachine, enter its folder and
 * call BuildHome again, in that order.
 */
#include "gateway/mail/mail_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "common/text_area.h"
#include "gateway/mail/mail_intake.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "pc/host/host_files.h"
#include "server/outgoing/conversion.h"
#include "setup/setup_store.h"
#include "testing/fake_machine.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

// Accepted addresses are compared in the form the record carries. For refused ones the reason must
// quote the recipient as it was given, since that is what the sender gets to see.
TEST(TelexRecipientTest, LocalPartNamesNumberAndAnswerback) {
  struct Case {
    const char* recipient;
    const char* domain;
    int code;
    const char* address;
  };
  // An empty domain column means that any domain is taken, which lets the short "@t" cases fail on
  // their local part alone. The quoted number is refused because the quote mark is no digit.
  const Case cases[] = {
      {"123456@telex.example", "telex.example", 0, "123456"},
      {"123456+ALPHA.CH@TELEX.example", "telex.example", 0, "123456 ALPHA CH"},
      {"123456+alpha@telex.example", "", 0, "123456 ALPHA"},
      {"123456", "telex.example", 0, "123456"},  // a pipe that passes the user part alone
      {"123456@mail.example", "telex.example", kMailExitNoUser, ""},
      {"john@telex.example", "", kMailExitNoUser, ""},
      {"12a456@telex.example", "", kMailExitNoUser, ""},
      {"123456+@telex.example", "", kMailExitNoUser, ""},
      {"123456+ALPHA..CH@t", "", kMailExitNoUser, ""},
      {"123456+ALPHA.@t", "", kMailExitNoUser, ""},
      {"123456+ACME1@t", "", kMailExitNoUser, ""},  // the server refuses digits in an answerback
      {"1234@t", "", kMailExitNoUser, ""},          // too short to dial
      {"+ALPHA@t", "", kMailExitNoUser, ""},
      {"\"123456\"@t", "", kMailExitNoUser, ""},
      {"", "", kMailExitNoUser, ""},
  };
  for (const Case& c : cases) {
    TelexAddress address;
    std::string why;
    EXPECT_EQ(ParseTelexRecipient(c.recipient, c.domain, &address, &why), c.code) << c.recipient;
    if (c.code == 0) {
      EXPECT_EQ(address.RecordAddress(), c.address) << c.recipient;
    } else {
      EXPECT_NE(why.find(c.recipient), std::string::npos) << why;
    }
  }
}

// Each line in `headers` must end with "\r\n"; the one added after them makes the blank line that
// starts the body. The name in To is raw UTF-8 while the subject is an encoded word, so both ways
// of writing a non-ASCII header are covered.
std::string Mail(const std::string& headers, const std::string& body) {
  return "From: Ann <ann@lan.example>\r\nTo: \"J\xC3\xB6rg K.\" <123456@telex.example>\r\n"
         "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\nMIME-Version: 1.0\r\n" +
         headers + "\r\n" + body;
}

TEST(ReadIncomingMailTest, MimeStructures) {
  struct Case {
    const char* what;
    std::string message;
    int code;
    std::string text;
    std::vector<std::string> attachments;
    bool from_html;
  };
  // The bytes FC and DF are u-umlaut and sharp s in iso-8859-1 and must come out as C3 BC and C3
  // 9F. The HTML version beside them must vanish: the nested case expects two attachments, not
  // three.
  const std::string alternative =
      "--in\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Gr=FC=DFe\r\n--in\r\nContent-Type: text/html\r\n\r\n<p>HTML</p>\r\n--in--\r\n";
  // Literals such as "\x9F" "e" are split because a hex escape takes in every hex digit that
  // follows, and "e" is one. In the quoted-printable case "=" at the line's end is a soft break,
  // so the euro sign and the 5 join. The base64 case has no line end of its own; the "\n" expected
  // there is the one ReadIncomingMail adds.
  const Case cases[] = {
      {"plain, no MIME", "From: a@b\r\nSubject: x\r\n\r\nHello\r\nthere\r\n", 0, "Hello\nthere\n", {}, false},
      {"quoted-printable utf-8",
       Mail("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
            "Gr=C3=BC=C3=9Fe =E2=82=AC=\r\n5\r\n"),
       0, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" "5\n", {}, false},
      {"base64 windows-1252",
       Mail("Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: base64\r\n",
            "/GJlciA=\r\n"),  // "\xFC" "ber "
       0, "\xC3\xBC" "ber \n", {}, false},
      {"nested multipart: mixed > alternative (+ attachment)",
       Mail("Content-Type: multipart/mixed; boundary=out\r\n",
            "preamble\r\n--out\r\nContent-Type: multipart/alternative; boundary=in\r\n\r\n" + alternative +
                "--out\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Disposition: attachment; "
                "filename=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--out\r\n"
                "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body\r\n--out--\r\n"),
       0, "Gr\xC3\xBC\xC3\x9F" "e\n", {"%PDF", "Subject: inner"}, false},
      {"HTML only",
       Mail("Content-Type: text/html; charset=utf-8\r\n", "<p>Dear&nbsp;J&ouml;rg,</p><p>ok&#252;</p>"),
       0, "Dear\xC2\xA0J\xC3\xB6rg,\nok\xC3\xBC\n", {}, true},
      {"a text attachment is no body",
       Mail("Content-Type: multipart/mixed; boundary=b\r\n",
            "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=t.txt\r\n\r\nfile\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b--\r\n"),
       0, "body\n", {"file"}, false},
      {"no text part",
       Mail("Content-Type: multipart/mixed; boundary=b\r\n",
            "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBO\r\n--b--\r\n"),
       kMailExitDataErr, "", {}, false},
      {"broken boundary: no part ever starts",
       Mail("Content-Type: multipart/mixed; boundary=b\r\n", "--c\r\nContent-Type: text/plain\r\n\r\nx\r\n"),
       kMailExitDataErr, "", {}, false},
      {"broken boundary: never closed",
       Mail("Content-Type: multipart/mixed; boundary=b\r\n", "--b\r\nContent-Type: text/plain\r\n\r\nkept\r\n"),
       0, "kept\n", {}, false},
      {"unknown charset", Mail("Content-Type: text/plain; charset=x-no-such\r\n", "x\r\n"), kMailExitDataErr, "",
       {}, false},
      {"empty", "", kMailExitDataErr, "", {}, false},
      {"no header at all", "just some words\r\n", kMailExitDataErr, "", {}, false},
  };
  for (const Case& c : cases) {
    // The limit of 0 turns both size checks off, so a refusal in this table comes from the
    // message's structure or charset.
    IncomingMail mail;
    std::string why;
    int code = ReadIncomingMail(c.message, 0, &mail, &why);
    EXPECT_EQ(code, c.code) << c.what << ": " << why;
    // When the code is not the expected one, the line above has already reported it, and the
    // fields of an unread mail are not compared.
    if (code != 0 || c.code != 0) {
      if (c.code != 0) {
        EXPECT_FALSE(why.empty()) << c.what;
      }
      continue;
    }
    EXPECT_EQ(mail.text, c.text) << c.what;
    EXPECT_EQ(mail.from_html, c.from_html) << c.what;
    // Must be an ASSERT: the loop below indexes `mail.attachments` by the expected count.
    ASSERT_EQ(mail.attachments.size(), c.attachments.size()) << c.what;
    for (size_t i = 0; i < c.attachments.size(); ++i) {
      // A search instead of an equality, because the embedded message comes with its headers and
      // the table names just the start of it.
      EXPECT_NE(mail.attachments[i].bytes.find(c.attachments[i]), std::string::npos) << c.what << " " << i;
    }
  }
}

// The encoded subject must arrive decoded, and the display name without its quotes and without the
// address.
TEST(ReadIncomingMailTest, HeadersGiveSubjectAndRecipientName) {
  IncomingMail mail;
  std::string why;
  ASSERT_EQ(ReadIncomingMail(Mail("Content-Type: text/plain\r\n", "x\r\n"), 0, &mail, &why), 0) << why;
  EXPECT_EQ(mail.subject, "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(mail.recipient_name, "J\xC3\xB6rg K.");
}

TEST(ReadIncomingMailTest, TheSizeLimitRefusesEarly) {
  // A 10 MB attachment: refused before it is parsed at the default limit,
  // read whole without one.
  std::string base64;
  base64.reserve(14'000'000);
  // 76 base64 characters decode to 57 bytes. 10,000,000 / 57 + 1 gives 175,439 lines, so
  // 10,000,023 decoded bytes, just over the 10,000,000 checked below; with line ends the lines
  // take 13,684,242 bytes, within the reserve.
  for (int line = 0; line < 10'000'000 / 57 + 1; ++line) base64.append(76, 'Q').append("\r\n");
  std::string message = Mail("Content-Type: multipart/mixed; boundary=b\r\n",
                             "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n--b\r\n"
                             "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                 base64 + "--b--\r\n");
  IncomingMail mail;
  std::string why;
  // The raw limit for the default is 80,200 bytes, far below this message.
  EXPECT_EQ(ReadIncomingMail(message, kDefaultMailMaxBytes, &mail, &why), kMailExitDataErr);
  EXPECT_NE(why.find("KAVLO_MAIL_MAX_BYTES"), std::string::npos) << why;
  ASSERT_EQ(ReadIncomingMail(message, 0, &mail, &why), 0) << why;
  ASSERT_EQ(mail.attachments.size(), 1u);
  EXPECT_GE(mail.attachments[0].bytes.size(), 10'000'000u);

  // Within the raw limit but over it once decoded.
  std::string text(kDefaultMailMaxBytes + 1, 'x');
  // The headers and 8,001 letters stay well under the raw limit of 80,200, so the message is
  // parsed. With the line end added the text holds 8,002 bytes, and there being no attachment, the
  // check after the loop refuses it.
  EXPECT_EQ(ReadIncomingMail(Mail("Content-Type: text/plain\r\n", text), kDefaultMailMaxBytes, &mail, &why),
            kMailExitDataErr);
}

// `gwy queue --mail` after its input is read: the files and the record, or
// nothing at all, and the exit code a mail server reads.
class MailIntakeTest : public ::testing::Test {
 protected:
  // The temporary folder comes first: the home is built in the current directory, and the tests
  // reach its files by relative paths such as MAIL/1.TXT.
  void SetUp() override {
    fake_.EnterTempDir();
    BuildHome();
  }
  // Static and without use of `fake_`, so the table tests can call it again for a machine of their
  // own. A failed ASSERT_TRUE ends this function but not its caller, which goes on without a
  // complete home.
  static void BuildHome() {
    setup::ResetAdminCache();
    tests::TestHome home;
    home.folders = {"SETUP", "TRANSITLIST", "MAIL"};
    home.dataFiles = tests::kServerDataFiles;
    home.admin = tests::AdminRecordOf({.adminName = "POSTMASTER", .defaultDomain = "telex.example"});
    home.services = {tests::ServiceRecordOf({.name = "TELEX", .driver = "HASLER"})};
    ASSERT_TRUE(home.Build());
  }
  void TearDown() override { setup::ResetAdminCache(); }

  // The sender and recipient are passed beside the message, as a mail server does with its
  // envelope. The To header gives no more than the name, which is why messages addressed to x@y or
  // c@d can still be queued for 123456.
  int Queue(const std::string& message, const std::string& recipient = "123456+ALPHA.CH@telex.example") {
    return QueueMailText(message, "ann@lan.example", recipient, "");
  }
  // Nothing of a refused mail is left.
  void ExpectNothingQueued() {
    // Looks for number 1 because a newly built home has no mail yet, so the first one would take
    // that number.
    EXPECT_FALSE(pc::PathExists("MAIL\\1.TXT"));
    EXPECT_FALSE(pc::PathExists("MAIL\\1.A01"));
    EXPECT_TRUE(tests::ListRecords(lists::kOutList).empty());
  }
  // The queued mail as the server's conversion makes it: the check that
  // the preparing pass takes it.
  std::string ConvertedByTheServer() {
    // Failures come back as text instead of being asserted: the caller's search then misses and
    // prints that text. It expects one record and mail number 1, so it suits tests that queue a
    // single mail.
    std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kOutList);
    if (records.size() != 1) return "no record";
    lists::TransitRecord record = records[0];
    server::TelexStatus status = server::ExitIfFatal(server::ConvertMessage(record));
    if (status != server::TelexStatus::Ok) return "refused by the server: " + std::to_string(unsigned(status));
    return pc::FakeMachine::ReadHostFile("MAIL/1.FLT");
  }

  // A plain body and a CSV attachment. As text/csv is a text type, the attachment is queued as a
  // file and not refused, which lets most of the fixture's tests start from a mail that succeeds.
  const std::string message_ = Mail(
      "Content-Type: multipart/mixed; boundary=b\r\n",
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHallo J\xC3\xB6rg\r\n--b\r\nContent-Type: "
      "text/csv\r\nContent-Disposition: attachment; filename=\"r.csv\"\r\n\r\nBIN\r\n--b--\r\n");
  pc::FakeMachine fake_;
};

// One mail followed through all it leaves behind: the printed number, the text file, the
// attachment file and the record.
TEST_F(MailIntakeTest, QueuesTextAttachmentAndARecordThatNamesTheOrigin) {
  ASSERT_EQ(Queue(message_), kMailExitQueued) << fake_.console.err;
  EXPECT_EQ(fake_.console.out, "1\n");
  std::string text = pc::FakeMachine::ReadHostFile("MAIL/1.TXT");
  // File text is in code page 437: 81 is u-umlaut, E1 sharp s and 94 o-umlaut. The name in the To
  // line is already respelled as JOERG, while the subject and body keep their umlauts at this
  // stage.
  EXPECT_EQ(text, "From: ann@lan.example\r\nTo: JOERG K.\r\nSubject: Gr\x81\xE1" "e\r\n"
                  "Attachment: MAIL\\1.A01 r.csv\r\n====================\r\nHallo J\x94rg\r\n");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("MAIL/1.A01"), "Attached file: r.csv\r\nBIN\r\n");
  std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kOutList);
  ASSERT_EQ(records.size(), 1u);
  const lists::TransitRecord& r = records[0];
  EXPECT_EQ(common::AreaText(r.sender), "ann@lan.example");
  EXPECT_EQ(common::AreaText(r.recipientName), "JOERG K.");
  // The dot between the answerback's words has become a blank.
  EXPECT_EQ(common::AreaText(r.recipientAddress), "123456 ALPHA CH");
  // The text file comes first and its attachments follow, separated by commas.
  EXPECT_EQ(common::AreaText(r.bodyFiles), "MAIL\\1.TXT,MAIL\\1.A01");
  EXPECT_EQ(common::AreaText(r.service), "TELEX");
  EXPECT_EQ(r.state, lists::TransitState::Pending);
  MailOrigin origin;
  ASSERT_TRUE(ReadMailOrigin(r, &origin));
  // The same number that was printed and that names the files.
  EXPECT_EQ(origin.mailNumber, 1u);
  EXPECT_EQ(origin.queuedAt, fake_.clock.Now());
}

TEST_F(MailIntakeTest, ARecordIsNumberedAboveEveryRecordLeftInTheList) {
  // What a purge leaves: two records, the higher numbered 5. A number from
  // the count (3) could meet a record that is still there.
  lists::TransitRecord left = lists::BlankTransitRecord();
  left.recordNumber = 2;
  lists::TransitRecord highest = left;
  highest.recordNumber = 5;
  // The higher number is written first, so neither the count nor the last record in the list leads
  // to the right answer: both would give 3, and 5 + 1 = 6 needs the maximum.
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, {highest, left}));
  ASSERT_EQ(Queue(message_), kMailExitQueued) << fake_.console.err;
  std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kOutList);
  ASSERT_EQ(records.size(), 3u);
  // The unary plus passes a plain value to the macro instead of a reference to the record's field.
  // The new record stands last in the list.
  EXPECT_EQ(+records[2].recordNumber, 6);
}

// Typographic text, names, HTML and parts as mail programs send them: each
// either queued as text that the server's pass takes, or refused at once
// with 65 and the character or part named.
TEST_F(MailIntakeTest, TextThatReachesTheLineSurvivesOrIsRefusedByName) {
  struct Case {
    const char* what;
    std::string message;
    int code;
    const char* expected;  // in the server's converted text, or in the refusal
  };
  // The tail of a multipart with the boundary "b": it opens the PDF part and also closes the whole
  // message, so nothing may be added after it.
  const std::string pdf =
      "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\n--b--\r\n";
  // Accepted text is expected in capitals and respelled: curly quotes become plain ones, the euro
  // sign EUR, and Cyrillic Latin letters. The PDF and the empty mails are read without complaint
  // by ReadIncomingMail; the intake refuses them. The base64 garbage decodes to six FF bytes,
  // which the utf-8 label lets through unconverted until the intake finds them.
  const Case cases[] = {
      {"typography, euro, nbsp, Cyrillic",
       Mail("Content-Type: text/plain; charset=utf-8\r\n",
            "It\xE2\x80\x99s \xE2\x80\x9C" "done\xE2\x80\x9D \xE2\x80\x93 5\xC2\xA0\xE2\x82\xAC\xE2\x80\xA6\r\n"
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80\r\n"),
       0, "IT'S 'DONE' - 5 EUR...\r\nPRIVET MIR"},
      {"a subject with quotes", 
       "From: a@b\r\nTo: x@y\r\nSubject: =?utf-8?q?=E2=80=9EAngebot=E2=80=9C?=\r\n\r\nText\r\n", 0,
       "SUBJECT: ,,ANGEBOT'"},
      {"HTML only", Mail("Content-Type: text/html; charset=utf-8\r\n", "<p>Caf&eacute; &#8364;1</p><p>b</p>"), 0,
       "CAFE EUR1\r\nB"},
      {"a text attachment names its file",
       Mail("Content-Type: multipart/mixed; boundary=b\r\n",
            "--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Disposition: attachment; filename=\"liste.txt\"\r\n\r\nM\xC3\xBCller\r\n--b--\r\n"),
       0, "ATTACHED FILE: LISTE.TXT\r\nMUELLER"},
      {"a PDF", Mail("Content-Type: multipart/mixed; boundary=b\r\n",
                     "--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n" + pdf),
       kMailExitDataErr, "\"a.pdf\" (application/pdf) is not text"},
      {"an emoji", Mail("Content-Type: text/plain; charset=utf-8\r\n", "ok \xF0\x9F\x98\x80\r\n"),
       kMailExitDataErr, "the text holds U+1F600"},
      {"an emoji in the subject", "From: a@b\r\nSubject: =?utf-8?q?=F0=9F=98=80?=\r\n\r\nx\r\n",
       kMailExitDataErr, "the subject holds U+1F600"},
      {"headers only", "From: a@b\r\nTo: c@d\r\nSubject: nothing\r\n\r\n", kMailExitDataErr, "empty telex"},
      {"blank lines only", Mail("Content-Type: text/plain\r\n", "\r\n \r\n\t\r\n"), kMailExitDataErr,
       "empty telex"},
      {"base64 garbage", Mail("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n",
                              "////////\r\n"),
       kMailExitDataErr, "not UTF-8"},
  };
  for (const Case& c : cases) {
    // The case's own machine, with its own folder and console. Errors must therefore be read from
    // `fresh.console`, not from `fake_.console`.
    pc::FakeMachine fresh;
    fresh.EnterTempDir();
    BuildHome();
    int code = Queue(c.message);
    EXPECT_EQ(code, c.code) << c.what << ": " << fresh.console.err;
    if (c.code == 0) {
      std::string converted = ConvertedByTheServer();
      EXPECT_NE(converted.find(c.expected), std::string::npos) << c.what << ":\n" << converted;
    } else {
      // The reason must name the character or part at fault, so that the sender knows what to
      // change.
      EXPECT_NE(fresh.console.err.find(c.expected), std::string::npos) << c.what << ": " << fresh.console.err;
      ExpectNothingQueued();
    }
  }
}

// With "drop" set, an image no longer refuses the mail. No attachment file is made, but a line in
// the text tells the telex's reader what is missing; "iVBORw==" decodes to the 4 bytes it states.
TEST_F(MailIntakeTest, PartsThatAreNotTextAreLeftOutWhenTheSettingSaysSo) {
  fake_.env.values["KAVLO_MAIL_NONTEXT"] = "drop";
  const std::string message = Mail(
      "Content-Type: multipart/mixed; boundary=b\r\n",
      "--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n--b\r\nContent-Type: image/png\r\nContent-Disposition: "
      "attachment; filename=p.png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n--b--\r\n");
  ASSERT_EQ(Queue(message), kMailExitQueued) << fake_.console.err;
  EXPECT_FALSE(pc::PathExists("MAIL\\1.A01"));
  EXPECT_NE(ConvertedByTheServer().find("SEE\r\nLEFT OUT: P.PNG (IMAGE/PNG, 4 BYTES), NOT TEXT"), std::string::npos);
}

TEST_F(MailIntakeTest, TheNameOnTheAttnLineIsTelexText) {
  // In an encoded word of this kind "_" stands for a blank, so the name has two words.
  const std::string message = "From: a@b\r\nTo: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <123456@telex.example>\r\n"
                              "\r\nHallo\r\n";
  ASSERT_EQ(Queue(message), kMailExitQueued) << fake_.console.err;
  std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kOutList);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(common::AreaText(records[0].recipientName), "JUERGEN MUELLER");
}

TEST_F(MailIntakeTest, WhatTheMailGetsWrongBouncesWithItsCode) {
  EXPECT_EQ(Queue(message_, "123456@elsewhere.example"), kMailExitNoUser);
  EXPECT_EQ(Queue("nonsense"), kMailExitDataErr);
  EXPECT_EQ(QueueMailText(message_, std::string(80, 's'), "123456@telex.example", ""), kMailExitDataErr);
  // The hex escape ends at "@", which is no hex digit, so the sender holds one control character
  // between "ann" and the domain.
  EXPECT_EQ(QueueMailText(message_, "ann\x1B@lan.example", "123456@telex.example", ""), kMailExitDataErr);
  EXPECT_EQ(QueueMailText(message_, "ann\x03@lan.example", "123456@telex.example", ""), kMailExitDataErr);
  // RawLimit(10) is 12 + 5 + 65536 = 65553, so the short message still gets parsed. Its text takes
  // 12 bytes with the line end and the attachment 3, and 15 is over 10.
  fake_.env.values["KAVLO_MAIL_MAX_BYTES"] = "10";
  EXPECT_EQ(Queue(message_), kMailExitDataErr);
  fake_.env.values.erase("KAVLO_MAIL_MAX_BYTES");
  ExpectNothingQueued();
  // One line on the error stream for each.
  EXPECT_EQ(std::count(fake_.console.err.begin(), fake_.console.err.end(), '\n'), 6) << fake_.console.err;
  EXPECT_NE(fake_.console.err.find("0x1B"), std::string::npos) << fake_.console.err;
}

// Faults a person at the gateway can repair: the mail server must keep the
// mail and try again (75), never bounce it.
TEST_F(MailIntakeTest, EveryLocalFaultDefers) {
  struct Case {
    const char* what;
    std::function<void(pc::FakeMachine&)> damage;
    const char* named;
  };
  // Each case breaks one thing in a home that otherwise works, and gives a word the error must
  // contain so that the operator can find it. The last case has no damage function; an empty one
  // stands for holding the list's lock.
  const Case cases[] = {
      {"a bad KAVLO_MAIL_MAX_BYTES", [](pc::FakeMachine& f) { f.env.values["KAVLO_MAIL_MAX_BYTES"] = "ten"; },
       "KAVLO_MAIL_MAX_BYTES"},
      {"a bad KAVLO_MAIL_NONTEXT", [](pc::FakeMachine& f) { f.env.values["KAVLO_MAIL_NONTEXT"] = "keep"; },
       "KAVLO_MAIL_NONTEXT"},
      {"a cut SETUP\\ADM.GWS",
       [](pc::FakeMachine&) { std::filesystem::resize_file("SETUP/ADM.GWS", 246 + 100); }, "ADM.GWS"},
      {"a short header", [](pc::FakeMachine&) { std::filesystem::resize_file("SETUP/ADM.GWS", 10); }, "ADM.GWS"},
      {"no telex service",
       [](pc::FakeMachine&) {
         pc::FakeMachine::WriteHostFile("SETUP/SRV.GWS", tests::SetupFileBytes<setup::ServiceRecord>(
                                                            setup::SetupKind::kService, {}));
       },
       "HASLER"},
      {"no LANGUAGE", [](pc::FakeMachine&) { std::filesystem::remove("LANGUAGE"); }, "conversion table"},
      {"no MAIL folder", [](pc::FakeMachine&) { std::filesystem::remove("MAIL"); }, "MAIL"},
      {"OUTLIST kept busy", nullptr, "busy"},
  };
  for (const Case& c : cases) {
    pc::FakeMachine fresh;
    fresh.EnterTempDir();
    BuildHome();
    // Declared outside the branch below so that a lock taken there is still held while Queue runs.
    lists::ListLock other;  // another writer keeps OUTLIST
    if (c.damage) {
      c.damage(fresh);
    } else {
      ASSERT_EQ(lists::TakeListLock(lists::kOutList, 0, &other).wait, lists::LockWait::kTaken);
    }
    EXPECT_EQ(Queue(message_), kMailExitTempFail) << c.what << ": " << fresh.console.err;
    EXPECT_NE(fresh.console.err.find(c.named), std::string::npos) << c.what << ": " << fresh.console.err;
    // A deferred mail will be delivered again, so a record left here would send the telex twice.
    EXPECT_TRUE(tests::ListRecords(lists::kOutList).empty()) << c.what;
  }
}

// Runs the same mail again and again with the fault one step later each time, until the fault lies
// beyond the last step and the mail is queued. Every write and sync is so covered without the test
// knowing how many there are.
TEST_F(MailIntakeTest, AFailedWriteTakesEverythingBack) {
  // The nth write or sync fails, with a full disk or another error; each
  // time nothing is left half-queued and the mail server tries again.
  for (int error : {ENOSPC, EIO}) {
    for (pc::HostOp op : {pc::HostOp::kWrite, pc::HostOp::kSync}) {
      for (int nth = 1;; ++nth) {
        pc::FakeMachine fresh;  // a fault not reached must not carry over
        fresh.EnterTempDir();
        BuildHome();
        // Set after BuildHome, so that the counting starts with the intake's own writes and not
        // with those that make the home.
        fresh.files.FailNth(op, nth, error);
        int code = Queue(message_);
        if (code == kMailExitQueued) {
          // Success at the first try would mean that no such operation took place or that its
          // failure went unnoticed.
          ASSERT_GT(nth, 1);
          break;
        }
        EXPECT_EQ(code, kMailExitTempFail) << nth;
        ExpectNothingQueued();
        // Ends the test if the mail never gets through, since the loop has no other bound.
        ASSERT_LT(nth, 50);
      }
    }
  }
}

}  // namespace
}  // namespace gateway
