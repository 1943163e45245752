#include "server/incoming/routing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "pc/host/host_files.h"
#include "server/core/capture_file.h"
#include "server/core/run_settings.h"
#include "server/incoming/routing_commit.h"
#include "testing/server/incoming_fixture.h"

namespace server {
namespace {

// The date text of every notice: the fake clock's 1'700'000'000 in UTC.
constexpr const char* kDate = "14 November 2023    22:13    ";

std::string Notice(const std::string& format_head, const std::string& tail = "\n") {
  return format_head + kDate + tail;
}
const std::string kToRecipient = Notice("Telex mail recieved and routed to recipient ");
const std::string kAdminRather = Notice("Telex mail routed to admin rather than recipient ");
const std::string kReceivedOn = Notice("Telex mail received on ");
const std::string kNoRecipient = Notice("Telex mail with no network recipient ");
const std::string kDiscarded = Notice("Mail discarded [", "]\n");

// One record as the tests look at it.
struct Delivery {
  int number;
  std::string file;
  std::string recipient;
  std::string notice;
  bool operator==(const Delivery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivery& d) {
  return out << "{" << d.number << ", " << d.file << ", '" << d.recipient << "', '" << d.notice << "'}";
}

class RoutingTest : public IncomingTest {
 protected:
  // Routes `capture` (written as CaptureBytes reads it).
  void Route(const std::string& capture) {
    WriteCapture(CaptureBytes(capture));
    ExitIfFatal(RouteIncoming(PairedMarkers(), "TELEX"));
  }

  static std::vector<Delivery> Deliveries() {
    std::vector<Delivery> out;
    for (const lists::TransitRecord& r : InListRecords()) {
      out.push_back({r.recordNumber, std::string(common::AreaText(r.bodyFiles)),
                     std::string(common::AreaText(r.recipientName)), std::string(common::AreaText(r.notice))});
    }
    return out;
  }

  // A telex file by its DOS name under INCOMING.
  static std::string TelexFile(const std::string& name) {
    return pc::FakeMachine::ReadHostFile("INCOMING/" + name);
  }
  static bool TelexFileExists(const std::string& name) { return pc::FakeMachine::HostFileExists("INCOMING/" + name); }
};

TEST(TelexPlanTest, RangesOfThePairedMarkers) {
  struct Case {
    const char* what;
    std::vector<int32_t> starts, ends;  // paired
    int64_t length;
    std::vector<std::vector<int64_t>> ranges;  // start, end, starts at marker, has end marker
  } cases[] = {
      {"one telex", {0}, {21}, 22, {{0, 21, 1, 1}}},
      {"two starts before the first end", {2, 0}, {4, 6}, 7, {{2, 4, 1, 1}, {4, 6, 0, 1}}},
      {"more starts than ends", {0, 2}, {0, 4}, 5, {{0, 2, 1, 0}, {2, 4, 1, 1}}},
      {"a telex still arriving", {0, 4}, {2, 0}, 6, {{0, 2, 1, 1}, {4, 6, 1, 0}}},
      {"an end before the first start", {0, 2}, {1, 4}, 5, {{0, 1, 1, 1}, {2, 4, 1, 1}}},
      {"a start after the last end", {0, 0}, {2, 4}, 7, {{0, 2, 1, 1}, {2, 4, 0, 1}}},
  };
  for (const Case& c : cases) {
    MarkerTable table;
    std::copy(c.starts.begin(), c.starts.end(), table.starts);
    std::copy(c.ends.begin(), c.ends.end(), table.ends);
    table.startCount = static_cast<uint16_t>(c.starts.size());
    table.endCount = static_cast<uint16_t>(c.ends.size());
    std::vector<std::vector<int64_t>> got;
    for (const TelexRange& r : PlanTelexes(table, c.length)) {
      got.push_back({r.start, r.end, r.startsAtMarker, r.hasEndMarker});
    }
    EXPECT_EQ(got, c.ranges) << c.what;
  }
}

TEST(TelexTextScanTest, RecipientFormsAndStx) {
  struct Case {
    std::vector<std::string> pieces;
    bool has_recipient;
    std::string recipient;
    bool has_stx;
  } cases[] = {
      {{"\x01" "ATTN:JOHN SMITH\r\nHELLO\r\n"}, true, "JOHN SMITH", false},
      {{"\x01" "ATTN: JOHN\r\n"}, true, " JOHN", false},
      {{"\x01" "HELLO\r\nATTN:"}, true, "", false},
      {{"ATTN:\r\r\rJOHN\rX"}, true, "JOHN", false},
      {{"attn: john\r\n"}, false, "", false},
      {{"AATTN:ANN\r"}, true, "ANN", false},
      {{"ATTN:FIRST\rATTN:SECOND\r"}, true, "FIRST", false},
      // The keyword and the name split between pieces.
      {{"xxAT", "TN", ": ANN", "E SMITH\r\n"}, true, " ANNE SMITH", false},
      {{"\x02" "VxxA"}, false, "", true},
      {{"HELLO", "WORLD\x02"}, false, "", true},
      // The name is cut at 64 characters.
      {{"ATTN:" + std::string(70, 'N') + "\r"}, true, std::string(64, 'N'), false},
  };
  for (const Case& c : cases) {
    TelexTextScan scan;
    std::string all;
    for (const std::string& piece : c.pieces) {
      ScanTelexText(&scan, piece);
      all += piece;
    }
    EXPECT_EQ(scan.hasRecipient, c.has_recipient) << "text: " << all;
    EXPECT_EQ(scan.recipient, c.recipient) << "text: " << all;
    EXPECT_EQ(scan.hasStx, c.has_stx) << "text: " << all;
  }
}

TEST(TelexFileNameTest, RecordNumberAndSecondNumberOfAtLeastThreeDigits) {
  EXPECT_EQ(TelexFileName(5, 1), "INCOMING\\TLX005.001");
  EXPECT_EQ(TelexFileName(0, 0), "INCOMING\\TLX000.000");
  EXPECT_EQ(TelexFileName(1234, 12), "INCOMING\\TLX1234.012");
  EXPECT_EQ(TelexFileName(65535, 999), "INCOMING\\TLX65535.999");
}

TEST_F(RoutingTest, FreeTelexFileNameSkipsFilesAndClaimedNames) {
  pc::FakeMachine::WriteHostFile("INCOMING/TLX005.001", "");
  pc::FakeMachine::WriteHostFile("INCOMING/tlx005.002", "");  // names match without regard to case
  std::set<std::string> up_to_999;
  for (int second = 1; second <= 999; ++second) up_to_999.insert(TelexFileName(7, second));
  struct Case {
    int record_number, second_number;
    std::set<std::string> claimed;
    std::string name;
  } cases[] = {
      {5, 0, {}, "INCOMING\\TLX005.000"},
      {5, 1, {}, "INCOMING\\TLX005.003"},
      {5, 1, {"INCOMING\\TLX005.003"}, "INCOMING\\TLX005.004"},
      // The second numbers run out: the record number goes on.
      {7, 1, up_to_999, "INCOMING\\TLX008.000"},
      // Record numbers are 16 bits: after 65535 comes 0.
      {65535, 999, {"INCOMING\\TLX65535.999"}, "INCOMING\\TLX000.000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FreeTelexFileName(c.record_number, c.second_number, c.claimed), c.name)
        << c.record_number << "." << c.second_number;
  }
}

TEST_F(RoutingTest, RoutingTableOfFlagsAndRecipientLine) {
  const std::string with = "{ATTN:SMITH\r\nHELLO\r\n}";
  const std::string without = "{HELLO\r\n}";
  const std::string file = "INCOMING\\TLX000.001";
  struct Case {
    std::string capture;
    int16_t routeFlag, adminFlag;
    std::vector<Delivery> expected;
  } cases[] = {
      {with, 0, -1, {{1, file, "SMITH", kToRecipient}}},
      {with, 0, 0, {{1, file, "SMITH", kToRecipient}, {2, file, "POSTMASTER", kReceivedOn}}},
      {with, -1, -1, {{1, file, "POSTMASTER", kAdminRather}}},
      {with, -1, 0, {{1, file, "POSTMASTER", kAdminRather}, {2, file, "POSTMASTER", kReceivedOn}}},
      {without, 0, -1, {{1, file, "POSTMASTER", kNoRecipient}}},
      {without, 0, 0, {{1, file, "POSTMASTER", kNoRecipient}}},
      {without, -1, -1, {{1, file, "POSTMASTER", kNoRecipient}}},
      {without, -1, 0, {{1, file, "POSTMASTER", kNoRecipient}}},
  };
  for (const Case& c : cases) {
    // A fresh list and INCOMING: the computed name is free again.
    pc::DeleteFile("TRANSITLIST\\INLIST").IgnoreError();
    pc::DeleteFile(file).IgnoreError();
    Settings().routeFlag = c.routeFlag;
    Settings().adminFlag = c.adminFlag;
    Route(c.capture);
    EXPECT_EQ(Deliveries(), c.expected) << "capture: " << c.capture << " routeFlag " << c.routeFlag
                                        << " adminFlag " << c.adminFlag;
  }
}

TEST_F(RoutingTest, RecordsOfAPassAreFilledAsTheGatewayExpects) {
  Settings().adminFlag = 0;
  Route("{ATTN: JOHN\r\nHELLO\r\n}");
  std::vector<lists::TransitRecord> records = InListRecords();
  ASSERT_EQ(records.size(), 2u);
  for (const lists::TransitRecord& r : records) {
    EXPECT_EQ(common::AreaText(r.service), "TELEX");
    // Copies: the fields of a packed record may lie at any address.
    const lists::TransitState state = r.state;
    const int tries_left = r.triesLeft;
    const int32_t not_before = r.notBefore;
    EXPECT_EQ(state, lists::TransitState::Pending);
    EXPECT_EQ(tries_left, 1);
    EXPECT_EQ(not_before, 0);
    EXPECT_EQ(common::AreaText(r.sender), "");
    EXPECT_EQ(common::AreaText(r.telexFile), "");
  }
  EXPECT_EQ(common::AreaText(records[0].recipientName), " JOHN");
  // The administrator's name replaces the longer recipient name whole.
  lists::TransitRecord expected = lists::BlankTransitRecord();
  std::memcpy(expected.recipientName, "POSTMASTER", 10);
  EXPECT_EQ(0, std::memcmp(records[1].recipientName, expected.recipientName, sizeof expected.recipientName));
}

TEST_F(RoutingTest, ListWithFiveRecordsNamesTheFileTlx005AndNumbersFromSix) {
  FillInList(5);
  Route("{ATTN:SMITH\r\nHELLO\r\n}");
  std::vector<Delivery> all = Deliveries();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5], (Delivery{6, "INCOMING\\TLX005.001", "SMITH", kToRecipient}));
  EXPECT_TRUE(TelexFileExists("TLX005.001"));
}

TEST_F(RoutingTest, TelexFilesAreTextFilesWithoutTheStartMarker) {
  Route("{ATTN:SMITH\nline two\n}");
  EXPECT_EQ(TelexFile("TLX000.001"), "ATTN:SMITH\r\nline two\r\n");
  // Carriage returns the telex carries stay in front of the stored CR LF.
  Route("{HELLO\r\n}");
  EXPECT_EQ(TelexFile("TLX001.001"), "HELLO\r\r\n");
}

TEST_F(RoutingTest, StxRangesAreSkippedButCountedInLaterFileNames) {
  Route("{HELLO}~VxxA}{ATTN:ANN\r\nBYE}");
  EXPECT_EQ(Deliveries(), (std::vector<Delivery>{{1, "INCOMING\\TLX000.001", "POSTMASTER", kNoRecipient},
                                                 {2, "INCOMING\\TLX001.003", "ANN", kToRecipient}}));
  EXPECT_FALSE(TelexFileExists("TLX001.002"));
  EXPECT_EQ(TelexFile("TLX001.003"), "ATTN:ANN\r\r\nBYE");
}

TEST_F(RoutingTest, TelexZeroLosesItsFirstByteWithoutStartMarker) {
  // "xESyE": telex 0 has no start marker, yet its first byte is dropped.
  Route("AB}{CD}");
  EXPECT_EQ(TelexFile("TLX000.001"), "B");
  EXPECT_EQ(TelexFile("TLX001.002"), "CD");
}

TEST_F(RoutingTest, TelexWithoutStartMarkerGoesToFileZero) {
  // Two starts before the first end: telex 1 begins at the ETX of telex 0.
  Route("{xy{ATTN:BOB\r\nHI}THERE}");
  std::vector<Delivery> all = Deliveries();
  ASSERT_EQ(all.size(), 3u);
  // The start that pairing dropped is routed as a telex without its end.
  EXPECT_EQ(all[0], (Delivery{1, "INCOMING\\TLX000.000", "POSTMASTER", kDiscarded}));
  EXPECT_EQ(TelexFile("TLX000.000"), "xy");
  EXPECT_EQ(all[1], (Delivery{2, "INCOMING\\TLX001.001", "BOB", kToRecipient}));
  EXPECT_EQ(all[2], (Delivery{3, "INCOMING\\TLX002.000", "POSTMASTER", kNoRecipient}));
  EXPECT_EQ(TelexFile("TLX002.000"), "\x03THERE");
}

TEST_F(RoutingTest, TelexWithoutEndMarkerGoesToFileZeroButNeverIntoAnExistingFile) {
  pc::FakeMachine::WriteHostFile("INCOMING/TLX001.000", "older;");
  // A telex still arriving: no recipient line, no end marker. TLX001.000
  // is an earlier telex's: this one takes the next free name.
  Route("{ONE}{TWO");
  EXPECT_EQ(Deliveries(), (std::vector<Delivery>{{1, "INCOMING\\TLX000.001", "POSTMASTER", kNoRecipient},
                                                 {2, "INCOMING\\TLX001.001", "POSTMASTER", kDiscarded}}));
  EXPECT_EQ(TelexFile("TLX001.000"), "older;");
  EXPECT_EQ(TelexFile("TLX001.001"), "TWO");
}

TEST_F(RoutingTest, ATakenNameGivesTheNextFreeOneAndTheRecordNamesIt) {
  Route("{ATTN:ANN\r\nFIRST}");
  // A delivery empties INLIST: numbering starts again at 0.
  ASSERT_TRUE(tests::WriteListRecords(lists::kInList, {}));
  pc::FakeMachine::WriteHostFile("INCOMING/TLX000.002", "someone else's");
  Route("{ATTN:BOB\r\nSECOND}");
  EXPECT_EQ(Deliveries(), (std::vector<Delivery>{{1, "INCOMING\\TLX000.003", "BOB", kToRecipient}}));
  EXPECT_EQ(TelexFile("TLX000.001"), "ATTN:ANN\r\r\nFIRST");
  EXPECT_EQ(TelexFile("TLX000.002"), "someone else's");
  EXPECT_EQ(TelexFile("TLX000.003"), "ATTN:BOB\r\r\nSECOND");
}

TEST_F(RoutingTest, StartAfterTheLastEndIsRoutedNotLost) {
  // SOH x ETX y ETX SOH z: pairing drops the last start; its text is still
  // routed, as a telex without an end marker.
  Route("{x}y}{ATTN:ZED\r\nz");
  EXPECT_EQ(Deliveries(), (std::vector<Delivery>{{1, "INCOMING\\TLX000.001", "POSTMASTER", kNoRecipient},
                                                 {2, "INCOMING\\TLX001.000", "POSTMASTER", kNoRecipient},
                                                 {3, "INCOMING\\TLX002.000", "ZED", kToRecipient}}));
  EXPECT_EQ(TelexFile("TLX001.000"), "\x03y");
  EXPECT_EQ(TelexFile("TLX002.000"), "ATTN:ZED\r\r\nz");
}

TEST_F(RoutingTest, TelexesBeyondAHundredMarkersAreRoutedNotLost) {
  std::string capture;
  for (int i = 0; i < 102; ++i) capture += "{T" + std::to_string(i) + "}";
  Route(capture);
  std::vector<Delivery> all = Deliveries();
  ASSERT_EQ(all.size(), 101u);
  EXPECT_EQ(TelexFile("TLX099.100"), "T99");
  // The last two come together, as one telex without its end marker.
  EXPECT_EQ(all[100].file, "INCOMING\\TLX100.000");
  EXPECT_EQ(TelexFile("TLX100.000"), "T100\x03\x01T101\x03");
}

TEST_F(RoutingTest, RecipientFlagDescribesTheCurrentTelexOnly) {
  Route("{ATTN:ANN\r\n}{NO LINE}");
  EXPECT_EQ(Deliveries(), (std::vector<Delivery>{{1, "INCOMING\\TLX000.001", "ANN", kToRecipient},
                                                 {2, "INCOMING\\TLX001.002", "POSTMASTER", kNoRecipient}}));
}

TEST_F(RoutingTest, RangeLongerThanTheBufferIsWrittenWholeAndSearchedWhole) {
  std::string body(25000, 'x');
  body.replace(21000, 13, "ATTN:FAR AWAY");
  body[21013] = '\r';
  Route("{" + body + "}{" + std::string(20500, 'y') + "~}");
  EXPECT_EQ(Deliveries(), (std::vector<Delivery>{{1, "INCOMING\\TLX000.001", "FAR AWAY", kToRecipient}}));
  EXPECT_EQ(TelexFile("TLX000.001"), body);
  EXPECT_FALSE(TelexFileExists("TLX001.002")) << "an STX far into a long range still skips it";
}

TEST_F(RoutingTest, PrintsEveryTelexFileWhenAsked) {
  Settings().printFlag = 0;
  std::string long_line(600, 'L');
  Route("{ATTN:ANN\r\n" + long_line + "\n}{SECOND}");
  ASSERT_EQ(printer_.jobs.size(), 2u);
  EXPECT_EQ(printer_.jobs[0], "ATTN:ANN\r\n\r" + std::string(498, 'L') + "\r" + std::string(102, 'L') + "\n\r\f");
  EXPECT_EQ(printer_.jobs[1], "SECOND\r\f");
  EXPECT_NE(console_.out.find("INCOMING\\TLX000.001"), std::string::npos) << console_.out;
}

TEST_F(RoutingTest, FailingPrinterGivesTheErrorLineAndRoutingGoesOn) {
  Settings().printFlag = 0;
  printer_.write_error = ENOSPC;
  printer_.fail_write_nth = 1;
  Route("{ATTN:ANN\r\n}{SECOND}");
  EXPECT_EQ(console_.err, "INCOMING\\TLX000.001: No space left on device\n");
  EXPECT_EQ(printer_.cancelled, 1);
  EXPECT_EQ(printer_.jobs, std::vector<std::string>{"SECOND\r\f"});
  EXPECT_EQ(Deliveries().size(), 2u);
}

TEST_F(RoutingTest, PrinterProgramGetsTheTelex) {
  Settings().printFlag = 0;
  machine_.machine.printer = pc::PosixPrinter();
  machine_.env.values["KAVLO_PRN"] = "|tee " + dir_ + "/printed";
  Route("{HELLO\n}");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(dir_ + "/printed"), "HELLO\n\r\f");
}

TEST_F(RoutingTest, EveryStepReachesTheDiskOrEndsTheRun) {
  // The syncs and folder syncs of one routing, in order; a failed one ends
  // the run naming its file.
  struct Case {
    pc::HostOp op;
    int nth;
    std::string name;
    int location;
  } cases[] = {
      {pc::HostOp::kSync, 1, "TELEX.JNT", 1227},                // the journal's draft
      {pc::HostOp::kSyncDir, 2, "TELEX.JNL", 1227},             // its new name (the 1st: INLIST made)
      {pc::HostOp::kSyncDir, 3, "TELEX", 1230},                 // the capture removed
      {pc::HostOp::kSync, 2, "INCOMING\\TLX000.001", 1178},     // the telex file
      {pc::HostOp::kSyncDir, 4, "INCOMING\\TLX000.001", 1178},  // and its folder
      {pc::HostOp::kSync, 3, "TRANSITLIST\\INLIST", 1219},      // the list's copy made
      {pc::HostOp::kSyncDir, 5, "TRANSITLIST\\INLIST", 1219},   // and its folder
      {pc::HostOp::kSync, 4, "TELEX.JNL", 1229},                // the journal marked
      {pc::HostOp::kSync, 5, "TRANSITLIST\\INLIST", 1225},      // the copy filled
      {pc::HostOp::kSyncDir, 6, "TRANSITLIST\\INLIST", 1225},   // and renamed over the list
      {pc::HostOp::kSyncDir, 7, "TELEX.JNL", 1231},             // the journal removed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.location));
    WriteCapture(CaptureBytes("{HELLO}"));
    MarkerTable table = PairedMarkers();
    EXPECT_EXIT(
        {
          machine_.files.FailNth(c.op, c.nth, EIO);
          ExitIfFatal(RouteIncoming(table, "TELEX"));
        },
        ::testing::ExitedWithCode(EIO), FatalReport(c.name, c.location));
    // The next run's routing brings what this one left to its end: one
    // file, one record.
    ExitIfFatal(FinishRouting());
    if (pc::PathExists(kCaptureFile)) ExitIfFatal(RouteIncoming(PairedMarkers(), "TELEX"));
    EXPECT_EQ(Deliveries(), (std::vector<Delivery>{{1, "INCOMING\\TLX000.001", "POSTMASTER", kNoRecipient}}));
    EXPECT_EQ(TelexFile("TLX000.001"), "HELLO");
    EXPECT_FALSE(pc::PathExists(kCaptureFile));
    ASSERT_FALSE(pc::PathExists(kRoutingJournal));
    pc::DeleteFile("TRANSITLIST\\INLIST").IgnoreError();
    pc::DeleteFile("INCOMING\\TLX000.001").IgnoreError();
  }
}

TEST_F(RoutingTest, FailuresEndTheRunWithTheirLocation) {
  MarkerTable none;
  EXPECT_EXIT(ExitIfFatal(RouteIncoming(none, "TELEX")), ::testing::ExitedWithCode(ENOENT), FatalReport("TELEX", 1119));

  struct Case {
    const char* folder;  // taken away before routing
    std::string name;
    int location;
  } cases[] = {
      {"INCOMING", "INCOMING\\TLX000.001", 1166},
      // No list: the first record is not written.
      {"TRANSITLIST", "TRANSITLIST\\INLIST", 1219},
  };
  for (const Case& c : cases) {
    WriteCapture(CaptureBytes("{HELLO}"));
    MarkerTable table = PairedMarkers();
    ASSERT_TRUE(pc::RenameFile(c.folder, "ELSEWHERE").ok());
    EXPECT_EXIT(ExitIfFatal(RouteIncoming(table, "TELEX")), ::testing::ExitedWithCode(ENOENT), FatalReport(c.name, c.location));
    ASSERT_TRUE(pc::RenameFile("ELSEWHERE", c.folder).ok());
    // The telex waits in the journal until the folder is back.
    EXPECT_FALSE(pc::PathExists(kCaptureFile));
    ExitIfFatal(FinishRouting());
    EXPECT_EQ(Deliveries(), (std::vector<Delivery>{{1, "INCOMING\\TLX000.001", "POSTMASTER", kNoRecipient}}));
    pc::DeleteFile("TRANSITLIST\\INLIST").IgnoreError();
    pc::DeleteFile("INCOMING\\TLX000.001").IgnoreError();
  }
}

// A delivery list of another header version gets its records like any other.
TEST_F(RoutingTest, AnInListOfAnotherHeaderVersionGetsItsRecords) {
  FillInList(1);
  std::string version3 = pc::FakeMachine::ReadHostFile("TRANSITLIST/INLIST");
  version3[80] = 3;
  pc::FakeMachine::WriteHostFile("TRANSITLIST/INLIST", version3);
  WriteCapture(CaptureBytes("{HELLO}"));
  MarkerTable table = PairedMarkers();
  ExitIfFatal(RouteIncoming(table, "TELEX"));
  EXPECT_EQ(Deliveries().size(), 2u);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/INLIST").substr(0, 246 + 2234), version3.substr(0, 246 + 2234).replace(80, 1, 1, '\x02'));
  EXPECT_FALSE(pc::PathExists(kRoutingJournal));
}

TEST_F(RoutingTest, ShortReadOfTheCaptureEndsTheRunRatherThanMixTelexes) {
  WriteCapture(CaptureBytes("{HELLO}"));
  MarkerTable table = PairedMarkers();
  machine_.files.FailAll(pc::HostOp::kRead, EIO);
  EXPECT_EXIT(ExitIfFatal(RouteIncoming(table, "TELEX")), ::testing::ExitedWithCode(EIO), FatalReport("TELEX", 1146));
}

}  // namespace
}  // namespace server
