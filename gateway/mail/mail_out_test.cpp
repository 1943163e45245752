/*
 * Drives the mail delivery of received telexes from its smallest steps up to whole runs over an
 * inbound list. Plain tests check map parsing, text conversion, header values and dates against
 * literal results. Fixture tests build a home in a temporary directory through Prepare, run
 * DeliverIncoming with a Maildir or sendmail sink, and then look at the records, telex files and
 * messages left on disk. Prepare, Deliver and Messages are public statics working on the current
 * directory, so the power cut sweep at the end can call them without a fixture object. Prepare has
 * to come first, as Deliver reads the map and list it writes.
 */
#include "gateway/mail/mail_out.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "gateway/mail/deliver.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "pc/host/process.h"
#include "setup/setup_store.h"
#include "testing/fake_machine.h"
#include "testing/power_cut_sweep.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

// 0, or -1 with the failure's text in `*problem`.
int Answer(const pc::Status& status, std::string* problem) {
  // The text is written only on failure, so `*problem` keeps an earlier failure's text through
  // later successes.
  if (!status.ok()) *problem = status.ToString();
  return status.ok() ? 0 : -1;
}

TEST(MailMapTest, NamesAreLookedUpWithoutRegardToCaseAndTheRestGoToTheAdministrator) {
  MailMap map;
  std::string problem;
  // The text mixes CR LF with LF endings, surrounds an entry with blanks and holds an empty line;
  // none of these may make a line bad or end up in a name or address.
  ASSERT_EQ(Answer(ParseMailMap("# who gets which telex\r\n"
                                "JONES jones@lan.example\n"
                                "  John Smith   smith@lan.example  \n"
                                "\n"
                                "* postmaster@lan.example\n",
                                &map),
                   &problem),
            0)
      << problem;
  struct Case {
    const char* name;
    const char* address;
  };
  // Outer blanks and case are ignored, but blanks inside a name count: "JOHN  SMITH" with two
  // blanks is not "John Smith" and falls to the administrator.
  const Case cases[] = {{"JONES", "jones@lan.example"},
                        {"jones", "jones@lan.example"},
                        {" JOHN SMITH ", "smith@lan.example"},
                        {"JOHN  SMITH", "postmaster@lan.example"},
                        {"", "postmaster@lan.example"},
                        {"# who", "postmaster@lan.example"}};
  for (const Case& c : cases) EXPECT_EQ(MapRecipient(map, c.name), c.address) << "\"" << c.name << "\"";

  // The same map object is parsed into again. Its earlier administrator must be gone, or SMITH
  // would still get the postmaster's address.
  ASSERT_EQ(Answer(ParseMailMap("JONES jones@lan.example\n", &map), &problem), 0);
  EXPECT_EQ(MapRecipient(map, "SMITH"), "") << "no \"*\" line: no address";

  // In turn: an address without a name, an address that starts with "-" and could pass for a
  // program option, an address in angle brackets, and a second line without an address.
  for (const char* bad : {"jones@lan.example\n", "JONES -oQ/tmp\n", "JONES <jones@lan>\n", "A x\nB\n"}) {
    EXPECT_EQ(Answer(ParseMailMap(bad, &map), &problem), -1) << bad;
    EXPECT_NE(problem.find("SETUP\\MAILMAP line "), std::string::npos) << problem;
  }
  // `problem` still holds the failure of the loop's last text, "A x\nB\n". Its first line is
  // accepted, so the number reported has to be 2.
  EXPECT_NE(problem.find("line 2"), std::string::npos) << problem;
}

TEST(TelexMailTest, TheTelexTextBecomesUtf8LinesEndedByLf) {
  struct Case {
    std::string cp437;
    std::string utf8;
  };
  // The fourth input gives its length, 17, because it contains a NUL at which a plain literal
  // would end. Tab is the one control character kept within a line, and text without a final line
  // end, such as "last", gains one.
  const Case cases[] = {
      {"ZCZC\r\r\nATTN: JONES\r\r\n", "ZCZC\nATTN: JONES\n"},
      {"line\r\nnext\rlast", "line\nnext\nlast\n"},
      {"M\x81nchen \x9B 5\xF8", "M\xC3\xBCnchen \xC2\xA2 5\xC2\xB0\n"},
      {std::string("bell\x07 nul\0 esc\x1B.\n", 17), "bell nul esc.\n"},
      {"\ttab\n", "\ttab\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(TelexTextToUtf8(c.cp437), c.utf8) << c.cp437;
  // Each input byte 0x81 becomes the two bytes C3 BC, 4000 in all, so a break is due by byte 900.
  // An odd offset would mean that a character was cut in half; without a break, the first LF would
  // be found far beyond 900 and fail the check too.
  std::string broken = TelexTextToUtf8(std::string(2000, '\x81'));
  size_t first_break = broken.find('\n');
  EXPECT_LE(first_break, 900u);
  EXPECT_EQ(first_break % 2, 0u) << "a line is broken between characters";
}

TEST(TelexMailTest, HeaderValuesCannotBreakTheHeaderAndNonAsciiIsEncoded) {
  EXPECT_EQ(HeaderValue("12345 ACME D"), "12345 ACME D");
  EXPECT_EQ(HeaderValue("x\r\nBcc: victim@example"), "xBcc: victim@example") << "no line of its own";
  EXPECT_EQ(HeaderValue("M\x81nchen"), "=?UTF-8?B?TcO8bmNoZW4=?=");
  // 60 characters become 120 bytes of UTF-8 and 160 of base64, more than the 75 characters RFC
  // 2047 allows one encoded word. The blank after the line break marks the next line as a
  // continuation of the same header.
  std::string long_value = HeaderValue(std::string(60, '\x81'));
  EXPECT_EQ(long_value.find('\r'), std::string::npos);
  EXPECT_NE(long_value.find("?=\n =?UTF-8?B?"), std::string::npos) << "long values fold between encoded words";

  EXPECT_EQ(MailDate(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(MailDate(1'798'078'987), "Thu, 24 Dec 2026 02:23:07 +0000");
  // A leap day in a century year: 2000 is divisible by 400, so it has a 29 February.
  EXPECT_EQ(MailDate(951'825'600), "Tue, 29 Feb 2000 12:00:00 +0000");
}

TEST(TelexMailTest, TheMessageHasTheHeadersOfAMailAndAUtf8Body) {
  MailParts parts;
  parts.from = "telex@gw.example";
  parts.to = "jones@lan.example";
  parts.subject = "Telex from 12345 ACME D";
  parts.date = 0;
  parts.message_id = "kavlo.1.2@gw.example";
  // Extra headers are expected between Message-ID and the MIME headers. `from_name` and
  // `delivery_status` stay empty, which gives a bare From: address and a single text/plain part.
  parts.extra = {{"X-Telex-From", "12345 ACME D"}};
  parts.body = "M\x81nchen\r\r\n";
  EXPECT_EQ(BuildMail(parts),
            "From: telex@gw.example\n"
            "To: jones@lan.example\n"
            "Subject: Telex from 12345 ACME D\n"
            "Date: Thu, 01 Jan 1970 00:00:00 +0000\n"
            "Message-ID: <kavlo.1.2@gw.example>\n"
            "X-Telex-From: 12345 ACME D\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n"
            "\n"
            "M\xC3\xBCnchen\n");
}

// A gateway home with a recipient map, received telexes and their records.
class MailDeliverTest : public ::testing::Test {
 public:
  // The temporary directory comes first because Prepare writes to relative paths. The admin cache
  // is reset so that settings from another test's home do not carry over.
  void SetUp() override {
    fake_.EnterTempDir();
    setup::ResetAdminCache();
    Prepare();
  }
  void TearDown() override { setup::ResetAdminCache(); }

 public:
  static void Prepare() {
    tests::TestHome home;
    home.folders = {"SETUP", "TRANSITLIST", "INCOMING"};
    home.admin = tests::AdminRecordOf({.adminName = "POSTMASTER"});
    ASSERT_TRUE(home.Build());
    pc::FakeMachine::WriteHostFile("SETUP/MAILMAP", "JONES jones@lan.example\n* postmaster@lan.example\n");
    // The literal is split before "e" because a hex escape takes in every hex digit that follows:
    // "\xE1e" would be read as one escape. In code page 437 the bytes 81 and E1 are u-umlaut and
    // sharp s.
    pc::FakeMachine::WriteHostFile("INCOMING/TLX000.001", "ATTN: JONES\r\r\nGr\x81\xE1" "e\r\r\n");
    pc::FakeMachine::WriteHostFile("INCOMING/TLX000.002", "two\r\r\n");
    std::vector<lists::TransitRecord> records;
    // The first two records share one file, so it may be removed only when both are delivered.
    // SMITH is not in the map and goes to the administrator; "jones" checks that case does not
    // matter.
    for (const auto& [recipient, file] : std::vector<std::pair<const char*, const char*>>{
             {"JONES", "INCOMING\\TLX000.001"}, {"SMITH", "INCOMING\\TLX000.001"}, {"jones", "INCOMING\\TLX000.002"}}) {
      lists::TransitRecord record = lists::BlankTransitRecord();
      common::SetAreaText(record.bodyFiles, file);
      common::SetAreaText(record.recipientName, recipient);
      common::SetAreaText(record.sender, "12345 ACME D");
      record.state = lists::TransitState::Pending;
      records.push_back(record);
    }
    ASSERT_TRUE(tests::WriteListRecords(lists::kInList, records));
  }

  // The map is read anew at each call, so a test can rewrite SETUP/MAILMAP beforehand. An
  // unreadable map fails here, before the list is touched.
  static CommandStatus Deliver() {
    MailMap map;
    std::string problem;
    if (Answer(ReadMailMap(&map), &problem) != 0) return CommandStatus::kFailed;
    MaildirSink sink("MAILDIR", map, "telex@gw.example");
    return DeliverIncoming(&sink);
  }

  // The messages in MAILDIR\new, by their To: line, each message's body.
  static std::multimap<std::string, std::string> Messages() {
    std::multimap<std::string, std::string> messages;
    // Iterating over a missing folder would throw; before the first delivery there simply are no
    // messages.
    if (!std::filesystem::is_directory("MAILDIR/new")) return messages;
    for (const auto& entry : std::filesystem::directory_iterator("MAILDIR/new")) {
      std::string text = pc::FakeMachine::ReadHostFile(entry.path().string());
      size_t to = text.find("\nTo: ");
      size_t body = text.find("\n\n");
      // A malformed message is filed under "?" instead of being skipped, so it still shows in
      // counts and comparisons.
      if (to == std::string::npos || body == std::string::npos) {
        messages.emplace("?", text);
        continue;
      }
      messages.emplace(text.substr(to + 5, text.find('\n', to + 1) - to - 5), text.substr(body + 2));
    }
    return messages;
  }

  pc::FakeMachine fake_;
};

TEST_F(MailDeliverTest, EachTelexGoesIntoTheMaildirOnceAsAMailToItsMappedAddress) {
  ASSERT_EQ(Deliver(), CommandStatus::kDone) << fake_.console.err;
  const std::multimap<std::string, std::string> expected = {{"jones@lan.example", "ATTN: JONES\nGr\xC3\xBC\xC3\x9F" "e\n"},
                                                            {"postmaster@lan.example", "ATTN: JONES\nGr\xC3\xBC\xC3\x9F" "e\n"},
                                                            {"jones@lan.example", "two\n"}};
  EXPECT_EQ(Messages(), expected);
  EXPECT_TRUE(tests::ListRecords(lists::kInList).empty());
  EXPECT_TRUE(std::filesystem::is_empty("INCOMING")) << "delivered telexes leave INCOMING";
  EXPECT_TRUE(std::filesystem::is_empty("MAILDIR/tmp"));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("MAILBOX"));

  std::string one;
  for (const auto& entry : std::filesystem::directory_iterator("MAILDIR/new")) {
    std::string name = entry.path().filename().string();
    // In a Maildir a ":" starts the flags added to a name once the mail is read (":2,S"), so the
    // unique part must not contain one.
    EXPECT_EQ(name.find_first_of(":/"), std::string::npos) << name;
    one = pc::FakeMachine::ReadHostFile(entry.path().string());
  }
  // `one` is whichever message the directory listed last. That is enough, since all three records
  // have the same sender and these headers do not depend on the recipient.
  for (const char* header : {"From: telex@gw.example\n", "Subject: Telex from 12345 ACME D, received ",
                             "X-Telex-From: 12345 ACME D\n", "X-Telex-Received: ", "Message-ID: <kavlo.",
                             "@gw.example>\n", "Content-Type: text/plain; charset=UTF-8\n"}) {
    EXPECT_NE(one.find(header), std::string::npos) << header << " in\n" << one;
  }
}

// A link planted at the Maildir's tmp name (to a file, or to one that does
// not exist yet) is replaced, never written through.
TEST_F(MailDeliverTest, ALinkAtTheTmpNameIsNotFollowed) {
  namespace fs = std::filesystem;
  for (const char* dir : {"MAILDIR/tmp", "MAILDIR/new", "MAILDIR/cur"}) fs::create_directories(dir);
  pc::FakeMachine::WriteHostFile("precious", "keep me");
  // A relative link target is resolved from the link's own folder, so "../../precious" is the file
  // beside MAILDIR.
  fs::create_symlink("../../precious", "MAILDIR/tmp/one");
  fs::create_symlink("../../made-through-a-link", "MAILDIR/tmp/two");
  std::string problem;
  ASSERT_EQ(Answer(PutIntoMaildir("MAILDIR", "one", "mail one\n"), &problem), 0) << problem;
  ASSERT_EQ(Answer(PutIntoMaildir("MAILDIR", "two", "mail two\n"), &problem), 0) << problem;
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("precious"), "keep me");
  // symlink_status looks at the name itself, so even a dangling link left there would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status("made-through-a-link")));
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("MAILDIR/new/one"), "mail one\n");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("MAILDIR/new/two"), "mail two\n");
  EXPECT_TRUE(fs::is_empty("MAILDIR/tmp"));
}

TEST_F(MailDeliverTest, ARecordStampedForAnotherWayOfDeliveryIsLeftToIt) {
  std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kInList);
  DeliveryStamp stamp{};
  // The Maildir sink's tag is "DLM1". A record already stamped "DLV1" belongs to the mailbox
  // delivery, and mailing it as well could deliver the telex twice.
  std::memcpy(stamp.tag, "DLV1", 4);
  stamp.firstNumber = 1;
  stamp.fileCount = 1;
  common::SetAreaText(stamp.mailbox, "JONES");
  std::memcpy(records[0].reserved1356, &stamp, sizeof stamp);
  ASSERT_TRUE(tests::WriteListRecords(lists::kInList, records));

  // One kept record makes the whole run answer kFailed, yet the other two are still delivered.
  EXPECT_EQ(Deliver(), CommandStatus::kFailed);
  EXPECT_EQ(Messages().size(), 2u);
  ASSERT_EQ(tests::ListRecords(lists::kInList).size(), 1u);
  EXPECT_NE(fake_.console.err.find("record 1 of TRANSITLIST\\INLIST is kept: it is being delivered another way"),
            std::string::npos)
      << fake_.console.err;
  EXPECT_TRUE(pc::FakeMachine::HostFileExists("INCOMING/TLX000.001")) << "the kept record still needs its file";
  // Without a sink, DeliverIncoming takes the mailbox way, which accepts the stamp and uses its
  // first number, 1, for the file 1.TLX.
  EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone) << "the mailbox delivery finishes it";
  EXPECT_TRUE(pc::FakeMachine::HostFileExists("MAILBOX/JONES/1.TLX"));
}

TEST_F(MailDeliverTest, WithoutAnAddressTheRecordStays) {
  // Without a "*" line only SMITH lacks an address; both JONES records still go out, and the file
  // SMITH shares with the first of them must remain.
  pc::FakeMachine::WriteHostFile("SETUP/MAILMAP", "JONES jones@lan.example\n");
  EXPECT_EQ(Deliver(), CommandStatus::kFailed);
  EXPECT_EQ(Messages().size(), 2u);
  ASSERT_EQ(tests::ListRecords(lists::kInList).size(), 1u);
  EXPECT_NE(fake_.console.err.find("has no address for \"SMITH\""), std::string::npos) << fake_.console.err;
  EXPECT_TRUE(pc::FakeMachine::HostFileExists("INCOMING/TLX000.001"));
}

TEST_F(MailDeliverTest, SendmailGetsTheMessageOnItsInputAndTheAddressesAsArguments) {
  fake_.machine.processes = pc::PosixProcesses();
  const std::string dir = std::filesystem::current_path().string();
  // The script appends each argument followed by "|", then a line end, to `args`, and its standard
  // input to `mails`. The paths are absolute so that it does not matter in which directory it is
  // started.
  pc::FakeMachine::WriteHostFile("sendmail", "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" + dir +
                                                  "/args\"\necho >> \"" + dir + "/args\"\ncat >> \"" + dir +
                                                  "/mails\"\n");
  std::filesystem::permissions("sendmail", std::filesystem::perms::owner_all);
  MailMap map;
  std::string problem;
  ASSERT_EQ(Answer(ReadMailMap(&map), &problem), 0) << problem;
  MailSubmission way;
  way.sendmail = dir + "/sendmail";
  SubmitSink sink(way, map, "telex@gw.example");
  ASSERT_EQ(DeliverIncoming(&sink), CommandStatus::kDone) << fake_.console.err;
  // One run per record, in list order. "--" ends the options, so an address after it cannot be
  // taken for one.
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("args"),
            "-i|-f|telex@gw.example|--|jones@lan.example|\n"
            "-i|-f|telex@gw.example|--|postmaster@lan.example|\n"
            "-i|-f|telex@gw.example|--|jones@lan.example|\n");
  std::string mails = pc::FakeMachine::ReadHostFile("mails");
  EXPECT_NE(mails.find("\n\nATTN: JONES\nGr\xC3\xBC\xC3\x9F" "e\n"), std::string::npos) << mails;
  EXPECT_TRUE(tests::ListRecords(lists::kInList).empty());

  // A program that refuses keeps the record, its stamp and its file.
  Prepare();
  // The script now fails after writing to its error output; both the exit code and that text are
  // expected in the message on the console.
  pc::FakeMachine::WriteHostFile("sendmail", "#!/bin/sh\necho 'no route' >&2\nexit 75\n");
  EXPECT_EQ(DeliverIncoming(&sink), CommandStatus::kFailed);
  EXPECT_EQ(tests::ListRecords(lists::kInList).size(), 3u);
  EXPECT_NE(fake_.console.err.find("answered 75: no route"), std::string::npos) << fake_.console.err;
}

// The power is cut after each file operation of a Maildir delivery in turn,
// and a complete delivery follows: each telex is in the Maildir once.
TEST(MailDeliverPowerCutTest, EveryTelexEndsInTheMaildirOnce) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  pc::PowerCutSweep sweep;
  sweep.prepare = [] { MailDeliverTest::Prepare(); };
  sweep.work = [] {
    setup::ResetAdminCache();
    (void)MailDeliverTest::Deliver();  // cut short: its answer does not matter
  };
  sweep.recover = [] {
    setup::ResetAdminCache();
    // A recovery that is not complete ends the process at once with a failure code, without
    // running destructors or exit handlers.
    if (MailDeliverTest::Deliver() != CommandStatus::kDone) std::_Exit(1);
  };
  // A lost telex would lower these counts and one delivered again under a new name would raise
  // them. The list and INCOMING must be empty too, so recovery also has to finish the tidying up
  // after a cut.
  sweep.check = [](int cut) {
    std::multimap<std::string, std::string> bodies = MailDeliverTest::Messages();
    EXPECT_EQ(bodies.size(), 3u) << "cut " << cut;
    EXPECT_EQ(bodies.count("jones@lan.example"), 2u) << "cut " << cut;
    EXPECT_EQ(bodies.count("postmaster@lan.example"), 1u) << "cut " << cut;
    EXPECT_TRUE(tests::ListRecords(lists::kInList).empty()) << "cut " << cut;
    EXPECT_TRUE(std::filesystem::is_empty("INCOMING")) << "cut " << cut;
  };
  // The lower bound keeps the test from passing on a sweep that made hardly any cuts.
  EXPECT_GT(pc::RunPowerCutSweep(&fake, sweep), 30);
}

}  // namespace
}  // namespace gateway
