#include "formats/trace_line.h"

#include <cstdio>

#include "common/decimal.h"

namespace formats {
namespace {

constexpr const char* kServiceWord = "TELEX";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr size_t kWhenChars = 18;  // "DD Mon YY HH:MM:SS"
constexpr std::string_view kStatusWord = "  Status: ";
constexpr size_t kSecondLineIndent = 19;

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// A whole number, possibly negative, of the whole text; false otherwise.
bool ReadInt(std::string_view text, int* value) {
  std::string t = Trimmed(text);
  int64_t v = 0;
  // At most 6 digits after the sign.
  if (t.size() > (!t.empty() && t[0] == '-' ? 7u : 6u) || !common::ReadSignedDecimal(t, 999999, &v)) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ReadWhen(std::string_view when, pc::LocalTime* local) {
  int day = 0;
  int year = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (when.size() != kWhenChars || !ReadInt(when.substr(0, 2), &day) || !ReadInt(when.substr(7, 2), &year) ||
      !ReadInt(when.substr(10, 2), &hour) || !ReadInt(when.substr(13, 2), &minute) ||
      !ReadInt(when.substr(16, 2), &second)) {
    return false;
  }
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (when.substr(3, 3) == kMonths[m]) month = m + 1;
  }
  if (month == 0) return false;
  local->year = year >= 70 ? 1900 + year : 2000 + year;
  local->month = month;
  local->day = day;
  local->hour = hour;
  local->minute = minute;
  local->second = second;
  return true;
}

// The first line of an entry: the time, the service, the sender, the
// number and "Status: <state> <tries>".
bool ReadFirstLine(std::string_view line, TraceLine* entry) {
  size_t status = line.rfind(kStatusWord);
  if (line.size() < kWhenChars + 2 || status == std::string_view::npos || status < kWhenChars) return false;
  std::string_view numbers = line.substr(status + kStatusWord.size());
  size_t blank = numbers.find(' ');
  if (blank == std::string_view::npos || !ReadInt(numbers.substr(0, blank), &entry->state) ||
      !ReadInt(numbers.substr(blank + 1), &entry->tries)) {
    return false;
  }
  entry->when = std::string(line.substr(0, kWhenChars));
  entry->has_time = ReadWhen(entry->when, &entry->local);
  // "  TELEX  " then the sender (20 columns), two blanks, the number (15).
  std::string_view middle = line.substr(kWhenChars, status - kWhenChars);
  if (middle.size() >= 2 + 5 + 2 + 20 + 2 + 15) {
    entry->sender = Trimmed(middle.substr(9, 20));
    entry->address = Trimmed(middle.substr(31, 15));
  }
  return true;
}

// The second line: 19 blanks, the code in hexadecimal, two blanks, the
// mail's files (30 columns), a blank and the telex file.
void ReadSecondLine(std::string_view line, TraceLine* entry) {
  std::string rest = Trimmed(line);
  size_t blank = rest.find(' ');
  std::string code = rest.substr(0, blank);
  unsigned value = 0;
  for (char c : code) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0 || value > 0xFFF) return;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  entry->code = static_cast<uint16_t>(value);
  size_t start = line.find(code) + code.size() + 2;
  if (start < line.size()) {
    std::string_view fields = line.substr(start);
    entry->files = Trimmed(fields.substr(0, 30));
    if (fields.size() > 31) entry->telex_file = Trimmed(fields.substr(31));
  }
}

}  // namespace

std::string TraceLineText(const TraceLine& entry) {
  // The day, month, year and time as the standard 24-character calendar
  // text shows them: "Wed Jun  3 14:05:09 1992".
  const pc::LocalTime& local = entry.local;
  char day[8];
  char year[8];
  char time[16];
  std::snprintf(day, sizeof day, "%2d", local.day % 100);
  std::snprintf(year, sizeof year, "%02d", local.year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.hour % 100, local.minute % 100, local.second % 100);
  const char* month = (local.month >= 1 && local.month <= 12) ? kMonths[local.month - 1] : "";
  // At most about 180 characters: every field has a width limit.
  char text[320];
  int length = std::snprintf(text, sizeof text,
                             "%2.2s %3.3s %2.2s %8.8s  %5.5s  %20.20s  %15.15s  Status: %2.2d %2.2d\n"
                             "                   %X  %-30.30s %-19.19s\n\n",
                             day, month, year, time, kServiceWord, entry.sender.c_str(), entry.address.c_str(),
                             entry.state, entry.tries, static_cast<unsigned>(entry.code), entry.files.c_str(),
                             entry.telex_file.c_str());
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::vector<TraceLine> ReadTraceLines(std::string_view text) {
  std::vector<TraceLine> entries;
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  const std::string indent(kSecondLineIndent, ' ');
  for (size_t i = 0; i < lines.size(); ++i) {
    TraceLine entry;
    if (!ReadFirstLine(lines[i], &entry)) continue;
    if (i + 1 < lines.size() && lines[i + 1].size() > kSecondLineIndent &&
        lines[i + 1].substr(0, kSecondLineIndent) == indent) {
      ReadSecondLine(lines[i + 1], &entry);
      ++i;
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace formats
