// Decimal numbers in texts the programs are given (arguments, settings,
// file names, small files of their own): one reader, which never overflows.
// A caller with a rule of its own (a most number of digits, no leading zero)
// checks it beside the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common {

// True when `text` is one or more digits '0'..'9' and nothing else.
bool IsDigits(std::string_view text);

// `text` as a whole number: one or more digits '0'..'9' and nothing else (no
// sign, no blanks), its value at most `most`. Leading zeros read as any
// digit. A value past `most` is refused however many digits it has. True
// with `*value` set; false leaves `*value` alone.
bool ReadDecimal(std::string_view text, uint64_t most, uint64_t* value);

// The same with one leading '-' allowed; the value without its sign is at
// most `most`.
bool ReadSignedDecimal(std::string_view text, int64_t most, int64_t* value);

// The digits that begin `text`, at most `max_digits` of them (at most 19, so
// that the value fits): how many were read, and their value in `*value`
// (0 when none was).
size_t ReadDecimalPrefix(std::string_view text, size_t max_digits, uint64_t* value);

}  // namespace common
