// `gwy queue --mail --sender S --recipient R`: a mail server's pipe
// transport hands one message on standard input; it is read (mail_in.h) and
// queued as `gwy queue` queues a mail: "MAIL\<n>.TXT" (a mail header ending
// in a line of twenty "=", then the text in code page 437), each other part
// as "MAIL\<n>.A01" and on, and a Pending record in OUTLIST
// whose sender is S, recipient name the display name of To:, address the
// telex of R, and whose reserved631 area carries a MailOrigin, so that
// `gwy notify` tells S the outcome.
//
// The answer is an exit code a mail server understands (kMailExits, mail_record.h),
// with one line on the error stream saying why when it is not 0; whatever
// was written before a failure is taken away again. Every text that reaches
// the line goes through mail_text.h first, so that the server's preparing
// pass takes what is queued. KAVLO_MAIL_MAX_BYTES sets the size limit
// (default kDefaultMailMaxBytes; 0 for none); KAVLO_MAIL_NONTEXT=drop
// leaves parts that are not text out, with a line on the telex naming each
// (default refuse: the mail is refused with 65).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gateway/common/cli_args.h"
#include "gateway/mail/mail_in.h"
#include "gateway/mail/mail_record.h"

namespace gateway {

// Reads standard input and queues it. Returns the exit code.
int QueueMailMessage(const ParsedArgs& args);

// Queues `message` (the whole text of the mail) for envelope `sender` and
// `recipient`; the work of QueueMailMessage after the input is read.
int QueueMailText(std::string_view message, const std::string& sender, const std::string& recipient,
                  const std::string& service_option);

}  // namespace gateway
