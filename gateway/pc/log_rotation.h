// The trace log "LOG\TRACE.LOG" kept under a size limit: when it has
// reached the limit, it is renamed whole to "LOG\TRACE.1", the older ones
// move up by one ("TRACE.1" to "TRACE.2", ...) and the oldest beyond the
// number kept is removed. Every entry stays byte for byte in the file it was
// written to; a server run that appends meanwhile appends to one file or the
// other. A rotation cut short by a kill leaves every file whole, and the
// next one goes on from where it stopped.
//
// The limit and the number of old logs come from KAVLO_TRACE_LIMIT_KB
// (default 1024) and KAVLO_TRACE_KEEP (default 4, at most 99; 0 keeps none).
#pragma once

#include <cstdint>
#include <string>

namespace gateway {

struct TraceLimits {
  int64_t limit_bytes = 1024 * 1024;
  int keep = 4;
};

// The limits from the settings. A value that is not a whole number in range
// is reported on the error stream and its default used.
TraceLimits TraceLimitsFromSettings();

// The DOS path of old log n (1 .. 99): "LOG\TRACE.<n>".
std::string OldTraceLogPath(int n);

enum class Rotation { kNotDue, kRotated, kFailed };

// Rotates the trace log of the current directory when it has reached
// `limits.limit_bytes`. kFailed with a message on the error stream (the
// files are left whole; a later rotation goes on).
Rotation RotateTraceLog(const TraceLimits& limits);

}  // namespace gateway
