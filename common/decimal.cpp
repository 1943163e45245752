#include "common/decimal.h"

namespace common {

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ReadDecimal(std::string_view text, uint64_t most, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (digit > most || v > (most - digit) / 10) return false;  // v * 10 + digit > most, without overflowing
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool ReadSignedDecimal(std::string_view text, int64_t most, int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  uint64_t v = 0;
  if (most < 0 || !ReadDecimal(text, static_cast<uint64_t>(most), &v)) return false;
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

size_t ReadDecimalPrefix(std::string_view text, size_t max_digits, uint64_t* value) {
  if (max_digits > 19) max_digits = 19;
  uint64_t v = 0;
  size_t i = 0;
  for (; i < text.size() && i < max_digits && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  *value = v;
  return i;
}

}  // namespace common
