// `gwy notify`: tells the sender of each mail that became a telex how it
// ended. Every record of OUTLIST that carries a MailOrigin
// and is Sent, Failed or Rejected, or still Pending with no tries left
// ("Delayed"), gets one mail to its sender with the outcome and the
// record's notice, through a Maildir or a sendmail program.
//
// A notice is built as mail servers build delivery status notifications:
// the null envelope sender "<>" (a notice to a dead address bounces to
// nobody and cannot come back into the pipe), "Auto-Submitted:
// auto-replied", the Date of its sending, In-Reply-To and References to
// the original's Message-ID, the original subject in its own, and a
// multipart/report of a short plain text and a message/delivery-status part
// (the telex address as the final recipient, the outcome as action and
// status, the record's notice as the diagnostic).
//
// NOTIFIED holds, for each mail, the line "SEND MAIL <n>
// <queued at>", appended and on the disk before its notice is handed on,
// and the line "MAIL <n> <queued at>" once it was. A notice whose first
// line cannot be recorded is not sent (a full disk sends nothing again and
// again); one that has its first line and not its second is sent again by
// the next run (through a Maildir only if it is not there), so that a kill
// never loses a notice and repeats at most the one in flight. A notice that
// an SMTP server refuses for good (a 5xx: a dead address) is recorded as
// told and not tried again. A line cut short by a power cut counts for
// nothing.
//
// Lines of mails whose records are no longer in OUTLIST (the purge archives
// finished records) are dropped: NOTIFIED is written anew, on the disk, and
// renamed over the old one before any notice of the run is sent, so that a
// kill leaves one whole list or the other. One run at a time holds the lock
// NOTIFIED.LCK for its whole course.
#pragma once

#include <string>

#include "formats/home_layout.h"
#include "gateway/common/command_status.h"
#include "gateway/mail/mail_out.h"
#include "lists/list_format.h"

namespace gateway {

constexpr const char* kNotifiedFile = formats::kNotifiedFile;

struct NotifyWay {
  std::string maildir;          // a Maildir (DOS path), or empty
  MailSubmission submission;    // else how the mail server takes it
  std::string from;             // the gateway's address, for the From: line
};

// The outcome word of a record that is told ("Sent", "Failed", "Rejected",
// "Delayed"), or empty when it is not (yet) told.
std::string NotifyOutcome(const lists::TransitRecord& record);

// The sender's address of a mail's record: the "From: " line that heads the
// mail's text file "MAIL\<n>.TXT" (n of its MailOrigin; the file stays as
// long as the record), since the server's preparing pass cuts the record's
// own sender down to its local part in capitals and names the converted
// file in its place; else the record's sender when it is an address; else
// empty.
std::string SenderAddress(const lists::TransitRecord& record);

// What the head of a mail's text file "MAIL\<n>.TXT" tells of the original.
struct MailHead {
  std::string subject;     // code page 437; may be empty
  std::string message_id;  // without angle brackets; may be empty
};
MailHead ReadMailHead(const lists::TransitRecord& record);

// The notice mail of `record` to `to`, its sender's address, sent at `now`.
std::string BuildNotice(const lists::TransitRecord& record, const MailHead& head, const std::string& to,
                        const std::string& from, const std::string& message_id, int64_t now);

// Drops the lines of mails no longer listed, then sends the notices not yet
// sent. Done when every notice due went out (or none was due); failed when
// one could not be sent or recorded, or OUTLIST could not be read; temp
// failed (exit 75) when another run holds the lock for the whole wait.
CommandStatus NotifySenders(const NotifyWay& way);

}  // namespace gateway
