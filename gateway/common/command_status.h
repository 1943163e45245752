// What a command of gwy comes to. A command says why it failed itself, on
// the error stream; gwy's command dispatcher alone turns its answer into the
// process exit code.
#pragma once

namespace gateway {

enum class CommandStatus {
  kDone,
  kFailed,
  kBadArguments,     // the command's arguments were refused
  kResetCommandRan,  // gwy run: the watchdog handed the PC to the reset command
  kTempFailed,       // a list was in use by another program for the whole wait: try again
};

}  // namespace gateway
