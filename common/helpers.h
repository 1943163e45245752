// Small text operations shared by the server and the driver: a case-blind
// prefix test, a bounded copy, a white-space trim and the date text of
// notices. They work on caller-supplied buffers and keep no state.
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

// True when `text` begins with `prefix`, comparing the length of the prefix
// with ASCII letters folded to capitals. Every text starts with "".
bool StartsWith(std::string_view text, std::string_view prefix);

// Zeroes all `size` bytes of `destination`, then copies at most size-1 bytes
// of `source` (up to its first NUL). The result is always terminated and
// zero-filled after the text. Returns `destination`. size 0 writes nothing.
char* CopyBounded(char* destination, std::string_view source, size_t size);

// Removes leading and trailing white space (tab, LF, VT, FF, CR, blank) from
// the text in the area of `area_size` bytes, moving what remains to the start
// and terminating it. The text ends at its first NUL or at the end of the
// area; an area full of text with nothing to trim is left as it is.
void TrimBlanks(char* text, size_t area_size);

template <size_t N>
void TrimBlanks(char (&text)[N]) {
  TrimBlanks(text, N);
}

// Writes the local date and time as "21 December 2024    09:05    " (day
// without leading zero, month name, year, four blanks, HH:MM, four blanks)
// into `destination`, at most size-1 bytes and a terminator. The text has at
// most 30 characters, so 31 bytes always hold it whole.
void DateTimeText(char* destination, size_t size);

template <size_t N>
void DateTimeText(char (&destination)[N]) {
  DateTimeText(destination, N);
}

}  // namespace common
