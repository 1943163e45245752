#include "server/incoming/incoming_markers.h"

#include <algorithm>

#include "common/text_area.h"
#include "pc/dos/dos_file.h"
#include "server/core/capture_file.h"
#include "server/core/fatal.h"
#include "server/line/adapter_exchange.h"

namespace server {
namespace {

void RecordOne(int32_t* offsets, uint16_t* count, char marker, std::string_view chunk, int64_t chunk_offset) {
  for (size_t pos = chunk.find(marker); pos != std::string_view::npos; pos = chunk.find(marker, pos + 1)) {
    if (*count >= kMaxMarkers) return;
    offsets[*count] = static_cast<int32_t>(chunk_offset + static_cast<int64_t>(pos));
    ++*count;
  }
}

}  // namespace

void RecordMarkers(MarkerTable* table, std::string_view chunk, int64_t chunk_offset) {
  RecordOne(table->starts, &table->startCount, kSoh, chunk, chunk_offset);
  RecordOne(table->ends, &table->endCount, kEtx, chunk, chunk_offset);
}

Fatal ScanMarkers(MarkerTable* table) {
  *table = MarkerTable{};
  common::SetAreaText(table->recipientKeyword, kRecipientKeyword);
  pc::DosFile file;
  if (pc::Status status = file.Open(kCaptureFile, "rb"); !status.ok()) {
    return Fatal(kCaptureFile, status, FatalLocation::kScanOpen);
  }
  int64_t chunk_offset = 0;
  char chunk[kScanChunkBytes + 1] = {};
  for (;;) {
    size_t got = file.Gets(chunk, sizeof chunk);
    if (got == 0) break;
    RecordMarkers(table, std::string_view(chunk, got), chunk_offset);
    if (pc::Status status = file.Tell(&chunk_offset); !status.ok()) {
      return Fatal(kCaptureFile, status, FatalLocation::kScanPosition);
    }
  }
  // A read that failed is not the end of the file: the markers after it
  // would be missed and their telexes deleted with the capture file.
  if (file.error()) return Fatal(kCaptureFile, file.status(), FatalLocation::kScanPosition);
  if (pc::Status status = file.Close(); !status.ok()) return Fatal(kCaptureFile, status, FatalLocation::kScanClose);
  return Fatal();
}

void PairMarkers(MarkerTable* table) {
  const int starts = table->startCount;
  const int ends = table->endCount;
  int32_t moved[kMaxMarkers] = {};
  if (starts <= ends) {
    // Each start goes to the index of the first end at or after it.
    for (int k = 0; k < starts; ++k) {
      int j = 0;
      while (j < ends && table->ends[j] < table->starts[k]) ++j;
      if (j < static_cast<int>(kMaxMarkers)) moved[j] = table->starts[k];
    }
    std::copy(std::begin(moved), std::end(moved), table->starts);
  } else {
    // Each end goes to the index of the last start before it.
    for (int k = 0; k < ends; ++k) {
      int j = 0;
      while (j < starts && table->starts[j] < table->ends[k]) ++j;
      if (j > 0) moved[j - 1] = table->ends[k];
    }
    std::copy(std::begin(moved), std::end(moved), table->ends);
  }
}

int TelexCount(const MarkerTable& table) { return std::max<int>(table.startCount, table.endCount); }

}  // namespace server
