// The operator's commands of gwy on the command line: status, mailq,
// cancel, requeue, retry and purge (their work is in gateway/spool/status_cmd.h,
// gateway/spool/list_view.h and gateway/spool/spool.h), and the --config option that
// every command takes.
#pragma once

#include <string>
#include <vector>

namespace gateway {

// True for "status", "mailq", "cancel", "requeue", "retry" and "purge".
bool IsOperatorCommand(const std::string& command);

// Runs one of them with its arguments args[at..], in the gateway home (the
// current directory). The exit code, from the command's table: status's
// (kStatusExits), the list commands' (kSpoolExits), mailq's and bad
// arguments' (kCommandExits).
int RunOperatorCommand(const std::string& command, const std::vector<std::string>& args, size_t at);

// Takes "--config FILE" (or "--config=FILE") out of args[at..] into
// `*config`; the value after each of `value_options` is passed over, never
// taken for the option. 0, or -1 when --config has no value.
int TakeConfigOption(std::vector<std::string>* args, size_t at, const std::vector<std::string>& value_options,
                     std::string* config);

}  // namespace gateway
