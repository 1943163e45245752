// The markers of the capture file "TELEX": where each received telex starts
// (SOH) and ends (ETX), found by a scan of the file and paired so that index
// i describes telex i. Routing turns the pairs into byte ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/core/fatal.h"

namespace server {

// Offsets recorded per marker; further markers are not recorded.
constexpr size_t kMaxMarkers = 100;

// Longest chunk of one read of the marker scan.
constexpr size_t kScanChunkBytes = 9;

struct MarkerTable {
  int32_t starts[kMaxMarkers] = {};  // offsets of SOH characters
  uint16_t startCount = 0;           // 0..100
  int32_t ends[kMaxMarkers] = {};    // offsets of ETX characters
  uint16_t endCount = 0;             // 0..100
  char recipientKeyword[6] = {};     // "ATTN:"
};

// The keyword that opens the recipient line of a telex.
constexpr std::string_view kRecipientKeyword = "ATTN:";

// Records the SOH and ETX offsets of `chunk`, which begins at `chunk_offset`
// in the file, after those already in `table` (in increasing order, at most
// 100 of each).
void RecordMarkers(MarkerTable* table, std::string_view chunk, int64_t chunk_offset);

// Scans the capture file in chunks of at most 9 characters (a chunk ends
// after a line feed) and fills `table` anew: counts, offsets and keyword.
// Ends the run (the caller takes the exit) naming "TELEX" when the file
// cannot be opened (1060), when it cannot be read or its position taken
// after a chunk (1084), or when it cannot be closed (1086).
Fatal ScanMarkers(MarkerTable* table);

// Pairs the markers: with no more starts than ends, each start moves to the
// index of the first end at or after it (the last of several wins; a start
// after the last end goes to index endCount, beyond the telexes, and is kept
// there only while endCount < 100); with more starts than ends, each end
// moves to the index of the last start before it (an end before the first
// start is dropped). Counts are unchanged. After pairing an offset of 0
// means that telex i has no such marker (a marker at offset 0 looks the same).
void PairMarkers(MarkerTable* table);

// Number of telexes described by a paired table: the larger count.
int TelexCount(const MarkerTable& table);

}  // namespace server
