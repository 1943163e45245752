// `gwy setup`: shows and edits the gateway's setup files as the gateway's own
// setup program would. An edit changes only the bytes of the texts it sets
// (each text and its terminator); every other byte of the file stays as it
// was, and the file is replaced in one step.
#pragma once

#include <string>

#include "gateway/common/cli_args.h"
#include "gateway/common/command_status.h"

namespace gateway {

// Prints the administration record, the services, the drivers and the
// schedules with their entries. Fails when a file cannot be read.
CommandStatus ShowSetup();

// Sets the administration texts given as --name, --domain, --watchdog,
// --port, --mail-system.
CommandStatus EditAdmin(const ParsedArgs& args);

// Sets the texts of the service `name` given as --driver, --drivers, --type,
// --return-number, --timeout, --mode, and --name (a new name); a service not
// in the file is added.
CommandStatus EditService(const std::string& name, const ParsedArgs& args);

// Adds the driver `name` unless the file has it (letter case ignored).
CommandStatus EditDriver(const std::string& name);

// Edits the schedule `name` (added when missing): --clear empties its nine
// entries, each --entry DAY,START,END,INTERVAL (a dash or nothing for an
// empty text) goes into the first entry whose day is empty.
CommandStatus EditSchedule(const std::string& name, const ParsedArgs& args);

// The options each editing command accepts.
extern const std::vector<OptionSpec> kAdminOptions;
extern const std::vector<OptionSpec> kServiceOptions;
extern const std::vector<OptionSpec> kScheduleOptions;

}  // namespace gateway
