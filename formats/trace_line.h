// An entry of the trace log "LOG\TRACE.LOG": two lines and an empty line
// for each outcome of an outgoing telex, in fixed columns:
//   " 3 Jun 24 14:05:09  TELEX  <sender, 20>  <number, 15>  Status: <state> <tries>"
//   "<19 blanks><code in hex>  <the mail's files, 30> <the telex file, 19>"
// The server writes entries; the gateway's tools read them back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/clock.h"

namespace formats {

struct TraceLine {
  pc::LocalTime local;   // the outcome's local time (writer); as read (reader, when has_time)
  std::string when;      // reader: the time as written, " 3 Jun 24 14:05:09"
  bool has_time = false; // reader: `when` read as a date and time into `local`
  std::string sender;    // reader: blanks around taken off
  std::string address;
  int state = -1;        // the record's state after the outcome (TransitState's value)
  int tries = 0;
  uint16_t code = 0;     // the outcome's status code
  std::string files;     // the mail's files
  std::string telex_file;
};

// The entry's text, both lines and the empty line, each ended by "\n";
// texts longer than their columns are cut.
std::string TraceLineText(const TraceLine& entry);

// The entries of a trace log's text (line ends LF or CR LF); lines that are
// not part of an entry are passed over. The year of `local` is read as
// 1970 .. 2069.
std::vector<TraceLine> ReadTraceLines(std::string_view text);

}  // namespace formats
