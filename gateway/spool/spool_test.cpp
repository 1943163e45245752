/*
 * Drives cancel, requeue, retry and purge over a fake machine in a temporary home, then reads the
 * lists, the files and the console text back to see what changed. Mail and MakeFiles go together:
 * the first makes a list record, the second puts the files of the same number on disk. Records are
 * compared byte for byte, so a field touched by accident fails a test as surely as a wrong one.
 * The fixture's tests run on a clock that stands at kNow until a test moves it. The two power cut
 * tests make their own machine and hand a sweep four steps: prepare, work, recover and check.
 */
#include "gateway/spool/spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/list_format.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/machine.h"
#include "testing/fake_machine.h"
#include "testing/power_cut_sweep.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

using lists::TransitRecord;
using lists::TransitState;

// The expected console and notice texts spell this instant out: 1700000000 is 2023-11-14 22:13:20
// UTC, and an hour later is the 23:13 of the retry test. Changing it means changing those texts
// too.
constexpr int64_t kNow = 1'700'000'000;
constexpr int64_t kDay = 86400;

// A mail of number `n` with its text MAIL\<n>.TXT and attachment
// MAIL\<n>.A01; once prepared, the record names their converted file
// MAIL\<n>.FLT and its telex file OUTGOING\TLX<n>.000, as a server run
// leaves it. Reserved bytes hold a pattern, so that a test sees a record
// kept whole.
lists::TransitRecord Mail(int n, lists::TransitState state, bool prepared) {
  // Two calls with the same arguments must give the same bytes, since tests call Mail again to
  // make the expected record. Starting from the blank record keeps the bytes that are not set
  // below equal.
  lists::TransitRecord r = lists::BlankTransitRecord();
  r.recordNumber = static_cast<uint16_t>(n);
  r.state = state;
  // Only a Pending mail has tries left, so a requeue to 4 or a cancel to 0 is a visible change
  // from 2 or from 0.
  r.triesLeft = state == lists::TransitState::Pending ? 2 : 0;
  // The pattern differs with the number, 0x41 for mail 1 and 0x42 for mail 2, so bytes taken from
  // a neighbouring record show as well as bytes lost.
  std::memset(r.reserved1356, 0x40 + n, sizeof r.reserved1356);
  common::SetAreaText(r.service, "TELEX");
  // For n = 2 this is "MAIL\2.FLT" when prepared, else "MAIL\2.TXT,MAIL\2.A01". The prepared form
  // no longer names the text or the attachment, so requeue and purge have to find them by the
  // mail's number.
  common::SetAreaText(r.bodyFiles, prepared ? "MAIL\\" + std::to_string(n) + ".FLT"
                                            : "MAIL\\" + std::to_string(n) + ".TXT,MAIL\\" + std::to_string(n) + ".A01");
  // The two zeros are fixed, so n must be a single digit for the name to keep its three-digit
  // number, as in TLX001.000.
  if (prepared) common::SetAreaText(r.telexFile, "OUTGOING\\TLX00" + std::to_string(n) + ".000");
  common::SetAreaText(r.sender, "smith");
  common::SetAreaText(r.recipientAddress, std::to_string(100000 + n));
  // The notice is not empty, so that a cancel is seen to replace it and a purge to add to it.
  common::SetAreaText(r.notice, "Telex mail failed at ...");
  return r;
}

// This also compares the reserved bytes and whatever lies behind the end of a text, which a
// comparison field by field would miss.
bool Same(const lists::TransitRecord& a, const lists::TransitRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// True when `archived` is `record` but for its notice, which ends in the
// purge's note naming `removed` (in any order).
::testing::AssertionResult ArchivedAs(const lists::TransitRecord& archived, const lists::TransitRecord& record,
                                      const std::vector<std::string>& removed) {
  // Putting the original notice back into a copy leaves the notice as the one permitted
  // difference; all other bytes must match.
  lists::TransitRecord without = archived;
  std::memcpy(without.notice, record.notice, sizeof record.notice);
  if (!Same(without, record)) return ::testing::AssertionFailure() << "not the record but for its notice";
  std::string notice(common::AreaText(archived.notice));
  std::string own = std::string(common::AreaText(record.notice)) + "\n";
  // A search from the end that may start only at position 0 is a prefix test: the record's own
  // notice must come first, whole, with the purge's note on a new line after it.
  if (notice.rfind(own + "Purged at ", 0) != 0) return ::testing::AssertionFailure() << "notice: " << notice;
  // The 10 is the length of ": removed ", so what stays is the list of names up to the end of the
  // notice.
  std::string files = notice.substr(notice.find(": removed ") + 10);
  // Names are counted by their commas: four names have three commas, and the one added here makes
  // 4. With nothing removed the text must be "no file", which has no comma and counts as 0.
  size_t count = removed.empty() ? 0 : 1;
  for (char c : files) count += c == ',';
  if (removed.empty() && files != "no file\n") return ::testing::AssertionFailure() << "notice: " << notice;
  if (count != removed.size()) return ::testing::AssertionFailure() << "files: " << files;
  // Each expected name is looked for anywhere in the list, so order does not matter; the count
  // checked above is what rules out a name too many.
  for (const std::string& name : removed) {
    if (files.find(name) == std::string::npos) return ::testing::AssertionFailure() << name << " not in " << files;
  }
  return ::testing::AssertionSuccess();
}

// A file of the home, made `age_s` before the clock's time now.
void MakeFile(const std::string& dos_path, int64_t age_s) {
  // The file is written under its host name with forward slashes, while the time is set through
  // the DOS name. The time has to come after the write, which would otherwise leave its own. A
  // failed assertion here ends this helper but not the test that called it.
  std::string host = dos_path;
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  pc::FakeMachine::WriteHostFile(host, "bytes of " + dos_path);
  ASSERT_TRUE(pc::SetFileTime(dos_path, pc::M().clock->Now() - age_s).ok()) << dos_path;
}

// The text and the attachment are made even for a prepared mail, whose record from Mail names
// neither. A purge that followed the record's names alone would leave these two behind.
void MakeFiles(int n, bool prepared, int64_t age_s) {
  MakeFile("MAIL\\" + std::to_string(n) + ".TXT", age_s);
  MakeFile("MAIL\\" + std::to_string(n) + ".A01", age_s);
  if (prepared) MakeFile("MAIL\\" + std::to_string(n) + ".FLT", age_s);
  if (prepared) MakeFile("OUTGOING\\TLX00" + std::to_string(n) + ".000", age_s);
}

// Callers enter the temporary directory first. The assertion needs a function that returns void,
// and it ends just this function, so SetUp wraps the call to stop as well.
void BuildHome() {
  tests::TestHome home;
  home.folders = {"SETUP", "TRANSITLIST", "LOG", "INCOMING", "OUTGOING", "MAIL"};
  ASSERT_TRUE(home.Build());
}

// Gives each test a new machine and an empty home. If the home cannot be built, SetUp fails
// fatally and gtest does not run the test body.
class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.EnterTempDir();
    ASSERT_NO_FATAL_FAILURE(BuildHome());
  }
  pc::FakeMachine fake_{kNow};
};

// The steps build on each other: the cancel leaves record 1 Failed, the requeue leaves record 2
// Pending and unprepared, and record 3 stays Sent. The refusals further down rely on just these
// states.
TEST_F(SpoolTest, CancelAndRequeueChangeOneRecordAndKeepTheRest) {
  lists::TransitRecord failed = Mail(2, lists::TransitState::Failed, true);
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList,
                                      {Mail(1, lists::TransitState::Pending, true), failed, Mail(3, lists::TransitState::Sent, true)}));
  MakeFiles(1, true, 0);
  MakeFiles(2, true, 0);

  ASSERT_EQ(CancelMail({1}), SpoolResult::kDone) << fake_.console.err;
  std::vector<lists::TransitRecord> list = tests::ListRecords(lists::kOutList);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(static_cast<lists::TransitState>(list[0].state), lists::TransitState::Failed);
  // The plus sign passes a promoted copy of the number, so that EXPECT_EQ holds no reference into
  // the record.
  EXPECT_EQ(+list[0].triesLeft, 0);
  EXPECT_EQ(+list[0].notBefore, kNow) << "the time of the cancel: its age for a purge";
  EXPECT_EQ(std::string(common::AreaText(list[0].notice)), "Cancelled by the operator at 2023-11-14 22:13\n");
  EXPECT_EQ(std::memcmp(list[0].reserved1356, Mail(1, lists::TransitState::Pending, true).reserved1356, 320), 0);
  EXPECT_TRUE(Same(list[1], failed));
  EXPECT_TRUE(pc::PathExists("OUTGOING\\TLX001.000")) << "a cancelled mail keeps its files";

  ASSERT_EQ(RequeueMail({2}, 4), SpoolResult::kDone) << fake_.console.err;
  list = tests::ListRecords(lists::kOutList);
  EXPECT_EQ(static_cast<lists::TransitState>(list[1].state), lists::TransitState::Pending);
  EXPECT_EQ(+list[1].triesLeft, 4);
  EXPECT_EQ(+list[1].notBefore, 0);
  EXPECT_EQ(std::string(common::AreaText(list[1].telexFile)), "") << "prepared again by the next run";
  // Both names come from the 2 in "MAIL\2.FLT"; the text and the attachment are on disk because
  // MakeFiles made them.
  EXPECT_EQ(std::string(common::AreaText(list[1].bodyFiles)), "MAIL\\2.TXT,MAIL\\2.A01")
      << "made again from the mail's own files, not from the converted one";
  EXPECT_FALSE(pc::PathExists("OUTGOING\\TLX002.000"));
  EXPECT_TRUE(pc::PathExists("MAIL\\2.TXT"));
  EXPECT_NE(fake_.console.out.find("gwy: record 2 (to 100002) is Pending again with 4 tries"), std::string::npos);

  // What each refuses, leaving the list as it is.
  ASSERT_TRUE(pc::DeleteFile("MAIL\\1.TXT").ok());
  // Taken after the two changes and before the refused commands, so that the later comparison
  // covers the refusals alone.
  std::string before = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST");
  struct Refusal {
    SpoolResult result;
    const char* told;
  };
  // Emptied so that a text found below can come from the refused commands only.
  fake_.console.err.clear();
  // The commands run here, in the order written, while the array is filled; the loop after it only
  // looks at the answers. Their messages therefore stand together in one console text, and each is
  // searched for by its own wording.
  const Refusal refusals[] = {
      {CancelMail({3}), "gwy: record 3 is Sent, not Pending: there is nothing to cancel\n"},
      {CancelMail({9}), "gwy: TRANSITLIST\\OUTLIST has no record number 9"},
      {RequeueMail({2}, 3), "gwy: record 2 is Pending; only a Failed or Rejected mail is queued again\n"},
      {RequeueMail({3}, 3), "gwy: record 3 is Sent; only a Failed or Rejected mail is queued again\n"},
      {RequeueMail({1}, 3), "gwy: record 1 cannot be sent again: its mail text MAIL\\1.TXT is gone\n"},
      {RetryMail({2}, false), "gwy: record 2 is not prepared yet: the next server run prepares it\n"},
      {RetryMail({3}, false), "gwy: record 3 is Sent, not Delayed"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(r.result, SpoolResult::kRefused) << r.told;
    EXPECT_NE(fake_.console.err.find(r.told), std::string::npos) << r.told << "\n" << fake_.console.err;
  }
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST"), before);
  EXPECT_FALSE(pc::PathExists("TRANSITLIST\\OUTLIST.TMP"));

  // The twins are Failed, a state that may be requeued, so their shared number is what has to stop
  // the change. MAIL\3.TXT was not made in this test, which would be refused too, so the message
  // about 2 records is what tells the two reasons apart.
  lists::TransitRecord twin = Mail(3, lists::TransitState::Failed, false);
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, {twin, twin}));
  EXPECT_EQ(RequeueMail({3}, 3), SpoolResult::kRefused);
  EXPECT_NE(fake_.console.err.find("has 2 records numbered 3; it is left as it is"), std::string::npos);
}

// Several ids in one command: one rewrite; what can be done is done, each
// refusal is told, and the answer says that one was refused.
TEST_F(SpoolTest, SeveralIdsAreChangedInOneRewriteAndEachRefusalIsTold) {
  // Prepared and due in an hour, this one is Delayed. The next is prepared as well but has no
  // retry time to wait for, so a retry has nothing to change in it.
  lists::TransitRecord delayed = Mail(4, lists::TransitState::Pending, true);
  delayed.notBefore = static_cast<int32_t>(kNow + 3600);
  lists::TransitRecord due = Mail(5, lists::TransitState::Pending, true);
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, {Mail(1, lists::TransitState::Pending, false),
                                                         Mail(2, lists::TransitState::Sent, true),
                                                         Mail(3, lists::TransitState::Pending, false), delayed, due}));
  // Records 1 and 3 are cancelled, 2 is Sent and 7 does not exist, so the answer is kRefused
  // although two changes were made. The second 1 must be dropped as a repeat: handled anew, it
  // would meet a record that is already Failed.
  EXPECT_EQ(CancelMail({1, 2, 7, 3, 1}), SpoolResult::kRefused);
  std::vector<lists::TransitRecord> list = tests::ListRecords(lists::kOutList);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(static_cast<lists::TransitState>(list[0].state), lists::TransitState::Failed);
  EXPECT_EQ(static_cast<lists::TransitState>(list[2].state), lists::TransitState::Failed);
  EXPECT_TRUE(Same(list[1], Mail(2, lists::TransitState::Sent, true)));
  EXPECT_NE(fake_.console.err.find("gwy: record 2 is Sent, not Pending"), std::string::npos) << fake_.console.err;
  EXPECT_NE(fake_.console.err.find("has no record number 7"), std::string::npos) << fake_.console.err;
  // Compared whole and not searched, so a second line for record 1 or another order of the lines
  // would fail.
  EXPECT_EQ(fake_.console.out,
            "gwy: record 1 (to 100001) is cancelled: Failed; gwy requeue 1 queues it again\n"
            "gwy: record 3 (to 100003) is cancelled: Failed; gwy requeue 3 queues it again\n")
      << "an id given twice is one change";

  // A Delayed mail is due at once; one that is due already is told so.
  fake_.console.out.clear();
  fake_.console.err.clear();
  EXPECT_EQ(RetryMail({4, 5}, false), SpoolResult::kRefused);
  list = tests::ListRecords(lists::kOutList);
  EXPECT_EQ(+list[3].notBefore, 0);
  EXPECT_EQ(std::string(common::AreaText(list[3].telexFile)), "OUTGOING\\TLX004.000") << "its telex stays";
  EXPECT_EQ(fake_.console.out,
            "gwy: record 4 (to 100004) was to be tried at 2023-11-14 23:13; the next call sends it\n");
  EXPECT_NE(fake_.console.err.find("gwy: record 5 is due already"), std::string::npos) << fake_.console.err;

  // Record 5 gets a retry time a minute ahead and is now the one Delayed record, as record 4 went
  // to 0 above. The list also holds Failed and Sent records, which a retry of all must pass over
  // without refusing.
  list[4].notBefore = static_cast<int32_t>(kNow + 60);
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, list));
  EXPECT_EQ(RetryMail({}, true), SpoolResult::kDone);
  EXPECT_EQ(+tests::ListRecords(lists::kOutList)[4].notBefore, 0);
}

TEST_F(SpoolTest, APurgeMovesOldFinishedMailToTheArchiveAndRemovesItsFiles) {
  const lists::TransitRecord old_sent = Mail(1, lists::TransitState::Sent, true);
  const lists::TransitRecord young_sent = Mail(2, lists::TransitState::Sent, true);
  const lists::TransitRecord old_rejected = Mail(3, lists::TransitState::Rejected, false);
  const lists::TransitRecord old_pending = Mail(4, lists::TransitState::Pending, true);
  lists::TransitRecord cancelled_today = Mail(5, lists::TransitState::Failed, true);
  // Its files are made 90 days old below, but the later of the two times counts: the cancel was 60
  // seconds ago, so the mail is too young to purge.
  cancelled_today.notBefore = static_cast<int32_t>(kNow - 60);
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList,
                                      {old_sent, young_sent, old_rejected, old_pending, cancelled_today}));
  // The limit is 30 days. Mail 1 at 40 days and mail 3 at 31 are past it, mail 2 at 10 is not, and
  // mail 4 at 90 must stay because it is Pending.
  MakeFiles(1, true, 40 * kDay);
  MakeFiles(2, true, 10 * kDay);
  MakeFile("MAIL\\3.TXT", 31 * kDay);  // its attachment is gone already
  MakeFiles(4, true, 90 * kDay);
  MakeFiles(5, true, 90 * kDay);
  MakeFile("OUTGOING\\TLX009.000", 50 * kDay);  // named by no record
  MakeFile("OUTGOING\\TLX010.000", 60);         // the same, but young: a pass that ended before its list was replaced
  MakeFile("MAIL\\9.TXT", 60);                 // named by no record, and young: a queue may be about to
  MakeFile("OUTGOING\\NOTES.TXT", 50 * kDay);   // not a telex file
  // Received telexes: one waits for delivery, the others were delivered.
  lists::TransitRecord waiting = lists::BlankTransitRecord();
  common::SetAreaText(waiting.bodyFiles, "INCOMING\\TLX001.001");
  // The two received telexes of 50 days differ in one thing, whether INLIST names them, so this
  // record alone decides which one stays. The third is unnamed but only 5 days old.
  ASSERT_TRUE(tests::WriteListRecords(lists::kInList, {waiting}));
  MakeFile("INCOMING\\TLX001.001", 50 * kDay);
  MakeFile("INCOMING\\TLX000.001", 50 * kDay);
  MakeFile("INCOMING\\TLX000.002", 5 * kDay);

  ASSERT_EQ(PurgeSpool(PurgeOptions{}), SpoolResult::kDone) << fake_.console.err;
  std::vector<lists::TransitRecord> list = tests::ListRecords(lists::kOutList);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(Same(list[0], young_sent));
  EXPECT_TRUE(Same(list[1], old_pending)) << "only finished mail is purged";
  EXPECT_TRUE(Same(list[2], cancelled_today));
  std::vector<lists::TransitRecord> archive = tests::ListRecords(kOutArchive);
  ASSERT_EQ(archive.size(), 2u);
  EXPECT_TRUE(ArchivedAs(archive[0], old_sent, {"MAIL\\1.FLT", "OUTGOING\\TLX001.000", "MAIL\\1.TXT", "MAIL\\1.A01"}))
      << "every file of the mail, its text too though the record names only its converted file";
  // The record names an attachment too, but the note lists what was really removed, and MAIL\3.A01
  // was not there.
  EXPECT_TRUE(ArchivedAs(archive[1], old_rejected, {"MAIL\\3.TXT"}));

  for (const char* gone : {"MAIL\\1.TXT", "MAIL\\1.A01", "MAIL\\1.FLT", "OUTGOING\\TLX001.000", "MAIL\\3.TXT",
                           "OUTGOING\\TLX009.000", "OUTGOING\\TLX010.000", "INCOMING\\TLX000.001"}) {
    EXPECT_FALSE(pc::PathExists(gone)) << gone;
  }
  // A record that stays keeps its mail's text while it names the converted file.
  for (const char* kept : {"MAIL\\2.TXT", "OUTGOING\\TLX002.000", "MAIL\\4.TXT", "MAIL\\4.A01", "MAIL\\4.FLT",
                           "OUTGOING\\TLX004.000", "MAIL\\5.TXT", "MAIL\\9.TXT", "OUTGOING\\NOTES.TXT",
                           "INCOMING\\TLX001.001", "INCOMING\\TLX000.002"}) {
    EXPECT_TRUE(pc::PathExists(kept)) << kept;
  }
  // The 3 under OUTGOING are TLX001, TLX009 and TLX010; the 4 under MAIL are the three files of
  // mail 1 and the text of mail 3; the one under INCOMING is TLX000.001.
  EXPECT_EQ(fake_.console.out,
            "gwy: purged finished mail older than 30 days: 2 records to TRANSITLIST\\OUTLIST.ARC, 3 files under "
            "OUTGOING, 4 under MAIL, 1 delivered telex under INCOMING\n");

  // A second purge the same day appends to the archive; --daily does nothing.
  PurgeOptions daily;
  daily.daily = true;
  fake_.console.out.clear();
  ASSERT_EQ(PurgeSpool(daily), SpoolResult::kDone);
  EXPECT_EQ(fake_.console.out, "") << "the last purge is not a day old";
  // Exactly one day on, the last purge is no longer less than a day old, so the daily purge runs.
  // With a limit of 0 days, mails 2 and 5 leave the list as well: 2 archived before and 2 now make
  // 4.
  fake_.clock.SetNow(kNow + kDay);
  PurgeOptions all;
  all.older_than_days = 0;
  all.daily = true;
  ASSERT_EQ(PurgeSpool(all), SpoolResult::kDone);
  EXPECT_EQ(tests::ListRecords(lists::kOutList).size(), 1u) << "the Pending mail stays";
  EXPECT_EQ(tests::ListRecords(kOutArchive).size(), 4u);
}

// A purge that loses power after any of its file operations, then the next
// purge: every record is once in the list or once in the archive, and the
// files of the purged ones are gone.
TEST(SpoolPowerCutTest, APurgeCutShortLosesNoRecordAndArchivesNoneTwice) {
  // The clock 40 days ahead of the host's: files the power cut puts back
  // carry the host's time, and are as old as the others.
  pc::FakeMachine fake(pc::PosixClock()->Now() + 40 * kDay);
  fake.EnterTempDir();
  // The Pending mail stands between two finished ones and has files just as old, so a slip in
  // choosing records or files would show on it.
  const std::vector<lists::TransitRecord> records = {Mail(1, lists::TransitState::Sent, true), Mail(2, lists::TransitState::Pending, true),
                                              Mail(3, lists::TransitState::Failed, true)};
  pc::PowerCutSweep sweep;
  sweep.prepare = [&] {
    BuildHome();
    tests::WriteListRecords(lists::kOutList, records);
    // Forty days before a clock that runs 40 days ahead is the host's present time, the same time
    // a restored file gets. Either way a file is 40 days old to the purge, past its limit of 30.
    for (int n = 1; n <= 3; ++n) MakeFiles(n, true, 40 * kDay);
  };
  sweep.work = [] { PurgeSpool(PurgeOptions{}); };
  // This is the same purge without the daily option, so a stamp left by the first one cannot hold
  // it back.
  sweep.recover = [] { PurgeSpool(PurgeOptions{}); };
  sweep.check = [&](int cut) {
    std::vector<lists::TransitRecord> list = tests::ListRecords(lists::kOutList);
    std::vector<lists::TransitRecord> archive = tests::ListRecords(kOutArchive);
    ASSERT_EQ(list.size(), 1u) << "cut " << cut;
    EXPECT_TRUE(Same(list[0], records[1])) << "cut " << cut;
    ASSERT_EQ(archive.size(), 2u) << "cut " << cut;
    // The archive must hold the two records in list order, 1 before 3, wherever the cut fell.
    const lists::TransitRecord* archived[] = {&records[0], &records[2]};
    for (size_t i = 0; i < 2; ++i) {
      // The comparison of ArchivedAs, but without the file names: here it is enough that the
      // purge's line is present.
      lists::TransitRecord without = archive[i];
      std::memcpy(without.notice, archived[i]->notice, sizeof without.notice);
      EXPECT_TRUE(Same(without, *archived[i])) << "cut " << cut;
      EXPECT_NE(std::string(common::AreaText(archive[i].notice)).find("\nPurged at "), std::string::npos);
    }
    for (const char* gone : {"MAIL\\1.TXT", "MAIL\\1.FLT", "OUTGOING\\TLX001.000", "MAIL\\3.A01",
                             "OUTGOING\\TLX003.000"}) {
      EXPECT_FALSE(pc::PathExists(gone)) << gone << ", cut " << cut;
    }
    EXPECT_TRUE(pc::PathExists("OUTGOING\\TLX002.000")) << "cut " << cut;
    EXPECT_TRUE(pc::PathExists("MAIL\\2.TXT")) << "cut " << cut;
  };
  EXPECT_GT(pc::RunPowerCutSweep(&fake, sweep), 10);
}

// Requeueing two mails in one command, killed after any of its file
// operations or cut off by a power cut: both are queued again or neither,
// each record once, and a purge after it leaves no telex file that no
// record names.
TEST(SpoolPowerCutTest, SeveralIdsChangeTogetherOrNotAtAll) {
  for (bool kill : {true, false}) {
    // Names the variant in each failure message, since both run the same checks.
    SCOPED_TRACE(kill ? "killed" : "power cut");
    pc::FakeMachine fake(pc::PosixClock()->Now());
    fake.EnterTempDir();
    // One Failed and one Rejected mail are requeued together, with a Sent mail between them that
    // must not change by a byte.
    const std::vector<lists::TransitRecord> records = {Mail(1, lists::TransitState::Failed, true), Mail(2, lists::TransitState::Sent, true),
                                                Mail(3, lists::TransitState::Rejected, true)};
    pc::PowerCutSweep sweep;
    sweep.kill = kill;
    sweep.prepare = [&] {
      BuildHome();
      tests::WriteListRecords(lists::kOutList, records);
      for (int n = 1; n <= 3; ++n) MakeFiles(n, true, 0);
    };
    sweep.work = [] { RequeueMail({1, 3}, 3); };
    sweep.recover = [] {
      PurgeOptions none;
      // At about a hundred years, no record or file here is old enough to go by age, so the Sent
      // mail stays in the list. What is left for this purge is to remove telex files under
      // OUTGOING that no record names, which it does at any age.
      none.older_than_days = 36500;
      PurgeSpool(none);
    };
    sweep.check = [&](int cut) {
      std::vector<lists::TransitRecord> list = tests::ListRecords(lists::kOutList);
      ASSERT_EQ(list.size(), 3u) << "cut " << cut;
      EXPECT_TRUE(Same(list[1], records[1])) << "cut " << cut;
      bool first = list[0].state == lists::TransitState::Pending;
      bool third = list[2].state == lists::TransitState::Pending;
      EXPECT_EQ(first, third) << "both or neither, cut " << cut;
      // If the list was not replaced, both records must be exactly the old ones, not merely still
      // in their old states.
      if (!first) {
        EXPECT_TRUE(Same(list[0], records[0])) << "cut " << cut;
        EXPECT_TRUE(Same(list[2], records[2])) << "cut " << cut;
      }
      for (int n : {1, 3}) {
        std::string telex = "OUTGOING\\TLX00" + std::to_string(n) + ".000";
        // A cut after the list was replaced may leave the old telex file behind; the record no
        // longer names it, so the purge removes it. A cut before that leaves the record naming the
        // file, which must then still exist.
        EXPECT_EQ(pc::PathExists(telex), !first) << telex << " is named by its record while it is not queued again, cut "
                                                 << cut;
        EXPECT_TRUE(pc::PathExists("MAIL\\" + std::to_string(n) + ".TXT")) << "cut " << cut;
      }
    };
    EXPECT_GT(pc::RunPowerCutSweep(&fake, sweep), 5);
  }
}

}  // namespace
}  // namespace gateway
