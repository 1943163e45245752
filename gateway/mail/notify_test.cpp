/*
 * Runs NotifySenders against a fake machine in a temporary directory and checks who is told about
 * a finished telex, how often, and with what text. Prepare writes a transit list in which four of
 * six records are due for a notice, and most tests start from it. What was delivered is seen
 * either in the Maildir, through Notices(), or in the calls a fake mail program receives. Done()
 * reads TRANSITLIST/NOTIFIED, the record that keeps a second run from telling a sender again. The
 * later tests add a full disk, single failing writes, a held lock, and power cuts or kills between
 * file operations.
 */
#include "gateway/mail/notify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "gateway/mail/mail_intake.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/host/process.h"
#include "setup/setup_store.h"
#include "testing/fake_machine.h"
#include "testing/fake_processes.h"
#include "testing/power_cut_sweep.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

// A `mail` of 0 leaves the origin out, which makes the record one queued by hand with no sender to
// tell. Otherwise the queue time is 1700000000 plus the mail number, so mail 2 gets 1700000002,
// the 22:13:22 that the notice text is checked for.
lists::TransitRecord MailRecord(uint32_t mail, const char* sender, lists::TransitState state, int tries,
                                 const char* notice) {
  lists::TransitRecord record = lists::BlankTransitRecord();
  common::SetAreaText(record.sender, sender);
  common::SetAreaText(record.recipientAddress, "12345");
  common::SetAreaText(record.recipientName, "JONES");
  common::SetAreaText(record.notice, notice);
  record.state = state;
  record.triesLeft = static_cast<int16_t>(tries);
  if (mail != 0) {
    MailOrigin origin{};
    std::memcpy(origin.tag, "MLI1", 4);
    origin.mailNumber = mail;
    origin.queuedAt = 1'700'000'000 + mail;
    // The origin lives as raw bytes inside the record's reserved area, so it is copied in byte by
    // byte rather than assigned to a field.
    std::memcpy(record.reserved631, &origin, sizeof origin);
  }
  return record;
}

void Prepare() {
  tests::TestHome home;
  home.folders = {"SETUP", "TRANSITLIST"};
  home.admin = tests::AdminRecordOf({.adminName = "POSTMASTER"});
  ASSERT_TRUE(home.Build());
  using S = lists::TransitState;
  // Due are mails 1 (sent), 2 (failed), 4 (pending, but with no tries left) and 5 (rejected). Mail
  // 3 still has two tries and the fifth record has no origin, so neither gets a notice. Tests that
  // change the list by index rely on this order.
  ASSERT_TRUE(tests::WriteListRecords(
      lists::kOutList, {MailRecord(1, "anna@lan.example", S::Sent, 0, "Sent 24.12.26 02:23"),
                         MailRecord(2, "bert@lan.example", S::Failed, 0, "No answerback"),
                         MailRecord(3, "carl@lan.example", S::Pending, 2, "Busy, tried again later"),
                         MailRecord(4, "dora@lan.example", S::Pending, 0, "Busy"),
                         MailRecord(0, "", S::Sent, 0, "queued by hand: nobody to tell"),
                         MailRecord(5, "emil@lan.example", S::Rejected, 0, "Number unknown")}));
}

CommandStatus Notify() {
  NotifyWay way;
  // MAILDIR is a relative path, so the notices land in the temporary directory the test has
  // entered, where Notices() looks for them.
  way.maildir = "MAILDIR";
  way.from = "telex@gw.example";
  return NotifySenders(way);
}

// The notices in MAILDIR\new: To: address and the mail's text.
std::multimap<std::string, std::string> Notices() {
  // A multimap keeps two notices to the same address apart, so a sender told twice shows as a
  // count of 2 instead of one entry hiding the other.
  std::multimap<std::string, std::string> notices;
  // Before a first notice there may be no such directory, and directory_iterator would throw on
  // it. The lock test depends on getting an empty result here.
  if (!std::filesystem::is_directory("MAILDIR/new")) return notices;
  for (const auto& entry : std::filesystem::directory_iterator("MAILDIR/new")) {
    std::string text = pc::FakeMachine::ReadHostFile(entry.path().string());
    size_t to = text.find("\nTo: ");
    // The match starts at the line end before "To: ", so the address begins 5 characters on. In
    // "X\nTo: a@b\n" the match is at 1 and the next line end at 9, which gives 9 - 1 - 5 = 3
    // characters, "a@b".
    std::string address = to == std::string::npos ? "?" : text.substr(to + 5, text.find('\n', to + 1) - to - 5);
    notices.emplace(address, text);
  }
  return notices;
}

// The lines of NOTIFIED that record a notice as sent.
std::string Done() {
  std::string text = pc::FakeMachine::ReadHostFile("TRANSITLIST/NOTIFIED");
  std::string done;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // The line keeps its line end, so the result can be compared byte for byte with the file. A
    // last line without one is kept as it is.
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    // A "SEND " line is written before a notice is handed on and does not prove that it went out,
    // so it is left out here.
    if (line.rfind("SEND ", 0) != 0) done += line;
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return done;
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory comes first because Prepare and the helpers use relative paths. The admin
    // cache is reset before Prepare builds this test's own admin record, so that nothing read for
    // an earlier test is used.
    fake_.EnterTempDir();
    setup::ResetAdminCache();
    Prepare();
  }
  pc::FakeMachine fake_;
};

TEST_F(NotifyTest, EachSenderOfAFinishedMailIsToldOnce) {
  ASSERT_EQ(Notify(), CommandStatus::kDone) << fake_.console.err;
  std::multimap<std::string, std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 4u);
  for (const char* to : {"anna@lan.example", "bert@lan.example", "dora@lan.example", "emil@lan.example"}) {
    EXPECT_EQ(notices.count(to), 1u) << to;
  }
  const std::string& bert = notices.find("bert@lan.example")->second;
  EXPECT_NE(bert.find("Subject: Telex to 12345: Failed\n"), std::string::npos) << bert;
  EXPECT_NE(bert.find("\n\nYour mail to the telex 12345 (JONES), queued Tue, 14 Nov 2023 22:13:22 +0000:\n\n"
                      "Failed.\n\nNo answerback\n"),
            std::string::npos)
      << bert;
  // Mail 4 is still Pending but has no tries left, so its sender hears "Delayed" rather than
  // "Failed".
  EXPECT_NE(notices.find("dora@lan.example")->second.find(": Delayed\n"), std::string::npos);
  EXPECT_EQ(Done(),
            "MAIL 1 1700000001\nMAIL 2 1700000002\nMAIL 4 1700000004\nMAIL 5 1700000005\n");

  ASSERT_EQ(Notify(), CommandStatus::kDone);
  EXPECT_EQ(Notices().size(), 4u) << "told mails are not told again";

  // The pending mail ends: only its sender is told now.
  std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kOutList);
  // Index 2 is mail 3, the record that had tries left. Its change to Sent makes it due, while the
  // other four are already in NOTIFIED.
  records[2].state = lists::TransitState::Sent;
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, records));
  ASSERT_EQ(Notify(), CommandStatus::kDone);
  EXPECT_EQ(Notices().count("carl@lan.example"), 1u);
  EXPECT_EQ(Notices().size(), 5u);
}

// After the server's pass a record's sender is only "ANNA" and its body the
// converted file: the address comes from the head of the mail's text file.
TEST_F(NotifyTest, TheSenderAddressComesFromTheMailTextOnceTheServerShortenedTheRecord) {
  using S = lists::TransitState;
  // The short sender "ANNA" is no address, so the notice can go out only if the From: line of
  // MAIL/1.TXT is found, although the record names the .FLT file as its body.
  lists::TransitRecord anna = MailRecord(1, "ANNA", S::Sent, 0, "Sent");
  common::SetAreaText(anna.bodyFiles, "MAIL\\1.FLT");
  lists::TransitRecord bert = MailRecord(2, "BERT", S::Sent, 0, "Sent");
  common::SetAreaText(bert.bodyFiles, "MAIL\\2.FLT");  // and no MAIL\2.TXT
  std::filesystem::create_directories("MAIL");
  pc::FakeMachine::WriteHostFile("MAIL/1.TXT", "From: anna@lan.example\r\nTo: JONES\r\n====================\r\nHi\r\n");
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, {anna, bert}));

  // One notice that cannot be sent makes the whole run answer kFailed, yet the others still go
  // out: anna is told although bert is not.
  EXPECT_EQ(Notify(), CommandStatus::kFailed);
  std::multimap<std::string, std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices.count("anna@lan.example"), 1u);
  EXPECT_NE(fake_.console.err.find("the notice of mail 2 to BERT is not sent: no address of the sender: "),
            std::string::npos)
      << fake_.console.err;
  EXPECT_EQ(Done(), "MAIL 1 1700000001\n") << "bert's stays due";
}

TEST_F(NotifyTest, ALineCutShortCountsForNothingAndSpoilsNoOther) {
  // The second line has neither its full time nor a line end. The run must end that line before it
  // appends its own, or the next entry would be glued to "17000". Since 17000 is not 1700000002,
  // mail 2 still counts as untold, while the whole line of mail 1 keeps anna from being told
  // again.
  pc::FakeMachine::WriteHostFile("TRANSITLIST/NOTIFIED", "MAIL 1 1700000001\nMAIL 2 17000");
  ASSERT_EQ(Notify(), CommandStatus::kDone) << fake_.console.err;
  EXPECT_EQ(Notices().count("anna@lan.example"), 0u);
  EXPECT_EQ(Notices().count("bert@lan.example"), 1u);
  EXPECT_EQ(Done(),
            "MAIL 1 1700000001\nMAIL 2 17000\nMAIL 2 1700000002\nMAIL 4 1700000004\nMAIL 5 1700000005\n");
}

TEST_F(NotifyTest, ANoticeTheMailServerRefusesIsTriedAgainNextTime) {
  // Real processes are needed here because the mail program is a shell script. Its fifth argument
  // is the recipient, after "-i", "-f", "<>" and "--", so it fails for bert alone. For the others
  // `cat` reads the whole message, so the writer does not meet a closed pipe.
  fake_.machine.processes = pc::PosixProcesses();
  pc::FakeMachine::WriteHostFile("sendmail", "#!/bin/sh\ncase \"$5\" in bert*) exit 75;; esac\ncat >/dev/null\n");
  std::filesystem::permissions("sendmail", std::filesystem::perms::owner_all);
  NotifyWay way;
  // With no maildir set, the notices go through this program. The path is made absolute from the
  // temporary directory the test runs in.
  way.submission.sendmail = (std::filesystem::current_path() / "sendmail").string();
  way.from = "telex@gw.example";
  EXPECT_EQ(NotifySenders(way), CommandStatus::kFailed);
  EXPECT_NE(fake_.console.err.find("the notice of mail 2 to bert@lan.example is not sent: "), std::string::npos)
      << fake_.console.err;
  // Mails 4 and 5 come after the refused one and are still recorded, while mail 2 has no line and
  // so stays due.
  EXPECT_EQ(Done(),
            "MAIL 1 1700000001\nMAIL 4 1700000004\nMAIL 5 1700000005\n");
}

// A notice as a delivery report: it threads with the original, tells its
// subject, is marked as automatic, dated when sent, and goes out from the
// null sender so that a dead address bounces to nobody.
TEST_F(NotifyTest, ANoticeLooksLikeADeliveryReport) {
  std::filesystem::create_directories("MAIL");
  pc::FakeMachine::WriteHostFile("MAIL/2.TXT", "From: bert@lan.example\r\nTo: JONES\r\nSubject: ORDER 7\r\n"
                                               "Message-ID: <abc.1@lan.example>\r\n====================\r\nHi\r\n");
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> mails;
  pc::FakeProcesses processes;
  // Each call's arguments and standard input are kept in list order, mails 1, 2, 4 and 5, so index
  // 1 below is bert's notice.
  processes.behaviour = [&](const pc::ProcessSpec& spec) {
    calls.push_back(spec.args);
    mails.push_back(spec.stdin_data);
    return pc::FakeProgram{};
  };
  fake_.machine.processes = &processes;
  fake_.clock.SetNow(1'800'000'000);
  NotifyWay way;
  way.submission.sendmail = "/usr/sbin/sendmail";
  way.from = "telex@gw.example";
  ASSERT_EQ(NotifySenders(way), CommandStatus::kDone) << fake_.console.err;
  ASSERT_EQ(calls.size(), 4u);
  // "-i" keeps a line with a single dot from ending the message, and "--" ends the options, so an
  // address beginning with a dash is not taken for one.
  EXPECT_EQ(calls[1], (std::vector<std::string>{"-i", "-f", "<>", "--", "bert@lan.example"}));
  const std::string& bert = mails[1];
  for (const char* line : {"From: Telex gateway <telex@gw.example>\n", "To: bert@lan.example\n",
                           "Subject: Telex to 12345: Failed (ORDER 7)\n", "Date: Fri, 15 Jan 2027 08:00:00 +0000\n",
                           "Auto-Submitted: auto-replied\n", "In-Reply-To: <abc.1@lan.example>\n",
                           "References: <abc.1@lan.example>\n", ", subject \"ORDER 7\", queued ",
                           "Content-Type: multipart/report; report-type=delivery-status;\n",
                           "Content-Type: message/delivery-status\n\nReporting-MTA: dns; gw.example\n",
                           "Final-Recipient: rfc822; 12345@gw.example\nAction: failed\nStatus: 5.0.0\n"
                           "Diagnostic-Code: X-TELEX; No answerback\n"}) {
    EXPECT_NE(bert.find(line), std::string::npos) << line << "\n" << bert;
  }
  EXPECT_EQ(mails[0].find("In-Reply-To"), std::string::npos) << "no Message-ID known, none made up";
}

TEST(TidyNoticeTest, BlanksRunTogetherAndSentencesGetTheirBlank) {
  // The four blanks around "22:13" must shrink to one, and "busy.You" must become "busy. You".
  // BuildNotice is called directly with an empty mail head, so this test needs no list and no
  // files.
  lists::TransitRecord record = MailRecord(1, "a@b", lists::TransitState::Pending, 0,
                                            "Telex mail delayed 2 January 2027    22:13    Called number is busy.You may "
                                            "resend");
  std::string notice = BuildNotice(record, MailHead{}, "a@b", "telex@gw", "id@gw", 0);
  EXPECT_NE(notice.find("\nTelex mail delayed 2 January 2027 22:13 Called number is busy. You may resend\n"),
            std::string::npos)
      << notice;
}

// On a full disk nothing is recorded, so nothing is sent: not once a turn.
TEST_F(NotifyTest, AFullDiskSendsNoNotice) {
  // The count is taken at the mail program, not in a Maildir, because a Maildir notice is itself a
  // file and would fail on the full disk anyway. Only the order of recording before handing on
  // keeps this at 0 over the three turns.
  int handed = 0;
  pc::FakeProcesses processes;
  processes.behaviour = [&](const pc::ProcessSpec&) {
    ++handed;
    return pc::FakeProgram{};
  };
  fake_.machine.processes = &processes;
  NotifyWay way;
  way.from = "telex@gw.example";
  fake_.files.FailAll(pc::HostOp::kWrite, ENOSPC);
  for (int turn = 0; turn < 3; ++turn) EXPECT_EQ(NotifySenders(way), CommandStatus::kFailed);
  EXPECT_EQ(handed, 0);
  // An error number of 0 lifts the fault, and the four notices held back then go out once each.
  fake_.files.FailAll(pc::HostOp::kWrite, 0);
  EXPECT_EQ(NotifySenders(way), CommandStatus::kDone) << fake_.console.err;
  EXPECT_EQ(handed, 4);
}

// The nth write or sync fails (a disk that fills, a failing disk), then a
// clean run follows: every notice handed on was recorded first, and each
// sender is told, at most once more than once.
TEST(NotifyFaultSweepTest, ANoticeIsHandedOnOnlyOnceRecorded) {
  for (pc::HostOp op : {pc::HostOp::kWrite, pc::HostOp::kSync}) {
    for (int nth = 1;; ++nth) {
      // Each round gets its own machine, directory and list, so a fault in one round leaves no
      // trace in the next. That is why this test does the fixture's setup itself.
      pc::FakeMachine fake;
      fake.EnterTempDir();
      setup::ResetAdminCache();
      Prepare();
      std::map<std::string, int> handed;
      pc::FakeProcesses processes;
      processes.behaviour = [&](const pc::ProcessSpec& spec) {
        // The recipient is the last argument of the mail program, so the map counts the notices
        // handed on for each address.
        ++handed[spec.args.back()];
        return pc::FakeProgram{};
      };
      fake.machine.processes = &processes;
      NotifyWay way;
      way.from = "telex@gw.example";
      fake.files.FailNth(op, nth, ENOSPC);
      bool clean = NotifySenders(way) == CommandStatus::kDone;
      // The file is read before the second run, which would add the missing lines and hide a
      // notice handed on without a record.
      const std::string recorded = pc::FakeMachine::ReadHostFile("TRANSITLIST/NOTIFIED");
      for (const auto& [to, count] : handed) {
        const std::string mail = to.substr(0, 4) == "anna" ? "1" : to.substr(0, 4) == "bert" ? "2"
                                 : to.substr(0, 4) == "dora" ? "4" : "5";
        EXPECT_NE(recorded.find("SEND MAIL " + mail + " "), std::string::npos) << to << " nth " << nth;
      }
      ASSERT_EQ(NotifySenders(way), CommandStatus::kDone) << fake.console.err;
      for (const char* to : {"anna@lan.example", "bert@lan.example", "dora@lan.example", "emil@lan.example"}) {
        EXPECT_GE(handed[to], 1) << to << " nth " << nth;
        // Two is allowed because the failing write may be the one that records the notice as sent,
        // after it was handed on. The mail then still counts as due and the second run sends it
        // again.
        EXPECT_LE(handed[to], 2) << to << " nth " << nth;
      }
      // A clean first run means the fault no longer hit anything it needed, so every failing
      // position has been tried. The limit of 100 ends the sweep should that never happen.
      if (clean) break;
      ASSERT_LT(nth, 100);
    }
  }
}

// The purge has archived the records of mails 1 and 2 (and of a mail 9 long
// ago), whose senders were told; a mail 6 has ended since. Their notices
// were read and the Maildir emptied, so a notice sent again shows.
void PrepareAfterPurge() {
  Prepare();
  if (Notify() != CommandStatus::kDone) std::abort();
  std::filesystem::remove_all("MAILDIR");
  using S = lists::TransitState;
  std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kOutList);
  // The first two records are mails 1 and 2. The list then holds mail 3, mail 4, the one queued by
  // hand and mail 5, followed by the new mail 6.
  records.erase(records.begin(), records.begin() + 2);
  records.push_back(MailRecord(6, "fred@lan.example", S::Sent, 0, "Sent 24.12.26 03:10"));
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, records));
  pc::FakeMachine::WriteHostFile("TRANSITLIST/NOTIFIED",
                                 "MAIL 9 1700000009\n" + pc::FakeMachine::ReadHostFile("TRANSITLIST/NOTIFIED"));
}

const char* const kAfterPurge = "MAIL 4 1700000004\nMAIL 5 1700000005\nMAIL 6 1700000006\n";

TEST_F(NotifyTest, TheLinesOfMailsNoLongerListedAreDroppedAndNoNoticeIsRepeated) {
  PrepareAfterPurge();
  ASSERT_EQ(Notify(), CommandStatus::kDone) << fake_.console.err;
  // The five lines are the one of mail 9 and, for mails 1 and 2, a "SEND" line and a "MAIL" line
  // each: 1 + 2 + 2.
  EXPECT_NE(fake_.console.out.find("gwy: TRANSITLIST\\NOTIFIED: 5 lines of mails no longer listed dropped\n"),
            std::string::npos)
      << fake_.console.out;
  std::multimap<std::string, std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices.count("fred@lan.example"), 1u);
  EXPECT_EQ(Done(), kAfterPurge);
  EXPECT_FALSE(std::filesystem::exists("TRANSITLIST/NOTIFIED.TMP"));

  // Nothing more to drop: the file is left as it is.
  auto before = std::filesystem::last_write_time("TRANSITLIST/NOTIFIED");
  // The length of the output so far is kept so that the search below covers the second run alone;
  // the first run did print "dropped".
  const std::string out_before = fake_.console.out;
  ASSERT_EQ(Notify(), CommandStatus::kDone);
  EXPECT_EQ(Notices().size(), 1u);
  EXPECT_EQ(std::filesystem::last_write_time("TRANSITLIST/NOTIFIED"), before);
  EXPECT_EQ(fake_.console.out.find("dropped", out_before.size()), std::string::npos);
}

TEST_F(NotifyTest, AnotherRunHoldingTheLockMakesNotifyTryAgainLater) {
  lists::ListLock other;
  ASSERT_EQ(lists::TakeListLock(kNotifiedFile, 0, &other).wait, lists::LockWait::kTaken);
  // A second lock in the same program is not had: it stands for another run.
  EXPECT_EQ(Notify(), CommandStatus::kTempFailed);
  EXPECT_NE(fake_.console.err.find("TRANSITLIST\\NOTIFIED is in use by another program"), std::string::npos)
      << fake_.console.err;
  EXPECT_TRUE(Notices().empty());
  other.Release();
  EXPECT_EQ(Notify(), CommandStatus::kDone);
  EXPECT_EQ(Notices().size(), 4u);
}

// The power is cut after each file operation of a notify run in turn, and
// a complete run follows: each sender is told once.
TEST(NotifyPowerCutTest, EverySenderIsToldOnceThroughAMaildir) {
  // Each notice must arrive exactly once here, which is stricter than the sweep through a mail
  // program, where two are allowed.
  pc::FakeMachine fake;
  fake.EnterTempDir();
  pc::PowerCutSweep sweep;
  sweep.prepare = [] { Prepare(); };
  sweep.work = [] { (void)Notify(); };  // cut short: its answer does not matter
  sweep.recover = [] {
    // A recovery run that does not finish ends the process at once with status 1, without exit
    // handlers or destructors.
    if (Notify() != CommandStatus::kDone) std::_Exit(1);
  };
  sweep.check = [](int cut) {
    std::multimap<std::string, std::string> notices = Notices();
    EXPECT_EQ(notices.size(), 4u) << "cut " << cut;
    for (const char* to : {"anna@lan.example", "bert@lan.example", "dora@lan.example", "emil@lan.example"}) {
      EXPECT_EQ(notices.count(to), 1u) << to << " cut " << cut;
    }
    std::string done = pc::FakeMachine::ReadHostFile("TRANSITLIST/NOTIFIED");
    for (const char* line : {"MAIL 1 1700000001\n", "MAIL 2 1700000002\n", "MAIL 4 1700000004\n",
                             "MAIL 5 1700000005\n"}) {
      EXPECT_NE(done.find(line), std::string::npos) << line << " cut " << cut;
    }
  };
  // The lower bound keeps the test from passing on a sweep that hardly cut anywhere.
  EXPECT_GT(pc::RunPowerCutSweep(&fake, sweep), 20);
}

// The same with lines to drop, the run killed or the power cut after each
// file operation in turn: no line still listed is lost, no piece of the new
// file is left, and no sender is told twice.
class NotifyDropSweepTest : public ::testing::TestWithParam<bool> {};

TEST_P(NotifyDropSweepTest, DroppingLinesLosesNoneThatIsStillListed) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  pc::PowerCutSweep sweep;
  // True kills the run, false cuts the power; the rest of the sweep is the same for both.
  sweep.kill = GetParam();
  sweep.prepare = [] { PrepareAfterPurge(); };
  sweep.work = [] { (void)Notify(); };
  sweep.recover = [] {
    if (Notify() != CommandStatus::kDone) std::_Exit(1);
  };
  sweep.check = [](int cut) {
    std::multimap<std::string, std::string> notices = Notices();
    EXPECT_EQ(notices.size(), 1u) << "cut " << cut;
    EXPECT_EQ(notices.count("fred@lan.example"), 1u) << "cut " << cut;
    // The lines of mails 4 and 5 date from the run inside PrepareAfterPurge and must survive the
    // rewrite, while that of mail 6 is added by the run under test or by the recovery.
    EXPECT_EQ(Done(), kAfterPurge) << "cut " << cut;
    EXPECT_FALSE(std::filesystem::exists("TRANSITLIST/NOTIFIED.TMP")) << "cut " << cut;
  };
  EXPECT_GT(pc::RunPowerCutSweep(&fake, sweep), 10);
}

INSTANTIATE_TEST_SUITE_P(KilledOrPowerCut, NotifyDropSweepTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Kill" : "PowerCut"; });

}  // namespace
}  // namespace gateway
