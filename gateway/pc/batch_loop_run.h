// `gwy run`: the gateway PC. It boots in the gateway home by running its
// batch loop "GWY.BAT" (gateway/pc/batch_loop.h), runs the programs of the
// loop's lines one after another, and watches the real-time clock's alarm
// meanwhile (gateway/pc/alarm_watch.h). When the alarm goes off with its vector
// at the reset entry, the PC resets: the running program and the resident
// driver are ended, the vector table is cleared (the clock and its alarm
// stay), and the boot begins again from the top of "GWY.BAT". A configured
// reset command can take the place of that reset. When the loop stops, the
// PC is switched off: the running program and the resident driver end.
//
// Program lines: the system's programs (kavlomar, kavlodrv, kavloins, gwy,
// telexsim) run from the folder of gwy itself; any other name is a program
// of the gateway, looked for in the folders of KAVLO_PATH (separated by
// ":", relative ones taken from the gateway home; default "BIN" in the
// home). Names match without regard to case, with or without ".EXE" or
// ".COM". Programs are started directly, never through a shell.
#pragma once

#include <string>
#include <vector>

#include "gateway/common/cli_args.h"
#include "gateway/common/command_status.h"

namespace gateway {

// The lock file in the PC's state directory that a running gwy run holds:
// one PC per state directory.
constexpr const char* kPcLockName = "gwy.lock";

struct GatewayRunOptions {
  std::string home;           // host directory; empty: the current one
  int turns = 0;              // stop when this many turns have ended; 0: no limit
  int duration_s = 0;         // stop at the first line after this long; 0: no limit
  int pause_ms = 1000;        // pause at the end of every turn
  std::string reset_command;  // run when the watchdog fires, instead of the reset
                              // (default: KAVLO_RESET_COMMAND)
  // The most seconds a program of the loop other than the server may run
  // before it is ended (KAVLO_PROGRAM_LIMIT_S, default 600; 0: no limit).
  // The server's runs are the watchdog's to end.
  int program_limit_s = 600;
};

extern const std::vector<OptionSpec> kRunOptions;

// Reads the arguments of `gwy run` (at most one word, the home): 0, or -1
// with a message on the error stream.
int ReadRunOptions(const ParsedArgs& parsed, GatewayRunOptions* options);

// Reads the arguments of `gwy run` at args[first..] as ReadRunOptions does,
// after the options of the setting KAVLO_RUN_OPTIONS (options only, split
// as a batch line's arguments are); an option given on the command line
// wins over the setting's. 0, or -1 with a message on the error stream.
int ReadRunArguments(const std::vector<std::string>& args, size_t first, GatewayRunOptions* options);

// The host file of the program a batch line names, as described above.
// 0 with `*host_path` set, or -1 when there is none. `home` is the host
// path of the gateway home.
int FindProgram(const std::string& name, const std::string& home, std::string* host_path);

// Runs the gateway PC until its loop stops. Done when the turns or the time
// were used up, a stop was requested (SIGTERM, SIGINT) or "GWY.BAT" ran to
// its end; failed when the home or "GWY.BAT" cannot be used;
// kResetCommandRan after the reset command ran.
CommandStatus RunGateway(const GatewayRunOptions& options);

}  // namespace gateway
