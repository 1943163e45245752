/*
 * Turns a RunRecord into "name value" lines and back, and judges how the last server run ended.
 * EachField is the shared list of names and fields: writing visits it once with the Text
 * overloads, reading visits it for each line with the Take overloads, and the field's pointer type
 * picks the overload. A new field therefore needs one entry there, plus a Text and a Take if its
 * type is new. Reading starts from a default record, so fields absent from the file keep their
 * defaults.
 */
#include "gateway/pc/run_record.h"

#include <cerrno>
#include <string_view>

#include "common/decimal.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/host/run_dir.h"
#include "pc/machine.h"

namespace gateway {
namespace {

constexpr size_t kMostRecordBytes = 64 * 1024;

// At most 18 digits after the sign.
bool ReadNumber(std::string_view text, int64_t* value) {
  // Eighteen digits always fit in int64_t. The nineteenth character is allowed only for a minus
  // sign, and the test for empty text keeps text[0] from being read when there is none.
  if (text.size() > (!text.empty() && text[0] == '-' ? 19u : 18u)) return false;
  return common::ReadSignedDecimal(text, 999'999'999'999'999'999, value);
}

// The fields and their names, for writing and reading alike.
template <class Visit>
void EachField(RunRecord* r, Visit visit) {
  // These names are the file's format. After a rename here, a record written earlier no longer
  // matches, and the field stays at its default.
  visit("pid", &r->pid);
  visit("home", &r->home);
  visit("started", &r->started_s);
  visit("stopped", &r->stopped_s);
  visit("boots", &r->boots);
  visit("turns", &r->turns);
  visit("restarts", &r->restarts);
  visit("last-restart", &r->last_restart_s);
  visit("last-restart-alarm", &r->last_restart_alarm);
  visit("server-runs", &r->server_runs);
  visit("server-start", &r->server_start_s);
  visit("server-end", &r->server_end_s);
  visit("server-exit", &r->server_exit);
  visit("server-signal", &r->server_signal);
  visit("server-reset", &r->server_reset);
  visit("server-stopped", &r->server_stopped);
  visit("server-pid", &r->server_pid);
}

std::string Text(const int* v) { return std::to_string(*v); }
std::string Text(const int64_t* v) { return std::to_string(*v); }
std::string Text(const bool* v) { return *v ? "1" : "0"; }
std::string Text(const std::string* v) { return *v; }

// A number outside the range of int leaves the field as it was: "boots 3000000000" is above
// 2147483647, so boots stays 0 after the reset in ReadRunRecord.
void Take(std::string_view text, int* v) {
  int64_t n = 0;
  if (ReadNumber(text, &n) && n >= INT32_MIN && n <= INT32_MAX) *v = static_cast<int>(n);
}
void Take(std::string_view text, int64_t* v) { ReadNumber(text, v); }
void Take(std::string_view text, bool* v) { *v = text == "1"; }
void Take(std::string_view text, std::string* v) { *v = std::string(text); }

}  // namespace

bool ServerRunFailed(const RunRecord& r) {
  // A run that the PC's stop ended has not failed: it was told to end.
  if (r.server_runs == 0 || r.server_end_s == 0 || r.server_stopped) return false;
  return r.server_reset || r.server_signal != 0 || r.server_exit != 0;
}

// The order decides the answer, since several fields can be set at once. A run with signal 9 and
// server_reset set is put down to the watchdog, because the flags are asked before the signal. The
// exit status comes last, when nothing else explains the end.
std::string ServerRunOutcome(const RunRecord& r) {
  if (r.server_end_s == 0) return "running";
  if (r.server_reset) return "ended by the watchdog's restart";
  if (r.server_stopped) return "stopped with the PC";
  if (r.server_signal != 0) return "ended by signal " + std::to_string(r.server_signal);
  return "exit status " + std::to_string(r.server_exit);
}

pc::Status WriteRunRecord(const RunRecord& record) {
  std::string path;
  if (pc::Status status = pc::RunDirFile(kRunRecordName, &path); !status.ok()) return status;
  std::string text;
  // EachField hands out pointers that can be written through, as reading needs them, so a const
  // record has to be copied first.
  RunRecord copy = record;
  EachField(&copy, [&](const char* name, auto* field) {
    std::string value = Text(field);
    // One line a field: a line end inside a text would start a new field.
    for (char& c : value) {
      // Without this, a home of "x\nboots 9" would be read back as home "x" and a boots of 9.
      if (c == '\n' || c == '\r') c = ' ';
    }
    text.append(name).append(" ").append(value).append("\n");
  });
  return pc::WriteFileWhole(pc::M().files, path, text);
}

int ReadRunRecord(RunRecord* record) {
  *record = RunRecord{};
  std::string path;
  if (!pc::RunDirFile(kRunRecordName, &path).ok()) return -1;
  std::string text;
  // A record longer than the most is read that far: its end is no record's.
  pc::Status read = pc::ReadFileWhole(pc::M().files, path, kMostRecordBytes, &text);
  if (!read.ok() && text.size() <= kMostRecordBytes) return read.error_number() == ENOENT ? 1 : -1;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // A last line without a line end still counts; start then lies beyond the text and the loop
    // ends.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Splits at the first blank only, so a folder name with blanks stays whole. An empty text is
    // written as its name and a blank, and so still passes this test.
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    std::string_view name = line.substr(0, blank);
    std::string_view value = line.substr(blank + 1);
    EachField(record, [&](const char* field_name, auto* field) {
      // An unknown name matches no field and changes nothing. If a text field's name occurs twice,
      // the later line wins.
      if (name == field_name) Take(value, field);
    });
  }
  return 0;
}

}  // namespace gateway
