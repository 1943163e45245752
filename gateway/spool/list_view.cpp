#include "gateway/spool/list_view.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/text_area.h"
#include "formats/home_layout.h"
#include "formats/mail_file.h"
#include "gateway/common/printable.h"
#include "gateway/spool/list_read.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/machine.h"

namespace gateway {
namespace {

// The local time of the quarter hour last asked for: within a quarter hour
// (time zones and their changes go by quarter hours) only the minutes and
// seconds move, so a table's times need the clock's conversion once each.
struct QuarterHour {
  int64_t start = -1;
  pc::LocalTime local{};
};

pc::LocalTime LocalTimeOf(int32_t t, QuarterHour* cache) {
  if (cache == nullptr) return pc::M().clock->Local(t);
  int64_t start = static_cast<int64_t>(t) - ((static_cast<int64_t>(t) % 900) + 900) % 900;
  if (start != cache->start) {
    cache->start = start;
    cache->local = pc::M().clock->Local(start);
  }
  pc::LocalTime local = cache->local;
  // A zone whose offset is no whole quarter hour (old local mean times) is
  // asked every time.
  if (local.second != 0 || local.minute % 15 != 0) return pc::M().clock->Local(t);
  int into = static_cast<int>(t - start) + local.minute * 60 + local.second;
  local.minute = into / 60;
  local.second = into % 60;
  return local;
}

// "2027-01-03 00:21:31"; "-" for 0. Written digit by digit: a table of a
// million records has as many.
std::string DateText(int32_t t, QuarterHour* cache = nullptr) {
  if (t == 0) return "-";
  pc::LocalTime local = LocalTimeOf(t, cache);
  char text[20] = "0000-00-00 00:00:00";
  auto put = [&text](int at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  if (local.year < 0 || local.year > 9999) {
    char wide[48];
    std::snprintf(wide, sizeof wide, "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month, local.day,
                  local.hour, local.minute, local.second);
    return wide;
  }
  put(0, local.year, 4);
  put(5, local.month, 2);
  put(8, local.day, 2);
  put(11, local.hour, 2);
  put(14, local.minute, 2);
  put(17, local.second, 2);
  return std::string(text, 19);
}

// The notice as lines, the last line end dropped.
std::vector<std::string> NoticeLines(std::string_view notice) {
  std::vector<std::string> lines(1);
  for (char c : notice) {
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\r') {
      lines.back().push_back(c);
    }
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// Standard output gathered and handed on in large pieces: a list of a
// million records is not a million writes.
class OutBuffer {
 public:
  // The most a table row of one record can take: every byte of its texts
  // shown as \xNN, the notice's line ends each starting a line of its own.
  static constexpr size_t kRowBytes = 4 * sizeof(lists::TransitRecord) + 26 * 500 + 256;

  ~OutBuffer() { Flush(); }
  void Add(std::string_view text) {
    if (used_ + text.size() > kBlockBytes + kRowBytes) Flush();
    if (text.size() > kBlockBytes + kRowBytes) {
      pc::Out(text);
      return;
    }
    std::memcpy(data_.get() + used_, text.data(), text.size());
    used_ += text.size();
    if (used_ >= kBlockBytes) Flush();
  }
  void AddF(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof line) {
      Add(std::string_view(line, static_cast<size_t>(n)));
      return;
    }
    std::string long_line(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(long_line.data(), long_line.size(), format, args);
    va_end(args);
    long_line.pop_back();
    Add(long_line);
  }
  void Flush() {
    if (used_ > 0) pc::Out(std::string_view(data_.get(), used_));
    used_ = 0;
  }
  // Room for one row of kRowBytes at most, written straight in; Filled
  // takes the end of what was written.
  char* Room() { return data_.get() + used_; }
  void Filled(char* end) {
    used_ = static_cast<size_t>(end - data_.get());
    if (used_ >= kBlockBytes) Flush();
  }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;
  std::unique_ptr<char[]> data_{new char[kBlockBytes + kRowBytes]};
  size_t used_ = 0;
};

// The name of each of the four states; "Unknown" for any other value.
std::string_view StateWord(lists::TransitState state) {
  switch (state) {
    case lists::TransitState::Sent:
      return "Sent";
    case lists::TransitState::Failed:
      return "Failed";
    case lists::TransitState::Pending:
      return "Pending";
    case lists::TransitState::Rejected:
      return "Rejected";
  }
  return "Unknown";
}

char* Put(char* to, std::string_view text) {
  std::memcpy(to, text.data(), text.size());
  return to + text.size();
}

// True when the eight bytes at `p` are all printable ASCII (now and then
// false for eight that are, which the caller then takes byte by byte).
bool EightPrintable(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t x = 0;
  std::memcpy(&x, p, sizeof x);
  uint64_t low = (x - kOnes * 0x20) & ~x & kHighs;  // a byte below 0x20
  uint64_t high = ((x + kOnes) | x) & kHighs;       // a byte of 0x7F and up
  return (low | high) == 0;
}

// Printable(text) written at `to`; in a notice (`notice`), a line feed
// starts the next line of the table's notice column and a carriage return
// is dropped.
char* PutPrintable(char* to, std::string_view text, bool notice = false) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (end - p >= 8 && EightPrintable(p)) {
      std::memcpy(to, p, 8);
      to += 8;
      p += 8;
      continue;
    }
    unsigned char b = static_cast<unsigned char>(*p++);
    if (static_cast<unsigned>(b) - 0x20u < 0x5Fu) {
      *to++ = static_cast<char>(b);
    } else if (notice && b == '\n') {
      std::memcpy(to, "\n                         ", 26);
      to += 26;
    } else if (!(notice && b == '\r')) {
      *to++ = '\\';
      *to++ = 'x';
      *to++ = kHex[b >> 4];
      *to++ = kHex[b & 15];
    }
  }
  return to;
}

// "2027-01-03 00:21:31" written at `to`.
char* PutDate(char* to, int32_t t, QuarterHour* dates) {
  pc::LocalTime local = LocalTimeOf(t, dates);
  if (local.year < 0 || local.year > 9999) return Put(to, DateText(t));
  auto put = [&to](int value, int digits, char after) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) to[i] = static_cast<char>('0' + value % 10);
    to += digits;
    if (after != '\0') *to++ = after;
  };
  put(local.year, 4, '-');
  put(local.month, 2, '-');
  put(local.day, 2, ' ');
  put(local.hour, 2, ':');
  put(local.minute, 2, ':');
  put(local.second, 2, '\0');
  return to;
}

// Blanks from `to` up to `width` characters after `start`.
char* PadTo(char* start, char* to, size_t width) {
  size_t used = static_cast<size_t>(to - start);
  if (used >= width) return to;
  std::memset(to, ' ', width - used);
  return to + (width - used);
}

// `n` right-aligned in `width` characters (more when it needs them).
char* PutNumber(char* to, long long n, size_t width) {
  char digits[24];
  char* first = digits + sizeof digits;
  unsigned long long magnitude = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (n < 0) *--first = '-';
  size_t length = static_cast<size_t>(digits + sizeof digits - first);
  if (length < width) {
    std::memset(to, ' ', width - length);
    to += width - length;
  }
  return Put(to, std::string_view(first, length));
}

// The text of a record's area up to its NUL or its end, found with no call
// for each field: eight bytes at a time up to the eight that hold the NUL,
// then byte by byte.
template <size_t N>
std::string_view Field(const char (&area)[N]) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  size_t n = 0;
  for (; n + 8 <= N; n += 8) {
    uint64_t x = 0;
    std::memcpy(&x, area + n, sizeof x);
    if (((x - kOnes) & ~x & kHighs) != 0) break;  // a NUL among them
  }
  while (n < N && area[n] != '\0') ++n;
  return std::string_view(area, n);
}

// One record as the table's lines, written by hand straight into the
// output: a list of a million records is formatted in about the time it
// takes to read it.
void PrintTableRow(OutBuffer& out, int64_t index, const lists::TransitRecord& r, QuarterHour* dates) {
  char* const start = out.Room();
  char* to = start;
  to = PutNumber(to, index, 4);
  *to++ = ' ';
  to = PutNumber(to, r.recordNumber, 5);
  to = Put(to, "  ");
  char* field = to;
  to = PadTo(field, PutPrintable(to, Field(r.service)), 8);
  to = Put(to, "  ");
  field = to;
  std::string_view state = StateWord(r.state);
  std::string unknown;
  if (state == "Unknown") {
    unknown = StateName(r.state);
    state = unknown;
  }
  to = PadTo(field, Put(to, state), 12);
  *to++ = ' ';
  to = PutNumber(to, r.triesLeft, 5);
  to = Put(to, "  ");
  field = to;
  to = PadTo(field, r.notBefore == 0 ? Put(to, "-") : PutDate(to, r.notBefore, dates), 19);
  to = Put(to, "  ");
  field = to;
  to = PadTo(field, PutPrintable(to, Field(r.sender)), 20);
  *to++ = ' ';
  field = to;
  to = PadTo(field, PutPrintable(to, TrimmedName(Field(r.recipientName))), 20);
  *to++ = ' ';
  to = PutPrintable(to, Field(r.recipientAddress));
  to = Put(to, "\n             files:      ");
  to = PutPrintable(to, Field(r.bodyFiles));
  to = Put(to, "\n             telex file: ");
  to = PutPrintable(to, Field(r.telexFile));
  to = Put(to, "\n             notice:     ");
  // The notice's lines, carriage returns dropped, the last line ends too.
  std::string_view notice = Field(r.notice);
  while (!notice.empty() && (notice.back() == '\n' || notice.back() == '\r')) notice.remove_suffix(1);
  to = PutPrintable(to, notice, /*notice=*/true);
  *to++ = '\n';
  out.Filled(to);
}

void PrintJsonRecord(OutBuffer& out, int64_t index, const lists::TransitRecord& r, bool last) {
  using common::AreaText;
  out.AddF(
      "  {\"index\": %lld, \"recordNumber\": %u, \"service\": %s, \"state\": %s, \"stateValue\": %d, "
      "\"triesLeft\": %d, \"notBefore\": %d, \"notBeforeText\": %s, \"sender\": %s, "
      "\"recipientName\": %s, \"recipientAddress\": %s, \"bodyFiles\": %s, \"telexFile\": %s, "
      "\"notice\": %s}%s\n",
      static_cast<long long>(index), r.recordNumber, JsonString(AreaText(r.service)).c_str(),
      JsonString(StateName(r.state)).c_str(), static_cast<int>(r.state), r.triesLeft, r.notBefore,
      JsonString(r.notBefore == 0 ? "" : DateText(r.notBefore)).c_str(), JsonString(AreaText(r.sender)).c_str(),
      JsonString(AreaText(r.recipientName)).c_str(), JsonString(AreaText(r.recipientAddress)).c_str(),
      JsonString(AreaText(r.bodyFiles)).c_str(), JsonString(AreaText(r.telexFile)).c_str(),
      JsonString(AreaText(r.notice)).c_str(), last ? "" : ",");
}

}  // namespace

std::string StateName(lists::TransitState state) {
  std::string_view word = StateWord(state);
  if (word != "Unknown") return std::string(word);
  return "Unknown(" + std::to_string(static_cast<int>(state)) + ")";
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b >= 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04X", b);
          out += hex;
        } else {
          out.push_back(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string HeaderProblemText(const lists::HeaderCheck& check) {
  switch (check.problem) {
    case lists::HeaderProblem::kNone:
      return "";
    case lists::HeaderProblem::kShort:
      return "header shorter than " + std::to_string(lists::kListHeaderBytes) + " bytes";
    case lists::HeaderProblem::kReadError:
      return pc::ErrorText(check.error_number);
  }
  return "";
}

CommandStatus ShowRecords(const std::string& dos_path, bool json) {
  if (!pc::PathExists(dos_path) || pc::IsDirectory(dos_path)) {
    pc::ErrF("gwy: %s: no such list file\n", dos_path.c_str());
    return CommandStatus::kFailed;
  }
  ListReader reader;
  std::string problem;
  if (reader.Open(dos_path, &problem) != ListRead::kRead) {
    pc::ErrF("gwy: %s: %s\n", dos_path.c_str(), problem.empty() ? "no such list file" : problem.c_str());
    return CommandStatus::kFailed;
  }
  if (reader.has_header() && !lists::KnownListVersion(reader.version())) {
    pc::ErrF("gwy: %s: header version %u (this system writes version %u); the records are shown as they are\n",
             dos_path.c_str(), reader.version(), lists::kListVersion);
  }
  // Records are shown as they are read, one at a time; the count comes
  // from the list's length.
  const int64_t count = reader.record_count();
  OutBuffer out;
  if (json) {
    out.Add("[\n");
  } else {
    out.AddF("%s: %lld record%s\n", dos_path.c_str(), static_cast<long long>(count), count == 1 ? "" : "s");
    if (count > 0) {
      out.AddF("%4s %5s  %-8s  %-12s %5s  %-19s  %-20s %-20s %s\n", "#", "Rec", "Service", "State", "Tries",
               "Not before", "Sender", "Recipient", "Address");
    }
  }
  int64_t index = 0;
  QuarterHour dates;
  // A list that grows meanwhile is shown as long as it was at the start.
  while (index < count) {
    const lists::TransitRecord* next = reader.Next();
    if (next == nullptr) break;
    const lists::TransitRecord& r = *next;
    ++index;
    if (json) {
      PrintJsonRecord(out, index, r, index >= count);
    } else {
      PrintTableRow(out, index, r, &dates);
    }
  }
  if (json) out.Add("]\n");
  out.Flush();
  if (reader.Finish(&problem) != ListRead::kRead) {
    pc::ErrF("gwy: %s: %s\n", dos_path.c_str(), problem.c_str());
    return CommandStatus::kFailed;
  }
  if (reader.partial_bytes() > 0) {
    pc::ErrF("gwy: %s: a partial record of %lld bytes at the end is not shown\n", dos_path.c_str(),
             static_cast<long long>(reader.partial_bytes()));
  }
  return CommandStatus::kDone;
}

std::string QueueStateName(const lists::TransitRecord& record, int64_t now_s) {
  if (record.state != lists::TransitState::Pending) return StateName(record.state);
  if (common::AreaText(record.telexFile).empty()) return "Pending";
  return record.notBefore > now_s ? "Delayed" : "Ready";
}

namespace {

// "45s", "12m", "5h", "3d": how long ago `t` was; "-" when unknown.
std::string AgeText(int64_t now_s, int64_t t) {
  if (t <= 0) return "-";
  int64_t age = now_s > t ? now_s - t : 0;
  char text[24];
  if (age < 60) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(age));
  } else if (age < 3600) {
    std::snprintf(text, sizeof text, "%lldm", static_cast<long long>(age / 60));
  } else if (age < 86400) {
    std::snprintf(text, sizeof text, "%lldh", static_cast<long long>(age / 3600));
  } else {
    std::snprintf(text, sizeof text, "%lldd", static_cast<long long>(age / 86400));
  }
  return text;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The times of the mail texts "MAIL\<n>.TXT", the folder listed once: a
// list of any length costs one look at each text, not a path's walk for
// each record.
class MailTimes {
  // Every key is a path in MAIL, in capitals.
  inline static const std::string kMailPrefix = std::string(formats::kMailDir) + "\\";

 public:
  MailTimes() {
    std::string host;
    std::vector<std::string> names;
    if (!pc::ResolvePath(formats::kMailDir, &host).ok() || !pc::M().files->ListDir(host, &names).ok()) return;
    for (const std::string& name : names) {
      std::string upper = Upper(name);
      if (upper.size() < 5 || upper.compare(upper.size() - 4, 4, ".TXT") != 0) continue;
      pc::HostStat st;
      if (pc::M().files->Stat(host + "/" + name, &st).ok() && !st.is_directory) times_[kMailPrefix + upper] = st.mtime_s;
    }
  }

  // When the mail of `record` was queued: its mail text's time (the first
  // of the files it names while not converted; "<n>.TXT" beside the
  // converted one after); 0 when it is gone.
  int64_t QueuedAt(const lists::TransitRecord& record) const {
    std::string_view body = common::AreaText(record.bodyFiles);
    std::string first(formats::FirstBodyFile(body));
    size_t dot = first.find('.');
    if (dot != std::string::npos) first = first.substr(0, dot) + ".TXT";
    std::string upper = Upper(first);
    if (upper.rfind(kMailPrefix, 0) == 0) {
      auto found = times_.find(upper);
      return found == times_.end() ? 0 : found->second;
    }
    int64_t t = 0;
    return pc::FileTime(first, &t).ok() ? t : 0;
  }

 private:
  std::unordered_map<std::string, int64_t> times_;
};

// At most `width` characters of `text`, a cut marked with "~".
std::string Fit(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  return text.substr(0, width - 1) + "~";
}

}  // namespace

CommandStatus ShowQueue(bool active_only) {
  ListReader reader;
  std::string problem;
  ListRead opened = reader.Open(lists::kOutList, &problem);
  if (opened == ListRead::kFailed) {
    pc::ErrF("gwy: %s: %s\n", std::string(lists::kOutList).c_str(), problem.c_str());
    return CommandStatus::kFailed;
  }
  const int64_t now_s = pc::M().clock->Now();
  const MailTimes mail_times;
  OutBuffer out;
  out.AddF("%5s %-8s %4s %5s %-20s %s\n", "Rec", "State", "Age", "Tries", "Address", "Notice");
  int64_t shown = 0;
  while (const lists::TransitRecord* next = reader.Next()) {
    const lists::TransitRecord& r = *next;
    std::string state = QueueStateName(r, now_s);
    if (active_only && r.state != lists::TransitState::Pending) continue;
    ++shown;
    std::vector<std::string> lines = NoticeLines(common::AreaText(r.notice));
    out.AddF("%5u %-8s %4s %5d %-20s %s\n", r.recordNumber, state.c_str(), AgeText(now_s, mail_times.QueuedAt(r)).c_str(),
             r.triesLeft, Fit(Printable(common::AreaText(r.recipientAddress)), 20).c_str(),
             Fit(Printable(TrimmedName(lines[0])), 33).c_str());
  }
  out.AddF("-- %lld mail%s\n", static_cast<long long>(shown), shown == 1 ? "" : "s");
  out.Flush();
  if (reader.Finish(&problem) != ListRead::kRead) {
    pc::ErrF("gwy: %s: %s\n", std::string(lists::kOutList).c_str(), problem.c_str());
    return CommandStatus::kFailed;
  }
  return CommandStatus::kDone;
}

}  // namespace gateway
