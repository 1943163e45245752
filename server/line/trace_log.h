// The trace log "LOG\TRACE.LOG": an append-only text history of the outcomes
// of outgoing telexes, two lines and an empty line per outcome. The
// directory LOG must exist; the server never reads the file back. The
// gateway keeps it under a size limit by renaming it whole (gwy purge and
// gwy run), so every entry stays where it was written, in one file.
#pragma once

#include <cstdint>

#include "formats/home_layout.h"
#include "lists/transit_list.h"
#include "server/core/fatal.h"
#include "server/core/telex_status.h"

namespace server {

constexpr const char* kTraceLog = formats::kTraceLog;

// Appends the entry for `record` (as it stands after the outcome), `code`
// and the outcome's time `time_s` (seconds since 1970, shown in local time).
// A log that cannot be opened, written or closed ends the run (the caller
// takes the exit).
Fatal AppendTrace(const lists::TransitRecord& record, TelexStatus code, int64_t time_s);

}  // namespace server
