// Routing of received telexes: cuts the capture file "TELEX" into telexes by
// its paired markers and plans a DOS text file under INCOMING for each, to be
// printed when asked, and delivery records for its recipient or the
// administrator in INLIST; routing_commit.h writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/incoming/incoming_markers.h"
#include "server/incoming/routing_journal.h"

namespace server {

// The receive buffer: one telex of at most 19999 characters and a NUL.
constexpr size_t kReceiveBufferBytes = 20000;

// Characters of a recipient name that the record's area holds.
constexpr size_t kRecipientNameChars = 64;

// The bytes of one telex in the capture file.
struct TelexRange {
  int64_t start = 0;            // first byte
  int64_t end = 0;              // one past the last byte
  bool startsAtMarker = false;  // the first byte is the telex's SOH (telex 0 always counts so)
  bool hasEndMarker = false;    // the range stops at the telex's ETX
  int index = 0;                // telex number in the table, for the file name
};

// The ranges of the telexes of a paired table in a capture file of
// `length_bytes`, telex 0 first. A start is S[i], or for a telex without one
// (i > 0) the end of the previous range; an end is E[i], or without one the
// next start, or for the last telex the end of the file.
std::vector<TelexRange> PlanTelexes(const MarkerTable& table, int64_t length_bytes);

// What routing looks for in a telex's text, gathered piece by piece.
struct TelexTextScan {
  bool hasStx = false;        // an STX anywhere: an adapter's status answer
  bool hasRecipient = false;  // "ATTN:" found (case-sensitive)
  // After "ATTN:": from the first character that is not a carriage return
  // up to the next carriage return or the end, at most 64 characters.
  std::string recipient;

  // Where the search stands between pieces.
  size_t keywordMatched = 0;
  enum class Phase { kKeyword, kSkipCarriageReturns, kName, kDone } phase = Phase::kKeyword;
};

// Adds the next piece of a telex's text to `scan`.
void ScanTelexText(TelexTextScan* scan, std::string_view piece);

// "INCOMING\TLXnnn.mmm": the record number and the second number, each at
// least three digits.
std::string TelexFileName(int record_number, int second_number);

// TelexFileName(record_number, second_number) when no file of that name
// exists and `claimed` does not hold it; otherwise the next name that is
// free in both: the second number counts on up to 999, then the record
// number goes on (after 65535 comes 0) with second number 0. Empty when
// every name is taken.
std::string FreeTelexFileName(int record_number, int second_number, const std::set<std::string>& claimed);

// What routing makes of the capture file with the paired `table`, for the
// service `service_name`; nothing is written. A range holding STX is
// skipped. A telex that has both its markers (telex 0 counts as started) is
// named with the second number i + 1, any other with second number 0; a
// range that starts at its SOH is kept without that first byte. A telex
// beginning (SOH) that no range of the table holds is routed too, as a
// telex without an end marker, so that no received text is left behind
// unread. Every name is one that no file has (FreeTelexFileName), and the
// records name the files so chosen. Records carry consecutive numbers
// after those already in INLIST. The plan goes into `*plan`. A read of the
// capture that fails ends the run (the caller takes the exit) naming
// "TELEX" (1119 open, 1146 position or read, 1226 close).
Fatal PlanRouting(const MarkerTable& table, std::string_view service_name, RoutingPlan* plan);

// Routes every telex of the paired `table` found in the capture file:
// PlanRouting, then CommitRouting (routing_commit.h), which writes the
// telex files and the records and removes the capture file, as one commit.
// Failures end the run as PlanRouting's and CommitRouting's.
// REQUIRES: no routing journal is pending (FinishRouting has run).
Fatal RouteIncoming(const MarkerTable& table, std::string_view service_name);

}  // namespace server
