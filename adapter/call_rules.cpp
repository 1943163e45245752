#include "adapter/call_rules.h"
#include "common/decimal.h"
#include "pc/host/status.h"

#include <vector>

namespace adapter {
namespace {

constexpr std::string_view kCancelTexts[] = {
    "LINE UNAVAILABLE",          "ADDRESS PROTOCOL ERROR",    "OUTGOING CALL FAILURE",
    "ANSWERBACK MISMATCH",       "NUMBER BUSY",               "NUMBER ABSENT",
    "NUMBER OUT OF ORDER",       "NUMBER CHANGED",            "AUTOMATIC CALL DISALLOWED",
    "CONSULT INFORMATION SERVICE", "TRUNK LINE ENGAGED",      "NO ACCESS",
    "NO PATH",                   "FAULTY DIALING",            "FAULTY LINE",
    "ANSWERBACK FAILED AT CLEAR", "NO ETX SENT",              "CLEARED BY HOST",
    "CONVERSATION IMPOSSIBLE",
};
static_assert(sizeof kCancelTexts / sizeof kCancelTexts[0] == 'S' - 'A' + 1);

struct NamedCancel {
  std::string_view name;
  char letter;
};
constexpr NamedCancel kNamedCancels[] = {
    {"unavailable", 'A'}, {"mismatch", 'D'}, {"busy", 'E'},     {"absent", 'F'},  {"outoforder", 'G'},
    {"changed", 'H'},     {"engaged", 'K'},  {"noaccess", 'L'}, {"nopath", 'M'},
};

bool IsCancelLetter(char c) { return c >= 'A' && c <= 'S'; }

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A count of 1..9999 written in decimal.
bool ParseCount(std::string_view text, int* count) {
  uint64_t value = 0;
  if (text.size() > 4 || !common::ReadDecimal(text, 9999, &value) || value == 0) return false;
  *count = static_cast<int>(value);
  return true;
}

// "X" as a letter of "A".."S".
bool ParseLetter(std::string_view text, char* letter) {
  if (text.size() != 1 || !IsCancelLetter(text[0])) return false;
  *letter = text[0];
  return true;
}

// The optional ":N" of an outcome item (parts after the name and letter).
bool ParseTimes(const std::vector<std::string_view>& parts, size_t index, int* times) {
  if (parts.size() <= index) return true;
  if (parts.size() > index + 1) return false;
  return ParseCount(parts[index], times);
}

pc::Status ParseItem(std::string_view item, NumberRule* rule, bool* outcome_seen) {
  // The answerback may hold colons and blanks: everything after the first colon.
  if (item.substr(0, 11) == "answerback:") {
    rule->answerback = std::string(item.substr(11));
    if (rule->answerback.empty()) return pc::Status::Refused("empty answerback");
    return pc::Status::Ok();
  }
  std::vector<std::string_view> parts = Split(item, ':');
  std::string_view name = parts[0];
  auto bad = [&]() -> pc::Status {
    return pc::Status::Refused("bad rule item \"" + std::string(item) + "\"");
  };
  auto set_outcome = [&](CallOutcome outcome, char letter, size_t times_index) -> pc::Status {
    if (*outcome_seen) return pc::Status::Refused("more than one call outcome in one rule");
    if (!ParseTimes(parts, times_index, &rule->times)) return bad();
    *outcome_seen = true;
    rule->outcome = outcome;
    rule->letter = letter;
    return pc::Status::Ok();
  };
  if (name == "answer") {
    if (parts.size() != 1) return bad();
    return set_outcome(CallOutcome::kAnswer, 0, 1);
  }
  for (const NamedCancel& named : kNamedCancels) {
    if (name == named.name) return set_outcome(CallOutcome::kCancel, named.letter, 1);
  }
  if (name == "cancel" || name == "status") {
    char letter = 0;
    if (parts.size() < 2 || !ParseLetter(parts[1], &letter)) return bad();
    return set_outcome(name == "cancel" ? CallOutcome::kCancel : CallOutcome::kStatus, letter, 2);
  }
  if (name == "silent") return set_outcome(CallOutcome::kSilent, 0, 1);
  if (name == "drop") {
    if (parts.size() < 2 || parts.size() > 3) return bad();
    int count = 0;
    if (!ParseCount(parts[1], &count)) return bad();
    rule->drop_after_chars = count;
    if (parts.size() == 3 && !ParseLetter(parts[2], &rule->drop_letter)) return bad();
    return pc::Status::Ok();
  }
  if (name == "reject") {
    if (parts.size() > 2) return bad();
    if (parts.size() == 2 && !ParseLetter(parts[1], &rule->reject_letter)) return bad();
    rule->verdict = Verdict::kReject;
    return pc::Status::Ok();
  }
  if (name == "noverdict") {
    if (parts.size() != 1) return bad();
    rule->verdict = Verdict::kSilent;
    return pc::Status::Ok();
  }
  return bad();
}

}  // namespace

pc::Status ParseNumberRule(std::string_view text, std::string* number, NumberRule* rule) {
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return pc::Status::Refused("a rule is NUMBER=ITEM[,ITEM]...");
  std::string_view digits = text.substr(0, equals);
  if (!common::IsDigits(digits)) return pc::Status::Refused("the number of a rule is digits only");
  NumberRule parsed;
  bool outcome_seen = false;
  for (std::string_view item : Split(text.substr(equals + 1), ',')) {
    if (item.empty()) return pc::Status::Refused("empty rule item");
    if (pc::Status read = ParseItem(item, &parsed, &outcome_seen); !read.ok()) return read;
  }
  *number = std::string(digits);
  *rule = parsed;
  return pc::Status::Ok();
}

std::string_view CallCancelText(char letter) {
  return IsCancelLetter(letter) ? kCancelTexts[letter - 'A'] : std::string_view();
}

std::string StatusLetterText(char letter) {
  switch (letter) {
    case 'B': return "NO POWER ON DCE";
    case 'C': return "CALL WITHOUT WRU";
    case 'D': return "SUBSCRIBER HELD";
    case 'E': return "NO CALL CONFIRMED";
    case 'F': return "CLEAR DURING DIALING";
    case 'G': return "NO CONNECT SIGNAL";
    case 'H': return "EXCHANGE LINE HELD";
    case 'I': return "ADAPTER WAS RESET";
    case 'R': return "ENTER RESET";
    case 'X': return "HOST FAULT";
    default: return std::string("STATUS ") + letter;
  }
}

}  // namespace adapter
