/*
 * Turns the operator's words into calls of the spool and status functions and their outcomes into
 * exit codes. Options are parsed and checked first, and bad arguments end with a message or the
 * parser's own result before any list is touched. Status, purge and mailq take no ids and return
 * early; cancel, requeue and retry share the reading of ids that follows. The --config option is
 * handled apart, by taking it out of the argument list.
 */
#include "gateway/cli/operator_cli.h"

#include <string>
#include <vector>

#include "common/decimal.h"
#include "gateway/common/cli_args.h"
#include "gateway/common/command_status.h"
#include "gateway/spool/list_view.h"
#include "gateway/spool/spool.h"
#include "gateway/spool/status_cmd.h"
#include "pc/host/console.h"

namespace gateway {
namespace {

constexpr int kBadArgumentsExit = CommandExitCode(CommandStatus::kBadArguments);

int Usage(const std::string& problem) {
  pc::ErrF("gwy: %s\n", problem.c_str());
  pc::Err("Try 'gwy --help'.\n");
  return kBadArgumentsExit;
}

// A whole number from `least` to `most`, or -1.
int ReadWhole(const std::string& text, int least, int most) {
  uint64_t value = 0;
  if (text.size() > 9 || !common::ReadDecimal(text, static_cast<uint64_t>(most), &value)) return -1;
  return static_cast<int>(value) >= least ? static_cast<int>(value) : -1;
}

}  // namespace

bool IsOperatorCommand(const std::string& command) {
  return command == "status" || command == "cancel" || command == "requeue" || command == "retry" ||
         command == "purge" || command == "mailq";
}

int RunOperatorCommand(const std::string& command, const std::vector<std::string>& args, size_t at) {
  ParsedArgs parsed;
  if (command == "status") {
    if (ParseArgs(args, at, {{"json", false, false}, {"peek", false, false}}, &parsed) != 0) return kBadArgumentsExit;
    if (!parsed.words.empty()) return Usage("status takes no arguments");
    StatusReport report = GatherStatus(ResidentDriverProbe());
    pc::Out(parsed.Has("json") ? StatusJson(report) : StatusText(report));
    // The mark gets the time held in the report, not a new reading of the clock, and is set only
    // after the report is printed.
    if (!parsed.Has("peek")) MarkLook(report.now_s);
    return StatusExitCode(report.attention.empty() ? StatusOutcome::kAllWell : StatusOutcome::kAttention);
  }
  if (command == "purge") {
    if (ParseArgs(args, at, {{"older-than", true, false}, {"daily", false, false}}, &parsed) != 0) return kBadArgumentsExit;
    if (!parsed.words.empty()) return Usage("purge takes options only");
    PurgeOptions options;
    options.daily = parsed.Has("daily");
    if (parsed.Has("older-than")) {
      options.older_than_days = ReadWhole(parsed.Value("older-than"), 0, 36500);
      if (options.older_than_days < 0) return Usage("--older-than takes whole days from 0 to 36500");
    }
    return SpoolExitCode(PurgeSpool(options));
  }
  if (command == "mailq") {
    if (ParseArgs(args, at, {{"active", false, false}}, &parsed) != 0) return kBadArgumentsExit;
    if (!parsed.words.empty()) return Usage("mailq takes no arguments");
    return CommandExitCode(ShowQueue(parsed.Has("active")));
  }
  std::vector<OptionSpec> specs;
  if (command == "requeue") specs = {{"tries", true, false}};
  if (command == "retry") specs = {{"all", false, false}};
  if (ParseArgs(args, at, specs, &parsed) != 0) return kBadArgumentsExit;
  bool all = command == "retry" && parsed.Has("all");
  if (all && !parsed.words.empty()) return Usage("retry takes ids or --all, not both");
  if (!all && parsed.words.empty()) {
    return Usage(command + " needs one or more ids (the record numbers that gwy queue prints and gwy mailq lists)");
  }
  // All ids are read before any work starts, so "cancel 2 x" is refused as a whole and record 2
  // stays as it was.
  std::vector<int> ids;
  for (const std::string& word : parsed.words) {
    int number = ReadWhole(word, 0, 65535);
    if (number < 0) return Usage(command + " takes ids from 0 to 65535 (gwy mailq's Rec), not \"" + word + "\"");
    ids.push_back(number);
  }
  if (command == "cancel") return SpoolExitCode(CancelMail(ids));
  if (command == "retry") return SpoolExitCode(RetryMail(ids, all));
  int tries = 3;
  if (parsed.Has("tries")) {
    tries = ReadWhole(parsed.Value("tries"), 2, 32767);
    if (tries < 0) return Usage("--tries takes 2 to 32767 (preparing the telex takes one)");
  }
  return SpoolExitCode(RequeueMail(ids, tries));
}

int TakeConfigOption(std::vector<std::string>* args, size_t at, const std::vector<std::string>& values,
                     std::string* config) {
  for (size_t i = at; i < args->size();) {
    const std::string& arg = (*args)[i];
    if (arg == "--config") {
      if (i + 1 >= args->size()) return -1;
      *config = (*args)[i + 1];
      // The value is copied before the erase, which makes `arg` invalid. The index stays, as the
      // next argument has moved into this place; if the option is given twice, the last one wins.
      args->erase(args->begin() + static_cast<long>(i), args->begin() + static_cast<long>(i) + 2);
      continue;
    }
    if (arg.rfind("--config=", 0) == 0) {
      *config = arg.substr(9);
      args->erase(args->begin() + static_cast<long>(i));
      continue;
    }
    bool takes_value = false;
    for (const std::string& name : values) {
      if (arg == name) takes_value = true;
    }
    // Stepping over two keeps a value such as the --config in "--text --config" as plain text.
    i += takes_value ? 2 : 1;
  }
  return 0;
}

}  // namespace gateway
