#include "gateway/common/printable.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace gateway {

std::string Printable(std::string_view text) {
  std::string out;
  AppendPrintable(&out, text);
  return out;
}

void AppendPrintable(std::string* out, std::string_view text) {
  // Runs of printable bytes go in one piece; eight bytes are looked at
  // together while none of them can be another byte.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t x = 0;
    std::memcpy(&x, bytes + i, sizeof x);
    // A byte below 0x20, or one of 0x7F and up (now and then also a
    // printable one next to it, which the byte loop then looks at).
    uint64_t low = (x - kOnes * 0x20) & ~x & kHighs;
    uint64_t high = ((x + kOnes) | x) & kHighs;
    if ((low | high) != 0) break;
  }
  size_t start = 0;
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned>(bytes[i]) - 0x20u < 0x5Fu) continue;  // 0x20 .. 0x7E
    out->append(text.data() + start, i - start);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
    out->append(hex);
    start = i + 1;
  }
  out->append(text.data() + start, text.size() - start);
}

std::string_view TrimmedName(std::string_view name) {
  size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

}  // namespace gateway
