// The telex text file of one mail: under OUTGOING, a banner, the date,
// sender and recipient lines, then the mail's subject line and text wrapped
// to lines of at most 68 characters. Transmission later sends it line by line.
#pragma once

#include <string>
#include <string_view>

#include "formats/mail_file.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "server/core/fatal.h"
#include "server/core/telex_status.h"

namespace server {

// Width of the telex text.
constexpr int kTelexLineWidth = 68;
// Sequence numbers of telex files of one mail number run from 0 to this.
constexpr int kLastTelexSequence = 999;

// The file through which the mail header is stripped.
constexpr const char* kStripTempFile = "TEMPFILE";

// Writes the telex file for `record`, whose `bodyFiles` names the one
// converted file; its mail header is stripped first (StripMailHeader),
// unless `header_stripped` says that the conversion did that already. `sender` and `recipientName` are turned into capitals in
// the record. Answers ReadyForTransmission with the file's name in
// `telexFile`; FileNameError when no file name can be made or the converted
// file cannot be opened; FormatterError when the text cannot be copied. A
// telex file that cannot be created, written, put on the disk (its data and
// its folder's entry) or closed ends the run (OUTGOING is never created
// here).
TelexStep FormatTelex(lists::TransitRecord& record, bool header_stripped = false);

// "OUTGOING\TLXnnn.sss": nnn the mail number at the start of the first file
// name's name part (at least three digits, read as an unsigned 32-bit
// number), sss the first sequence number from 000 for which no file exists.
// Answers Ok with the name in `name`, or FileNameError when the name part is
// missing, its number is 0 or does not fit 32 bits, or all 1000 names exist.
TelexStatus MakeTelexFileName(std::string* name, const lists::TransitRecord& record);

// Rewrites the file named by `bodyFiles` through "TEMPFILE" without the
// mail's own header: when a header end line is found, everything up to and
// including it is dropped and the last line beginning with "Subj" (whole,
// with its line end) is written first, unless the "/nh" option is given. A
// file without a header end line is kept whole. Answers Ok, or FileNameError
// when the file cannot be opened; a failure on the files afterwards ends the
// run.
TelexStep StripMailHeader(lists::TransitRecord& record);

// True when `line` begins with 20 "-" or 20 "=" characters.
using formats::IsHeaderEndLine;

// Copies every file of the comma-separated `files` to `out`, breaking lines
// longer than `width` characters (line end counted) at the last blank within
// their first width-1 characters, or hard after `width` characters; the rest
// of a broken line is joined by a blank with the next line read. A part of a
// line longer than 499 characters is joined with the line's next part as it
// is, so no character is lost. Answers 0, or -1 when a file cannot be opened
// or read to its end.
int WrapText(pc::DosFile* out, std::string_view files, int width);

}  // namespace server
