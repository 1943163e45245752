/*
 * Finds a list's highest record number from a one-line text note when the size, times and file id
 * in it equal the list file's present ones, and otherwise scans the records and writes the note
 * afresh. Writer and reader share one text format, which the reader checks field by field. The
 * list's version is asked for again on every call, so nothing is kept in memory in between.
 */
#include "lists/list_numbers.h"

#include <charconv>
#include <string>

#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"

namespace lists {
namespace {

std::string NoteName(std::string_view list_name) { return std::string(list_name) + ".NUM"; }

// The note's one line: "<size> <mtime_ns> <ctime_ns> <file id> <highest>\n".
// The line end is required, so that a note cut short is never read.
std::string NoteText(const pc::FileVersion& version, uint16_t highest) {
  return std::to_string(version.size_bytes) + ' ' + std::to_string(version.mtime_ns) + ' ' +
         std::to_string(version.ctime_ns) + ' ' + std::to_string(version.file_id) + ' ' + std::to_string(highest) +
         '\n';
}

// Parses a number and the `end` that must follow it, then drops both from `text`: "42 7\n" with '
// ' gives 42 and leaves "7\n".
template <typename T>
bool Field(std::string_view* text, T* value, char end) {
  const char* stop = text->data() + text->size();
  auto [next, error] = std::from_chars(text->data(), stop, *value);
  // A number too big for T is an error too, such as 70000 for a uint16_t. `stop` is tested first,
  // as digits may run to the end of the text.
  if (error != std::errc() || next == stop || *next != end) return false;
  text->remove_prefix(static_cast<size_t>(next - text->data()) + 1);
  return true;
}

}  // namespace

bool NotedHighestRecordNumber(std::string_view list_name, uint16_t* highest) {
  pc::FileVersion now;
  if (!pc::FileVersionOf(list_name, &now).ok()) return false;
  pc::DosFile file;
  if (!file.Open(NoteName(list_name), "rb").ok()) return false;
  char text[128];
  size_t got = file.Read(text, sizeof text);
  file.Close().IgnoreError();
  std::string_view line(text, got);
  pc::FileVersion noted;
  uint16_t number = 0;
  if (!Field(&line, &noted.size_bytes, ' ') || !Field(&line, &noted.mtime_ns, ' ') ||
      !Field(&line, &noted.ctime_ns, ' ') || !Field(&line, &noted.file_id, ' ') || !Field(&line, &number, '\n') ||
      !line.empty() || !(noted == now)) {
    return false;
  }
  *highest = number;
  return true;
}

void NoteHighestRecordNumber(std::string_view list_name, uint16_t highest) {
  pc::FileVersion now;
  if (!pc::FileVersionOf(list_name, &now).ok()) {
    pc::DeleteFile(NoteName(list_name)).IgnoreError();
    return;
  }
  std::string text = NoteText(now, highest);
  pc::DosFile file;
  if (!file.Open(NoteName(list_name), "wb").ok()) return;
  file.Write(text.data(), text.size());
  // A note not written whole has no line end, and is not read.
  file.Close().IgnoreError();
}

bool HighestRecordNumber(std::string_view list_name, uint16_t* highest) {
  *highest = 0;
  if (NotedHighestRecordNumber(list_name, highest)) return true;
  pc::DosFile list;
  // A missing list is created here with its header, so the scan finds no record and the answer is
  // 0.
  if (!OpenList(list_name, &list).ok()) return false;
  uint16_t found = 0;
  TransitRecord record{};
  bool got = false;
  pc::Status read;
  while ((read = ReadRecord(list, &record, &got)).ok() && got) {
    if (record.recordNumber > found) found = record.recordNumber;
  }
  // Reading stops with an ok status at the list's end; after an error the highest so far may be
  // too low, so it is neither returned nor noted.
  bool failed = !read.ok();
  list.Close().IgnoreError();
  if (failed) return false;
  *highest = found;
  NoteHighestRecordNumber(list_name, found);
  return true;
}

}  // namespace lists
