// Mail in: one RFC 5322 message, as a mail server's pipe transport hands it
// over, read into what a queued telex mail is made of. Nothing here touches
// a file: the message comes in as bytes, the result goes out as a struct.
//
// The recipient names the telex: its local part is the telex number, or the
// number, "+" and the answerback with dots between its words, e.g.
// "123456@telex.example" or "123456+ALPHA.CH@telex.example" (the record's
// address becomes "123456" or "123456 ALPHA CH"). The domain, when given,
// must be the telex domain when one is set. Every other form is refused.
//
// The body is the first text/plain part that is not an attachment (its
// transfer encoding undone, its charset converted with iconv to UTF-8); a
// mail without one takes its first text/html part turned into plain text; a
// mail with neither is refused. Every other leaf part is an attachment, its
// bytes decoded, text parts as UTF-8 text. Nothing here is yet fit for the
// line: the intake puts every text through mail_text.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

// The exit codes of what the mail itself gets wrong (sysexits); the
// intake's table (mail_intake.h) holds every code of the command.
constexpr int kMailExitDataErr = 65;  // the message cannot be read or is refused
constexpr int kMailExitNoUser = 67;   // the recipient is not a telex address

// The default of KAVLO_MAIL_MAX_BYTES: the most bytes the files of one mail
// (text and attachments together) may hold, below the server's 9000-byte
// message size check so that the text file's header lines cannot carry a
// mail over it.
constexpr int64_t kDefaultMailMaxBytes = 8000;

struct TelexAddress {
  std::string number;      // digits
  std::string answerback;  // words separated by blanks; may be empty
  // The record's recipient address: the number, then the answerback.
  std::string RecordAddress() const;
};

// Reads a recipient address. 0, or kMailExitNoUser with `*why` set. With an
// empty `telex_domain` any domain (or none) is taken.
int ParseTelexRecipient(std::string_view recipient, std::string_view telex_domain, TelexAddress* address,
                        std::string* why);

struct MailAttachment {
  std::string file_name;  // UTF-8, as the mail names it; may be empty
  std::string type;       // its content type, "image/png"
  bool is_text = false;   // a text/* part: `bytes` then holds its text in UTF-8
  std::string bytes;      // the decoded content
};

struct IncomingMail {
  std::string subject;         // UTF-8, one line
  std::string recipient_name;  // the first To: address's display name, UTF-8
  std::string message_id;      // without the angle brackets; may be empty
  std::string text;            // UTF-8, lines ended by "\n"
  bool from_html = false;      // the text was made from an HTML part
  std::vector<MailAttachment> attachments;
};

// Reads the message. 0, or kMailExitDataErr with `*why` set: a message that
// cannot be parsed, that has no text part, or whose text and attachments
// hold more than `max_bytes` (0: no limit; parts that are not text do not
// count, they never reach the telex). A message longer than
// RawLimit(max_bytes) is refused before it is parsed. kMailExitTempFail
// (mail_record.h) with `*why` set when the message holds HTML and libxml2
// cannot be loaded.
int ReadIncomingMail(std::string_view message, int64_t max_bytes, IncomingMail* mail, std::string* why);

// The most bytes of a raw message that can hold `max_bytes` of files:
// base64 makes four characters of three bytes, headers and boundaries need
// room of their own. 0 for no limit.
int64_t RawLimit(int64_t max_bytes);

}  // namespace gateway
