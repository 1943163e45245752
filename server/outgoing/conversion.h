// Character conversion: a mail's text file and attachments go through the
// conversion table into one converted file of telex characters. The table is
// named by the first word of the file "LANGUAGE"; its lines give, for a
// character code, the text of at most 6 characters that the code becomes.
// A code without an entry is a rejected character: the whole mail is still
// converted, every chunk that holds one is followed by a marker line ("^"
// under each rejected character), and the file is kept under the rejected
// file's name for whoever looks into it.
#pragma once

#include <string>
#include <string_view>

#include "lists/transit_list.h"
#include "server/core/fatal.h"
#include "server/core/telex_status.h"

namespace server {

constexpr int kConversionCodes = 256;
constexpr int kReplacementChars = 6;

struct ConversionTable {
  // What each code becomes; an empty text means the code is rejected.
  char entries[kConversionCodes][kReplacementChars + 1] = {};
};

// Reads "LANGUAGE" and the table file it names into `table` (emptied first),
// then makes codes 7, 9, 10, 13, 25 and 32 pass unchanged whatever the file
// said. Answers Ok; LanguageFileMissing when "LANGUAGE" cannot be opened or
// holds no word; ConversionTableMissing when the table file cannot be opened
// (its name and the system's error text go to the error stream);
// ConversionTableCorrupted when a line that is neither empty nor a comment
// (";" first) does not give a code of 0..255 and a text. A file that cannot
// be read to its end or closed ends the run.
TelexStep LoadConversionTable(ConversionTable* table);

// The converted file's name ("FLT") or the rejected file's name ("RJC") for
// `body_files`: its first name up to and including the first ".", then
// `extension`; a first name without "." gets "." and `extension` appended.
// Empty when `body_files` holds no name.
std::string PartFileName(std::string_view body_files, std::string_view extension);

// Loads the table, then writes every file of `record.bodyFiles`, in order,
// through it into the converted file, each part followed by one extra line
// end. A mail whose first line begins with "Attach" gets the 51-dash
// separator glued to the front of that line, so that the formatter drops it
// with the mail header. Answers Ok with `bodyFiles` naming the converted
// file; RejectedCharacters with the file moved to the rejected file's name
// and `bodyFiles` naming it; the table's answers; or FileNameError when a
// part cannot be opened (the converted file so far stays) or no converted
// name can be made. `bodyFiles` is changed only on Ok and RejectedCharacters.
// A converted file that cannot be created, written, closed or renamed, and
// a part that cannot be read to its end or closed, end the run.
//
// With `header_stripped`, the mail's header is dropped as the text is
// written, so that on Ok the converted file is what StripMailHeader would
// make of it (`*header_stripped` true), or, where that cannot be done in
// one go, the whole text as without it (false: StripMailHeader still has to
// run). A rejected file always holds the whole text.
TelexStep ConvertMessage(lists::TransitRecord& record, bool* header_stripped = nullptr);

}  // namespace server
