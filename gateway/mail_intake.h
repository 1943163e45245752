// `gwy queue --mail --sender S --recipient R`: a mail server's pipe
// transport hands one message on standard input; it is read (mail_in.h) and
// queued as `gwy queue` queues a mail: "MAIL\<n>.TXT" (a mail header ending
// in a line of twenty "=", then the text in code page 437), each other part
// as "MAIL\<n>.A01" and on, and a Pending record in "TRANSITLIST\OUTLIST"
// whose sender is S, recipient name the display name of To:, address the
// telex of R, and whose reserved631 area carries a MailOrigin, so that
// `gwy notify` tells S the outcome.
//
// The answer is an exit code a mail server understands (kMailExits below),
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

#include "gateway/cli_args.h"
#include "gateway/mail_in.h"
#include "lists/list_format.h"

namespace gateway {

#pragma pack(push, 1)

// A record's origin when it came in by mail, at the start of `reserved631`.
struct MailOrigin {
  char tag[4];           // "MLI1"
  uint32_t mailNumber;   // n of "MAIL\<n>.TXT"
  int64_t queuedAt;      // when it was queued, seconds since 1970 (the PC clock)
};

#pragma pack(pop)

static_assert(sizeof(MailOrigin) == 16);
static_assert(offsetof(MailOrigin, tag) == 0);
static_assert(offsetof(MailOrigin, mailNumber) == 4);
static_assert(offsetof(MailOrigin, queuedAt) == 8);
static_assert(sizeof(MailOrigin) <= sizeof(server::TransitRecord::reserved631));

// The record's MailOrigin: true when it has one.
bool ReadMailOrigin(const server::TransitRecord& record, MailOrigin* origin);

// What a mail comes to, and the exit code that tells the mail server. A
// pipe transport bounces every code but 75 (and the few it maps to a
// temporary failure), so every fault that a person at the gateway can
// repair answers 75 and the mail waits in the mail server's queue; the
// codes that bounce are kept for what the mail itself gets wrong.
enum class MailOutcome {
  kQueued,           // the mail and its record are on the disk
  kCommandLine,      // the command line cannot name a mail (no --sender, an unknown option)
  kBadMessage,       // the message cannot be read, is too long, empty, or holds what a telex cannot carry
  kNotTelexAddress,  // the recipient is not a telex address at the telex domain
  kLocalFault,       // the gateway: its home, configuration, setup, folders, disk, a list kept busy
};

struct MailExit {
  MailOutcome outcome;
  int exit_code;
};

constexpr MailExit kMailExits[] = {
    {MailOutcome::kQueued, 0},
    {MailOutcome::kCommandLine, 64},       // EX_USAGE
    {MailOutcome::kBadMessage, kMailExitDataErr},
    {MailOutcome::kNotTelexAddress, kMailExitNoUser},
    {MailOutcome::kLocalFault, 75},        // EX_TEMPFAIL: the mail server tries again
};

constexpr int MailExitCode(MailOutcome outcome) {
  for (const MailExit& rule : kMailExits) {
    if (rule.outcome == outcome) return rule.exit_code;
  }
  return 75;
}

constexpr int kMailExitQueued = MailExitCode(MailOutcome::kQueued);
constexpr int kMailExitUsage = MailExitCode(MailOutcome::kCommandLine);
constexpr int kMailExitTempFail = MailExitCode(MailOutcome::kLocalFault);

// Options of `gwy queue --mail`.
extern const std::vector<OptionSpec> kMailQueueOptions;

// Reads standard input and queues it. Returns the exit code.
int QueueMailMessage(const ParsedArgs& args);

// Queues `message` (the whole text of the mail) for envelope `sender` and
// `recipient`; the work of QueueMailMessage after the input is read.
int QueueMailText(std::string_view message, const std::string& sender, const std::string& recipient,
                  const std::string& service_option);

}  // namespace gateway
