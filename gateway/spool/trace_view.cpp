/*
 * Turns the server's trace log into entries for display: the file is read whole into memory
 * through the DOS file layer, then split by the shared line reader, whose fields are moved over.
 */
#include "gateway/spool/trace_view.h"

#include <cerrno>

#include "formats/trace_line.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/error.h"
#include "pc/machine.h"

namespace gateway {

std::vector<TraceEntry> ParseTraceLog(std::string_view text) {
  std::vector<TraceEntry> entries;
  for (formats::TraceLine& line : formats::ReadTraceLines(text)) {
    TraceEntry entry;
    entry.when = std::move(line.when);
    entry.time_s = line.has_time ? pc::M().clock->FromLocal(line.local) : 0;
    entry.sender = std::move(line.sender);
    entry.address = std::move(line.address);
    entry.state = line.state;
    entry.tries = line.tries;
    entry.code = line.code;
    entry.files = std::move(line.files);
    entry.telex_file = std::move(line.telex_file);
    entries.push_back(std::move(entry));
  }
  return entries;
}

int ReadTraceLog(std::string_view dos_path, std::vector<TraceEntry>* entries) {
  entries->clear();
  pc::DosFile file;
  // Only a file that is not there gives 1; entries is already emptied by then.
  if (pc::Status opened = file.Open(dos_path, "rb"); !opened.ok()) return opened.error_number() == ENOENT ? 1 : -1;
  std::string text;
  char buf[4096];
  for (;;) {
    size_t got = file.Read(buf, sizeof buf);
    text.append(buf, got);
    // A short read means the end or a failure, so error() is asked after the loop, before anything
    // is parsed.
    if (got < sizeof buf) break;
  }
  if (file.error()) return -1;
  *entries = ParseTraceLog(text);
  return 0;
}

}  // namespace gateway
