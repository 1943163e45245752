#include "common/text_area.h"

#include <cstring>

namespace common {

std::string_view AreaText(const char* area, size_t area_size) {
  if (area_size == 0) return {};  // an empty view may have no storage at all
  const void* nul = std::memchr(area, '\0', area_size);
  size_t length = nul == nullptr ? area_size : static_cast<size_t>(static_cast<const char*>(nul) - area);
  return std::string_view(area, length);
}

bool SetAreaText(char* area, size_t area_size, std::string_view text, bool clear_rest) {
  if (area_size == 0) return text.empty();
  size_t n = text.size() < area_size - 1 ? text.size() : area_size - 1;
  if (clear_rest) std::memset(area, 0, area_size);
  if (n > 0) std::memcpy(area, text.data(), n);  // an empty view may have no storage
  area[n] = '\0';
  return n == text.size();
}

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

uint32_t ParseUnsignedPart(std::string_view text, bool* negative) {
  size_t i = 0;
  while (i < text.size() && text[i] != '\0' && IsSpace(text[i])) ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    *negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  return value;
}

}  // namespace

int16_t ParseDecimal16(std::string_view text) {
  bool negative = false;
  uint32_t value = ParseUnsignedPart(text, &negative);
  uint16_t low = static_cast<uint16_t>(negative ? 0u - value : value);
  return static_cast<int16_t>(low);
}

int32_t ParseDecimal32(std::string_view text) {
  bool negative = false;
  uint32_t value = ParseUnsignedPart(text, &negative);
  return static_cast<int32_t>(negative ? 0u - value : value);
}

char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldUpper(a[i]) != FoldUpper(b[i])) return false;
  }
  return true;
}

}  // namespace common
