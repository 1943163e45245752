#include "lists/transit_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/text_area.h"
#include "pc/dos/dos_path.h"
#include "testing/fake_machine.h"
#include "testing/power_cut_sweep.h"
#include "testing/test_bytes.h"

namespace lists {
namespace {

// The list's record count; 0 when it cannot be counted.
int Count(std::string_view list_name) {
  int count = 0;
  CountList(list_name, &count).IgnoreError();
  return count;
}

// Whether a whole record was read (at the end, or on a failed read, not).
bool Got(pc::DosFile& list, TransitRecord* record) {
  bool got = false;
  ReadRecord(list, record, &got).IgnoreError();
  return got;
}

constexpr size_t kHeader = 246;
constexpr size_t kRecord = 2234;

using tests::Bytes;

// The header of a new list, written out by hand.
std::string HandListHeader() {
  std::string header = "\nThis is a binary file! Use SHOWRECS to display it.\n\x1a";
  header.resize(80, '\0');
  header += std::string("\x02\x00\x00\x00\x00\x00", 6);
  header += "List file";
  header.resize(kHeader, '\0');
  return header;
}

// A queued record whose reserved areas hold a pattern, so that a test sees
// whether a rewrite keeps them.
TransitRecord Item(int n, const char* notice = "") {
  TransitRecord record = BlankTransitRecord();
  std::memset(record.reserved1356, 0x50 + n, sizeof record.reserved1356);
  std::memset(record.reserved2230, n, sizeof record.reserved2230);
  common::SetAreaText(record.service, "TELEX");
  common::SetAreaText(record.recipientName, "Item " + std::to_string(n));
  common::SetAreaText(record.notice, notice);
  record.state = TransitState::Pending;
  record.triesLeft = 3;
  record.notBefore = n;
  return record;
}

std::string List(const std::vector<TransitRecord>& records) { return HandListHeader() + Bytes(records); }

const char* const kOutPath = "C:\\TRANSITLIST\\OUTLIST";

class TransitListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::ResetConsoleState();
    fake_.EnterTempDir();
    ASSERT_TRUE(pc::MakeDirectory("TRANSITLIST").ok());
  }
  void TearDown() override { common::ResetConsoleState(); }

  static std::string OutFile() { return pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST"); }
  static void SetOutFile(const std::string& bytes) { pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST", bytes); }
  static void Trace() { common::Flags().debugTrace = 1; }
  std::string TakeOut() {
    std::string out = fake_.console.out;
    fake_.console.out.clear();
    return out;
  }

  pc::FakeMachine fake_;
};

// ---- Opening and reading ----

TEST_F(TransitListTest, MissingListIsCreatedWithANewHeader) {
  pc::DosFile list;
  ASSERT_TRUE(OpenList(kOutList, &list).ok());
  TransitRecord record;
  EXPECT_FALSE(Got(list, &record));
  EXPECT_FALSE(ListReadError(list));
  EXPECT_TRUE(list.Close().ok());
  EXPECT_EQ(OutFile(), HandListHeader());
  EXPECT_EQ(Count(kOutList), 0);
  EXPECT_EQ(TakeOut(), "");

  Trace();
  ASSERT_TRUE(OpenList(kInList, &list).ok());
  list.Close().IgnoreError();
  EXPECT_EQ(TakeOut(), "  (OpenList) - New list C:\\TRANSITLIST\\INLIST created.\n");
}

TEST_F(TransitListTest, ZeroLengthListHasNoHeaderAndStaysEmpty) {
  SetOutFile("");
  pc::DosFile list;
  ASSERT_TRUE(OpenList(kOutList, &list).ok());
  TransitRecord record;
  EXPECT_FALSE(Got(list, &record));
  EXPECT_FALSE(ListReadError(list));
  list.Close().IgnoreError();
  EXPECT_EQ(Count(kOutList), 0);
  EXPECT_EQ(OutFile(), "");
}

TEST_F(TransitListTest, ShortFileIsABadHeader) {
  Trace();
  for (size_t size : {1, 100, 245}) {
    SCOPED_TRACE(size);
    SetOutFile(std::string(size, 'h'));
    pc::DosFile list;
    EXPECT_EQ(OpenList(kOutList, &list).error_number(), EIO);
    EXPECT_FALSE(list.is_open());
    std::string text = std::string("Gateway Error: Bad Header file ") + kOutPath;
    text.resize(68, ' ');
    const std::string report = "         - " + text + "\n  (OpenList) - Error: opening list " + kOutPath + ".\n";
    EXPECT_EQ(TakeOut(), report);
    EXPECT_EQ(Count(kOutList), 0);
    EXPECT_EQ(TakeOut(), report);
    EXPECT_EQ(OutFile(), std::string(size, 'h'));
  }
}

// Damage done to a good list file.
std::string FlipByte(std::string bytes, size_t at, unsigned char mask) {
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  return bytes;
}
std::string CutTo(std::string bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// A console line as the list module prints it, without a banner.
std::string Line(const std::string& text) {
  std::string line = "         - " + text;
  if (text.size() < 68) line.resize(11 + 68, ' ');
  return line + "\n";
}

// Every reader and the append refuse a list without a whole header, say so,
// and leave the file as it was; a header of any version is read as it is,
// and a damaged record is taken as it is.
TEST_F(TransitListTest, ListsWithDamagedHeadersOrOfAnyVersion) {
  const std::string good = List({Item(1), Item(2)});
  const std::string bad_header = Line(std::string("Gateway Error: Bad Header file ") + kOutPath);
  struct Case {
    const char* what;
    std::string bytes;
    HeaderProblem problem;  // what OpenList finds
    int records;  // -1: refused
    std::string report;
  };
  const Case cases[] = {
      {"good list", good, HeaderProblem::kNone, 2, ""},
      {"zero-length list", "", HeaderProblem::kNone, 0, ""},
      {"cut inside the header", CutTo(good, 100), HeaderProblem::kShort, -1, bad_header},
      {"cut after the header", CutTo(good, kHeader), HeaderProblem::kNone, 0, ""},
      {"cut inside a record", CutTo(good, kHeader + kRecord + 1000), HeaderProblem::kNone, 1, ""},
      {"version 3", FlipByte(good, 80, 0x01), HeaderProblem::kNone, 2, ""},
      {"version 0", FlipByte(good, 80, 0x02), HeaderProblem::kNone, 2, ""},
      {"version's high byte", FlipByte(good, 81, 0x80), HeaderProblem::kNone, 2, ""},
      {"notice changed", FlipByte(good, 5, 0x20), HeaderProblem::kNone, 2, ""},
      {"kind name changed", FlipByte(good, 86, 0x20), HeaderProblem::kNone, 2, ""},
      {"record byte flipped", FlipByte(good, kHeader + 10, 0xFF), HeaderProblem::kNone, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetOutFile(c.bytes);
    HeaderCheck check;
    check.problem = HeaderProblem::kReadError;  // overwritten
    pc::DosFile list;
    pc::Status opened = OpenList(kOutList, &list, &check);
    EXPECT_EQ(check.problem, c.problem);
    EXPECT_EQ(!opened.ok(), c.records < 0);
    EXPECT_EQ(list.is_open(), opened.ok());
    int records = 0;
    if (list.is_open()) {
      TransitRecord record;
      for (; Got(list, &record); ++records) {
        EXPECT_EQ(Bytes(record), c.bytes.substr(kHeader + records * kRecord, kRecord));
      }
      EXPECT_FALSE(ListReadError(list));
      list.Close().IgnoreError();
      EXPECT_EQ(records, c.records);
    }
    EXPECT_EQ(TakeOut(), c.report);
    EXPECT_EQ(Count(kOutList), std::max(c.records, 0));
    EXPECT_EQ(TakeOut(), c.report);

    {
      ListRewrite rewrite(kOutList);
      EXPECT_EQ(rewrite.Open() == RewriteFailure::kOpenList, c.records < 0);
      TakeOut();
    }
    EXPECT_EQ(OutFile(), c.bytes) << "reading never changes the file";

    // Appending mends a cut list and keeps the header it finds.
    check = HeaderCheck{};
    opened = AppendList(kOutList, &list, &check);
    EXPECT_TRUE(opened.ok()) << opened.ToString();
    EXPECT_EQ(check.problem, HeaderProblem::kNone);
    if (opened.ok()) {
      EXPECT_TRUE(WriteList(list, Item(9)).ok());
      list.Close().IgnoreError();
    }
    EXPECT_EQ(TakeOut(), "");
    if (c.records > 0) {
      EXPECT_EQ(OutFile().substr(0, kHeader), c.bytes.substr(0, kHeader)) << "the header is kept";
      EXPECT_EQ(Count(kOutList), c.records + 1);
    }
  }
}

TEST_F(TransitListTest, ReadsWholeRecordsOnly) {
  std::vector<TransitRecord> items = {Item(1), Item(2), Item(3)};
  SetOutFile(List(items) + std::string(100, 'p'));
  pc::DosFile list;
  ASSERT_TRUE(OpenList(kOutList, &list).ok());
  TransitRecord record;
  for (const TransitRecord& item : items) {
    ASSERT_TRUE(Got(list, &record));
    EXPECT_EQ(Bytes(record), Bytes(item));
  }
  EXPECT_FALSE(Got(list, &record));
  EXPECT_FALSE(ListReadError(list));
  list.Close().IgnoreError();
  EXPECT_EQ(Count(kOutList), 3);
}

TEST_F(TransitListTest, ReadErrorIsToldFromTheEnd) {
  // More records than one read of the host brings in.
  SetOutFile(List(std::vector<TransitRecord>(100, Item(1))));
  pc::DosFile list;
  ASSERT_TRUE(OpenList(kOutList, &list).ok());
  fake_.files.FailNth(pc::HostOp::kRead, 1, EIO);
  TransitRecord record;
  int read = 0;
  while (Got(list, &record)) ++read;
  EXPECT_LT(read, 100);
  EXPECT_TRUE(ListReadError(list));
  EXPECT_EQ(list.status().error_number(), EIO);
}

TEST_F(TransitListTest, ListThatExistsButFailsToOpenIsLeftAlone) {
  Trace();
  std::string old = List({Item(1), Item(2)});
  SetOutFile(old);
  for (pc::HostOp op : {pc::HostOp::kOpen, pc::HostOp::kLength}) {
    fake_.files.FailNth(op, 1, EIO);
    pc::DosFile list;
    EXPECT_EQ(OpenList(kOutList, &list).error_number(), EIO) << static_cast<int>(op);
    EXPECT_EQ(TakeOut(), std::string("  (OpenList) - Error: opening list ") + kOutPath + ".\n");
    EXPECT_EQ(OutFile(), old);
  }
}

// A header that cannot be read is refused with the read's own failure, for
// the list's openers and for the callers that tell of the header.
TEST_F(TransitListTest, AHeaderThatCannotBeReadTellsWhy) {
  std::string old = List({Item(1)});
  SetOutFile(old);
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "open");
    fake_.files.FailNth(pc::HostOp::kRead, 1, ENXIO);
    pc::DosFile list;
    HeaderCheck check;
    pc::Status opened = append ? AppendList(kOutList, &list, &check) : OpenList(kOutList, &list, &check);
    EXPECT_EQ(opened.error_number(), ENXIO);
    EXPECT_EQ(check.problem, HeaderProblem::kReadError);
    EXPECT_EQ(check.error_number, ENXIO);
    EXPECT_FALSE(list.is_open());
    TakeOut();
    EXPECT_EQ(OutFile(), old);
  }
}

TEST_F(TransitListTest, ListsThatCannotBeOpened) {
  Trace();
  // No such directory: nothing can be created in it.
  pc::DosFile list;
  EXPECT_EQ(OpenList("NOLISTS\\OUTLIST", &list).error_number(), ENOENT);
  EXPECT_EQ(TakeOut(), "  (OpenList) - Error: opening new list C:\\NOLISTS\\OUTLIST.\n");
  EXPECT_EQ(AppendList("NOLISTS\\INLIST", &list).error_number(), ENOENT);
  EXPECT_EQ(TakeOut(), "  (AppendList) - Error: opening list C:\\NOLISTS\\INLIST.\n");
  EXPECT_EQ(OpenNewList("NOLISTS\\OUTLIST", &list).error_number(), ENOENT);
  EXPECT_FALSE(list.is_open());
  EXPECT_EQ(TakeOut(), "  (OpenNewList) - Error: opening new list C:\\NOLISTS\\OUTLIST.TMP.\n");
}

TEST_F(TransitListTest, HeaderThatCannotBeWritten) {
  Trace();
  fake_.files.FailAll(pc::HostOp::kWrite, ENOSPC);
  pc::DosFile list;
  EXPECT_EQ(OpenList(kOutList, &list).error_number(), ENOSPC);
  EXPECT_EQ(TakeOut(), std::string("  (OpenList) - Error: writing header in new list ") + kOutPath + ".\n");
  // The new file held nothing but the cut header: it is gone again.
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("TRANSITLIST/OUTLIST"));
  EXPECT_EQ(AppendList(kInList, &list).error_number(), ENOSPC);
  EXPECT_EQ(TakeOut(), "  (AppendList) - Error: writing list header TRANSITLIST\\INLIST.\n");
  EXPECT_EQ(OpenNewList(kOutList, &list).error_number(), ENOSPC);
  EXPECT_EQ(TakeOut(), std::string("  (OpenList) - Error: writing header in new list ") + kOutPath + ".TMP.\n");
}

// ---- Appending ----

TEST_F(TransitListTest, AppendWritesAHeaderOnlyToAnEmptyListAndKeepsRecordsAligned) {
  const std::string one = List({Item(1)});
  struct Case {
    const char* what;
    bool present;
    std::string before;
    std::string after;  // without the appended record
  };
  const Case cases[] = {
      {"missing list", false, "", HandListHeader()},
      {"zero-length list", true, "", HandListHeader()},
      {"list with a record", true, one, one},
      {"list ending in a partial record", true, one + std::string(100, 'p'), one},
      {"list ending in a partial header", true, std::string(100, 'h'), HandListHeader()},
      {"header and a partial record", true, HandListHeader() + std::string(kRecord - 1, 'p'), HandListHeader()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::DeleteFile(kInList).IgnoreError();
    if (c.present) pc::FakeMachine::WriteHostFile("TRANSITLIST/INLIST", c.before);
    pc::DosFile list;
    ASSERT_TRUE(AppendList(kInList, &list).ok());
    EXPECT_TRUE(WriteList(list, Item(9)).ok());
    EXPECT_TRUE(list.Close().ok());
    EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/INLIST"), c.after + Bytes(Item(9)));
  }
}

TEST_F(TransitListTest, AppendTellsOfANewList) {
  Trace();
  pc::FakeMachine::WriteHostFile("TRANSITLIST/INLIST", "");
  pc::DosFile list;
  ASSERT_TRUE(AppendList(kInList, &list).ok());
  list.Close().IgnoreError();
  EXPECT_EQ(TakeOut(), "  (AppendList) - New list C:\\TRANSITLIST\\INLIST created.\n");
  ASSERT_TRUE(AppendList(kInList, &list).ok());
  list.Close().IgnoreError();
  EXPECT_EQ(TakeOut(), "");
}

TEST_F(TransitListTest, CountAfterAppendSeesTheNewHeader) {
  pc::DosFile list;
  ASSERT_TRUE(AppendList(kInList, &list).ok());
  EXPECT_EQ(Count(kInList), 0);
  ASSERT_TRUE(WriteList(list, Item(1)).ok());
  ASSERT_TRUE(WriteList(list, Item(2)).ok());
  ASSERT_TRUE(list.Close().ok());
  EXPECT_EQ(Count(kInList), 2);
}

TEST_F(TransitListTest, WriteFailureIsReported) {
  Trace();
  pc::DosFile list;
  ASSERT_TRUE(OpenNewList(kOutList, &list).ok());
  fake_.files.FailAll(pc::HostOp::kWrite, ENOSPC);
  pc::Status result;
  for (int i = 0; i < 100 && result.ok(); ++i) result = WriteList(list, Item(i));
  EXPECT_EQ(result.error_number(), ENOSPC);
  EXPECT_EQ(TakeOut(), "  (WriteList) - Error: writing record on list.\n");
  EXPECT_EQ(list.Close().error_number(), ENOSPC);
}

// ---- Rewriting ----

TEST_F(TransitListTest, NewListEmptiesAnOldRewriteFile) {
  pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST.TMP", std::string(5000, 'x'));
  pc::DosFile list;
  ASSERT_TRUE(OpenNewList(kOutList, &list).ok());
  EXPECT_TRUE(WriteList(list, Item(1)).ok());
  EXPECT_TRUE(list.Close().ok());
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST.TMP"), List({Item(1)}));
}

TEST_F(TransitListTest, ReplaceTakesTheRewriteFileInOneStep) {
  const std::string old_list = List({Item(1)});
  const std::string new_list = List({Item(1, "sent")});
  struct Case {
    const char* what;
    bool list_present;
    bool temp_present;
    pc::HostOp failing;  // kGetCwd: none
    bool replaced;
  };
  const Case cases[] = {
      {"list and rewrite file", true, true, pc::HostOp::kGetCwd, true},
      {"no list", false, true, pc::HostOp::kGetCwd, true},
      {"no rewrite file", true, false, pc::HostOp::kGetCwd, false},
      {"flush to disk fails", true, true, pc::HostOp::kSync, false},
      {"rename fails", true, true, pc::HostOp::kRename, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::DeleteFile(kOutList).IgnoreError();
    pc::DeleteFile("TRANSITLIST\\OUTLIST.TMP").IgnoreError();
    if (c.list_present) SetOutFile(old_list);
    if (c.temp_present) pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST.TMP", new_list);
    if (c.failing != pc::HostOp::kGetCwd) fake_.files.FailNth(c.failing, 1, EIO);
    pc::Status result = ReplaceList(kOutList);
    if (c.replaced) {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(OutFile(), new_list);
      EXPECT_FALSE(pc::FakeMachine::HostFileExists("TRANSITLIST/OUTLIST.TMP"));
    } else {
      EXPECT_FALSE(result.ok());
      EXPECT_EQ(OutFile(), old_list);
      EXPECT_EQ(pc::FakeMachine::HostFileExists("TRANSITLIST/OUTLIST.TMP"), c.temp_present);
    }
  }
}

TEST_F(TransitListTest, RewriteKeepsTheRecordsPutInTheirOrder) {
  SetOutFile(List({Item(1), Item(2), Item(3)}));
  pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST.TMP", std::string(5000, 'x'));
  ListRewrite list(kOutList);
  ASSERT_EQ(list.Open(), RewriteFailure::kNone);
  TransitRecord record;
  std::vector<int> seen;
  while (list.Next(&record)) {
    int n = record.notBefore;
    seen.push_back(n);
    if (n == 2) continue;  // dropped
    if (n == 3) common::SetAreaText(record.notice, "changed");
    ASSERT_TRUE(list.Put(record));
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(OutFile(), List({Item(1), Item(2), Item(3)})) << "the list is unchanged until the commit";
  EXPECT_EQ(list.Commit(), RewriteFailure::kNone);
  EXPECT_EQ(OutFile(), List({Item(1), Item(3, "changed")}));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("TRANSITLIST/OUTLIST.TMP"));
}

// Records handed out in place, over a list of many blocks: whatever the
// caller does with them (change them there, drop some, put others or copies
// between them, give up the lock and resume, with records appended
// meanwhile), the new list holds what was put, in its order.
TEST_F(TransitListTest, RecordsInPlaceGiveTheListPutWhateverTheCallerDoes) {
  constexpr int kRecords = 1500;
  struct Case {
    const char* what;
    bool drop;       // records 5, 105, 205, ... not put
    bool add;        // another record put after records 333, 666, ...
    bool copy;       // record 800 put as a copy
    bool resume;     // the lock given up and taken again after every 200th
  };
  const Case cases[] = {
      {"every record put back, some changed in place", false, false, false, false},
      {"records dropped", true, false, false, false},
      {"other records and a copy between them", false, true, true, false},
      {"resumed, with records appended meanwhile", true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TransitRecord> items;
    for (int i = 1; i <= kRecords; ++i) items.push_back(Item(i));
    SetOutFile(List(items));
    std::vector<TransitRecord> expected;
    ListRewrite list(kOutList);
    ASSERT_EQ(list.Open(), RewriteFailure::kNone);
    int seen = 0;
    int appended = 0;
    for (TransitRecord* record = list.Next(); record != nullptr; record = list.Next()) {
      const int n = record->notBefore;
      ASSERT_EQ(n, ++seen);
      if (n % 7 == 1) common::SetAreaText(record->notice, "changed " + std::to_string(n));
      if (!(c.drop && n % 100 == 5)) {
        if (c.copy && n == 800) {
          TransitRecord copy = *record;
          ASSERT_TRUE(list.Put(copy));
        } else {
          ASSERT_TRUE(list.Put(*record));
        }
        expected.push_back(*record);
      }
      if (c.add && n % 333 == 0) {
        TransitRecord other = Item(9000 + n, "added");
        ASSERT_TRUE(list.Put(other));
        expected.push_back(other);
      }
      if (c.resume && n % 200 == 0) {
        if (n == 1000) {
          pc::DosFile file;
          ASSERT_TRUE(AppendList(kOutList, &file).ok());
          for (int k = 1; k <= 3; ++k) ASSERT_TRUE(WriteList(file, Item(kRecords + ++appended)).ok());
          ASSERT_TRUE(file.Close().ok());
        }
        ASSERT_TRUE(list.Resume()) << n;
      }
    }
    EXPECT_EQ(seen, kRecords + appended);
    EXPECT_EQ(list.Commit(), RewriteFailure::kNone);
    EXPECT_FALSE(list.kept_list());
    EXPECT_TRUE(OutFile() == List(expected)) << "the new list differs";
  }
}

TEST_F(TransitListTest, RewriteWithItsOwnSuffixLeavesTheCommonRewriteFileAlone) {
  SetOutFile(List({Item(1)}));
  pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST.TMP", "another writer's");
  pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST.ADD", std::string(5000, 'x'));
  ListRewrite list(kOutList, ".ADD");
  ASSERT_EQ(list.Open(), RewriteFailure::kNone);
  TransitRecord record;
  while (list.Next(&record)) ASSERT_TRUE(list.Put(record));
  ASSERT_TRUE(list.Put(Item(2)));
  EXPECT_EQ(list.Commit(), RewriteFailure::kNone);
  EXPECT_EQ(OutFile(), List({Item(1), Item(2)}));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("TRANSITLIST/OUTLIST.ADD"));
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST.TMP"), "another writer's");
}

TEST_F(TransitListTest, RewriteWithoutCommitLeavesTheList) {
  const std::string old_list = List({Item(1), Item(2)});
  SetOutFile(old_list);
  {
    ListRewrite list(kOutList);
    ASSERT_EQ(list.Open(), RewriteFailure::kNone);
    TransitRecord record;
    ASSERT_TRUE(list.Next(&record));
    ASSERT_TRUE(list.Put(record));
  }
  EXPECT_EQ(OutFile(), old_list);
  ListRewrite never_opened(kOutList);
  EXPECT_EQ(never_opened.Commit(), RewriteFailure::kOpenList);
  EXPECT_EQ(OutFile(), old_list);
}

// Every host operation of a rewrite that changes records fails in turn, for
// every operation the rewrite makes: the answer is a failure with the
// failure's error number and the list as it was, or the whole new list.
// Between them the failures name every step. The same for records read one
// by one and for records handed out in place over a list of many blocks.
TEST_F(TransitListTest, RewriteNamesTheStepThatFailed) {
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "records in place" : "records one by one");
    std::vector<TransitRecord> items;
    std::vector<TransitRecord> changed;
    // Enough records for several reads and writes of the host.
    const int records = in_place ? 1500 : 80;
    for (int i = 1; i <= records; ++i) {
      items.push_back(Item(i));
      changed.push_back(Item(i, i > 40 ? "changed" : ""));
    }
    const std::string old_list = List(items);
    const std::string new_list = List(changed);
    std::set<RewriteFailure> seen;
    for (pc::HostOp op : {pc::HostOp::kOpen, pc::HostOp::kRead, pc::HostOp::kWrite, pc::HostOp::kSeek,
                          pc::HostOp::kLength, pc::HostOp::kClose, pc::HostOp::kSync, pc::HostOp::kRename}) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(op) << ", failing call " << nth);
        SetOutFile(old_list);
        fake_.files.FailNth(op, nth, EIO);
        ListRewrite list(kOutList);
        RewriteFailure failure = list.Open();
        if (failure == RewriteFailure::kNone) {
          TransitRecord one;
          for (TransitRecord* record = in_place ? list.Next() : (list.Next(&one) ? &one : nullptr);
               record != nullptr; record = in_place ? list.Next() : (list.Next(&one) ? &one : nullptr)) {
            if (record->notBefore > 40) common::SetAreaText(record->notice, "changed");
            if (!list.Put(*record)) break;
          }
          failure = list.Commit();
        }
        fake_.files.FailAll(op, 0);
        TakeOut();
        if (failure == RewriteFailure::kNone) {
          EXPECT_TRUE(OutFile() == new_list);
          break;  // the nth call was never made
        }
        seen.insert(failure);
        EXPECT_EQ(list.status().error_number(), EIO);
        EXPECT_TRUE(OutFile() == old_list);
        ASSERT_LT(nth, 1000);
      }
    }
    EXPECT_EQ(seen, (std::set<RewriteFailure>{RewriteFailure::kOpenList, RewriteFailure::kOpenRewrite,
                                              RewriteFailure::kRead, RewriteFailure::kWrite,
                                              RewriteFailure::kCloseList, RewriteFailure::kCloseRewrite,
                                              RewriteFailure::kReplace}));
  }
}

// A rewrite that puts back every record as it was leaves the list file
// alone: nothing written, flushed or renamed, the rewrite file gone. Any
// difference from the list, also one that no record shows, rewrites it.
TEST_F(TransitListTest, RewriteThatChangesNothingLeavesTheListAlone) {
  std::vector<TransitRecord> items;
  for (int i = 1; i <= 80; ++i) items.push_back(Item(i));
  const std::string old_list = List(items);
  std::string other_header = old_list;
  other_header[100] = 'x';
  std::string partial = old_list + std::string(100, 'p');
  struct Case {
    const char* what;
    std::string before;
    int drop;  // the record not put back, or 0
    std::string after;
  } cases[] = {
      {"unchanged", old_list, 0, old_list},
      {"zero-length list", "", 0, HandListHeader()},
      {"header of another writer", other_header, 0, old_list},
      {"partial record at the end", partial, 0, old_list},
      {"last record dropped", old_list, 80, List(std::vector<TransitRecord>(items.begin(), items.end() - 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetOutFile(c.before);
    ASSERT_TRUE(pc::SetFileTime(kOutList, 1000).ok());
    bool unchanged = c.before == c.after;
    if (unchanged) {
      fake_.files.FailAll(pc::HostOp::kSync, EIO);
      fake_.files.FailAll(pc::HostOp::kRename, EIO);
    }
    ListRewrite list(kOutList);
    ASSERT_EQ(list.Open(), RewriteFailure::kNone);
    TransitRecord record;
    while (list.Next(&record)) {
      if (record.notBefore != c.drop) {
        ASSERT_TRUE(list.Put(record));
      }
    }
    EXPECT_EQ(list.Commit(), RewriteFailure::kNone);
    fake_.files.FailAll(pc::HostOp::kSync, 0);
    fake_.files.FailAll(pc::HostOp::kRename, 0);
    EXPECT_EQ(OutFile(), c.after);
    int64_t mtime_s = 0;
    ASSERT_TRUE(pc::FileTime(kOutList, &mtime_s).ok());
    EXPECT_EQ(mtime_s == 1000, unchanged);
    EXPECT_FALSE(pc::FakeMachine::HostFileExists("TRANSITLIST/OUTLIST.TMP"));
  }
}

TEST_F(TransitListTest, LongDirectoryPathsAreNotCut) {
  std::string dir(120, 'G');
  ASSERT_TRUE(pc::MakeDirectory(dir).ok());
  ASSERT_TRUE(pc::ChangeDirectory(dir).ok());
  ASSERT_TRUE(pc::MakeDirectory("TRANSITLIST").ok());
  Trace();
  pc::DosFile list;
  ASSERT_TRUE(AppendList(kInList, &list).ok());
  ASSERT_TRUE(WriteList(list, Item(1)).ok());
  ASSERT_TRUE(list.Close().ok());
  EXPECT_EQ(TakeOut(), "  (AppendList) - New list C:\\" + dir + "\\TRANSITLIST\\INLIST created.\n");
  EXPECT_EQ(Count(kInList), 1);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/INLIST"), List({Item(1)}));
}

// A rewrite as the outgoing passes do it: every record read, marked and
// put. False when a step failed.
bool MarkAllSent(std::string_view name) {
  ListRewrite list(name);
  if (list.Open() != RewriteFailure::kNone) return false;
  TransitRecord record;
  while (list.Next(&record)) {
    record.state = TransitState::Sent;
    common::SetAreaText(record.notice, "sent");
    if (!list.Put(record)) break;
  }
  return list.Commit() == RewriteFailure::kNone;
}

// Fails the Nth file operation of a whole rewrite for N = 1, 2, 3 ... until
// the rewrite gets through: after each, the list holds all old records or
// all new ones, and the next rewrite mends everything.
TEST(TransitListFaultTest, RewriteNeverLeavesAHalfWrittenList) {
  std::vector<TransitRecord> old_items;
  std::vector<TransitRecord> new_items;
  for (int i = 1; i <= 5; ++i) {
    old_items.push_back(Item(i));
    TransitRecord sent = Item(i, "sent");
    sent.state = TransitState::Sent;
    new_items.push_back(sent);
  }
  const std::string old_list = List(old_items);
  const std::string new_list = List(new_items);
  bool completed = false;
  int replaced_but_failed = 0;
  for (int n = 1; n < 300 && !completed; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    pc::FakeMachine fake;
    fake.EnterTempDir();
    ASSERT_TRUE(pc::MakeDirectory("TRANSITLIST").ok());
    pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST", old_list);
    int before = fake.files.operations();
    fake.files.FailNthAny(n, EIO);
    bool ok = MarkAllSent(kOutList);
    completed = fake.files.operations() - before < n;
    std::string after = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST");
    if (ok) {
      EXPECT_EQ(after, new_list) << "rewrite answered success";
    } else if (after == new_list) {
      ++replaced_but_failed;  // only the folder's sync after the rename
    } else {
      EXPECT_EQ(after, old_list) << "rewrite failed";
    }
    if (!completed) {
      EXPECT_TRUE(MarkAllSent(kOutList));
      EXPECT_EQ(pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST"), new_list);
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_EQ(replaced_but_failed, 1);
}

// A power cut after any operation of a rewrite leaves the old list or the
// new one, whole; once Commit has answered, the new one survives.
TEST(TransitListPowerCutTest, ACommittedRewriteSurvivesAPowerCut) {
  std::vector<TransitRecord> old_items;
  std::vector<TransitRecord> new_items;
  for (int i = 1; i <= 3; ++i) {
    old_items.push_back(Item(i));
    TransitRecord sent = Item(i, "sent");
    sent.state = TransitState::Sent;
    new_items.push_back(sent);
  }
  const std::string old_list = List(old_items);
  const std::string new_list = List(new_items);
  pc::FakeMachine fake;
  fake.EnterTempDir();
  std::string at_last_cut;
  int last_cut = 0;
  pc::PowerCutSweep sweep;
  sweep.prepare = [&] {
    std::filesystem::create_directory("TRANSITLIST");
    pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST", old_list);
  };
  sweep.work = [] {
    if (!MarkAllSent(kOutList)) std::_Exit(1);
  };
  sweep.recover = [] {};
  sweep.check = [&](int cut) {
    std::string after = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST");
    EXPECT_TRUE(after == old_list || after == new_list) << after.size() << " bytes";
    if (cut == 0) {
      EXPECT_TRUE(after == new_list);
    } else {
      last_cut = cut;
      at_last_cut = after;
    }
  };
  int operations = pc::RunPowerCutSweep(&fake, sweep);
  EXPECT_EQ(last_cut, operations);
  EXPECT_TRUE(at_last_cut == new_list) << "a cut right after the commit keeps the new list";
}

// The same for an append to a list that is not there yet: the new list's
// header and entry reach the disk before a record goes in, and a record
// flushed to the disk stays.
TEST(TransitListPowerCutTest, ANewListAndAFlushedAppendSurviveAPowerCut) {
  const std::string header = HandListHeader();
  const std::string with_record = header + Bytes(Item(7));
  pc::FakeMachine fake;
  fake.EnterTempDir();
  std::string at_last_cut;
  pc::PowerCutSweep sweep;
  sweep.prepare = [] { std::filesystem::create_directory("TRANSITLIST"); };
  sweep.work = [] {
    pc::DosFile list;
    if (!AppendList(kInList, &list).ok() || !WriteList(list, Item(7)).ok() || !list.Flush(true).ok()) std::_Exit(1);
    if (!list.Close().ok()) std::_Exit(1);
  };
  sweep.recover = [] {};
  sweep.check = [&](int cut) {
    bool there = pc::FakeMachine::HostFileExists("TRANSITLIST/INLIST");
    std::string after = pc::FakeMachine::ReadHostFile("TRANSITLIST/INLIST");
    EXPECT_TRUE(!there || after.empty() || after == header || after == with_record) << after.size() << " bytes";
    if (cut != 0) at_last_cut = after;
  };
  pc::RunPowerCutSweep(&fake, sweep);
  EXPECT_TRUE(at_last_cut == with_record) << "the flushed record is kept: " << at_last_cut.size() << " bytes";
}

// The same for the append of incoming routing: a failed append may leave
// whole records of its own, but after the next append the list is aligned,
// keeps its old records and ends with the new ones.
TEST(TransitListFaultTest, FailedAppendNeverMisalignsTheList) {
  const std::string old_list = List({Item(1), Item(2)});
  const std::string a = Bytes(Item(7));
  const std::string b = Bytes(Item(8));
  auto append = [] {
    pc::DosFile list;
    if (!AppendList(kInList, &list).ok()) return false;
    Count(kInList);
    bool ok = WriteList(list, Item(7)).ok() && WriteList(list, Item(8)).ok();
    return list.Close().ok() && ok;
  };
  bool completed = false;
  for (int n = 1; n < 300 && !completed; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    pc::FakeMachine fake;
    fake.EnterTempDir();
    ASSERT_TRUE(pc::MakeDirectory("TRANSITLIST").ok());
    pc::FakeMachine::WriteHostFile("TRANSITLIST/INLIST", old_list);
    int before = fake.files.operations();
    fake.files.FailNthAny(n, EIO);
    bool ok = append();
    completed = fake.files.operations() - before < n;
    if (!ok) {
      ASSERT_TRUE(append());
    }
    std::string after = pc::FakeMachine::ReadHostFile("TRANSITLIST/INLIST");
    ASSERT_GE(after.size(), old_list.size() + 2 * kRecord);
    ASSERT_EQ((after.size() - kHeader) % kRecord, 0u) << after.size();
    EXPECT_EQ(after.substr(0, old_list.size()), old_list);
    EXPECT_EQ(after.substr(after.size() - 2 * kRecord), a + b);
    for (size_t at = old_list.size(); at < after.size(); at += kRecord) {
      std::string record = after.substr(at, kRecord);
      EXPECT_TRUE(record == a || record == b) << "record at " << at;
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace lists
