// The routing journal: what routing makes of one capture (the telex files
// with their texts, the records for INLIST) and the bytes that keep it on
// disk while it is being committed (routing_commit.h does the committing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lists/list_format.h"
#include "server/core/fatal_locations.h"

namespace server {

// One telex file that routing writes.
struct RoutedFile {
  std::string name;       // "INCOMING\TLXnnn.mmm": a name that no file had when it was chosen
  std::string text;       // the telex's bytes, stored as a DOS text file (LF becomes CR LF)
  FatalLocation writeLocation = FatalLocation::kRouteTelexWhole;  // where a write of it that fails ends the run
  bool print = false;                                             // printed once routed
};

// One record that routing adds to INLIST.
struct RoutedRecord {
  lists::TransitRecord record = lists::BlankTransitRecord();
  FatalLocation writeLocation = FatalLocation::kRouteAdminRecord;  // where a write of it that fails ends the run
};

// Routing's result for one capture, before anything of it is written.
struct RoutingPlan {
  int64_t captureBytes = 0;  // the length of the capture file it was made from
  std::vector<RoutedFile> files;
  std::vector<RoutedRecord> records;
};

// How far the commit of a journal has come.
enum class JournalStage : uint8_t {
  kPlanned = 1,       // the plan is kept; the capture may still be there, the files may be missing
  kListCopyMade = 2,  // the files are on the disk and the list's copy "INLIST.ADD" exists
};

constexpr uint16_t kJournalVersion = 1;
constexpr size_t kJournalNameBytes = 24;

#pragma pack(push, 1)

// The journal file: a head, then per file an entry and its text, then per
// record an entry. Numbers are little-endian.
struct JournalHead {
  char tag[8];            // "KAVLOJNL"
  uint16_t version;       // kJournalVersion
  uint8_t stage;          // JournalStage
  uint8_t reserved11;
  uint64_t captureBytes;  // RoutingPlan::captureBytes
  uint16_t fileCount;
  uint16_t recordCount;
  uint8_t reserved24[8];
};

struct JournalFileEntry {
  char name[kJournalNameBytes];  // NUL-terminated
  uint32_t textBytes;            // the text follows the entry
  uint16_t writeLocation;
  uint8_t print;                 // 0 or 1
  uint8_t reserved31;
};

struct JournalRecordEntry {
  uint16_t writeLocation;
  uint8_t reserved2[2];
  lists::TransitRecord record;
};

#pragma pack(pop)

static_assert(sizeof(JournalHead) == 32);
static_assert(offsetof(JournalHead, tag) == 0);
static_assert(offsetof(JournalHead, version) == 8);
static_assert(offsetof(JournalHead, stage) == 10);
static_assert(offsetof(JournalHead, reserved11) == 11);
static_assert(offsetof(JournalHead, captureBytes) == 12);
static_assert(offsetof(JournalHead, fileCount) == 20);
static_assert(offsetof(JournalHead, recordCount) == 22);
static_assert(offsetof(JournalHead, reserved24) == 24);
static_assert(sizeof(JournalFileEntry) == 32);
static_assert(offsetof(JournalFileEntry, name) == 0);
static_assert(offsetof(JournalFileEntry, textBytes) == 24);
static_assert(offsetof(JournalFileEntry, writeLocation) == 28);
static_assert(offsetof(JournalFileEntry, print) == 30);
static_assert(offsetof(JournalFileEntry, reserved31) == 31);
static_assert(sizeof(JournalRecordEntry) == 4 + sizeof(lists::TransitRecord));
static_assert(offsetof(JournalRecordEntry, writeLocation) == 0);
static_assert(offsetof(JournalRecordEntry, record) == 4);

// Where the stage byte lies in the file, for marking the next stage in place.
constexpr size_t kJournalStageOffset = offsetof(JournalHead, stage);

// The journal's bytes for `plan` at `stage`.
// REQUIRES: every file name is shorter than kJournalNameBytes, every text
// shorter than 4 GiB, at most 65535 files and records.
std::string EncodeJournal(const RoutingPlan& plan, JournalStage stage);

// What a reader found wrong with a journal.
enum class JournalProblem {
  kNone,
  kShort,    // the bytes end inside an entry or a text
  kTag,      // not a journal
  kVersion,  // a version not known
  kStage,    // a stage not known
  kName,     // a file name that is not a telex file name under INCOMING
  kExtra,    // bytes after the last record
};

// Decodes journal bytes into `*plan` and `*stage`: kNone, or the first
// problem found (then `*plan` and `*stage` are unspecified). Never reads
// outside `bytes`.
JournalProblem DecodeJournal(std::string_view bytes, RoutingPlan* plan, JournalStage* stage);

// True for "INCOMING\TLX" followed by digits, a dot and digits: the only
// names a journal may make files of.
bool IsTelexFileName(std::string_view name);

}  // namespace server
