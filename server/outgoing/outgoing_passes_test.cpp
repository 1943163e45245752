#include "server/outgoing/outgoing_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "common/text_area.h"
#include "lists/list_idle.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "testing/out_to_err_console.h"
#include "testing/power_cut_sweep.h"
#include "testing/server/outgoing_gateway.h"

namespace server {
namespace {

using pc::PowerCutSweep;
using pc::RunPowerCutSweep;

bool SameBytes(const lists::TransitRecord& a, const lists::TransitRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class PrepareOutgoingTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // The queue: records of another service and of every other state around
  // one new mail of the service.
  static std::vector<lists::TransitRecord> Queue() {
    OutgoingGateway::Write("MAIL/1.TXT", "From: a\r\nSubject: s\r\n====================\r\nHello\r\n");
    std::vector<lists::TransitRecord> records;
    records.push_back(QueuedMail("FAX", "MAIL\\1.TXT", "x@y", "a@b", "12345", 3));
    for (lists::TransitState state : {lists::TransitState::Sent, lists::TransitState::Failed, lists::TransitState::Rejected}) {
      records.push_back(QueuedMail("TELEX", "MAIL\\1.TXT", "x@y", "a@b", "12345", 3));
      records.back().state = state;
    }
    records.push_back(QueuedMail("telex", "MAIL\\1.TXT", "smith@hq.example", "Jones@Sales@HQ", "12345 acme", 3));
    records.push_back(QueuedMail("TELEX", "MAIL\\1.TXT", "x@y", "a@b", "12345", 3));
    common::SetAreaText(records.back().telexFile, "outgoing\\TLX1.000");  // prepared before
    records.back().reserved1356[7] = 0x5A;
    return records;
  }

  void Reset() { WriteListRecords("TRANSITLIST\\OUTLIST", Queue()); }

  OutgoingGateway gateway;
};

TEST_F(PrepareOutgoingTest, OnlyNewMailOfTheServiceIsPreparedAndEveryRecordKeepsItsPlace) {
  std::vector<lists::TransitRecord> before = ListRecords("TRANSITLIST\\OUTLIST");
  PrepareOutgoing("TELEX");
  std::vector<lists::TransitRecord> after = ListRecords("TRANSITLIST\\OUTLIST");
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (i != 4) {
      EXPECT_TRUE(SameBytes(after[i], before[i])) << "record " << i;
    }
  }
  const lists::TransitRecord& mail = after[4];
  EXPECT_EQ(common::AreaText(mail.sender), "SMITH");
  EXPECT_EQ(common::AreaText(mail.recipientName), "JONES SALES@HQ");
  EXPECT_EQ(common::AreaText(mail.recipientAddress), "12345 ACME");
  EXPECT_EQ(common::AreaText(mail.bodyFiles), "MAIL\\1.FLT");
  EXPECT_EQ(common::AreaText(mail.telexFile), "OUTGOING\\TLX001.000");
  EXPECT_EQ(lists::TransitState{mail.state}, lists::TransitState::Pending);
  EXPECT_EQ(int{mail.triesLeft}, 2);
  EXPECT_EQ(gateway.machine.console.out.substr(0, 80),
            "KAVLOMAR - Telex from smith to Jones Sales@HQ" + std::string(68 - 34, ' ') + "\n");
  EXPECT_NE(OutgoingGateway::Read("OUTGOING/TLX001.000").find("ATTN: JONES SALES@HQ\r\nSUBJECT: S\r\nHELLO\r\n"),
            std::string::npos);
}

TEST_F(PrepareOutgoingTest, PendingMailWithAnotherTelexFileIsPreparedAgain) {
  std::vector<lists::TransitRecord> records = {QueuedMail("TELEX", "MAIL\\1.TXT", "a", "b", "12345", 3)};
  common::SetAreaText(records[0].telexFile, "MAIL\\OLD.TLX");
  WriteListRecords("TRANSITLIST\\OUTLIST", records);
  PrepareOutgoing("TELEX");
  std::vector<lists::TransitRecord> after = ListRecords("TRANSITLIST\\OUTLIST");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(common::AreaText(after[0].telexFile), "OUTGOING\\TLX001.000");
}

// The pass that prepared a mail stamps the list it wrote: the next pass
// does not open it, and the sending pass's stamp holds until the telex is
// due.
TEST_F(PrepareOutgoingTest, TheListAPassWroteIsNotReadAgain) {
  PrepareOutgoing("TELEX");
  std::vector<lists::TransitRecord> after = ListRecords("TRANSITLIST\\OUTLIST");
  ASSERT_EQ(common::AreaText(after[4].telexFile), "OUTGOING\\TLX001.000");
  OutgoingGateway::Write("TRANSITLIST/OUTLIST.TMP", "left by no pass");
  PrepareOutgoing("TELEX");
  EXPECT_EQ(OutgoingGateway::Read("TRANSITLIST/OUTLIST.TMP"), "left by no pass");
  // Record 5, prepared before, is due at once.
  EXPECT_FALSE(lists::ListIdle(lists::kOutList, TransmitPassName("TELEX"), gateway.machine.clock.Now()));

  // Without it, the sending pass has nothing to do before record 4 is due.
  std::vector<lists::TransitRecord> queue = Queue();
  queue[5].state = lists::TransitState::Sent;
  WriteListRecords("TRANSITLIST\\OUTLIST", queue);
  PrepareOutgoing("TELEX");
  int64_t due_s = ListRecords("TRANSITLIST\\OUTLIST")[4].notBefore;
  EXPECT_TRUE(lists::ListIdle(lists::kOutList, TransmitPassName("TELEX"), due_s));
  EXPECT_FALSE(lists::ListIdle(lists::kOutList, TransmitPassName("TELEX"), due_s + 1));
}

// A list that held nothing new when it was read, and has not changed since,
// is not opened again; a mail queued meanwhile is prepared.
TEST_F(PrepareOutgoingTest, AListWithNothingNewIsNotReadAgainUntilItChanges) {
  PrepareOutgoing("TELEX");  // prepares the one new mail
  int64_t written_s = 0;
  ASSERT_TRUE(pc::FileTime("TRANSITLIST\\OUTLIST", &written_s).ok());
  gateway.machine.clock.SetNow(written_s + 10);
  const std::string list = OutgoingGateway::Read("TRANSITLIST/OUTLIST");
  PrepareOutgoing("TELEX");  // reads the list, finds nothing new
  // A pass that opens the list empties its rewrite file and removes it.
  OutgoingGateway::Write("TRANSITLIST/OUTLIST.TMP", "left by no pass");
  PrepareOutgoing("TELEX");
  EXPECT_EQ(OutgoingGateway::Read("TRANSITLIST/OUTLIST.TMP"), "left by no pass");
  EXPECT_EQ(OutgoingGateway::Read("TRANSITLIST/OUTLIST"), list);

  pc::DosFile queue;
  ASSERT_TRUE(lists::AppendList(lists::kOutList, &queue).ok());
  ASSERT_TRUE(lists::WriteList(queue, QueuedMail("TELEX", "MAIL\\1.TXT", "x", "y", "12345", 3)).ok());
  ASSERT_TRUE(queue.Close().ok());
  PrepareOutgoing("TELEX");
  std::vector<lists::TransitRecord> after = ListRecords("TRANSITLIST\\OUTLIST");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(common::AreaText(after.back().telexFile).substr(0, 8), "OUTGOING");
}

TEST_F(PrepareOutgoingTest, EmptyOrMissingListBecomesAnEmptyList) {
  WriteListRecords("TRANSITLIST\\OUTLIST", {});
  PrepareOutgoing("TELEX");
  EXPECT_EQ(OutgoingGateway::Read("TRANSITLIST/OUTLIST").size(), 246u);
  ASSERT_TRUE(gateway.machine.files.Remove(gateway.dir + "/TRANSITLIST/OUTLIST").ok());
  PrepareOutgoing("TELEX");
  EXPECT_EQ(OutgoingGateway::Read("TRANSITLIST/OUTLIST").size(), 246u);
}

TEST_F(PrepareOutgoingTest, MissingLogDirectoryEndsTheRunAndLeavesTheListAsItWas) {
  std::string before = OutgoingGateway::Read("TRANSITLIST/OUTLIST");
  ASSERT_TRUE(pc::RenameFile("LOG", "NOLOG").ok());
  EXPECT_EXIT(PrepareOutgoing("TELEX"), ::testing::ExitedWithCode(ENOENT),
              "LOG\\\\TRACE.LOG: No such file or directory");
  EXPECT_EQ(OutgoingGateway::Read("TRANSITLIST/OUTLIST"), before);
}

// Another program holds the list's lock for the whole wait: the run stops
// with a console line and exit code 0, and nothing of the pass is done.
TEST_F(PrepareOutgoingTest, AListThatAnotherProgramHoldsStopsTheRunAndStaysAsItWas) {
  std::string before = OutgoingGateway::Read("TRANSITLIST/OUTLIST");
  tests::OutToErrConsole console(&gateway.machine.console);
  gateway.machine.machine.console = &console;
  lists::ListLock other;
  ASSERT_EQ(lists::TakeListLock(lists::kOutList, 0, &other).wait, lists::LockWait::kTaken);
  EXPECT_EXIT(PrepareOutgoing("TELEX"), ::testing::ExitedWithCode(0),
              "Run stopped: TRANSITLIST.OUTLIST is in use by another program");
  EXPECT_EQ(OutgoingGateway::Read("TRANSITLIST/OUTLIST"), before);
  EXPECT_FALSE(OutgoingGateway::Exists("OUTGOING/TLX001.000"));

  other.Release();
  gateway.machine.machine.console = &gateway.machine.console;
  PrepareOutgoing("TELEX");
  EXPECT_TRUE(OutgoingGateway::Exists("OUTGOING/TLX001.000"));
}

// The power is cut after each file operation of a pass over two new mails
// in turn, and the next run's pass follows. Then every record is in
// the list once, each mail prepared once, and the telex file that each
// record names is whole on the disk.
TEST(PrepareOutgoingPowerCutTest, EveryMailIsPreparedOnceAndItsTelexFileIsWhole) {
  OutgoingGateway gateway;
  const int kMails = 2;
  const std::string list_path = "TRANSITLIST\\OUTLIST";
  PowerCutSweep sweep;
  sweep.prepare = [&] {
    tests::TestHome home;
    home.folders = {"OUTGOING", "LOG", "TRANSITLIST", "MAIL"};
    home.dataFiles = tests::kServerDataFiles;
    ASSERT_TRUE(home.Build());
    std::vector<lists::TransitRecord> records = {QueuedMail("FAX", "MAIL\\9.TXT", "a", "b", "999", 3)};
    for (int n = 1; n <= kMails; ++n) {
      std::string number = std::to_string(n);
      OutgoingGateway::Write("MAIL/" + number + ".TXT", "From: a\r\n====================\r\nMessage " + number + "\r\n");
      records.push_back(QueuedMail("TELEX", "MAIL\\" + number + ".TXT", "SMITH", "JONES " + number, "12345", 3));
    }
    WriteListRecords(list_path, records);
  };
  sweep.work = [] { PrepareOutgoing("TELEX"); };
  sweep.recover = [] { PrepareOutgoing("TELEX"); };
  sweep.check = [&](int cut) {
    std::vector<lists::TransitRecord> records = ListRecords(list_path);
    ASSERT_EQ(records.size(), 1u + kMails) << "cut " << cut;
    EXPECT_EQ(common::AreaText(records[0].service), "FAX");
    EXPECT_TRUE(common::AreaText(records[0].telexFile).empty());
    for (int n = 1; n <= kMails; ++n) {
      const lists::TransitRecord& mail = records[n];
      std::string number = std::to_string(n);
      EXPECT_EQ(common::AreaText(mail.recipientName), "JONES " + number) << "cut " << cut;
      EXPECT_EQ(int{mail.triesLeft}, 2) << "prepared once: mail " << n << ", cut " << cut;
      EXPECT_EQ(lists::TransitState{mail.state}, lists::TransitState::Pending);
      std::string telex(common::AreaText(mail.telexFile));
      ASSERT_TRUE(common::StartsWith(telex, "OUTGOING\\TLX00" + number + ".")) << telex << ", cut " << cut;
      std::replace(telex.begin(), telex.end(), '\\', '/');
      EXPECT_TRUE(OutgoingGateway::Read(telex).find("MESSAGE " + number + "\r\n") != std::string::npos)
          << telex << " after a cut after operation " << cut;
    }
  };
  EXPECT_GT(RunPowerCutSweep(&gateway.machine, sweep), 50);
}

// Fails the Nth file operation of the pass for N = 1, 2, ... up to the
// number of operations of a whole pass. After each failure the list holds
// all its old records, or all the records of a whole pass in which the mail
// was handled (a mail file that could not be opened refuses the mail), never
// a mixture and never fewer.
TEST_F(PrepareOutgoingTest, FailingAnyFileOperationLosesNoRecord) {
  const std::vector<lists::TransitRecord> old_records = ListRecords("TRANSITLIST\\OUTLIST");
  int operations_before = gateway.machine.files.operations();
  PrepareOutgoing("TELEX");
  int operations = gateway.machine.files.operations() - operations_before;
  ASSERT_GT(operations, 20);

  auto whole_list = [&old_records](const std::vector<lists::TransitRecord>& now) {
    if (now.size() != old_records.size()) return false;
    bool old_mail = SameBytes(now[4], old_records[4]);
    for (size_t i = 0; i < now.size(); ++i) {
      if (i != 4 && !SameBytes(now[i], old_records[i])) return false;
    }
    return old_mail || common::StartsWith(common::AreaText(now[4].notice), "Telex mail ");
  };
  int handled = 0;
  for (int n = 1; n <= operations; ++n) {
    OutgoingGateway fresh;
    WriteListRecords("TRANSITLIST\\OUTLIST", Queue());
    EXPECT_EXIT(
        {
          fresh.machine.files.FailNthAny(n, EIO);
          PrepareOutgoing("TELEX");
          pc::Exit(0);
        },
        [](int) { return true; }, "");
    std::vector<lists::TransitRecord> now = ListRecords("TRANSITLIST\\OUTLIST");
    EXPECT_TRUE(whole_list(now)) << "failing operation " << n;
    if (now.size() > 4 && !SameBytes(now[4], old_records[4])) ++handled;
  }
  EXPECT_GT(handled, 0);
  EXPECT_LT(handled, operations);
}

}  // namespace
}  // namespace server
