// The commit of a routing across a kill: the states a run can leave, with a
// delivery between it and the next run (the gateway's batch loop runs one),
// and journals that cannot be trusted.
#include "server/incoming/routing_commit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "pc/host/host_files.h"
#include "server/core/capture_file.h"
#include "server/incoming/routing.h"
#include "testing/server/incoming_fixture.h"

namespace server {
namespace {

class RoutingCommitTest : public IncomingTest {
 protected:
  // Routes "{ATTN:ANN...}" with the `nth` operation `op` failing: the run
  // ends there, at `location`.
  void RouteFailing(pc::HostOp op, int nth, const std::string& name, int location) {
    WriteCapture(CaptureBytes("{ATTN:ANN\r\nHELLO}"));
    MarkerTable table = PairedMarkers();
    EXPECT_EXIT(
        {
          machine_.files.FailNth(op, nth, EIO);
          ExitIfFatal(RouteIncoming(table, "TELEX"));
        },
        ::testing::ExitedWithCode(EIO), FatalReport(name, location));
  }

  static std::vector<std::string> Recipients() {
    std::vector<std::string> names;
    for (const lists::TransitRecord& r : InListRecords()) names.emplace_back(common::AreaText(r.recipientName));
    return names;
  }

  static void ExpectNothingLeftOver() {
    EXPECT_FALSE(pc::PathExists(kCaptureFile));
    EXPECT_FALSE(pc::PathExists(kRoutingJournal));
    EXPECT_FALSE(pc::PathExists(kRoutingJournalDraft));
    EXPECT_FALSE(pc::PathExists(kListCopy));
  }
};

TEST_F(RoutingCommitTest, RecordsInBeforeTheKillAreNotAddedAgainAfterADelivery) {
  // The journal is not removed: the second removal of the commit, after
  // the capture's.
  RouteFailing(pc::HostOp::kRemove, 2, kRoutingJournal, 1231);
  ASSERT_EQ(Recipients(), std::vector<std::string>{"ANN"});
  // The gateway delivers the record before the server runs again.
  ASSERT_TRUE(tests::WriteListRecords(lists::kInList, {}));

  ExitIfFatal(FinishRouting());
  EXPECT_TRUE(InListRecords().empty());
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("INCOMING/TLX000.001"), "ATTN:ANN\r\r\nHELLO");
  ExpectNothingLeftOver();
}

TEST_F(RoutingCommitTest, RecordsNotInBeforeTheKillGoIntoTheListAsItIsNow) {
  FillInList(2);
  // The list's copy (the two records and ANN's) does not replace the list.
  RouteFailing(pc::HostOp::kRename, 2, "TRANSITLIST\\INLIST", 1225);
  ASSERT_TRUE(pc::PathExists(kListCopy));
  // The gateway delivers the two records before the server runs again: the
  // copy made before must not bring them back.
  ASSERT_TRUE(tests::WriteListRecords(lists::kInList, {}));

  ExitIfFatal(FinishRouting());
  std::vector<lists::TransitRecord> records = InListRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(common::AreaText(records[0].recipientName), "ANN");
  EXPECT_EQ(records[0].recordNumber, 3) << "numbered when it was planned";
  ExpectNothingLeftOver();
}

TEST_F(RoutingCommitTest, AKillBeforeTheJournalLeavesTheCaptureForTheNextRun) {
  RouteFailing(pc::HostOp::kRename, 1, kRoutingJournal, 1227);
  EXPECT_TRUE(pc::PathExists(kCaptureFile));
  EXPECT_FALSE(pc::PathExists(kRoutingJournal));
  // The draft is the next run's to clear; the capture is routed as new.
  ExitIfFatal(FinishRouting());
  EXPECT_FALSE(pc::PathExists(kRoutingJournalDraft));
  ExitIfFatal(RouteIncoming(PairedMarkers(), "TELEX"));
  EXPECT_EQ(Recipients(), std::vector<std::string>{"ANN"});
  ExpectNothingLeftOver();
}

TEST_F(RoutingCommitTest, ADamagedJournalEndsTheRunAndStaysAsItIs) {
  const std::string damaged = "KAVLOJNL\x01";
  pc::FakeMachine::WriteHostFile(kRoutingJournal, damaged);
  WriteCapture("kept");
  EXPECT_EXIT(ExitIfFatal(FinishRouting()), ::testing::ExitedWithCode(EIO),
              "^TELEX\\.JNL: Input/output error.*"
              "Gateway Error: Bad routing journal TELEX\\.JNL \\(cut short\\), kept as it is.*System error 5 at 1228");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(kRoutingJournal), damaged);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(kCaptureFile), "kept");
  EXPECT_FALSE(pc::PathExists("TRANSITLIST\\INLIST"));
}

TEST_F(RoutingCommitTest, ACaptureWithoutTelexesIsRemovedWithoutAJournal) {
  WriteCapture(CaptureBytes("~VxxA}noise"));
  ExitIfFatal(RouteIncoming(PairedMarkers(), "TELEX"));
  EXPECT_TRUE(InListRecords().empty());
  ExpectNothingLeftOver();
}

}  // namespace
}  // namespace server
