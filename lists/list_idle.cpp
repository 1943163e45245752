#include "lists/list_idle.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "pc/dos/dos_file.h"
#include "pc/host/host_files.h"
#include "pc/machine.h"

namespace lists {
namespace {

// One line of the stamp file: "<size> <mtime_ns> <ctime_ns> <file id>
// <until_s> <pass>\n". The pass comes last and the line end is required, so
// that a line cut short never passes for another.
struct Stamp {
  pc::FileVersion version;
  int64_t until_s = 0;
  std::string pass;
};

// How long a stamp waits for the file clock to pass the list's times: a
// few of its ticks.
constexpr int kFileClockWaitMs = 50;

std::string StampFileName(std::string_view list_name) { return std::string(list_name) + ".IDL"; }

template <typename T>
bool Field(std::string_view* line, T* value) {
  const char* end = line->data() + line->size();
  auto [next, error] = std::from_chars(line->data(), end, *value);
  if (error != std::errc() || next == end || *next != ' ') return false;
  line->remove_prefix(static_cast<size_t>(next - line->data()) + 1);
  return true;
}

std::vector<Stamp> ReadStamps(std::string_view list_name) {
  std::vector<Stamp> stamps;
  // Looked for first, so that a list without stamps costs no failed open.
  if (!pc::PathExists(StampFileName(list_name))) return stamps;
  pc::DosFile file;
  if (!file.Open(StampFileName(list_name), "rb").ok()) return stamps;
  std::string text;
  char block[4096];
  size_t got = 0;
  while ((got = file.Read(block, sizeof block)) > 0 && text.size() < 64 * 1024) text.append(block, got);
  if (!pc::CloseAfterReading(file).ok()) return stamps;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    std::string_view line(text.data() + start, end - start);
    Stamp stamp;
    if (Field(&line, &stamp.version.size_bytes) && Field(&line, &stamp.version.mtime_ns) &&
        Field(&line, &stamp.version.ctime_ns) && Field(&line, &stamp.version.file_id) &&
        Field(&line, &stamp.until_s) && !line.empty()) {
      stamp.pass = std::string(line);
      stamps.push_back(stamp);
    }
  }
  return stamps;
}

}  // namespace

bool ListVersion(std::string_view list_name, pc::FileVersion* version) {
  return pc::FileVersionOf(list_name, version).ok();
}

bool ListIdle(std::string_view list_name, std::string_view pass, int64_t now_s) {
  pc::FileVersion now;
  if (!ListVersion(list_name, &now)) return false;
  for (const Stamp& stamp : ReadStamps(list_name)) {
    if (stamp.pass == pass) return stamp.version == now && now_s <= stamp.until_s;
  }
  return false;
}

void StampListIdle(std::string_view list_name, std::string_view pass, const pc::FileVersion& version,
                   int64_t until_s) {
  pc::FileVersion now;
  if (!ListVersion(list_name, &now) || !(now == version)) return;
  if (pass.empty() || pass.find('\n') != std::string_view::npos) return;
  std::vector<Stamp> stamps = ReadStamps(list_name);
  std::erase_if(stamps, [&](const Stamp& s) { return s.pass == pass || !(s.version == version); });
  stamps.push_back(Stamp{version, until_s, std::string(pass)});
  std::string text;
  for (const Stamp& s : stamps) {
    text += std::to_string(s.version.size_bytes) + ' ' + std::to_string(s.version.mtime_ns) + ' ' +
            std::to_string(s.version.ctime_ns) + ' ' + std::to_string(s.version.file_id) + ' ' +
            std::to_string(s.until_s) + ' ' + s.pass + '\n';
  }
  // Written under another name, and given the stamp's name only when its
  // own time is later than the list's: every change of the list from then on
  // gets later times than this version has. Where files get finer times
  // than the kernel's coarse clock, a file written now is already later and
  // the first draft passes; otherwise the draft is written again once the
  // file clock has moved on, within a few milliseconds. On a file system
  // whose times are coarser than that no stamp is made right after a change.
  const int64_t list_time_ns = std::max(version.mtime_ns, version.ctime_ns);
  const std::string draft = std::string(list_name) + ".IDT";
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) pc::M().files->WaitPastFileTime(list_time_ns, kFileClockWaitMs);
    pc::DosFile file;
    if (!file.Open(draft, "wb").ok()) return;
    bool whole = file.Write(text.data(), text.size()) == text.size();
    pc::FileVersion written;
    if (!file.Close().ok() || !whole || !pc::FileVersionOf(draft, &written).ok()) break;
    if (written.mtime_ns > list_time_ns) {
      // A stamp is a hint: one that is not renamed only costs a pass's read.
      pc::RenameFile(draft, StampFileName(list_name)).IgnoreError();
      return;
    }
  }
  pc::DeleteFile(draft).IgnoreError();
}

}  // namespace lists
