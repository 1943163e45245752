/*
 * Runs DeliverIncoming on a fake machine and judges it by the mailbox files, the records left in
 * INLIST, the files left in INCOMING and the console text. The fixture's helpers build a home,
 * write telexes and queue records that name them; a test then delivers once or twice. Some tests
 * write a DeliveryStamp into a queued record by hand to stand for a run that was cut short. The
 * last two tests sweep over the file operations of a delivery, failing one or cutting the power
 * there, and demand that a following delivery leaves each telex once in each mailbox it was meant
 * for.
 */
#include "gateway/mail/deliver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "setup/setup_records.h"
#include "setup/setup_store.h"
#include "testing/fake_machine.h"
#include "testing/power_cut_sweep.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

TEST(MailboxNameTest, RecipientNamesBecomeFolderNamesInsideTheMailbox) {
  struct Case {
    const char* recipient;
    const char* folder;
  };
  // In "../../etc/passwd" the leading dots come off and each "/" turns into "_", which leaves
  // "_.._etc_passwd": the dots in the middle may stay because no separator is left around them.
  // Replacement goes byte by byte, so the two-byte UTF-8 letter in the last case gives two
  // underscores, and the carriage return at its end becomes "_" instead of being trimmed like a
  // blank.
  const Case cases[] = {
      {"JONES", "JONES"},
      {"JOHN SMITH", "JOHN SMITH"},
      {" JOHN ", "JOHN"},  // "ATTN: JOHN" keeps the blank in the record
      {"j.doe@lan", "j.doe@lan"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"..", ""},
      {" . ", ""},
      {"", ""},
      {"A\\B:C*D", "A_B_C_D"},
      {"J\xC3\xB6ns\r", "J__ns_"},
  };
  for (const Case& c : cases) EXPECT_EQ(MailboxName(c.recipient), c.folder) << "\"" << c.recipient << "\"";
  // A folder name is cut at 64 characters, which together with its NUL just fills the 65 bytes of
  // DeliveryStamp::mailbox.
  EXPECT_EQ(MailboxName(std::string(70, 'N')), std::string(64, 'N'));
}

// A gateway home with received telexes under INCOMING and their records in INLIST.
class DeliverTest : public ::testing::Test {
 protected:
  // The temporary directory has to be entered first, because MakeHome builds in the current
  // directory. The administration cache is reset before and after each test so that one test's
  // administrator name cannot serve another.
  void SetUp() override {
    fake_.EnterTempDir();
    setup::ResetAdminCache();
    MakeHome();
  }
  void TearDown() override { setup::ResetAdminCache(); }

  // The home's folders and the administration record, in the current directory.
  static void MakeHome(const char* admin_name = "POSTMASTER") {
    tests::TestHome home;
    // Neither MAILBOX nor INLIST is made here: a delivery has to create the mailbox folders
    // itself, and the first Queue call makes the list.
    home.folders = {"SETUP", "TRANSITLIST", "INCOMING"};
    home.admin = tests::AdminRecordOf({.adminName = admin_name});
    ASSERT_TRUE(home.Build());
  }

  // Takes a DOS path and writes in binary mode, so the "\r\n" in the text reaches the file
  // unchanged and can be compared byte for byte. A failing ASSERT leaves only this helper, not the
  // test that called it.
  static void Telex(const std::string& dos_name, const std::string& text) {
    pc::DosFile file;
    ASSERT_TRUE(file.Open(dos_name, "wb").ok());
    ASSERT_EQ(file.Write(text.data(), text.size()), text.size());
    ASSERT_TRUE(file.Close().ok());
  }

  // Appends one pending record without a stamp; `files` may name several files separated by
  // commas. Tests that need a stamp read the list back, fill reserved1356 and write the list
  // again.
  static void Queue(const std::string& recipient, const std::string& files) {
    lists::TransitRecord record = lists::BlankTransitRecord();
    common::SetAreaText(record.service, "TELEX");
    common::SetAreaText(record.bodyFiles, files);
    common::SetAreaText(record.recipientName, recipient);
    common::SetAreaText(record.notice, "Telex mail received");
    record.state = lists::TransitState::Pending;
    record.triesLeft = 1;
    pc::DosFile list;
    ASSERT_TRUE(lists::AppendList(lists::kInList, &list).ok());
    int listed = 0;
    lists::CountList(lists::kInList, &listed).IgnoreError();  // the append above made the list
    // Record numbers start at 1. The count is taken before the new record is written, so with two
    // records listed the new one gets number 3.
    record.recordNumber = static_cast<uint16_t>(listed + 1);
    ASSERT_TRUE(lists::WriteList(list, record).ok());
    ASSERT_TRUE(list.Close().ok());
  }

  // The recipient names of the records left in INLIST.
  static std::vector<std::string> ListLeft() {
    std::vector<std::string> names;
    pc::DosFile list;
    pc::Status opened = lists::OpenList(lists::kInList, &list);
    // EXPECT with an explicit return is used because gtest's ASSERT macros only work in functions
    // that return void.
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return names;
    lists::TransitRecord record = lists::BlankTransitRecord();
    bool got = false;
    while (lists::ReadRecord(list, &record, &got).ok() && got) names.emplace_back(common::AreaText(record.recipientName));
    return names;
  }

  static std::string Read(const std::string& host_path) { return pc::FakeMachine::ReadHostFile(host_path); }

  pc::FakeMachine fake_;
};

TEST_F(DeliverTest, EachFileGoesToItsRecipientsMailboxAndTheListIsEmptied) {
  Telex("INCOMING\\TLX000.001", "ATTN:JONES\r\nFirst telex\r\n");
  Telex("INCOMING\\TLX000.002", "Second telex\r\n");
  // Two records name TLX000.001, so it has to be copied for one of them and may be moved only for
  // the last. Numbers are counted per mailbox: JONES gets 1 and 2 for the first and third records,
  // while POSTMASTER starts at 1 again.
  Queue("JONES", "INCOMING\\TLX000.001");
  Queue("POSTMASTER", "INCOMING\\TLX000.001");  // the administrator's copy of the same telex
  Queue("JONES", "INCOMING\\TLX000.002");

  EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone) << fake_.console.err;
  EXPECT_EQ(Read("MAILBOX/JONES/1.TLX"), "ATTN:JONES\r\nFirst telex\r\n");
  EXPECT_EQ(Read("MAILBOX/JONES/2.TLX"), "Second telex\r\n");
  EXPECT_EQ(Read("MAILBOX/POSTMASTER/1.TLX"), "ATTN:JONES\r\nFirst telex\r\n");
  EXPECT_TRUE(ListLeft().empty());
  EXPECT_EQ(Read("TRANSITLIST/INLIST").size(), setup::kHeaderSize) << "an empty list keeps its header";
  EXPECT_NE(fake_.console.out.find("gwy: 3 delivered, 0 kept in TRANSITLIST\\INLIST\n"), std::string::npos)
      << fake_.console.out;
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("TRANSITLIST/INLIST.TMP"));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("INCOMING/TLX000.001")) << "delivered telexes leave INCOMING";
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("INCOMING/TLX000.002"));

  // The routing of a later pass numbers its telexes from 1 again: the
  // mailbox keeps the first one.
  Telex("INCOMING\\TLX000.001", "A newer telex\r\n");
  Queue("Jones", "INCOMING\\TLX000.001");
  EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone);
  EXPECT_EQ(Read("MAILBOX/JONES/1.TLX"), "ATTN:JONES\r\nFirst telex\r\n");
  EXPECT_EQ(Read("MAILBOX/JONES/3.TLX"), "A newer telex\r\n") << "names match the folder without regard to case";
}

TEST_F(DeliverTest, ARecordThatCannotBeDeliveredStaysInTheList) {
  Telex("INCOMING\\TLX000.001", "one\r\n");
  Telex("INCOMING\\TLX000.003", "three\r\n");
  Queue("JONES", "INCOMING\\TLX000.001");
  // The first part exists and the second does not, which shows that all the files of a record are
  // looked for before any is delivered.
  Queue("SMITH", "INCOMING\\TLX000.003,INCOMING\\TLX000.002");  // its second part is missing
  Queue("BROWN", "");
  // Shares its file with the SMITH record that is kept, so the file must be copied to BLACK and
  // stay in INCOMING.
  Queue("BLACK", "INCOMING\\TLX000.003");

  EXPECT_EQ(DeliverIncoming(), CommandStatus::kFailed);
  EXPECT_EQ(ListLeft(), (std::vector<std::string>{"SMITH", "BROWN"}));
  EXPECT_EQ(Read("MAILBOX/JONES/1.TLX"), "one\r\n");
  EXPECT_EQ(Read("MAILBOX/BLACK/1.TLX"), "three\r\n");
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("MAILBOX/SMITH/1.TLX")) << "a record is delivered whole or not at all";
  EXPECT_EQ(Read("INCOMING/TLX000.003"), "three\r\n") << "the kept record still needs its file";
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("INCOMING/TLX000.001"));
  // Messages count records by their place in the list as the delivery found it: SMITH is record 2
  // and BROWN record 3, although they are first and second in the list that is left.
  EXPECT_NE(fake_.console.err.find("gwy: record 2 of TRANSITLIST\\INLIST is kept: INCOMING\\TLX000.002: "),
            std::string::npos)
      << fake_.console.err;
  EXPECT_NE(fake_.console.err.find("gwy: record 3 of TRANSITLIST\\INLIST is kept: it names no file"),
            std::string::npos)
      << fake_.console.err;
}

TEST_F(DeliverTest, ATelexWithoutARecipientNameGoesToTheAdministrator) {
  Telex("INCOMING\\TLX000.001", "ATTN:\r\n");
  Queue("", "INCOMING\\TLX000.001");
  // This name is not empty in the record but is after trimming, and it must end at the
  // administrator as well. Both records name the same file, so POSTMASTER gets it twice, under two
  // numbers.
  Queue(" . ", "INCOMING\\TLX000.001");
  EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone) << fake_.console.err;
  EXPECT_EQ(Read("MAILBOX/POSTMASTER/1.TLX"), "ATTN:\r\n");
  EXPECT_EQ(Read("MAILBOX/POSTMASTER/2.TLX"), "ATTN:\r\n");
}

// A record that a killed delivery stamped finds its first file in place
// already: only the second one is delivered, and a new record for the same
// mailbox takes numbers that no stamp holds.
TEST_F(DeliverTest, AStampedRecordIsFinishedAndItsNumbersStayItsOwn) {
  ASSERT_TRUE(pc::MakeDirectory("MAILBOX").ok());
  ASSERT_TRUE(pc::MakeDirectory("MAILBOX\\JONES").ok());
  Telex("MAILBOX\\JONES\\1.TLX", "part one\r\n");  // moved by the killed run
  Telex("INCOMING\\TLX000.002", "part two\r\n");
  Telex("INCOMING\\TLX000.003", "another\r\n");
  // TLX000.001 is deliberately absent from INCOMING, as it is after a rename. Without a stamp the
  // record would be kept for a missing file; with one, the existing 1.TLX shows that this part is
  // done.
  Queue("JONES", "INCOMING\\TLX000.001,INCOMING\\TLX000.002");
  Queue("JONES", "INCOMING\\TLX000.003");
  std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kInList);
  ASSERT_EQ(records.size(), 2u);
  DeliveryStamp stamp{};
  std::memcpy(stamp.tag, "DLV1", 4);
  // First number 1 and two files reserve 1.TLX and 2.TLX. 2.TLX is not in the folder yet, so only
  // the stamp keeps the second record from taking that number; it has to go to 3.TLX.
  stamp.firstNumber = 1;
  stamp.fileCount = 2;
  common::SetAreaText(stamp.mailbox, "JONES");
  std::memcpy(records[0].reserved1356, &stamp, sizeof stamp);
  ASSERT_TRUE(tests::WriteListRecords(lists::kInList, records));

  EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone) << fake_.console.err;
  EXPECT_EQ(Read("MAILBOX/JONES/1.TLX"), "part one\r\n");
  EXPECT_EQ(Read("MAILBOX/JONES/2.TLX"), "part two\r\n");
  EXPECT_EQ(Read("MAILBOX/JONES/3.TLX"), "another\r\n");
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("MAILBOX/JONES/4.TLX"));
  EXPECT_TRUE(ListLeft().empty());
  EXPECT_EQ(fake_.console.out.find("TLX000.001"), std::string::npos) << "the file in place is not delivered again";
}

// The numbers come from one look at the folder: a name takes the number it
// spells as "<n>.TLX" in any case, a gap is filled by the first record that
// fits it, and a record of two files skips a gap of one.
TEST_F(DeliverTest, NewRecordsTakeTheFreeNumbersOfTheFolderInOrder) {
  ASSERT_TRUE(pc::MakeDirectory("MAILBOX").ok());
  ASSERT_TRUE(pc::MakeDirectory("MAILBOX\\JONES").ok());
  // Taken are 1, 2, 5 and 8. "04.TLX" does not hold number 4, since 4 is spelled without a leading
  // zero, and "3.TXT" has another extension. Free are therefore 3, 4, 6, 7 and everything from 9
  // on.
  for (const char* name : {"1.TLX", "2.tlx", "04.TLX", "3.TXT", "5.TLX", "8.TLX"}) {
    pc::FakeMachine::WriteHostFile(std::string("MAILBOX/JONES/") + name, "old\r\n");
  }
  Telex("INCOMING\\TLX000.001", "a\r\n");
  Telex("INCOMING\\TLX000.002", "b\r\n");
  Telex("INCOMING\\TLX000.003", "c\r\n");
  Telex("INCOMING\\TLX000.004", "d\r\n");
  Queue("JONES", "INCOMING\\TLX000.001");
  // The record before took 3. This one needs two numbers in a row: 4 is free but 5 is not, so it
  // gets 6 and 7. The next record needs only one number and goes back to 4.
  Queue("JONES", "INCOMING\\TLX000.002,INCOMING\\TLX000.003");
  Queue("JONES", "INCOMING\\TLX000.004");

  EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone) << fake_.console.err;
  EXPECT_EQ(Read("MAILBOX/JONES/3.TLX"), "a\r\n");
  EXPECT_EQ(Read("MAILBOX/JONES/6.TLX"), "b\r\n");
  EXPECT_EQ(Read("MAILBOX/JONES/7.TLX"), "c\r\n");
  EXPECT_EQ(Read("MAILBOX/JONES/4.TLX"), "d\r\n");
  EXPECT_EQ(Read("MAILBOX/JONES/8.TLX"), "old\r\n");
  EXPECT_TRUE(ListLeft().empty());
}

// A stamped record whose file went missing before it was moved stays with
// its stamp: what it delivered already is never delivered again.
TEST_F(DeliverTest, AStampedRecordWhoseFileIsGoneStaysStamped) {
  Telex("INCOMING\\TLX000.001", "one\r\n");
  Telex("INCOMING\\TLX000.002", "two\r\n");
  Queue("JONES", "INCOMING\\TLX000.001,INCOMING\\TLX000.002");
  std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kInList);
  DeliveryStamp stamp{};
  std::memcpy(stamp.tag, "DLV1", 4);
  // The folder is empty, so a fresh search would give 1. Starting at 7 proves that the numbers
  // come from the stamp.
  stamp.firstNumber = 7;
  stamp.fileCount = 2;
  common::SetAreaText(stamp.mailbox, "JONES");
  std::memcpy(records[0].reserved1356, &stamp, sizeof stamp);
  ASSERT_TRUE(tests::WriteListRecords(lists::kInList, records));
  ASSERT_TRUE(pc::DeleteFile("INCOMING\\TLX000.002").ok());

  EXPECT_EQ(DeliverIncoming(), CommandStatus::kFailed);
  EXPECT_EQ(Read("MAILBOX/JONES/7.TLX"), "one\r\n");
  EXPECT_NE(fake_.console.err.find("record 1 of TRANSITLIST\\INLIST is kept: INCOMING\\TLX000.002: "),
            std::string::npos)
      << fake_.console.err;
  ASSERT_EQ(ListLeft().size(), 1u);
  // The stamp must survive the failed run byte for byte. If it were cleared or planned anew, the
  // next run could not tell that 7.TLX already holds the first part.
  EXPECT_EQ(std::memcmp(tests::ListRecords(lists::kInList)[0].reserved1356, &stamp, sizeof stamp), 0);

  // In the second run TLX000.001 is gone from INCOMING but 7.TLX exists, so only the second file
  // is delivered, to 7 + 1 = 8.
  Telex("INCOMING\\TLX000.002", "two\r\n");  // put back
  EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone);
  EXPECT_EQ(Read("MAILBOX/JONES/8.TLX"), "two\r\n");
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("MAILBOX/JONES/1.TLX"));
  EXPECT_TRUE(ListLeft().empty());
}

// The move fails after the stamp is in the list: the record stays with the
// stamp's bytes as written out here, and the next delivery finishes it.
TEST_F(DeliverTest, TheStampInTheListHoldsTheMailboxAndItsNumbers) {
  Telex("INCOMING\\TLX000.001", "one\r\n");
  Queue("Jones", "INCOMING\\TLX000.001");
  // The second rename is the one that moves the telex into the mailbox, so the run stops between
  // planning and placing.
  fake_.files.FailNth(pc::HostOp::kRename, 2, EIO);  // the first replaces the list with the stamps
  EXPECT_EQ(DeliverIncoming(), CommandStatus::kFailed);
  std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kInList);
  ASSERT_EQ(records.size(), 1u);
  // Spells out the layout on disk: the tag, the first number 1 as four little-endian bytes, the
  // file count 1 as two, then the folder name. The lengths are passed explicitly because a string
  // built from a plain literal would end at its first NUL.
  std::string stamp = std::string("DLV1") + std::string("\x01\x00\x00\x00", 4) + std::string("\x01\x00", 2) + "Jones";
  // 4 + 4 + 2 + 65 = 75 bytes, with the unused end of the folder name filled with NULs. The check
  // below wants the other 245 bytes of the 320-byte area still zero.
  stamp.resize(75, '\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].reserved1356), 75), stamp);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].reserved1356) + 75, 320 - 75), std::string(245, '\0'));

  EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone);
  EXPECT_EQ(Read("MAILBOX/Jones/1.TLX"), "one\r\n");
  EXPECT_TRUE(ListLeft().empty());
}

TEST_F(DeliverTest, AListThatAnotherProgramHoldsIsLeftAloneWithTheTemporaryFailureStatus) {
  Telex("INCOMING\\TLX000.001", "one\r\n");
  Queue("JONES", "INCOMING\\TLX000.001");
  std::string before = Read("TRANSITLIST/INLIST");
  // Holds the lock until the test ends, so the delivery's own wait for it has to run out.
  lists::ListLock other;
  ASSERT_EQ(lists::TakeListLock(lists::kInList, 0, &other).wait, lists::LockWait::kTaken);
  EXPECT_EQ(DeliverIncoming(), CommandStatus::kTempFailed);
  EXPECT_EQ(fake_.console.err,
            "gwy: TRANSITLIST\\INLIST is in use by another program; nothing was changed, try again\n");
  EXPECT_EQ(Read("TRANSITLIST/INLIST"), before);
  // No mailbox folder may appear either: the lock comes before any other change.
  EXPECT_FALSE(pc::PathExists("MAILBOX"));
}

TEST_F(DeliverTest, NoListNothingToDeliver) {
  EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone);
  EXPECT_EQ(fake_.console.out, "gwy: nothing to deliver\n");
  EXPECT_FALSE(pc::PathExists("TRANSITLIST\\INLIST")) << "no list is made";
}

// Every file operation of a delivery fails in turn: each record is then
// still in the list or in its mailbox (or, with its stamp, in both), and the
// next delivery leaves each in its mailbox once and the list empty.
TEST_F(DeliverTest, AFailingFileOperationLosesNothingAndTheNextDeliveryDeliversOnce) {
  auto prepare = [] {
    Telex("INCOMING\\TLX000.001", "one\r\n");
    Telex("INCOMING\\TLX000.002", "two\r\n");
    Queue("JONES", "INCOMING\\TLX000.001");
    Queue("SMITH", "INCOMING\\TLX000.002");
    Queue("POSTMASTER", "INCOMING\\TLX000.002");  // the administrator's copy
  };
  prepare();
  // A first delivery without a failure counts the file operations, which sets how many rounds the
  // loop below makes.
  int before = fake_.files.operations();
  ASSERT_EQ(DeliverIncoming(), CommandStatus::kDone);
  int operations = fake_.files.operations() - before;
  ASSERT_GT(operations, 10);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"JONES", "one\r\n"}, {"SMITH", "two\r\n"}, {"POSTMASTER", "two\r\n"}};
  for (int nth = 1; nth <= operations; ++nth) {
    SCOPED_TRACE("operation " + std::to_string(nth) + " failing");
    std::string home = "H" + std::to_string(nth);
    // Each round gets a home of its own (H1, H2 and so on), so nothing left by an earlier failure
    // counts. Going back to the root first keeps the homes side by side instead of nested.
    ASSERT_TRUE(pc::ChangeDirectory("C:\\").ok());
    ASSERT_TRUE(pc::MakeDirectory(home).ok());
    ASSERT_TRUE(pc::ChangeDirectory(home).ok());
    MakeHome();
    prepare();
    setup::ResetAdminCache();
    // Armed only after the home and the list are prepared, so that `nth` counts the operations of
    // the delivery alone.
    fake_.files.FailNthAny(nth, EIO);
    CommandStatus result = DeliverIncoming();
    std::vector<std::string> left = ListLeft();
    for (const auto& [name, text] : expected) {
      bool in_list = std::find(left.begin(), left.end(), name) != left.end();
      std::string box = "MAILBOX/" + name + "/";
      // The result of the failing run is only printed, not checked; what counts is that a telex is
      // never missing from both places.
      EXPECT_TRUE(in_list || Read(box + "1.TLX") == text) << name << " (result " << static_cast<int>(result) << ")";
      // Each mailbox is due one telex, so a 2.TLX would mean that one was delivered twice.
      EXPECT_FALSE(pc::FakeMachine::HostFileExists(box + "2.TLX")) << name;
    }

    setup::ResetAdminCache();
    // Drops the messages of the failing run, so that a failure report shows only those of the
    // second delivery.
    fake_.console.err.clear();
    EXPECT_EQ(DeliverIncoming(), CommandStatus::kDone) << fake_.console.err;
    EXPECT_TRUE(ListLeft().empty());
    for (const auto& [name, text] : expected) {
      std::string box = "MAILBOX/" + name + "/";
      EXPECT_EQ(Read(box + "1.TLX"), text) << name;
      EXPECT_FALSE(pc::FakeMachine::HostFileExists(box + "2.TLX")) << name;
      // "1.NEW" is the unfinished copy of a telex; one left by the failing run must be gone once
      // the next delivery is complete.
      EXPECT_FALSE(pc::FakeMachine::HostFileExists(box + "1.NEW")) << name;
    }
    EXPECT_FALSE(pc::FakeMachine::HostFileExists("INCOMING/TLX000.001"));
    EXPECT_FALSE(pc::FakeMachine::HostFileExists("INCOMING/TLX000.002"));
  }
}

// The power is cut after each file operation of a delivery in turn, and a
// complete delivery follows. Then every telex is in each of its mailboxes
// once, under the numbers a delivery without a cut gives, the list is empty
// and INCOMING holds no delivered telex.
TEST(DeliverPowerCutTest, EveryTelexEndsInItsMailboxesOnce) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  pc::PowerCutSweep sweep;
  sweep.prepare = [] {
    tests::TestHome home;
    // JONES has a folder with a telex in it while POSTMASTER and SMITH have none, so the cuts fall
    // both on deliveries into an existing folder and on those that must make one first.
    home.folders = {"SETUP", "TRANSITLIST", "INCOMING", "MAILBOX/JONES"};
    home.admin = tests::AdminRecordOf({.adminName = "POSTMASTER"});
    ASSERT_TRUE(home.Build());
    pc::FakeMachine::WriteHostFile("MAILBOX/JONES/1.TLX", "old\r\n");
    pc::FakeMachine::WriteHostFile("INCOMING/TLX000.001", "one\r\n");
    pc::FakeMachine::WriteHostFile("INCOMING/TLX000.002", "two\r\n");
    std::vector<lists::TransitRecord> records;
    for (const auto& [recipient, file] : std::vector<std::pair<const char*, const char*>>{
             {"JONES", "INCOMING\\TLX000.001"}, {"POSTMASTER", "INCOMING\\TLX000.001"}, {"SMITH", "INCOMING\\TLX000.002"}}) {
      lists::TransitRecord record = lists::BlankTransitRecord();
      common::SetAreaText(record.bodyFiles, file);
      common::SetAreaText(record.recipientName, recipient);
      record.state = lists::TransitState::Pending;
      records.push_back(record);
    }
    tests::WriteListRecords(lists::kInList, records);
  };
  // The result is ignored, since this is the delivery that the power cut interrupts.
  sweep.work = [] {
    setup::ResetAdminCache();
    DeliverIncoming();
  };
  sweep.recover = [] {
    setup::ResetAdminCache();
    // A recovery that does not finish ends the process at once with status 1, without running
    // destructors or exit handlers.
    if (DeliverIncoming() != CommandStatus::kDone) std::_Exit(1);
  };
  const std::map<std::string, std::string> expected = {{"JONES/1.TLX", "old\r\n"},
                                                       {"JONES/2.TLX", "one\r\n"},
                                                       {"POSTMASTER/1.TLX", "one\r\n"},
                                                       {"SMITH/1.TLX", "two\r\n"}};
  // Gathers every regular file under MAILBOX by its relative path and compares the whole map, so a
  // leftover "<n>.NEW", a second copy or a different number fails just like a lost telex.
  sweep.check = [&](int cut) {
    std::map<std::string, std::string> mailboxes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("MAILBOX")) {
      if (!entry.is_regular_file()) continue;
      std::string name = std::filesystem::relative(entry.path(), "MAILBOX").string();
      mailboxes[name] = pc::FakeMachine::ReadHostFile(entry.path().string());
    }
    EXPECT_EQ(mailboxes, expected) << "cut " << cut;
    // The list file must still exist although it has no records: delivery empties INLIST and does
    // not delete it.
    EXPECT_TRUE(pc::FakeMachine::HostFileExists("TRANSITLIST/INLIST"));
    EXPECT_TRUE(tests::ListRecords(lists::kInList).empty()) << "cut " << cut;
    EXPECT_TRUE(std::filesystem::is_empty("INCOMING")) << "cut " << cut;
  };
  // The lower bound keeps the test from passing on a sweep that hardly did anything.
  EXPECT_GT(pc::RunPowerCutSweep(&fake, sweep), 50);
}

}  // namespace
}  // namespace gateway
