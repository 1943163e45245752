#include "server/incoming/incoming_markers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "pc/host/host_files.h"
#include "testing/server/incoming_fixture.h"

namespace server {
namespace {

// Capture contents written with S for SOH and E for ETX.
std::string Capture(std::string text) {
  for (char& c : text) {
    if (c == 'S') c = '\x01';
    if (c == 'E') c = '\x03';
  }
  return text;
}

using MarkerTest = IncomingTest;

TEST_F(MarkerTest, ScanAndPairingOfTheCaptureContents) {
  struct Case {
    std::string capture;  // S = SOH, E = ETX
    std::vector<int32_t> starts, ends;                // as scanned
    std::vector<int32_t> paired_starts, paired_ends;  // after pairing
  } cases[] = {
      // One telex.
      {"SATTN: smith\r\nhello\r\nE", {0}, {21}, {0}, {21}},
      // Two starts before the first end: the later start wins.
      {"SxSyEzE", {0, 2}, {4, 6}, {2, 0}, {4, 6}},
      // More starts than ends: telex 0 has no end marker.
      {"SxSyE", {0, 2}, {4}, {0, 2}, {0, 4}},
      // A telex still arriving.
      {"SxEySz", {0, 4}, {2}, {0, 4}, {2, 0}},
      // An end before the first start: telex 0 has no start marker.
      {"xESyE", {2}, {1, 4}, {0, 2}, {1, 4}},
      // A start after the last end is dropped.
      {"SxEyESz", {0, 5}, {2, 4}, {0, 0}, {2, 4}},
      // Chunks of 9 characters and chunks ended by a line feed.
      {"aaaaaaaaSbbbbbbbbE", {8}, {17}, {8}, {17}},
      {"a\nSb\nccccccccccE\nS", {2, 17}, {15}, {2, 17}, {15, 0}},
      // No markers at all.
      {"just text\r\n", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    WriteCapture(Capture(c.capture));
    MarkerTable table;
    ExitIfFatal(ScanMarkers(&table));
    EXPECT_EQ(Offsets(table.starts, table.startCount), c.starts) << "capture: " << c.capture;
    EXPECT_EQ(Offsets(table.ends, table.endCount), c.ends) << "capture: " << c.capture;
    EXPECT_EQ(common::AreaText(table.recipientKeyword), "ATTN:");
    PairMarkers(&table);
    int telexes = TelexCount(table);
    EXPECT_EQ(Offsets(table.starts, telexes), c.paired_starts) << "capture: " << c.capture;
    EXPECT_EQ(Offsets(table.ends, telexes), c.paired_ends) << "capture: " << c.capture;
    EXPECT_EQ(table.startCount, c.starts.size()) << "pairing keeps the counts: " << c.capture;
  }
}

TEST_F(MarkerTest, OnlyTheFirstHundredOfAMarkerAreRecorded) {
  WriteCapture(std::string(101, '\x01') + std::string(150, '\x03'));
  MarkerTable table;
  ExitIfFatal(ScanMarkers(&table));
  ASSERT_EQ(table.startCount, 100);
  EXPECT_EQ(table.starts[99], 99);
  ASSERT_EQ(table.endCount, 100);
  EXPECT_EQ(table.ends[0], 101);
  EXPECT_EQ(table.ends[99], 200);
}

TEST_F(MarkerTest, StartAfterAHundredEndsIsDroppedWithoutBeingStored) {
  WriteCapture(std::string(100, '\x03') + "\x01late");
  MarkerTable table = PairedMarkers();
  EXPECT_EQ(table.startCount, 1);
  EXPECT_EQ(Offsets(table.starts, 100), std::vector<int32_t>(100, 0));
}

TEST_F(MarkerTest, ScanRescansFromAnEmptyTable) {
  WriteCapture(Capture("SxE"));
  MarkerTable table;
  ExitIfFatal(ScanMarkers(&table));
  ExitIfFatal(ScanMarkers(&table));
  EXPECT_EQ(Offsets(table.starts, table.startCount), std::vector<int32_t>{0});
  EXPECT_EQ(Offsets(table.ends, table.endCount), std::vector<int32_t>{2});
}

TEST_F(MarkerTest, MissingCaptureFileEndsTheRun) {
  MarkerTable table;
  EXPECT_EXIT(ExitIfFatal(ScanMarkers(&table)), ::testing::ExitedWithCode(ENOENT), FatalReport("TELEX", 1060));
}

TEST_F(MarkerTest, ReadFailureEndsTheRunRatherThanMissingMarkers) {
  WriteCapture(Capture("SATTN: smith\r\nhello\r\nE"));
  machine_.files.FailNth(pc::HostOp::kRead, 1, EIO);
  MarkerTable table;
  EXPECT_EXIT(ExitIfFatal(ScanMarkers(&table)), ::testing::ExitedWithCode(EIO), FatalReport("TELEX", 1084));
}

TEST_F(MarkerTest, CloseFailureEndsTheRun) {
  WriteCapture(Capture("SxE"));
  machine_.files.FailNth(pc::HostOp::kClose, 1, EIO);
  MarkerTable table;
  EXPECT_EXIT(ExitIfFatal(ScanMarkers(&table)), ::testing::ExitedWithCode(EIO), FatalReport("TELEX", 1086));
}

}  // namespace
}  // namespace server
