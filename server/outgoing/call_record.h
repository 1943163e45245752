// The call record "TELEX.CAL": while the server has a call of its own up,
// which outgoing record the call sends and how far it has come, on the disk
// before the adapter hears of each step. A run that is killed inside a call
// leaves it behind; the next run resets the adapter before anything else
// and the sending pass then decides from the step what becomes of the
// record (see ARCHITECTURE.md, "A call across a kill").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lists/list_format.h"
#include "server/core/fatal.h"
#include "server/core/telex_status.h"

namespace server {

constexpr const char* kCallRecordFile = "TELEX.CAL";
// Written whole under this name, then renamed over the record.
constexpr const char* kCallRecordDraft = "TELEX.CAD";

// How far a call has come. Each step is on the disk before the adapter is
// told anything that belongs to the next one.
enum class CallStep : uint8_t {
  kPlaced = 1,     // the adapter was idle; the call is being placed or its text sent
  kEndOfText = 2,  // ETX goes out: the remote may have printed the whole telex
  kVerdict = 3,    // the call has ended with `verdict`; the list is not yet written
};

constexpr uint16_t kCallRecordVersion = 1;

#pragma pack(push, 1)

// The file's bytes. Numbers are little-endian.
struct CallRecordFile {
  char tag[8];            // "KAVLOCAL"
  uint16_t version;       // kCallRecordVersion
  uint8_t step;           // CallStep
  uint8_t flags;          // kCallFlag*
  uint16_t verdict;       // the TelexStatus the call ended with (step kVerdict)
  uint8_t reserved14[2];
  lists::TransitRecord record;   // the record as the list held it when the call began
  char notice[500];       // the record's notice when the call ended (step kVerdict)
};

#pragma pack(pop)

static_assert(sizeof(CallRecordFile) == 16 + sizeof(lists::TransitRecord) + 500);
static_assert(offsetof(CallRecordFile, tag) == 0);
static_assert(offsetof(CallRecordFile, version) == 8);
static_assert(offsetof(CallRecordFile, step) == 10);
static_assert(offsetof(CallRecordFile, flags) == 11);
static_assert(offsetof(CallRecordFile, verdict) == 12);
static_assert(offsetof(CallRecordFile, reserved14) == 14);
static_assert(offsetof(CallRecordFile, record) == 16);
static_assert(offsetof(CallRecordFile, notice) == 2250);

// The call's text begins with the line that says it may be a repeat.
constexpr uint8_t kCallFlagRepeat = 0x01;
// A run after the one that placed the call has reset the adapter.
constexpr uint8_t kCallFlagAdapterReset = 0x02;

// A call record as the server works with it.
struct CallUp {
  lists::TransitRecord record = lists::BlankTransitRecord();
  CallStep step = CallStep::kPlaced;
  bool repeat = false;
  bool adapterReset = false;
  TelexStatus verdict = TelexStatus::Ok;
  char notice[500] = {};
};

// The file's bytes for `call`.
std::string EncodeCallRecord(const CallUp& call);
// Decodes the file's bytes: false when they are not a call record of this
// version (wrong length, tag, version or step). Never reads outside `bytes`.
bool DecodeCallRecord(std::string_view bytes, CallUp* call);

enum class CallRecordRead { kNone, kFound, kDamaged };

// Reads the call record into `*found`: kNone when there is none, kFound
// with `*call`, or kDamaged when the file is there but not readable as one.
// A read that fails for another reason than a missing file ends the run
// (776; the caller takes the exit).
Fatal ReadCallRecord(CallUp* call, CallRecordRead* found);

// Puts `call` on the disk as the call record, replacing any other, before
// it returns: written whole under the draft name, synced, renamed, and the
// folder synced. A failure ends the run (775; the caller takes the exit).
Fatal WriteCallRecord(const CallUp& call);

// Removes the call record (and a draft left by a kill), with the folder
// synced; nothing when there is none. A failure is told on the console and
// the run goes on: the record it names has changed in the list meanwhile.
void RemoveCallRecord();

// True when `a` and `b` are the same bytes: the record a call record names
// is still in the list as it was when the call began.
bool SameRecord(const lists::TransitRecord& a, const lists::TransitRecord& b);

}  // namespace server
