// Mail queued, cancelled and queued again while the sending pass has a
// telex on the line: each goes in at once, and the pass's commit keeps it,
// across a power cut or a kill at any moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "gateway/mail/mail_queue.h"
#include "gateway/spool/spool.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "server/outgoing/transmit_outgoing.h"
#include "testing/power_cut_sweep.h"
#include "testing/sim_harness.h"
#include "testing/test_bytes.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

using lists::TransitRecord;
using lists::TransitState;

lists::TransitRecord Record(int number, const std::string& address, lists::TransitState state) {
  lists::TransitRecord record = lists::BlankTransitRecord();
  record.recordNumber = static_cast<uint16_t>(number);
  common::SetAreaText(record.service, "TELEX");
  common::SetAreaText(record.bodyFiles, "MAIL\\" + std::to_string(number) + ".TXT");
  common::SetAreaText(record.sender, "SMITH");
  common::SetAreaText(record.recipientName, "JONES");
  common::SetAreaText(record.recipientAddress, address + " ALPHA CH");
  common::SetAreaText(record.telexFile, "OUTGOING\\TLX" + address + ".000");
  record.state = state;
  record.triesLeft = 3;
  return record;
}

// Record 1 is sent first; record 2 is due after it; record 3 failed earlier.
const std::vector<lists::TransitRecord> kQueue = {Record(1, "111111", lists::TransitState::Pending),
                                           Record(2, "222222", lists::TransitState::Pending),
                                           Record(3, "333333", lists::TransitState::Failed)};

void MakeGateway() {
  tests::TestHome home;
  home.folders = {"TRANSITLIST", "LOG", "OUTGOING", "MAIL"};
  ASSERT_TRUE(home.Build());
  for (const lists::TransitRecord& record : kQueue) {
    std::string number(common::AreaText(record.recipientAddress).substr(0, 6));
    pc::FakeMachine::WriteHostFile("OUTGOING/TLX" + number + ".000", "TO " + number + "\r\n");
    pc::FakeMachine::WriteHostFile("MAIL/" + std::to_string(record.recordNumber) + ".TXT", "HELLO\r\n");
  }
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, kQueue));
}

// A mail appended as gwy queue appends it, its sender naming it.
bool Append(const std::string& sender) {
  lists::ListLock lock;
  if (lists::TakeListLock(lists::kOutList, 0, &lock).wait != lists::LockWait::kTaken) return false;
  lists::TransitRecord record = Record(0, "444444", lists::TransitState::Pending);
  common::SetAreaText(record.sender, sender);
  common::SetAreaText(record.telexFile, "");
  lists::HeaderCheck header;
  return AppendQueuedRecord(&record, &header).ok();
}

// What the operator does during the call, each step told through `report`
// once it has answered: three mails queued, a cancel of the telex on the
// line (refused), and, when `in_place` is set, a cancel of record 2 and a
// requeue of record 3, each of which replaces the list.
struct DuringCall {
  bool in_place = true;
  std::function<void(const std::string&)> report;

  void Run() const {
    for (const char* sender : {"A1", "A2", "A3"}) {
      if (Append(sender)) report(sender);
    }
    if (CancelMail({1}) == SpoolResult::kBusy) report("on the line");
    if (!in_place) return;
    if (CancelMail({2}) == SpoolResult::kDone) report("cancelled");
    if (RequeueMail({3}, 3) == SpoolResult::kDone) report("requeued");
  }
};

// Runs `during` once, as soon as the adapter has the selection of the
// first call.
void AtTheFirstCall(adapter::SimHarness* sim, std::function<void()> during) {
  auto done = std::make_shared<bool>(false);
  sim->machine.clock.AddTicker([sim, during, done](int64_t) {
    if (*done || sim->Received().find('\x01') == std::string::npos) return;
    *done = true;
    during();
  });
}

// The list after the pass (and whatever followed it): the three records in
// their places, each appended mail reported once in it after them, in
// order, and each reported change kept.
void CheckList(const std::vector<std::string>& reported, const std::string& where) {
  std::vector<lists::TransitRecord> list = tests::ListRecords(lists::kOutList);
  ASSERT_GE(list.size(), 3u) << where;
  EXPECT_EQ(list[0].state, lists::TransitState::Sent) << where;
  auto told = [&](const std::string& what) {
    return std::find(reported.begin(), reported.end(), what) != reported.end();
  };
  if (told("cancelled")) {
    EXPECT_EQ(list[1].state, lists::TransitState::Failed) << where;
    EXPECT_EQ(common::AreaText(list[1].notice).substr(0, 25), "Cancelled by the operator") << where;
  } else {
    EXPECT_EQ(list[1].recordNumber, 2) << where;
  }
  // A requeue whose answer the power cut took may have been made or not.
  bool requeued = list[2].state == lists::TransitState::Pending && common::AreaText(list[2].telexFile).empty();
  if (told("requeued")) {
    EXPECT_TRUE(requeued) << where;
  } else if (!requeued) {
    EXPECT_TRUE(std::memcmp(&list[2], &kQueue[2], sizeof list[2]) == 0) << "record 3 changed " << where;
  }
  std::vector<std::string> appended;
  for (size_t i = 3; i < list.size(); ++i) appended.emplace_back(common::AreaText(list[i].sender));
  std::vector<std::string> expected;
  for (const char* sender : {"A1", "A2", "A3"}) {
    if (told(sender)) expected.push_back(sender);
  }
  // A mail whose append had not answered when the power went may be there
  // too, but only once and in its turn.
  for (const std::string& sender : appended) {
    EXPECT_EQ(std::count(appended.begin(), appended.end(), sender), 1) << sender << " " << where;
  }
  for (const std::string& sender : expected) {
    EXPECT_NE(std::find(appended.begin(), appended.end(), sender), appended.end()) << sender << " lost " << where;
  }
  EXPECT_TRUE(std::is_sorted(appended.begin(), appended.end())) << where;
}

TEST(QueueDuringCallTest, WhatTheOperatorDoesDuringACallGoesInAtOnceAndStays) {
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "appends, a cancel and a requeue" : "appends only");
    adapter::SimHarness sim;
    ASSERT_NO_FATAL_FAILURE(MakeGateway());
    std::vector<std::string> reported;
    int64_t waited_ms = -1;
    DuringCall during{in_place, [&](const std::string& what) { reported.push_back(what); }};
    AtTheFirstCall(&sim, [&] {
      int64_t start_ms = sim.NowMs();
      during.Run();
      waited_ms = sim.NowMs() - start_ms;
    });

    server::TransmitOutgoing("TELEX");

    EXPECT_EQ(waited_ms, 0) << "nothing waited for the call";
    std::vector<std::string> all = {"A1", "A2", "A3", "on the line"};
    if (in_place) all.insert(all.end(), {"cancelled", "requeued"});
    EXPECT_EQ(reported, all);
    CheckList(reported, "");
    EXPECT_EQ(tests::ListRecords(lists::kOutList).size(), 6u);
    ASSERT_EQ(sim.AcceptedTelexes().size(), 1u);
    EXPECT_EQ(sim.AcceptedTelexes()[0].number, "111111");
  }
}

// The power is cut (or the pass killed) after each file operation of a
// sending pass during whose call the operator queues, cancels and requeues;
// the next run's sending pass follows. Whatever was told done is in the
// list once, and nothing appended comes twice.
class QueueDuringCallSweep : public ::testing::TestWithParam<bool> {};

TEST_P(QueueDuringCallSweep, NothingToldDoneIsLostOrDoubled) {
  adapter::SimHarness sim;
  int report_pipe[2] = {-1, -1};
  ASSERT_EQ(::pipe(report_pipe), 0);
  ASSERT_EQ(::fcntl(report_pipe[0], F_SETFL, O_NONBLOCK), 0);
  bool in_work = false;
  DuringCall during{true, [&](const std::string& what) {
                      std::string line = what + "\n";
                      ASSERT_EQ(::write(report_pipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
                    }};
  AtTheFirstCall(&sim, [&] {
    if (in_work) during.Run();
  });
  pc::PowerCutSweep sweep;
  sweep.kill = GetParam();
  sweep.prepare = [&] { MakeGateway(); };
  sweep.work = [&] {
    in_work = true;
    server::TransmitOutgoing("TELEX");
  };
  sweep.recover = [] { server::TransmitOutgoing("TELEX"); };
  int full_runs = 0;
  sweep.check = [&](int cut) {
    std::string text;
    char block[256];
    ssize_t got = 0;
    while ((got = ::read(report_pipe[0], block, sizeof block)) > 0) text.append(block, static_cast<size_t>(got));
    std::vector<std::string> reported;
    for (size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      reported.push_back(text.substr(start, end - start));
    }
    if (reported.size() == 6) ++full_runs;
    CheckList(reported, "cut " + std::to_string(cut));
  };
  int cuts = pc::RunPowerCutSweep(&sim.machine, sweep);
  EXPECT_GT(cuts, 30);
  EXPECT_GT(full_runs, 0) << "some cuts came after everything was told done";
  ::close(report_pipe[0]);
  ::close(report_pipe[1]);
}

INSTANTIATE_TEST_SUITE_P(PowerCutAndKill, QueueDuringCallSweep, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Kill") : std::string("PowerCut");
                         });

}  // namespace
}  // namespace gateway
