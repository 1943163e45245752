// What gwy knows of a mail that `gwy queue --mail` queues without reading
// mail itself: the command's options, its table of outcomes and exit codes,
// and the MailOrigin that marks the mail's record. Nothing here needs the
// mail libraries, so the commands that only look at such a record (notify,
// the dispatcher) do not load them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gateway/common/cli_args.h"
#include "gateway/mail/mail_in.h"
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
static_assert(sizeof(MailOrigin) <= sizeof(lists::TransitRecord::reserved631));

// The tag that starts a MailOrigin.
constexpr char kMailOriginTag[4] = {'M', 'L', 'I', '1'};

// The record's MailOrigin: true when it has one.
bool ReadMailOrigin(const lists::TransitRecord& record, MailOrigin* origin);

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

}  // namespace gateway
