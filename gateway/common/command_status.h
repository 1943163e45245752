// What a command of gwy comes to, and the exit code of each answer. A
// command says why it failed itself, on the error stream; the exit code of
// an answer is read from the command's table (this one for the commands
// without a table of their own: init, run, setup, queue, showrecs, mailq,
// deliver, notify; the operator's list commands in gateway/spool/spool.h,
// status in gateway/spool/status_cmd.h, queue --mail in gateway/mail/mail_record.h).
#pragma once

#include <cstddef>

#include "lists/list_lock.h"

namespace gateway {

// One rule of a command's table: an outcome and its exit code.
template <class Outcome>
struct ExitRule {
  Outcome outcome;
  int exit_code;
};

// The exit code of `outcome` in `table`; `otherwise` when the table has none.
template <class Outcome, size_t N>
constexpr int ExitCodeIn(const ExitRule<Outcome> (&table)[N], Outcome outcome, int otherwise) {
  for (const ExitRule<Outcome>& rule : table) {
    if (rule.outcome == outcome) return rule.exit_code;
  }
  return otherwise;
}

enum class CommandStatus {
  kDone,
  kFailed,
  kBadArguments,     // the command's arguments were refused
  kResetCommandRan,  // gwy run: the watchdog handed the PC to the reset command
  kTempFailed,       // a list was in use by another program for the whole wait: try again
};

constexpr ExitRule<CommandStatus> kCommandExits[] = {
    {CommandStatus::kDone, 0},
    {CommandStatus::kFailed, 1},
    {CommandStatus::kBadArguments, 2},
    {CommandStatus::kResetCommandRan, 3},
    {CommandStatus::kTempFailed, lists::kTempFailExit},
};

constexpr int CommandExitCode(CommandStatus status) { return ExitCodeIn(kCommandExits, status, 1); }

}  // namespace gateway
