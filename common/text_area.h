// Fixed-size text areas of records: NUL-terminated byte strings in areas of a
// fixed width. A text read from a file may lack its terminator, so every read
// stops at the end of its area; every write stays inside its area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// The text of an area: up to its first NUL, or the whole area when none.
std::string_view AreaText(const char* area, size_t area_size);

template <size_t N>
std::string_view AreaText(const char (&area)[N]) {
  return AreaText(area, N);
}

// Writes `text` into the area: at most area_size-1 bytes and a terminator.
// With `clear_rest`, the bytes after the terminator are zeroed; otherwise they
// keep their old values. Returns false when the text had to be cut.
bool SetAreaText(char* area, size_t area_size, std::string_view text, bool clear_rest = true);

template <size_t N>
bool SetAreaText(char (&area)[N], std::string_view text, bool clear_rest = true) {
  return SetAreaText(area, N, text, clear_rest);
}

// Reads a decimal number as the C library's atoi does (leading white space
// skipped, an optional sign, digits up to the first non-digit; no digits
// gives 0), from a text that ends at its first NUL or at its end. The value is
// taken modulo 2^16 as a signed 16-bit number, as the DOS runtime's int does.
int16_t ParseDecimal16(std::string_view text);

// The same as a signed 32-bit number (modulo 2^32).
int32_t ParseDecimal32(std::string_view text);

// True when the two texts are equal with ASCII letters folded to capitals.
bool EqualNoCase(std::string_view a, std::string_view b);

// ASCII letter "a" to "z" folded to "A" to "Z"; other bytes unchanged.
char FoldUpper(char c);

}  // namespace common
