// `gwy queue` on a fake machine: a list that another program holds, and a
// power cut at any moment of a queue.
#include "gateway/mail/mail_queue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "testing/fake_machine.h"
#include "testing/power_cut_sweep.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

CommandStatus Queue(const std::string& text) {
  ParsedArgs args;
  std::vector<std::string> words = {"--from", "A", "--to", "B", "--address", "12345", "--service", "TELEX",
                                    "--text", text};
  if (ParseArgs(words, 0, kQueueOptions, &args) != 0) return CommandStatus::kBadArguments;
  return QueueMail(args);
}

void MakeHome() {
  tests::TestHome home;
  home.folders = {"TRANSITLIST", "MAIL"};
  ASSERT_TRUE(home.Build());
}

TEST(MailQueueTest, AListThatAnotherProgramHoldsIsLeftAloneWithTheTemporaryFailureStatus) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  MakeHome();
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, {}));
  std::string before = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST");
  lists::ListLock other;
  ASSERT_EQ(lists::TakeListLock(lists::kOutList, 0, &other).wait, lists::LockWait::kTaken);
  int64_t start_ms = fake.clock.NowMs();

  EXPECT_EQ(Queue("hello"), CommandStatus::kTempFailed);
  EXPECT_GE(fake.clock.NowMs() - start_ms, lists::kListLockWaitMs) << "it waited";
  EXPECT_EQ(fake.console.err,
            "gwy: TRANSITLIST\\OUTLIST is in use by another program; nothing was changed, try again\n");
  EXPECT_EQ(fake.console.out, "");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST"), before);
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("MAIL/1.TXT"));

  other.Release();
  EXPECT_EQ(Queue("hello"), CommandStatus::kDone);
  EXPECT_EQ(tests::ListRecords(lists::kOutList).size(), 1u);
}

// A mail number is free when no text file of that number is in MAIL, in
// any case; other files there take no number.
TEST(MailQueueTest, TheFirstFreeMailNumberIsFoundFromTheFolder) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  MakeHome();
  struct Case {
    std::vector<std::string> files;
    int first_free;
  } cases[] = {
      {{}, 1},
      {{"1.TXT", "2.txt", "4.TXT"}, 3},
      {{"1.TXT", "02.TXT", "2.A01", "2.TXT.OLD", "X.TXT", "3.TXT"}, 2},
      {{"2.TXT", "32767.TXT", "40000.TXT"}, 1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("MAIL");
    std::filesystem::create_directory("MAIL");
    std::string names;
    for (const std::string& file : c.files) {
      pc::FakeMachine::WriteHostFile("MAIL/" + file, "x");
      names += file + " ";
    }
    EXPECT_EQ(FirstFreeMailNumber(), c.first_free) << names;
  }
}

// A mail that fails at any step of Enqueue leaves none of its files and no
// record: a file that cannot be written, the folder's entries that cannot be
// put on the disk, a record that cannot be written to the list.
TEST(MailQueueTest, EnqueueLeavesNothingOfAMailThatFails) {
  struct Case {
    const char* what;
    pc::HostOp op;  // the failing operation
    int nth;
    EnqueueStep step;
    const char* path;
  } cases[] = {
      {"the text", pc::HostOp::kWrite, 1, EnqueueStep::kWrite, "MAIL\\1.TXT"},
      {"the attachment", pc::HostOp::kWrite, 2, EnqueueStep::kWrite, "MAIL\\1.A01"},
      {"the folder", pc::HostOp::kSyncDir, 1, EnqueueStep::kSync, ""},
      {"the list", pc::HostOp::kSync, 3, EnqueueStep::kAppend, ""},
  };
  for (const Case& c : cases) {
    for (bool sync_after_undo : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (sync_after_undo ? ", synced after the undo" : ""));
      pc::FakeMachine fake;
      fake.EnterTempDir();
      MakeHome();
      tests::WriteListRecords(lists::kOutList, {});
      const std::string list_before = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST");
      fake.files.FailNth(c.op, c.nth, ENOSPC);
      lists::TransitRecord record = lists::BlankTransitRecord();
      EnqueueResult result =
          Enqueue({{"MAIL\\1.TXT", "text\n", "w"}, {"MAIL\\1.A01", "part", "wb"}}, &record, sync_after_undo);
      fake.files.FailAll(c.op, 0);
      EXPECT_EQ(result.step, c.step);
      EXPECT_EQ(result.path, c.path);
      EXPECT_EQ(result.status.error_number(), ENOSPC);
      EXPECT_FALSE(pc::FakeMachine::HostFileExists("MAIL/1.TXT"));
      EXPECT_FALSE(pc::FakeMachine::HostFileExists("MAIL/1.A01"));
      EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST"), list_before);
    }
  }
}

// After a power cut at any moment of a queue, the list holds the mail's
// record or not, and a record it holds names a whole mail text; once the
// mail number is printed, the record is there for good.
TEST(MailQueuePowerCutTest, ARecordInTheListAlwaysHasItsWholeMailText) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  const std::string text = "From: A\r\nTo: B\r\n====================\r\nhello\r\n";
  int queued = 0;
  bool at_last_cut = false;
  pc::PowerCutSweep sweep;
  sweep.prepare = [] {
    MakeHome();
    tests::WriteListRecords(lists::kOutList, {});
  };
  sweep.work = [] {
    if (Queue("hello") != CommandStatus::kDone) std::_Exit(1);
  };
  sweep.recover = [] {};
  sweep.check = [&](int cut) {
    std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kOutList);
    ASSERT_LE(records.size(), 1u) << "cut " << cut;
    if (cut != 0) at_last_cut = records.size() == 1;
    if (records.empty()) return;
    ++queued;
    EXPECT_EQ(common::AreaText(records[0].bodyFiles), "MAIL\\1.TXT");
    EXPECT_EQ(pc::FakeMachine::ReadHostFile("MAIL/1.TXT"), text) << "cut " << cut;
  };
  int cuts = pc::RunPowerCutSweep(&fake, sweep);
  EXPECT_TRUE(at_last_cut) << "a cut after the queue's last operation keeps the mail";
  EXPECT_LT(queued, cuts) << "an early cut queues nothing";
}

// A queue numbers its record above every record in the list, from the note
// beside the list or, when the note is not of the list as it is, from the
// records. Two queues are cut short by a power cut or a kill after each
// file operation, and a third follows: every number is above all before it.
TEST(MailQueuePowerCutTest, EveryRecordIsNumberedAboveAllBeforeIt) {
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "power cut");
    pc::FakeMachine fake;
    fake.EnterTempDir();
    pc::PowerCutSweep sweep;
    sweep.kill = kill;
    sweep.prepare = [] {
      MakeHome();
      std::vector<lists::TransitRecord> records(3, lists::BlankTransitRecord());
      records[0].recordNumber = 5;
      records[1].recordNumber = 40;
      records[2].recordNumber = 7;
      tests::WriteListRecords(lists::kOutList, records);
      if (Queue("first") != CommandStatus::kDone) std::_Exit(1);
    };
    sweep.work = [] {
      for (const char* text : {"second", "third"}) {
        if (Queue(text) != CommandStatus::kDone) std::_Exit(1);
      }
    };
    sweep.recover = [] {
      if (Queue("after") != CommandStatus::kDone) std::_Exit(1);
    };
    sweep.check = [&](int cut) {
      std::vector<lists::TransitRecord> records = tests::ListRecords(lists::kOutList);
      ASSERT_GE(records.size(), 5u) << "cut " << cut;
      ASSERT_LE(records.size(), 7u) << "cut " << cut;
      EXPECT_EQ(records[3].recordNumber, 41) << "cut " << cut;
      for (size_t i = 4; i < records.size(); ++i) {
        EXPECT_EQ(records[i].recordNumber, records[i - 1].recordNumber + 1) << "record " << i << ", cut " << cut;
      }
    };
    EXPECT_GT(pc::RunPowerCutSweep(&fake, sweep), 20);
  }
}

}  // namespace
}  // namespace gateway
