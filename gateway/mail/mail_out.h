// Received telexes and notices as mail: the recipient map, the RFC 5322
// message of a telex, and the two ways out of `gwy deliver` — a Maildir
// (exactly once) and a sendmail program (at least once).
//
// "SETUP\MAILMAP" maps the ATTN: names of received telexes to addresses:
// one "NAME address" a line (the address is the last word, the name all
// before it, compared without regard to case), "#" starts a comment line,
// and the line "* address" names the administrator, who gets the rest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/mail/deliver_sink.h"
#include "gateway/mail/smtp_submit.h"
#include "lists/list_format.h"
#include "pc/host/status.h"

namespace gateway {

constexpr const char* kMailMapFile = "SETUP\\MAILMAP";

struct MailMap {
  std::vector<std::pair<std::string, std::string>> names;  // name, address
  std::string administrator;                                // the "*" line's address; empty when none
};

// Reads the map's text; a failure names the first bad line.
pc::Status ParseMailMap(std::string_view text, MailMap* map);

// Reads SETUP\MAILMAP (a missing file fails too).
pc::Status ReadMailMap(MailMap* map);

// The address for an ATTN: name (blanks around it do not count); the
// administrator's for a name not listed; empty when there is none.
std::string MapRecipient(const MailMap& map, std::string_view name);

// Code page 437 text of a telex as UTF-8 lines: CR CR LF and every other
// run of CRs before a LF become one LF, a lone CR ends a line too, other
// control characters are dropped, lines longer than 900 bytes are broken.
std::string TelexTextToUtf8(std::string_view cp437);

// A header value from code page 437 text: control characters dropped, and
// RFC 2047 encoded (UTF-8, base64) when anything is not printable ASCII.
std::string HeaderValue(std::string_view cp437);

// RFC 5322 date of `seconds` since 1970, UTC: "Thu, 24 Dec 2026 02:23:07 +0000".
std::string MailDate(int64_t seconds);

struct MailParts {
  std::string from;         // address
  std::string to;           // address
  std::string subject;      // code page 437
  int64_t date = 0;         // seconds since 1970
  std::string message_id;   // without the angle brackets
  std::vector<std::pair<std::string, std::string>> extra;  // further headers, values in code page 437
  std::string body;         // code page 437 telex text
  std::string from_name;    // a display name for From:, plain ASCII; may be empty
  // When set, the mail is a multipart/report (RFC 3464): the body as its
  // text/plain part, then this text (plain ASCII fields, lines ended by LF)
  // as its message/delivery-status part.
  std::string delivery_status;
};

// The whole message, lines ended by LF (as a Maildir and sendmail -i take it).
std::string BuildMail(const MailParts& parts);

// The gateway's own address: `option` when given, else "telex@" and the
// default domain setting (else "localhost").
std::string GatewayAddress(const std::string& option);

// A name for file `number` of folder `box` of `record` that stays the same
// across runs and differs between telexes: a hash of the record (its
// delivery stamp left out), the folder and the number. Letters, digits, "."
// and "_" only.
std::string DeliveryUnique(const lists::TransitRecord& record, const std::string& box, uint32_t number);

// The message of a received telex's file `file`: From the gateway, To
// `to`, Subject "Telex, received <time> UTC" (with " from <sender>" when the
// record names one; routing names none), X-Telex-From only then, and
// X-Telex-Received, the file's time.
pc::Status BuildTelexMail(const lists::TransitRecord& record, const std::string& file, const std::string& from,
                          const std::string& to, const std::string& message_id, std::string* message);

// Writes `message` as DIR\tmp\<unique>, on the disk, renamed to
// DIR\new\<unique>, the folder on the disk; the folders are made when
// missing.
pc::Status PutIntoMaildir(const std::string& dir, const std::string& unique, const std::string& message);

// True when DIR\new\<unique> exists, or the same read (DIR\cur\<unique>:2, or :2,S).
bool InMaildir(const std::string& dir, const std::string& unique);

// Hands `message` to `program` (started directly, the message on its
// standard input, for at most five minutes) with the arguments "-i -f FROM
// -- TO"; an empty `from` is the null sender, given as "<>". Ok when it
// exited 0.
pc::Status HandToSendmail(const std::string& program, const std::string& from, const std::string& to,
                          const std::string& message);

constexpr const char* kDefaultSendmail = "/usr/sbin/sendmail";

// How a mail is handed to the mail server: a sendmail program, or SMTP
// submission (which needs no privilege).
struct MailSubmission {
  bool smtp = false;
  std::string sendmail = kDefaultSendmail;  // when not smtp
  SmtpServer server;                        // when smtp
  std::string Name() const;                 // for messages: the program, or "SMTP host:port"
};

// The SMTP server of `given` ("HOST[:PORT]"), else of KAVLO_SMTP, else
// 127.0.0.1:25, with the credentials of KAVLO_SMTP_AUTH when it names a
// file (ReadSmtpCredentials).
pc::Status SmtpServerOf(const std::string& given, SmtpServer* server);

// Hands `message` on from the envelope sender `from` (empty: the null
// sender "<>") to `to` (only an SMTP server refuses for good).
Submitted SubmitMail(const MailSubmission& way, const std::string& from, const std::string& to,
                     const std::string& message);

// Delivery into a Maildir (a DOS path; a host path "/..." is taken on drive C).
class MaildirSink : public DeliverySink {
 public:
  MaildirSink(std::string dir, MailMap map, std::string from);
  const char* StampTag() const override { return "DLM1"; }
  std::string Name() const override { return "the Maildir " + dir_; }
  bool Placed(const lists::TransitRecord& record, const std::string& box, uint32_t number) const override;
  pc::Status Place(const lists::TransitRecord& record, const std::string& file, const std::string& box,
                   uint32_t number) const override;

 private:
  std::string dir_;
  MailMap map_;
  std::string from_;
};

// Delivery through the mail server (a sendmail program or SMTP): at least
// once (a kill after the server took the message and before the record
// left the list sends it again, with the same Message-ID).
class SubmitSink : public DeliverySink {
 public:
  SubmitSink(MailSubmission way, MailMap map, std::string from);
  const char* StampTag() const override { return "DLS1"; }
  std::string Name() const override { return way_.Name(); }
  bool Placed(const lists::TransitRecord&, const std::string&, uint32_t) const override { return false; }
  pc::Status Place(const lists::TransitRecord& record, const std::string& file, const std::string& box,
                   uint32_t number) const override;

 private:
  MailSubmission way_;
  MailMap map_;
  std::string from_;
};

// The DOS path of a Maildir given on the command line: a DOS path as it is,
// a host path ("/...") through the drive that holds it (EXDEV when none
// does: the folder would be another one than the operator named).
pc::Status MaildirPath(const std::string& given, std::string* dos_path);

}  // namespace gateway
