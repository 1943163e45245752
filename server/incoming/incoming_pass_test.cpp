#include "server/incoming/incoming_pass.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/text_area.h"
#include "pc/dos/dos_path.h"
#include "pc/host/host_files.h"
#include "server/core/capture_file.h"
#include "server/incoming/routing_commit.h"
#include "server/line/kept_capture.h"
#include "testing/scripted_line.h"
#include "testing/server/incoming_fixture.h"

namespace server {
namespace {

using tests::ScriptedLine;

constexpr const char* kReset = "\x1b" "A";
constexpr const char* kPoll = "\x05";

class ReceptionTest : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    machine_.machine.interrupts = &line_;
  }

  static std::vector<std::string> Recipients() {
    std::vector<std::string> names;
    for (const lists::TransitRecord& r : InListRecords()) names.emplace_back(common::AreaText(r.recipientName));
    return names;
  }

  ScriptedLine line_{&machine_.clock};
};

TEST_F(ReceptionTest, CollectedTelexIsRoutedAndTheCaptureDeleted) {
  line_.Deliver(CaptureBytes("{ATTN:SMITH\r\nHELLO\r\n}"));
  ReceiveIncoming("TELEX");
  EXPECT_EQ(Recipients(), std::vector<std::string>{"SMITH"});
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("INCOMING/TLX000.001"), "ATTN:SMITH\r\r\nHELLO\r\r\n");
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(kCaptureFile));
  EXPECT_EQ(line_.sent, "") << "no poll after characters came";
}

TEST_F(ReceptionTest, CollectedCharactersFollowWhatTheCaptureAlreadyHeld) {
  WriteCapture(CaptureBytes("{ATTN:ANN\r\nPART ONE, "));
  line_.Deliver(CaptureBytes("PART TWO}"));
  ReceiveIncoming("TELEX");
  EXPECT_EQ(Recipients(), std::vector<std::string>{"ANN"});
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("INCOMING/TLX000.001"), "ATTN:ANN\r\r\nPART ONE, PART TWO");
}

TEST_F(ReceptionTest, EnterResetAndHostFaultResetTheAdapterTwiceAfterStoring) {
  line_.Deliver("ENTER RESET ... HOST FAULT\r\n");
  ReceiveIncoming("TELEX");
  EXPECT_EQ(line_.sent, std::string(kReset) + kReset);
  // A reset that finds no adapter ends the run: what came is kept first.
  EXPECT_EQ(line_.capture_at_resets, (std::vector<bool>{true, true}));
  EXPECT_TRUE(InListRecords().empty());
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(kCaptureFile));
}

TEST_F(ReceptionTest, NothingCollectedPollsAndResetsOnAnUnexpectedAnswer) {
  struct Case {
    std::string poll_answer;
    std::string sent;
  } cases[] = {
      {"\x02" "VxxA\x03", kPoll},
      // Not a status answer: the pass resets the adapter.
      {"GARBAGE\x03", std::string(kPoll) + kReset},
      // No answer: the poll resets it itself, then the pass does.
      {"", std::string(kPoll) + kReset + kReset},
  };
  for (const Case& c : cases) {
    line_.sent.clear();
    line_.poll_answer = c.poll_answer;
    ReceiveIncoming("TELEX");
    EXPECT_EQ(line_.sent, c.sent) << "poll answer: " << c.poll_answer;
  }
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(kCaptureFile));
}

TEST_F(ReceptionTest, NothingCollectedStillRoutesWhatTheCaptureHolds) {
  // Left by a transmission's drain or by a run that ended early.
  WriteCapture(CaptureBytes("{ATTN:LEFT\r\nOVER}"));
  // An adapter that no longer answers ends the run at the reset; the telex
  // was routed before.
  line_.poll_answer = "";
  line_.reset_answer = "";
  EXPECT_EXIT(ReceiveIncoming("TELEX"), ::testing::ExitedWithCode(0), "Adapter not responding");
  EXPECT_EQ(Recipients(), std::vector<std::string>{"LEFT"});
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(kCaptureFile));
}

TEST_F(ReceptionTest, EmptyCaptureFileIsDeletedWithoutRouting) {
  WriteCapture("");
  ReceiveIncoming("TELEX");
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(kCaptureFile));
  EXPECT_FALSE(pc::PathExists("TRANSITLIST\\INLIST"));
}

TEST_F(ReceptionTest, OverflowOfTheReceiveBufferEndsTheRunAfterKeepingWhatCame) {
  WriteCapture("OLD;");
  line_.Deliver(std::string(20000, 'x'));
  // ResponseOverflow, 0xE01B: exit code 27. The 19999 characters that the
  // buffer took are out of the driver: they are in the capture, unrouted.
  EXPECT_EXIT(ReceiveIncoming("TELEX"), ::testing::ExitedWithCode(27), "\\[out\\]KAVLOMAR - .*E01B.* 296\\b");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(kCaptureFile), "OLD;" + std::string(19999, 'x'));
  EXPECT_FALSE(pc::PathExists("TRANSITLIST\\INLIST"));
}

TEST_F(ReceptionTest, ARoutingLeftUnfinishedIsEndedBeforeNewCharactersAreTaken) {
  WriteCapture(CaptureBytes("{ATTN:FIRST\r\n}"));
  // The list's copy does not replace INLIST (the second rename of the
  // commit, after the journal's): the run ends with the telex half routed.
  EXPECT_EXIT(
      {
        machine_.files.FailNth(pc::HostOp::kRename, 2, EIO);
        ReceiveIncoming("TELEX");
      },
      ::testing::ExitedWithCode(EIO), FatalReport("TRANSITLIST\\INLIST", 1225));
  EXPECT_TRUE(pc::PathExists(kRoutingJournal));
  EXPECT_FALSE(pc::PathExists(kCaptureFile)) << "the journal holds the telex";

  line_.Deliver(CaptureBytes("{ATTN:SECOND\r\n}"));
  ReceiveIncoming("TELEX");
  EXPECT_EQ(Recipients(), (std::vector<std::string>{"FIRST", "SECOND"}));
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("INCOMING/TLX000.001"), "ATTN:FIRST\r\r\n");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("INCOMING/TLX001.001"), "ATTN:SECOND\r\r\n");
  EXPECT_FALSE(pc::PathExists(kRoutingJournal));
  EXPECT_FALSE(pc::PathExists(kListCopy));
  EXPECT_FALSE(pc::PathExists(kCaptureFile));
}

TEST_F(ReceptionTest, CaptureThatCannotBeOpenedEndsTheRun) {
  ASSERT_TRUE(pc::MakeDirectory(kCaptureFile).ok());
  line_.Deliver(CaptureBytes("{HELLO}"));
  EXPECT_EXIT(ReceiveIncoming("TELEX"), ::testing::ExitedWithCode(EISDIR), FatalReport("TELEX", 303));
}

// A telex that the adapter starts to send as the pass polls it comes in
// front of the poll's answer: it is kept in the capture, and routed by the
// next pass, not lost in the answer. A lone status answer leaves no file.
TEST_F(ReceptionTest, ATelexThatComesWithThePollsAnswerIsKept) {
  line_.poll_answer = CaptureBytes("{ATTN:ANN\r\nONE}") + "\x02" "VxxA\x03";
  ReceiveIncoming("TELEX");
  EXPECT_EQ(line_.sent, kPoll) << "the answer after the telex is AdapterIdle: no reset";
  EXPECT_TRUE(pc::FakeMachine::HostFileExists(kCaptureFile));
  line_.poll_answer = "\x02" "VxxA\x03";
  ReceiveIncoming("TELEX");
  EXPECT_EQ(Recipients(), std::vector<std::string>{"ANN"});
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("INCOMING/TLX000.001"), "ATTN:ANN\r\r\nONE");
  ReceiveIncoming("TELEX");
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(kCaptureFile));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(kTakenMarkFile));
}

// A write or sync that fails on the mark or on the capture ends the run
// with nothing dropped from the driver; the next run routes the telex once.
TEST_F(ReceptionTest, AFailedAppendLeavesTheCharactersInTheDriverForTheNextRun) {
  struct Case {
    pc::HostOp op;
    int nth;
    int error;
    const char* file;
    int location;
  };
  const Case cases[] = {
      {pc::HostOp::kWrite, 1, ENOSPC, kTakenMarkFile, 2110},
      {pc::HostOp::kWrite, 2, ENOSPC, kCaptureFile, 305},
      {pc::HostOp::kSync, 1, EIO, kTakenMarkFile, 2110},
      {pc::HostOp::kSync, 2, EIO, kCaptureFile, 305},
  };
  line_.event_log = dir_ + ".events";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.location) + ", operation " + std::to_string(c.nth));
    line_.Clear();
    line_.Deliver(CaptureBytes("{ATTN:SMITH\r\nHELLO\r\n}"));
    EXPECT_EXIT(
        {
          machine_.files.FailNth(c.op, c.nth, c.error);
          ReceiveIncoming("TELEX");
        },
        ::testing::ExitedWithCode(c.error), FatalReport(c.file, c.location));
    EXPECT_EQ(line_.NotedDrop(), 0u) << "dropped before the capture was on the disk";
    ReceiveIncoming("TELEX");
    EXPECT_EQ(Recipients(), std::vector<std::string>{"SMITH"});
    EXPECT_EQ(pc::FakeMachine::ReadHostFile("INCOMING/TLX000.001"), "ATTN:SMITH\r\r\nHELLO\r\r\n");
    EXPECT_FALSE(pc::PathExists(kTakenMarkFile));
    ASSERT_TRUE(pc::DeleteFile("TRANSITLIST\\INLIST").ok());
    ASSERT_TRUE(pc::DeleteFile("INCOMING\\TLX000.001").ok());
    std::remove(line_.event_log.c_str());
  }
}

}  // namespace
}  // namespace server
