// adaptertalk: the server's reset and poll of the adapter, run against the
// resident driver, for trying a line by hand. Run in the gateway directory
// (it reads the server's catalogue "kavlomar.msg" there):
//
//   adaptertalk [/d] [/x] [reset] [poll]
//
// Without "reset" or "poll" it resets, then polls. Each answer is shown as
// "ADPTALK  - PollAdapter: AdapterIdle (E214)"; "/d" adds the trace of
// every character, "/x" sends with XON/XOFF flow control. Exit code 0 when
// the last answer is AdapterIdle, 1 for another answer, 2 for a bad
// argument, 255 when the catalogue does not load. An unreachable driver or
// a silent adapter ends it as it ends the server.
#include <string>
#include <vector>

#include "common/checked_format.h"
#include "common/console_output.h"
#include "common/message_catalogue.h"
#include "common/program_info.h"
#include "common/version.h"
#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/host/console.h"
#include "pc/machine.h"
#include "server/core/run_settings.h"
#include "server/core/telex_status.h"
#include "server/line/adapter_exchange.h"

namespace {

constexpr const char* kUsage =
    "Usage: adaptertalk [/d] [/x] [reset] [poll]\n"
    "\n"
    "The telex server's reset and poll of the adapter, through the resident driver,\n"
    "for trying a line by hand. Run in the gateway home (it reads kavlomar.msg\n"
    "there). Without reset or poll it resets, then polls. Exit status 0 when the\n"
    "last answer is AdapterIdle, 1 for another answer.\n"
    "\n"
    "  /d           trace every character exchanged with the driver\n"
    "  /x           send with XON/XOFF flow control\n"
    "  --help, /?   this text\n"
    "  --version    the version\n";

void Show(const char* operation, server::TelexStatus status) {
  std::string text = common::FormatChecked("%04X", {common::ArgNumber(server::Code(status))}).text;
  common::ConsoleLine(std::string(operation) + ": " + server::TelexStatusName(status) + " (" + text + ")");
}

}  // namespace

int main(int argc, char** argv) {
  pc::UsePosixMachine();
  if (common::AnswerInfoRequest(argc, argv, "adaptertalk", kUsage)) pc::Exit(0);
  common::SetBanner(common::kBannerVersion, "ADPTALK", "");
  pc::M().interrupts = pc::PosixSoftInterrupts(driver_link::kSocketName);
  std::vector<std::string> steps;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "/d" || arg == "/D") {
      common::Flags().debugTrace = 1;
    } else if (arg == "/x" || arg == "/X") {
      server::Options().xonXoffMode = 1;
    } else if (arg == "reset" || arg == "poll") {
      steps.push_back(arg);
    } else {
      pc::Err("usage: adaptertalk [/d] [/x] [reset] [poll]\n");
      pc::Exit(2);
    }
  }
  if (steps.empty()) steps = {"reset", "poll"};
  if (common::LoadCatalogue(common::kServerCatalogueFile, &common::Catalogue(), common::kServerEntryCount) != 0) {
    pc::Exit(255);
  }
  server::TelexStatus last = server::TelexStatus::Ok;
  for (const std::string& step : steps) {
    if (step == "reset") {
      last = server::ResetAdapter();
      Show("ResetAdapter", last);
    } else {
      last = server::PollAdapter();
      Show("PollAdapter", last);
    }
  }
  pc::Exit(last == server::TelexStatus::AdapterIdle ? 0 : 1);
}
