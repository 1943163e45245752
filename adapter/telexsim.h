// telexsim: the simulated adapter in real time, on a pseudo-terminal or a
// serial port, for the resident driver on the other side. Telexes to
// deliver come from an inbox directory; telexes the adapter accepts land in
// an outbox directory. The options, the file formats and the event loop.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter_model.h"
#include "adapter/call_rules.h"
#include "adapter/itelex_line.h"
#include "pc/host/status.h"

namespace adapter {

struct TelexsimOptions {
  int com_port = 0;            // 1 or 2: run on that serial port; 0: on a new pty
  std::string link_path;       // pty: also make this a symbolic link to it
  std::string inbox_dir;       // files to deliver as incoming telexes
  std::string outbox_dir;      // where accepted telexes are written
  ModelSettings model;
  std::vector<std::pair<std::string, NumberRule>> rules;
  AdapterState state = AdapterState::kIdle;
  bool hold_xoff = false;      // hold the host stopped from the first call on
  adapter::ItelexOptions itelex;  // --line itelex: the i-Telex network
  bool quiet = false;          // no log lines
  bool help = false;
};

// The text of --help.
std::string TelexsimHelp();

// The options whose next argument is their value ("--link", "--inbox", ...).
std::vector<std::string> TelexsimValueOptions();

// Reads the command line (arguments after the program name). True with
// *options set; false with a one-line reason in *error. A rules file named
// by --rules is read here (a host path).
bool ParseTelexsimOptions(const std::vector<std::string>& args, TelexsimOptions* options, std::string* error);

// Rules from the text of a rules file: one rule per line; blank lines and
// lines starting with "#" are skipped. False with the line's number and
// reason in *error.
bool ParseRulesText(std::string_view text, std::vector<std::pair<std::string, NumberRule>>* rules,
                    std::string* error);

// The telex as the adapter delivers it from an inbox file: line feeds not
// preceded by a carriage return become CR LF; SOH, STX and ETX (which would
// break the framing) are left out and counted in *dropped.
std::string InboxTelexText(std::string_view file_bytes, int* dropped);

// An outbox file's content: "To: <number>", "Answerback: <answerback>", an
// empty line (each ended by CR LF), then the text exactly as the remote
// printed it.
std::string OutboxFileText(const CallRecord& call);

// Writes `call` into `dir` as "<nnnn>-<number>.tlx", nnnn the first free
// number from 0001 on (written under a temporary name, then renamed).
// Ok with *host_path set.
pc::Status WriteOutboxFile(const std::string& dir, const CallRecord& call, std::string* host_path);

// Runs the adapter until SIGTERM or SIGINT. The exit code: 0 after a stop,
// 1 when the line or a directory failed.
int RunTelexsim(const TelexsimOptions& options);

}  // namespace adapter
