// The trace log read back for people: the entries the server appends to
// "LOG\TRACE.LOG" (formats/trace_line.h), two lines and an empty line
// each, taken apart into their fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

struct TraceEntry {
  std::string when;      // as written: " 3 Jun 24 14:05:09"
  int64_t time_s = 0;    // the same in seconds since 1970 (local time); 0 when unreadable
  std::string sender;    // blanks around taken off
  std::string address;
  int state = -1;        // the record's state after the outcome (TransitState's value)
  int tries = 0;
  uint16_t code = 0;     // the outcome's status code
  std::string files;     // the mail's files as the entry shows them
  std::string telex_file;
};

// The entries of a trace log's text (line ends LF or CR LF); lines that are
// not part of an entry are passed over.
std::vector<TraceEntry> ParseTraceLog(std::string_view text);

// The entries of the trace log at DOS path `dos_path`. 0; 1 when it does
// not exist; -1 when it cannot be read.
int ReadTraceLog(std::string_view dos_path, std::vector<TraceEntry>* entries);

}  // namespace gateway
