// The highest record number of a list, kept beside it in "<list>.NUM"
// (OUTLIST.NUM) with the version of the list file it was
// found in, so that a writer that numbers a new record does not read the
// whole list for it.
//
// The note is a hint, written under the list's lock by the writers of this
// system after each change and never flushed to the disk: missing, damaged
// or of another version of the list (a program that does not know it has
// changed the list, or a writer was stopped between its change and the
// note), it is not used, and the list is read once to find the number.
#pragma once

#include <cstdint>
#include <string_view>

namespace lists {

// The highest record number in the list, read as the list is now: from the
// note when it is of the list's present version, else from every record
// (one at a time), and then noted. False, with `*highest` 0, when the list
// cannot be read (a missing or empty list has 0 as its highest number).
// Call it holding the list's lock.
bool HighestRecordNumber(std::string_view list_name, uint16_t* highest);

// Notes `highest` as the highest record number of the list as it is now.
// Call it holding the list's lock, right after the change. A failure leaves
// no note, or an old one that the next reader does not use.
void NoteHighestRecordNumber(std::string_view list_name, uint16_t highest);

// True when the note holds the list's highest number for its present
// version; `*highest` is then set.
bool NotedHighestRecordNumber(std::string_view list_name, uint16_t* highest);

}  // namespace lists
