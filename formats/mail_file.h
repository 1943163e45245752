// The mail text file of queued mail ("MAIL\<n>.TXT") and a record's
// `bodyFiles` list. The text file is a short mail header ("From: ",
// "To: ", "Subject: ", "Message-ID: <...>", one "Attachment: " line per
// named part), the header end line of twenty "=", then the mail's text.
// The server drops the header before it sends the text; the notices read
// it back. `bodyFiles` names the mail's files, separated by commas, the
// text first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

// ---- The text file ----
inline constexpr size_t kHeaderEndChars = 20;
inline constexpr char kHeaderEndLine[] = "====================";
static_assert(sizeof kHeaderEndLine == kHeaderEndChars + 1);

struct MailAttachmentLine {
  std::string path;  // its file, as `bodyFiles` names it
  std::string name;  // the part's own file name
};

// What the header of a queued mail says. The texts stand in their lines as
// given: a caller that takes them from a mail makes each one line first.
struct MailFileHead {
  std::string from;
  std::string to;
  std::optional<std::string> subject;  // no line when absent
  std::string message_id;              // without "<>"; no line when empty
  std::vector<MailAttachmentLine> attachments;
};

// "Message-ID: <id>", the line the header carries for `id`.
std::string MessageIdLine(std::string_view id);

// The whole text file for `head` and `text` (lines ended by "\n"; the file
// is written in text mode). `text` follows the header end line unchanged.
std::string MailFileText(const MailFileHead& head, std::string_view text);

// The server's reading of a header end line: one whose first twenty
// characters are all "=" or all "-" (mail that the gateway's other
// programs queued ends its header with either).
bool IsHeaderEndLine(std::string_view line);

// True for the line the server takes as the subject: one starting "Subj"
// (letters compared as capitals).
bool IsSubjectLine(std::string_view line);

// The header lines of a text file of which `start` is the beginning: each
// line without its line end (LF or CR LF), up to the line that starts with
// kHeaderEndLine. A last line cut off by the end of `start` is left out.
std::vector<std::string> MailHeadLines(std::string_view start);

// The text after "<name>:" of the first of `lines` that has it, blanks
// around taken off; empty when none has it.
std::string MailHeadField(const std::vector<std::string>& lines, std::string_view name);

// ---- The bodyFiles list ----
// The names between the commas of `list`, as they stand; empty names left out.
std::vector<std::string_view> SplitBodyFiles(std::string_view list);

// The same names with blanks around each taken off; names of blanks only left out.
std::vector<std::string> TrimmedBodyFiles(std::string_view list);

// The first name of `list` as it stands (all of it when it has no comma).
std::string_view FirstBodyFile(std::string_view list);

// `names` joined by commas.
std::string JoinBodyFiles(const std::vector<std::string>& names);

}  // namespace formats
