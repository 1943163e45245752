// The sending pass over the outgoing queue against the simulated adapter:
// which records it takes up, at most one telex sent per pass, the outcome of
// each call in its record, and every record written back in its order.
#include "server/outgoing/transmit_outgoing.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/text_area.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "pc/host/host_files.h"
#include "server/core/telex_status.h"
#include "server/outgoing/call_outcome.h"
#include "server/outgoing/call_record.h"
#include "server/outgoing/send_telex.h"
#include "testing/out_to_err_console.h"
#include "testing/power_cut_sweep.h"
#include "testing/sim_harness.h"
#include "testing/test_bytes.h"
#include "testing/test_home.h"

namespace server {
namespace {

// The call record as ReadCallRecord finds it; a read that fails ends the run.
CallRecordRead ReadCallRecordOrExit(CallUp* call) {
  CallRecordRead found = CallRecordRead::kNone;
  ExitIfFatal(ReadCallRecord(call, &found));
  return found;
}

using adapter::SimHarness;
using tests::Bytes;
using tests::ListRecords;
using tests::OutToErrConsole;
using tests::WriteListRecords;

// A record that the preparing pass has made ready for number `number`.
lists::TransitRecord Prepared(const std::string& number, int tries_left = 3, int32_t not_before = 0) {
  lists::TransitRecord record = lists::BlankTransitRecord();
  common::SetAreaText(record.service, "TELEX");
  common::SetAreaText(record.bodyFiles, "MAIL\\" + number + ".TXT");
  common::SetAreaText(record.sender, "SMITH");
  common::SetAreaText(record.recipientName, "JONES " + number);
  common::SetAreaText(record.recipientAddress, number + " ALPHA CH");
  common::SetAreaText(record.telexFile, "OUTGOING\\TLX" + number + ".000");
  common::SetAreaText(record.notice, "Telex mail delayed at 1 June 2026\nMessage ready for transmission\n");
  record.state = lists::TransitState::Pending;
  record.triesLeft = static_cast<int16_t>(tries_left);
  record.notBefore = not_before;
  return record;
}

std::string Notice(const lists::TransitRecord& record) { return std::string(common::AreaText(record.notice)); }

// The folders of the gateway directory that the pass uses.
void MakeFolders() {
  tests::TestHome home;
  home.folders = {"TRANSITLIST", "LOG", "OUTGOING"};
  ASSERT_TRUE(home.Build());
}

void WriteOutlist(const std::vector<lists::TransitRecord>& records) { ASSERT_TRUE(WriteListRecords(lists::kOutList, records)); }

std::vector<lists::TransitRecord> ReadOutlist() { return ListRecords(lists::kOutList); }

// For a case with a harness of its own: the folders and the telex file of
// number 111111.
void OneTelexToSend() {
  MakeFolders();
  pc::FakeMachine::WriteHostFile("OUTGOING/TLX111111.000", "HI\r\n");
}

class TransmitOutgoingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.CatalogueLoaded());
    ASSERT_NO_FATAL_FAILURE(MakeFolders());
    for (const char* number : {"111111", "222222", "333333"}) {
      pc::FakeMachine::WriteHostFile(std::string("OUTGOING/TLX") + number + ".000", "TO " + std::string(number) + "\r\n");
    }
  }

  int64_t Now() { return sim_.machine.clock.Now(); }
  // Numbers of the calls the adapter got, in order.
  std::vector<std::string> CalledNumbers() {
    std::vector<std::string> numbers;
    for (const adapter::CallRecord& call : sim_.adapter.Calls()) numbers.push_back(call.number);
    return numbers;
  }

  SimHarness sim_;
};

TEST_F(TransmitOutgoingTest, AfterATelexIsSentTheNextOneWaitsForALaterRun) {
  lists::TransitRecord first = Prepared("111111");
  lists::TransitRecord second = Prepared("222222");
  WriteOutlist({first, second});

  TransmitOutgoing("TELEX");

  std::vector<lists::TransitRecord> after = ReadOutlist();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].state, lists::TransitState::Sent);
  EXPECT_EQ(after[0].triesLeft, 3);
  EXPECT_EQ(Notice(after[0]).rfind("Telex mail sent at ", 0), 0u) << Notice(after[0]);
  EXPECT_NE(Notice(after[0]).find("DELIVERED TO 111111 ALPHA CH"), std::string::npos);
  EXPECT_EQ(Notice(after[0]).find('\x03'), std::string::npos) << "no ETX in the cleaned notice";
  EXPECT_EQ(Bytes(after[1]), Bytes(second));
  EXPECT_EQ(CalledNumbers(), std::vector<std::string>{"111111"});
  EXPECT_NE(sim_.Out().find("Telex from SMITH to JONES 111111"), std::string::npos);
  EXPECT_EQ(sim_.Out().find("JONES 222222"), std::string::npos);
}

// A list of another header version is sent from like any other; the
// rewrite writes version 2.
TEST_F(TransmitOutgoingTest, AListOfAnotherHeaderVersionIsSentFrom) {
  WriteOutlist({Prepared("111111")});
  std::string version9 = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST");
  version9[80] = 9;
  pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST", version9);
  TransmitOutgoing("TELEX");
  std::vector<lists::TransitRecord> after = ReadOutlist();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].state, lists::TransitState::Sent);
  EXPECT_EQ(CalledNumbers(), std::vector<std::string>{"111111"});
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST")[80], 2);
}

// A list in which nothing was due is not read again before the first of its
// times has come; then the telex goes out.
TEST_F(TransmitOutgoingTest, AListWithNothingDueIsNotReadAgainBeforeItsTime) {
  WriteOutlist({Prepared("222222", 3, 2'000'000'000)});
  int64_t written_s = 0;
  ASSERT_TRUE(pc::FileTime("TRANSITLIST\\OUTLIST", &written_s).ok());
  const int32_t due_after_s = static_cast<int32_t>(written_s + 100);
  WriteOutlist({Prepared("111111", 3, due_after_s), Prepared("222222", 3, 2'000'000'000)});
  sim_.machine.clock.SetNow(written_s + 10);
  TransmitOutgoing("TELEX");  // reads the list: nothing due before due_after_s
  // A pass that opens the list empties its rewrite file and removes it.
  pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST.SND", "left by no pass");
  sim_.machine.clock.SetNow(due_after_s);
  TransmitOutgoing("TELEX");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST.SND"), "left by no pass");
  EXPECT_TRUE(CalledNumbers().empty());
  sim_.machine.clock.SetNow(due_after_s + 1);
  TransmitOutgoing("TELEX");
  EXPECT_EQ(CalledNumbers(), std::vector<std::string>{"111111"});
  EXPECT_EQ(ReadOutlist().front().state, lists::TransitState::Sent);
  // The pass stamped the list it wrote: the next one does not read it.
  pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST.SND", "left by no pass");
  TransmitOutgoing("TELEX");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST.SND"), "left by no pass");
}

TEST_F(TransmitOutgoingTest, AFailedCallLetsTheNextRecordBeSentInTheSamePass) {
  ASSERT_TRUE(sim_.SetRule("111111=busy"));
  WriteOutlist({Prepared("111111"), Prepared("222222"), Prepared("333333")});

  TransmitOutgoing("TELEX");

  std::vector<lists::TransitRecord> after = ReadOutlist();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].state, lists::TransitState::Pending);
  EXPECT_EQ(after[0].triesLeft, 2);
  EXPECT_NE(Notice(after[0]).find("Called number 111111 ALPHA CH is busy."), std::string::npos) << Notice(after[0]);
  EXPECT_EQ(after[1].state, lists::TransitState::Sent);
  EXPECT_EQ(after[2].state, lists::TransitState::Pending);
  EXPECT_EQ(CalledNumbers(), (std::vector<std::string>{"111111", "222222"}));
}

TEST_F(TransmitOutgoingTest, DelayingCancelsMoveTheNextAttempt) {
  struct Case {
    const char* rule;
    const char* traced_code;
    int delay_s;
  } cases[] = {
      {"111111=busy", "E104", 75},
      {"111111=engaged", "E10A", 20},
      {"111111=silent", "E01C", 0},  // UnexpectedCharacter has no delay: notBefore stays
  };
  for (const Case& c : cases) {
    SimHarness sim;
    OneTelexToSend();
    ASSERT_TRUE(sim.SetRule(c.rule));
    WriteOutlist({Prepared("111111", 3, 1000)});

    TransmitOutgoing("TELEX");

    std::vector<lists::TransitRecord> after = ReadOutlist();
    ASSERT_EQ(after.size(), 1u);
    // The outcome's time is the last thing of the pass that reads the clock.
    int32_t expected = c.delay_s != 0 ? static_cast<int32_t>(sim.machine.clock.Now() + c.delay_s) : 1000;
    int32_t not_before = after[0].notBefore;  // a packed field: compared as a copy
    EXPECT_EQ(not_before, expected) << c.rule;
    EXPECT_EQ(after[0].triesLeft, 2) << c.rule;
    EXPECT_NE(pc::FakeMachine::ReadHostFile("LOG/TRACE.LOG").find(std::string(19, ' ') + c.traced_code + "  "),
              std::string::npos)
        << c.rule;
  }
}

TEST_F(TransmitOutgoingTest, OnlyARecordWhoseTimeHasPassedIsSent) {
  struct Case {
    int64_t not_before_from_now_s;
    bool sent;
  } cases[] = {
      {0, false},  // equal to the pass's time is not enough
      {1, false},
      {-1, true},
  };
  for (const Case& c : cases) {
    SimHarness sim;
    OneTelexToSend();
    lists::TransitRecord record = Prepared("111111", 3, static_cast<int32_t>(sim.machine.clock.Now() + c.not_before_from_now_s));
    WriteOutlist({record});

    TransmitOutgoing("TELEX");

    std::vector<lists::TransitRecord> after = ReadOutlist();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].state, c.sent ? lists::TransitState::Sent : lists::TransitState::Pending) << c.not_before_from_now_s;
    if (!c.sent) {
      EXPECT_EQ(Bytes(after[0]), Bytes(record)) << c.not_before_from_now_s;
    }
  }
}

TEST_F(TransmitOutgoingTest, NotBeforeIsComparedAsASignedTime) {
  lists::TransitRecord record = Prepared("111111", 3, -5);
  WriteOutlist({record});

  TransmitOutgoing("TELEX");

  EXPECT_EQ(ReadOutlist().at(0).state, lists::TransitState::Sent);
}

TEST_F(TransmitOutgoingTest, RecordsNotTakenUpPassThroughUnchangedAndInOrder) {
  std::vector<lists::TransitRecord> records;
  lists::TransitRecord other_service = Prepared("111111");
  common::SetAreaText(other_service.service, "FAX");
  records.push_back(other_service);
  for (lists::TransitState state : {lists::TransitState::Sent, lists::TransitState::Failed, lists::TransitState::Rejected}) {
    lists::TransitRecord done = Prepared("111111");
    done.state = state;
    records.push_back(done);
  }
  lists::TransitRecord unprepared = Prepared("111111");
  common::SetAreaText(unprepared.telexFile, "");
  records.push_back(unprepared);
  // The service's name in small letters is still the service.
  lists::TransitRecord small_letters = Prepared("222222");
  common::SetAreaText(small_letters.service, "telex");
  records.push_back(small_letters);
  for (lists::TransitRecord& record : records) record.reserved1356[7] = 0x5A;  // the gateway's own bytes
  WriteOutlist(records);

  TransmitOutgoing("TELEX");

  std::vector<lists::TransitRecord> after = ReadOutlist();
  ASSERT_EQ(after.size(), records.size());
  for (size_t i = 0; i + 1 < records.size(); ++i) EXPECT_EQ(Bytes(after[i]), Bytes(records[i])) << "record " << i;
  EXPECT_EQ(after.back().state, lists::TransitState::Sent);
  EXPECT_EQ(after.back().reserved1356[7], 0x5A);
  EXPECT_EQ(CalledNumbers(), std::vector<std::string>{"222222"});
}

TEST_F(TransmitOutgoingTest, AdapterFaultsAreAnsweredByAReset) {
  struct Case {
    char status_letter;                                 // the adapter's answer to the call
    std::optional<adapter::AdapterState> reset_answer;  // unset: the state after the reset
    const char* called_code;                            // the call's answer
    const char* traced_code;                            // the reset's answer
    lists::TransitState state;
    int tries_left;
    const char* notice;
  } cases[] = {
      {'X', adapter::AdapterState::kWasReset, "E219", "E208", lists::TransitState::Pending, 2, "\nAdapter has been reset"},
      {'X', adapter::AdapterState::kHostFault, "E219", "E219", lists::TransitState::Failed, 0, "\nHost fault"},
      // Idle after the reset: no class, the adapter's text stays the notice.
      {'R', std::nullopt, "E211", "E214", lists::TransitState::Pending, 3, ": ENTER RESET"},
  };
  for (const Case& c : cases) {
    SimHarness sim;
    OneTelexToSend();
    adapter::NumberRule rule;
    rule.outcome = adapter::CallOutcome::kStatus;
    rule.letter = c.status_letter;
    sim.SetRule("111111", rule);
    sim.adapter.SetResetAnswerState(c.reset_answer);
    common::Flags().debugTrace = 1;
    WriteOutlist({Prepared("111111")});

    TransmitOutgoing("TELEX");

    std::vector<lists::TransitRecord> after = ReadOutlist();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].state, c.state) << c.traced_code;
    EXPECT_EQ(after[0].triesLeft, c.tries_left) << c.traced_code;
    EXPECT_EQ(sim.adapter.Resets(), 1) << c.traced_code;
    EXPECT_EQ(sim.Received().substr(sim.Received().size() - 2), "\x1b" "A") << c.traced_code;
    std::string trace = pc::FakeMachine::ReadHostFile("LOG/TRACE.LOG");
    EXPECT_NE(trace.find(std::string(19, ' ') + c.traced_code + "  "), std::string::npos) << trace;
    EXPECT_NE(Notice(after[0]).find(c.notice), std::string::npos) << Notice(after[0]);
    // The trace printout names the code that came from the call.
    EXPECT_NE(sim.Out().find(std::string("Outcome status ") + c.called_code), std::string::npos) << c.traced_code;
  }
}

TEST_F(TransmitOutgoingTest, EmptyListStaysAnEmptyList) {
  TransmitOutgoing("TELEX");

  EXPECT_TRUE(ReadOutlist().empty());
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST").size(), 246u);
  EXPECT_EQ(sim_.Received(), "");
}

class TransmitOutgoingDeathTest : public TransmitOutgoingTest {
 protected:
  void SetUp() override {
    TransmitOutgoingTest::SetUp();
    sim_.machine.machine.console = &console_;
    // One record that is due, then more that are not than one write of the
    // host takes: the pass sends the first and copies the rest.
    std::vector<lists::TransitRecord> records(200, Prepared("222222", 3, 2'000'000'000));
    records.front() = Prepared("111111");
    WriteOutlist(records);
    before_ = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST");
  }
  OutToErrConsole console_{&sim_.machine.console};
  std::string before_;
};

TEST_F(TransmitOutgoingDeathTest, ListFailuresEndTheRunAndKeepTheList) {
  struct Case {
    const char* what;
    pc::HostOp op;
    int nth;  // 0: every call
    int location;
    const char* file = "OUTLIST";
  } cases[] = {
      {"send lock file cannot be opened", pc::HostOp::kOpen, 1, 258, "OUTSEND.LCK"},
      {"lock file cannot be opened", pc::HostOp::kOpen, 2, 258, "OUTLIST.LCK"},
      {"list cannot be opened", pc::HostOp::kOpen, 3, 258},
      {"rewrite cannot be created", pc::HostOp::kOpen, 4, 258},
      // The three renames before are the call record's.
      {"list cannot be replaced", pc::HostOp::kRename, 4, 282},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (c.nth == 0) {
            sim_.machine.files.FailAll(c.op, EIO);
          } else {
            sim_.machine.files.FailNth(c.op, c.nth, EIO);
          }
          TransmitOutgoing("TELEX");
        },
        ::testing::ExitedWithCode(EIO),
        std::string("^TRANSITLIST.") + c.file + ": .*System error 5 at " + std::to_string(c.location))
        << c.what;
    EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST"), before_) << c.what;
  }
}

// Each call of each kind of file operation fails in turn, for as many calls
// as the pass makes: the run ends through a fatal exit with the failure's
// error number and the list is kept; or the failure is one the pass may
// ignore (the note of the record on the line), or the call was never made,
// and the pass ends normally.
TEST_F(TransmitOutgoingDeathTest, EveryFailingFileOperationKeepsTheList) {
  const char* const kLocation = "System error 5 at [0-9]+";
  for (pc::HostOp op : {pc::HostOp::kOpen, pc::HostOp::kRead, pc::HostOp::kWrite, pc::HostOp::kClose,
                        pc::HostOp::kSync, pc::HostOp::kRename}) {
    std::vector<int> deaths;
    for (int nth = 1; nth <= 30; ++nth) {
      SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(op) << ", failing call " << nth);
      pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST", before_);
      // A call record that the run before left would be settled first.
      RemoveCallRecord();
      int status = -1;
      EXPECT_EXIT(
          {
            sim_.machine.files.FailNth(op, nth, EIO);
            TransmitOutgoing("TELEX");
            pc::Err("completed\n");
            pc::Exit(0);
          },
          [&status](int s) {
            status = s;
            return WIFEXITED(s) && (WEXITSTATUS(s) == EIO || WEXITSTATUS(s) == 0);
          },
          std::string("(") + kLocation + ")|completed");
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) continue;
      deaths.push_back(nth);
      EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST"), before_);
    }
    EXPECT_FALSE(deaths.empty()) << "operation " << static_cast<int>(op);
  }
}

// Another program holds the list's lock: the run stops before any call,
// with the list as it was.
TEST_F(TransmitOutgoingDeathTest, AListThatAnotherProgramHoldsStopsTheRunBeforeAnyCall) {
  WriteOutlist({Prepared("111111")});
  before_ = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST");
  lists::ListLock other;
  ASSERT_EQ(lists::TakeListLock(lists::kOutList, 0, &other).wait, lists::LockWait::kTaken);
  EXPECT_EXIT(TransmitOutgoing("TELEX"), ::testing::ExitedWithCode(0),
              "Run stopped: TRANSITLIST.OUTLIST is in use by another program");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST"), before_);
}

// The power is cut after each file operation of a sending pass in turn,
// and the next run's pass follows. The first call finds the line busy, the
// second telex goes through. Every record is in the list once, and each
// outcome is in its record once: the busy call took one attempt, the sent
// telex is Sent, and the third telex was sent by the next run only when the
// first pass's list reached the disk.
TEST(TransmitOutgoingPowerCutTest, EachOutcomeIsWrittenBackOnce) {
  SimHarness sim;
  ASSERT_TRUE(sim.SetRule("111111=busy"));
  lists::TransitRecord other = Prepared("444444");
  common::SetAreaText(other.service, "FAX");
  const std::vector<lists::TransitRecord> records = {Prepared("111111"), other, Prepared("222222"), Prepared("333333")};
  pc::PowerCutSweep sweep;
  sweep.prepare = [&] {
    OneTelexToSend();
    for (const char* number : {"222222", "333333"}) {
      pc::FakeMachine::WriteHostFile(std::string("OUTGOING/TLX") + number + ".000", "TO " + std::string(number) + "\r\n");
    }
    WriteOutlist(records);
  };
  sweep.work = [] { TransmitOutgoing("TELEX"); };
  sweep.recover = [] { TransmitOutgoing("TELEX"); };
  int third_sent = 0;
  sweep.check = [&](int cut) {
    std::vector<lists::TransitRecord> after = ReadOutlist();
    ASSERT_EQ(after.size(), 4u) << "cut " << cut;
    EXPECT_EQ(after[0].state, lists::TransitState::Pending) << "cut " << cut;
    EXPECT_EQ(after[0].triesLeft, 2) << "one attempt for one busy call, cut " << cut;
    EXPECT_EQ(Bytes(after[1]), Bytes(other)) << "cut " << cut;
    EXPECT_EQ(after[2].state, lists::TransitState::Sent) << "cut " << cut;
    if (after[3].state == lists::TransitState::Sent) {
      ++third_sent;
    } else {
      EXPECT_EQ(Bytes(after[3]), Bytes(records[3])) << "cut " << cut;
    }
  };
  int cuts = pc::RunPowerCutSweep(&sim.machine, sweep);
  EXPECT_GT(cuts, 10);
  EXPECT_GT(third_sent, 0) << "some cut came after the list was replaced";
  EXPECT_LT(third_sent, cuts + 1) << "some cut came before";
}

// A call record that a killed run left names the first record; the next
// run resets the adapter once, before anything else, and the sending pass
// settles the record by the step the call had reached. A record that is no
// longer in the list as the call found it is left alone. The call record
// is gone afterwards in every case.
TEST_F(TransmitOutgoingTest, ACallLeftByAKilledRunIsSettledByItsStep) {
  const std::string repeat_line = "POSSIBLE DUPLICATE - THIS TELEX MAY HAVE BEEN RECEIVED BEFORE\r\n";
  struct Case {
    const char* what;
    CallStep step;
    TelexStatus verdict;
    bool stale;                        // the record changed since the call
    std::vector<std::string> calls;    // numbers the pass calls
    lists::TransitState state;                // of 222222 afterwards
    int tries;
    bool repeat;                       // its notice says it may be a repeat
    std::string sent_text;             // what 222222's call sent, when called
  } cases[] = {
      {"cut off before ETX", CallStep::kPlaced, TelexStatus::Ok, false, {"222222"}, lists::TransitState::Sent, 3, false,
       "TO 222222\r\n"},
      {"cut off after ETX", CallStep::kEndOfText, TelexStatus::Ok, false, {"222222"}, lists::TransitState::Sent, 3, true,
       repeat_line + "TO 222222\r\n"},
      {"ended, sent", CallStep::kVerdict, TelexStatus::Transmitted, false, {"111111"}, lists::TransitState::Sent, 3, false, ""},
      {"ended, busy", CallStep::kVerdict, TelexStatus::NumberBusy, false, {"111111"}, lists::TransitState::Pending, 2, false,
       ""},
      {"record changed since", CallStep::kVerdict, TelexStatus::Transmitted, true, {"222222"}, lists::TransitState::Sent, 3,
       false, "TO 222222\r\n"},
  };
  for (const Case& c : cases) {
    sim_.adapter = adapter::AdapterModel();
    lists::TransitRecord called = Prepared("222222");
    WriteOutlist({called, Prepared("111111")});
    CallUp call;
    call.record = called;
    if (c.stale) call.record.triesLeft = 5;
    call.step = c.step;
    call.verdict = c.verdict;
    common::SetAreaText(call.notice, c.verdict == TelexStatus::Transmitted ? "DELIVERED TO 222222 ALPHA CH\r\n\x03"
                                                                          : "E: NUMBER BUSY\r\n\x03");
    ExitIfFatal(WriteCallRecord(call));

    ExitIfFatal(ResetAfterInterruptedCall());
    EXPECT_EQ(sim_.adapter.Resets(), 1) << c.what;
    TransmitOutgoing("TELEX");

    EXPECT_EQ(sim_.adapter.Resets(), 1) << c.what << ": one reset";
    EXPECT_EQ(CalledNumbers(), c.calls) << c.what;
    std::vector<lists::TransitRecord> after = ReadOutlist();
    ASSERT_EQ(after.size(), 2u) << c.what;
    EXPECT_EQ(after[0].state, c.state) << c.what;
    EXPECT_EQ(after[0].triesLeft, c.tries) << c.what;
    EXPECT_EQ(NoticeSaysRepeat(after[0]), c.repeat) << c.what << ": " << Notice(after[0]);
    if (c.state == lists::TransitState::Sent) {
      EXPECT_NE(Notice(after[0]).find("DELIVERED TO 222222 ALPHA CH"), std::string::npos) << c.what;
    }
    if (!c.sent_text.empty()) {
      ASSERT_FALSE(sim_.adapter.Calls().empty()) << c.what;
      EXPECT_EQ(sim_.adapter.Calls()[0].text, c.sent_text) << c.what;
    }
    EXPECT_EQ(ReadCallRecordOrExit(&call), CallRecordRead::kNone) << c.what;
  }
}

// A repeat that does not get through keeps saying so at its next call.
TEST_F(TransmitOutgoingTest, ARepeatSaysSoAtEveryCall) {
  ASSERT_TRUE(sim_.SetRule("222222=busy:1"));
  lists::TransitRecord called = Prepared("222222");
  WriteOutlist({called});
  CallUp call;
  call.record = called;
  call.step = CallStep::kEndOfText;
  ExitIfFatal(WriteCallRecord(call));

  TransmitOutgoing("TELEX");
  std::vector<lists::TransitRecord> after = ReadOutlist();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].triesLeft, 2);
  EXPECT_TRUE(NoticeSaysRepeat(after[0])) << Notice(after[0]);
  EXPECT_EQ(Notice(after[0]).rfind("Telex mail delayed at ", 0), 0u) << Notice(after[0]);

  sim_.machine.clock.Advance(80'000);
  TransmitOutgoing("TELEX");
  after = ReadOutlist();
  ASSERT_EQ(sim_.adapter.Calls().size(), 2u);
  EXPECT_EQ(sim_.adapter.Calls()[1].text.rfind("POSSIBLE DUPLICATE", 0), 0u) << sim_.adapter.Calls()[1].text;
  EXPECT_EQ(after[0].state, lists::TransitState::Sent);
  EXPECT_TRUE(NoticeSaysRepeat(after[0])) << Notice(after[0]);
  EXPECT_EQ(Notice(after[0]).rfind("Telex mail sent at ", 0), 0u) << Notice(after[0]);
}

// An adapter that reports a call of its own when we have none (a tool on
// the line, or a call the server did not place) costs the mail no try: the
// record stays as it was, and nothing else is tried in this pass.
TEST_F(TransmitOutgoingTest, AdapterSendingWithoutACallOfOursCostsNoTry) {
  const std::vector<lists::TransitRecord> records = {Prepared("111111", 1), Prepared("222222", 1)};
  WriteOutlist(records);
  sim_.adapter.SetState(adapter::AdapterState::kSending);

  TransmitOutgoing("TELEX");

  std::vector<lists::TransitRecord> after = ReadOutlist();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(Bytes(after[0]), Bytes(records[0]));
  EXPECT_EQ(Bytes(after[1]), Bytes(records[1]));
  EXPECT_TRUE(sim_.adapter.Calls().empty());
  CallUp call;
  EXPECT_EQ(ReadCallRecordOrExit(&call), CallRecordRead::kNone);
  EXPECT_NE(sim_.Out().find("Adapter is sending a message without a call of ours"), std::string::npos) << sim_.Out();
}

// The run is killed (or the power cut) after each file operation of a
// sending pass in turn; the next run resets the adapter and sends again.
// Every time: the telex reached the remote at least once and the record is
// Sent once; a second print happens only for a cut between the call
// record's ETX step and its verdict, and then the second copy begins with
// the repeat line and the notice says so.
TEST(TransmitOutgoingKillSweepTest, EveryCutOfACallEndsSentWithDuplicatesOnlyAfterEndOfText) {
  for (bool kill : {true, false}) {
    SimHarness sim;
    const std::string prints = std::filesystem::current_path().string() + ".prints";
    std::filesystem::remove(prints);
    // The remote's printouts, outside the swept folder: a call that got
    // its ETX was printed whole.
    size_t logged = 0;
    sim.machine.clock.AddTicker([&](int64_t) {
      const std::vector<adapter::CallRecord>& calls = sim.adapter.Calls();
      for (; logged < calls.size() && calls[logged].result == adapter::CallResult::kAccepted; ++logged) {
        std::ofstream(prints, std::ios::app) << calls[logged].text.substr(0, 18) << "\n";
      }
    });
    pc::PowerCutSweep sweep;
    sweep.kill = kill;
    sweep.prepare = [&] {
      std::filesystem::remove(prints);
      OneTelexToSend();
      WriteOutlist({Prepared("111111")});
    };
    sweep.work = [] { TransmitOutgoing("TELEX"); };
    sweep.recover = [] {
      ExitIfFatal(ResetAfterInterruptedCall());
      TransmitOutgoing("TELEX");
    };
    int duplicates = 0;
    sweep.check = [&](int cut) {
      std::vector<lists::TransitRecord> after = ReadOutlist();
      ASSERT_EQ(after.size(), 1u) << "cut " << cut;
      EXPECT_EQ(after[0].state, lists::TransitState::Sent) << "cut " << cut << ": " << Notice(after[0]);
      EXPECT_EQ(after[0].triesLeft, 3) << "cut " << cut;
      // A cut between the ETX step on the disk and the ETX on the line
      // sends a repeat that was printed only once: on the safe side.
      std::string printed = pc::FakeMachine::ReadHostFile(prints);
      if (printed == "HI\r\n\n") {
        EXPECT_FALSE(NoticeSaysRepeat(after[0])) << "cut " << cut;
      } else {
        EXPECT_TRUE(printed == "HI\r\n\nPOSSIBLE DUPLICATE\n" || printed == "POSSIBLE DUPLICATE\n")
            << "cut " << cut << ": " << printed;
        EXPECT_TRUE(NoticeSaysRepeat(after[0])) << "cut " << cut << ": " << Notice(after[0]);
        if (printed.size() > 20) ++duplicates;
      }
      CallUp call;
      EXPECT_EQ(ReadCallRecordOrExit(&call), CallRecordRead::kNone) << "cut " << cut;
    };
    int cuts = pc::RunPowerCutSweep(&sim.machine, sweep);
    std::printf("%s after each of %d file operations: %d printed twice\n", kill ? "killed" : "power cut", cuts,
                duplicates);
    EXPECT_GT(duplicates, 0) << "some cut came between ETX and the verdict";
    EXPECT_LT(duplicates, cuts / 2) << "and only there";
    std::filesystem::remove(prints);
  }
}

}  // namespace
}  // namespace server
