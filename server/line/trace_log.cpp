/*
 * Turns one outcome of an outgoing telex into text and appends it to the trace log. The record's
 * text areas, state and tries are copied into a trace line, which is formatted before the log is
 * opened. The file is open only for the length of the call, and a failing open, write or close is
 * returned under its own location.
 */
#include "server/line/trace_log.h"

#include <string>

#include "common/text_area.h"
#include "formats/trace_line.h"
#include "pc/dos/dos_file.h"
#include "pc/host/clock.h"
#include "pc/machine.h"
#include "server/core/fatal.h"

namespace server {

Fatal AppendTrace(const lists::TransitRecord& record, TelexStatus code, int64_t time_s) {
  formats::TraceLine entry;
  entry.local = pc::M().clock->Local(time_s);
  entry.sender = std::string(common::AreaText(record.sender));
  entry.address = std::string(common::AreaText(record.recipientAddress));
  entry.state = static_cast<int>(record.state);
  entry.tries = static_cast<int>(record.triesLeft);
  entry.code = Code(code);
  entry.files = std::string(common::AreaText(record.bodyFiles));
  entry.telex_file = std::string(common::AreaText(record.telexFile));
  const std::string text = formats::TraceLineText(entry);

  pc::DosFile log;
  if (pc::Status status = log.Open(kTraceLog, "a"); !status.ok()) {
    return Fatal(kTraceLog, status, FatalLocation::kTraceLogOpen);
  }
  // Goes through "%s" so that a percent sign in a sender or address is not taken as a conversion.
  pc::Status written = log.Printf("%s", text.c_str());
  if (!written.ok()) return Fatal(kTraceLog, written, FatalLocation::kTraceLogWrite).Keep(log);
  if (pc::Status status = log.Close(); !status.ok()) return Fatal(kTraceLog, status, FatalLocation::kTraceLogClose);
  return Fatal();
}

}  // namespace server
