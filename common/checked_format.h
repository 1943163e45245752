// The checked formatter: formats a print format that comes from a file (a
// catalogue entry) with typed arguments, as the DOS C runtime's formatted
// print would with a 16-bit int, but without ever reading an argument that
// was not given. A conversion that does not fit its argument, or has none,
// prints a wrong value (0 for a number, nothing for a text) and is counted
// as a mismatch.
//
// Conversions: %d %i %u %o %x %X %c %s %%, flags "-+ #0", width, precision,
// length h (16-bit, the default) and l (32-bit). Width and integer precision
// are capped at kMaxFieldWidth. A "*" width or precision takes no argument
// and is ignored. %n takes its argument and writes nothing. Any other
// conversion is copied to the output as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "common/text_area.h"

namespace common {

enum class ArgKind { kNumber, kLong, kText, kLetter };

struct FormatArg {
  ArgKind kind = ArgKind::kNumber;
  // kNumber: the 16 bits as given (0..0xFFFF); kLong: the 32 bits;
  // kLetter: the character code (0..255).
  uint32_t bits = 0;
  std::string_view text;  // kText
};

// A 16-bit number (the low 16 bits of `value`).
FormatArg ArgNumber(int value);
// A 32-bit number.
FormatArg ArgLong(int32_t value);
// A text; it ends at its first NUL or at the end of the view.
FormatArg ArgText(std::string_view text);
// A text area: read up to its first NUL, never past the area.
template <size_t N>
FormatArg ArgText(const char (&area)[N]) {
  return ArgText(AreaText(area, N));
}
// A character passed as a number (its low 8 bits).
FormatArg ArgLetter(int letter);

// Largest field width and integer precision honoured; larger ones are cut to it.
constexpr int kMaxFieldWidth = 255;

struct FormatResult {
  std::string text;
  // Conversions that take an argument (%n included).
  int conversions = 0;
  // Conversions whose argument is missing or of another kind, "*" fields,
  // unknown conversions, and arguments left over at the end.
  int mismatches = 0;
};

// Formats `format` with `args` in order. Never fails; see the file comment
// for what a mismatch prints.
FormatResult FormatArgs(std::string_view format, std::span<const FormatArg> args);
FormatResult FormatChecked(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace common
