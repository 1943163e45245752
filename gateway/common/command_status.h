// What a command of gwy comes to, and the exit code of each answer. A
// command says why it failed itself, on the error stream; the exit code of
// an answer is read from the command's table (this one for the commands
// without a table of their own: init, run, setup, queue, showrecs, mailq,
// deliver, notify; the operator's list commands in gateway/spool/spool.h,
// status in gateway/spool/status_cmd.h, queue --mail in gateway/mail/mail_record.h).
#pragma once

#include "lists/list_lock.h"

namespace gateway {

enum class CommandStatus {
  kDone,
  kFailed,
  kBadArguments,     // the command's arguments were refused
  kResetCommandRan,  // gwy run: the watchdog handed the PC to the reset command
  kTempFailed,       // a list was in use by another program for the whole wait: try again
};

struct CommandExit {
  CommandStatus status;
  int exit_code;
};

constexpr CommandExit kCommandExits[] = {
    {CommandStatus::kDone, 0},
    {CommandStatus::kFailed, 1},
    {CommandStatus::kBadArguments, 2},
    {CommandStatus::kResetCommandRan, 3},
    {CommandStatus::kTempFailed, lists::kTempFailExit},
};

constexpr int CommandExitCode(CommandStatus status) {
  for (const CommandExit& rule : kCommandExits) {
    if (rule.status == status) return rule.exit_code;
  }
  return 1;
}

}  // namespace gateway
