#include "gateway/cli/config.h"

#include <map>

#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/host/status.h"
#include "pc/machine.h"

namespace gateway {

const std::vector<std::string> kConfigSettings = [] {
  std::vector<std::string> names = {
      "KAVLO_HOME",       "KAVLO_COM1",          "KAVLO_COM2",     "KAVLO_LOCKDIR",     "KAVLO_RUNDIR",
      "KAVLO_DATA_DIR",   "KAVLO_PRN",           "KAVLO_PATH",     "KAVLO_RESET_COMMAND",
      "KAVLO_RTC_RATE",   "KAVLO_VIDEO_MODE",    "KAVLO_RUN_OPTIONS", "KAVLO_TRACE_LIMIT_KB",
      "KAVLO_TRACE_KEEP",  "KAVLO_MAIL_MAX_BYTES", "KAVLO_MAIL_NONTEXT", "KAVLO_SMTP", "KAVLO_SMTP_AUTH", "KAVLO_PROGRAM_LIMIT_S",
  };
  for (char drive = 'A'; drive <= 'Z'; ++drive) names.push_back(std::string("KAVLO_DRIVE_") + drive);
  return names;
}();

namespace {

constexpr size_t kMostConfigBytes = 1 << 20;

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }
bool Blank(char c) { return c == ' ' || c == '\t'; }

// Characters that stand for themselves outside quotes in every shell.
bool PlainChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  for (char safe : std::string_view("_-./:,@%+=")) {
    if (c == safe) return true;
  }
  return false;
}

std::string Shown(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b >= 0x21 && b < 0x7F) return std::string("\"") + c + "\"";
  char text[8];
  static const char kHex[] = "0123456789ABCDEF";
  text[0] = '0';
  text[1] = 'x';
  text[2] = kHex[b >> 4];
  text[3] = kHex[b & 15];
  text[4] = '\0';
  return std::string(c == ' ' ? "a blank" : c == '\t' ? "a tab" : text);
}

// Parses the value that starts at `at` to the end of `line` into `*value`.
pc::Status ParseValue(std::string_view line, size_t at, std::string* value) {
  value->clear();
  while (at < line.size()) {
    char c = line[at];
    if (Blank(c)) {
      size_t rest = line.find_first_not_of(" \t", at);
      if (rest == std::string_view::npos || line[rest] == '#') return pc::Status::Ok();
      return pc::Status::Refused("a blank inside the value (quote the value: NAME='...')");
    }
    if (c == '\'') {
      size_t end = line.find('\'', at + 1);
      if (end == std::string_view::npos) return pc::Status::Refused("a single quote that is not closed");
      value->append(line.substr(at + 1, end - at - 1));
      at = end + 1;
      continue;
    }
    if (c == '"') {
      for (++at;; ++at) {
        if (at >= line.size()) return pc::Status::Refused("a double quote that is not closed");
        char q = line[at];
        if (q == '"') break;
        if (q == '$' || q == '`') {
          return pc::Status::Refused(std::string("a ") + q +
                                     " inside double quotes (a shell expands it; use single quotes)");
        }
        if (q == '\\') {
          char next = at + 1 < line.size() ? line[at + 1] : '\0';
          if (next != '"' && next != '\\' && next != '$' && next != '`') {
            return pc::Status::Refused("a backslash inside double quotes that is not before \", \\, $ or `");
          }
          value->push_back(next);
          ++at;
          continue;
        }
        value->push_back(q);
      }
      ++at;
      continue;
    }
    if (!PlainChar(c)) return pc::Status::Refused(Shown(c) + " outside quotes (quote the value: NAME='...')");
    value->push_back(c);
    ++at;
  }
  return pc::Status::Ok();
}

bool KnownSetting(std::string_view name) {
  for (const std::string& known : kConfigSettings) {
    if (known == name) return true;
  }
  return false;
}

}  // namespace

bool ParseConfig(std::string_view text, std::vector<ConfigEntry>* entries, std::vector<ConfigProblem>* problems) {
  entries->clear();
  problems->clear();
  std::map<std::string, int> first_line;
  int number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    auto refuse = [&](const std::string& why) { problems->push_back({number, why}); };

    if (line.find('\r') != std::string_view::npos) {
      refuse("a carriage return (the file must have Unix line ends)");
      continue;
    }
    if (line.find('\0') != std::string_view::npos) {
      refuse("a NUL byte");
      continue;
    }
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos || line[at] == '#') continue;
    size_t name_end = at;
    while (name_end < line.size() && NameChar(line[name_end])) ++name_end;
    std::string name(line.substr(at, name_end - at));
    if (name.empty() || !NameStart(name[0]) || name_end >= line.size() || line[name_end] != '=') {
      refuse("not NAME=VALUE");
      continue;
    }
    if (!KnownSetting(name)) {
      refuse(name + " is not a setting of the gateway (see the KAVLO_* settings in gwy(1))");
      continue;
    }
    std::string value;
    if (pc::Status parsed = ParseValue(line, name_end + 1, &value); !parsed.ok()) {
      refuse(parsed.ToString());
      continue;
    }
    auto [it, added] = first_line.emplace(name, number);
    if (!added) {
      refuse(name + " is set twice (first in line " + std::to_string(it->second) + ")");
      continue;
    }
    entries->push_back({name, value, number});
  }
  if (!problems->empty()) entries->clear();
  return problems->empty();
}

int LoadConfig(const std::string& host_path) {
  std::string text;
  if (int e = pc::ReadFileWhole(pc::M().files, host_path, kMostConfigBytes, &text).error_number()) {
    if (text.size() > kMostConfigBytes) {
      pc::ErrF("gwy: the configuration %s is larger than %zu bytes\n", host_path.c_str(), kMostConfigBytes);
    } else {
      pc::ErrF("gwy: the configuration %s: %s\n", host_path.c_str(), pc::ErrorText(e).c_str());
    }
    return -1;
  }

  std::vector<ConfigEntry> entries;
  std::vector<ConfigProblem> problems;
  if (!ParseConfig(text, &entries, &problems)) {
    for (const ConfigProblem& p : problems) {
      pc::ErrF("gwy: %s line %d: %s\n", host_path.c_str(), p.line, p.text.c_str());
    }
    pc::ErrF("gwy: the configuration %s is not used\n", host_path.c_str());
    return -1;
  }
  for (const ConfigEntry& entry : entries) {
    if (int e = pc::M().env->Set(entry.name, entry.value)) {
      pc::ErrF("gwy: %s line %d: %s cannot be set: %s\n", host_path.c_str(), entry.line, entry.name.c_str(),
               pc::ErrorText(e).c_str());
      return -1;
    }
  }
  return 0;
}

}  // namespace gateway
