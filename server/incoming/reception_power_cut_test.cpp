// Power-cut sweeps over reception: the power goes after every file operation
// of a reception pass (and of the drain before a call), then a complete
// reception pass runs, and every telex must be under INCOMING once and in
// INLIST once, with nothing received lost once it was on the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "server/core/capture_file.h"
#include "server/core/run_settings.h"
#include "server/incoming/incoming_pass.h"
#include "server/incoming/routing_commit.h"
#include "server/line/adapter_exchange.h"
#include "server/line/kept_capture.h"
#include "server/outgoing/send_telex.h"
#include "testing/power_cut_sweep.h"
#include "testing/scripted_line.h"
#include "testing/server/incoming_fixture.h"

namespace server {
namespace {

using tests::ScriptedLine;

// A telex as routing stores it, and the recipients of its records.
struct Routed {
  std::string stored;
  std::vector<std::string> recipients;
};

// The file under INCOMING that an earlier pass left, whose name the first
// telex of the sweeps computes.
constexpr const char* kOlderFile = "INCOMING/TLX002.001";

class ReceptionPowerCutTest : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    machine_.machine.interrupts = &line_;
    // Outside the swept folder, so that a power cut leaves it alone.
    line_.event_log = dir_ + ".events";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove(line_.event_log, ec);
    IncomingTest::TearDown();
  }

  // The home every cut starts from: INLIST with two records of the
  // gateway's and a telex file of an earlier pass.
  void PrepareHome() {
    std::error_code ec;
    std::filesystem::remove(line_.event_log, ec);
    line_.Clear();
    for (const char* folder : {"INCOMING", "TRANSITLIST", "OUTGOING"}) ASSERT_TRUE(pc::MakeDirectory(folder).ok());
    FillInList(2);
    pc::FakeMachine::WriteHostFile(kOlderFile, "older");
  }

  // The next run: what the line still held is gone with the cut child, and
  // its resets and polls are not the work's.
  std::function<void()> NextReception() {
    return [this] {
      line_.Clear();
      line_.event_log.clear();
      ReceiveIncoming("TELEX");
    };
  }

  bool Noted(const std::string& event) const {
    std::string log = pc::FakeMachine::ReadHostFile(line_.event_log);
    return log.find(event + "\n") != std::string::npos;
  }

  // After a cut and the recovery: every list parses and holds the old
  // records (two, or none after a delivery) first; each telex is in one file under INCOMING and named by
  // its records only; no file or record is there twice; nothing of the
  // commit is left. `sometimes_lost` lists telexes that may be missing
  // altogether (received, but the power went before they were on the disk).
  static void ExpectRoutedOnce(const std::vector<Routed>& telexes, const std::vector<bool>& sometimes_lost, int cut,
                               size_t old_records = 2) {
    SCOPED_TRACE("cut after operation " + std::to_string(cut));
    int64_t list_bytes = 0;
    ASSERT_TRUE(pc::FileSize("TRANSITLIST\\INLIST", &list_bytes).ok());
    EXPECT_EQ((list_bytes - static_cast<int64_t>(lists::kListHeaderBytes)) % static_cast<int64_t>(lists::kTransitRecordBytes), 0)
        << "INLIST ends in a partial record";
    std::vector<lists::TransitRecord> records = InListRecords();
    ASSERT_GE(records.size(), old_records);
    for (size_t i = 0; i < old_records; ++i) EXPECT_EQ(records[i].recordNumber, i + 1);

    std::map<std::string, std::string> files;  // DOS name -> contents, the older file left out
    for (const auto& entry : std::filesystem::directory_iterator("INCOMING")) {
      std::string name = "INCOMING\\" + entry.path().filename().string();
      if (name != "INCOMING\\TLX002.001") files[name] = pc::FakeMachine::ReadHostFile(entry.path().string());
    }
    EXPECT_EQ(pc::FakeMachine::ReadHostFile(kOlderFile), "older");

    std::map<std::string, std::vector<std::string>> named;  // file -> recipients of its records
    for (size_t i = old_records; i < records.size(); ++i) {
      named[std::string(common::AreaText(records[i].bodyFiles))].emplace_back(
          common::AreaText(records[i].recipientName));
    }
    size_t found = 0;
    for (size_t t = 0; t < telexes.size(); ++t) {
      int copies = 0;
      for (const auto& [name, text] : files) {
        if (text != telexes[t].stored) continue;
        ++copies;
        EXPECT_EQ(named[name], telexes[t].recipients) << name;
      }
      if (copies == 0 && sometimes_lost[t]) continue;
      EXPECT_EQ(copies, 1) << "telex " << t;
      found += copies;
    }
    EXPECT_EQ(files.size(), found) << "a file under INCOMING that no telex explains";
    EXPECT_EQ(named.size(), found) << "a record that names no telex file";
    for (const char* left : {kCaptureFile, kRoutingJournal, kRoutingJournalDraft, kListCopy}) {
      EXPECT_FALSE(pc::PathExists(left)) << left;
    }
  }

  ScriptedLine line_{&machine_.clock};
};

const std::vector<Routed> kThreeTelexes = {
    {"ATTN:ANN\r\r\nONE", {"ANN", "POSTMASTER"}},
    {"ATTN:BOB\r\r\nTWO", {"BOB", "POSTMASTER"}},
    {"THREE", {"POSTMASTER"}},
};

TEST_F(ReceptionPowerCutTest, ACaptureLeftOnTheDiskIsRoutedOnceWhateverOperationThePowerGoesAfter) {
  // With /a: a telex with a recipient line gets two records, one file.
  Settings().adminFlag = 0;
  pc::PowerCutSweep sweep;
  sweep.prepare = [&] {
    PrepareHome();
    WriteCapture(CaptureBytes("{ATTN:ANN\r\nONE}{ATTN:BOB\r\nTWO}{THREE}"));
  };
  sweep.work = [] { ReceiveIncoming("TELEX"); };
  sweep.recover = NextReception();
  sweep.check = [&](int cut) { ExpectRoutedOnce(kThreeTelexes, {false, false, false}, cut); };
  EXPECT_GT(pc::RunPowerCutSweep(&machine_, sweep), 0);
}

TEST_F(ReceptionPowerCutTest, CollectedTelexesAreOnTheDiskBeforeTheResetAndRoutedOnce) {
  pc::PowerCutSweep sweep;
  sweep.prepare = [&] {
    PrepareHome();
    // A status answer with "HOST FAULT" first: the pass resets the adapter
    // after it has put what came on the disk.
    line_.Deliver(CaptureBytes("~XHOST FAULT}{ATTN:ANN\r\nONE}{ATTN:BOB\r\nTWO}"));
  };
  sweep.work = [] { ReceiveIncoming("TELEX"); };
  sweep.recover = NextReception();
  sweep.check = [&](int cut) {
    const std::vector<Routed> telexes = {{"ATTN:ANN\r\r\nONE", {"ANN"}}, {"ATTN:BOB\r\r\nTWO", {"BOB"}}};
    // Before the reset the power can only have gone while the characters
    // were being put on the disk: then both are lost, or neither.
    bool kept = cut == 0 || Noted("reset");
    ExpectRoutedOnce(telexes, {!kept, !kept}, cut);
    EXPECT_EQ(pc::PathExists("INCOMING\\TLX002.002"), pc::PathExists("INCOMING\\TLX003.003")) << "cut " << cut;
  };
  EXPECT_GT(pc::RunPowerCutSweep(&machine_, sweep), 0);
}

// The driver keeps what it holds across the cut (its drops are noted
// outside the swept folder): a cut or a kill anywhere in the pass loses no
// telex and doubles none.
TEST_F(ReceptionPowerCutTest, TelexesTakenFromTheDriverReachIncomingOnceWhereverThePassIsCutOrKilled) {
  // The second telex is long enough to be put on the disk in pieces.
  const std::string long_text(2 * kKeptChunkBytes + 100, 'L');
  const std::string line_bytes = CaptureBytes("~XHOST FAULT}{ATTN:ANN\r\nONE}{ATTN:BOB\r\n" + long_text + "}");
  const std::vector<Routed> telexes = {{"ATTN:ANN\r\r\nONE", {"ANN"}}, {"ATTN:BOB\r\r\n" + long_text, {"BOB"}}};
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "power cut");
    if (::testing::Test::HasFailure()) break;
    pc::PowerCutSweep sweep;
    sweep.kill = kill;
    sweep.prepare = [&] {
      PrepareHome();
      line_.Deliver(line_bytes);
    };
    sweep.work = [] { ReceiveIncoming("TELEX"); };
    sweep.recover = [&] {
      // The driver as the cut left it: what was dropped is gone, the rest waits.
      size_t dropped = line_.NotedDrop();
      line_.Clear();
      line_.Deliver(line_bytes);
      line_.Forget(dropped);
      line_.event_log.clear();
      ReceiveIncoming("TELEX");
    };
    sweep.check = [&](int cut) {
      ExpectRoutedOnce(telexes, {false, false}, cut);
      EXPECT_FALSE(pc::PathExists(kTakenMarkFile)) << "cut " << cut;
    };
    EXPECT_GT(pc::RunPowerCutSweep(&machine_, sweep), 0);
  }
}

TEST_F(ReceptionPowerCutTest, WhatTheDrainBeforeACallTakesIsOnTheDiskBeforeTheCallGoesOn) {
  pc::PowerCutSweep sweep;
  sweep.prepare = [&] {
    PrepareHome();
    WriteCapture(CaptureBytes("{ATTN:ANN\r\nONE}"));
    pc::FakeMachine::WriteHostFile("OUTGOING/TLX001.000", "HELLO\r\n");
    line_.Deliver(CaptureBytes("{ATTN:BOB\r\nTWO}"));
    // The adapter is busy sending: the call ends after the poll.
    line_.poll_answer = "\x02" "VxxC\x03";
  };
  sweep.work = [] {
    lists::TransitRecord record = lists::BlankTransitRecord();
    common::SetAreaText(record.recipientAddress, "123456");
    common::SetAreaText(record.telexFile, "OUTGOING\\TLX001.000");
    ExitIfFatal(SendTelex(record));
  };
  sweep.recover = NextReception();
  sweep.check = [&](int cut) {
    const std::vector<Routed> telexes = {{"ATTN:ANN\r\r\nONE", {"ANN"}}, {"ATTN:BOB\r\r\nTWO", {"BOB"}}};
    // The poll is the call's first step after the drain.
    bool drained = cut == 0 || Noted("poll");
    ExpectRoutedOnce(telexes, {false, !drained}, cut);
  };
  EXPECT_GT(pc::RunPowerCutSweep(&machine_, sweep), 0);
}

TEST_F(ReceptionPowerCutTest, ARecoveryThatLosesPowerIsFinishedByTheNextRun) {
  // Where the first run ended: the operation that failed, the location of
  // its report; then, with `delivered`, the gateway empties INLIST before
  // the run that recovers.
  struct Case {
    const char* what;
    pc::HostOp op;
    int nth;
    std::string name;
    int location;
    bool delivered;
  } cases[] = {
      {"telex file not on the disk", pc::HostOp::kSync, 3, "INCOMING\\TLX004.002", 1178, false},
      {"copy not renamed over the list", pc::HostOp::kRename, 2, "TRANSITLIST\\INLIST", 1225, false},
      {"copy not renamed, then a delivery", pc::HostOp::kRename, 2, "TRANSITLIST\\INLIST", 1225, true},
      {"journal not removed", pc::HostOp::kRemove, 2, "TELEX.JNL", 1231, false},
  };
  Settings().adminFlag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::PowerCutSweep sweep;
    sweep.prepare = [&] {
      PrepareHome();
      WriteCapture(CaptureBytes("{ATTN:ANN\r\nONE}{ATTN:BOB\r\nTWO}{THREE}"));
      EXPECT_EXIT(
          {
            machine_.files.FailNth(c.op, c.nth, EIO);
            ReceiveIncoming("TELEX");
          },
          ::testing::ExitedWithCode(EIO), FatalReport(c.name, c.location));
      ASSERT_TRUE(pc::PathExists(kRoutingJournal));
      if (c.delivered) {
        ASSERT_TRUE(tests::WriteListRecords(lists::kInList, {}));
      }
    };
    sweep.work = [] { ReceiveIncoming("TELEX"); };
    sweep.recover = NextReception();
    sweep.check = [&](int cut) {
      ExpectRoutedOnce(kThreeTelexes, {false, false, false}, cut, c.delivered ? 0 : 2);
    };
    EXPECT_GT(pc::RunPowerCutSweep(&machine_, sweep), 0);
  }
}

}  // namespace
}  // namespace server
