// kavlomar: the telex server. The gateway's batch loop runs it again and
// again; each run makes one pass and exits.
#include "common/program_info.h"
#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/host/console.h"
#include "pc/machine.h"
#include "server/run/run.h"

namespace {

constexpr const char* kUsage =
    "Usage: kavlomar [OPTION]...\n"
    "\n"
    "The telex server of the mail gateway. Run in the gateway home, normally as\n"
    "\"kavlomar /b\" from the gateway's batch loop. Each run is one pass: it collects\n"
    "and routes the telexes received, prepares the mail newly queued for the telex\n"
    "service, sends at most one telex when a call is due, and exits.\n"
    "\n"
    "Options (case does not matter; other arguments are ignored):\n"
    "  /d      trace every step\n"
    "  /v      verbose notices\n"
    "  /b      a brief banner, without the product notice\n"
    "  /x      send with XON/XOFF flow control\n"
    "  /l      no size limit for a message\n"
    "  /nh     no subject line in the telex\n"
    "  /p      print every telex received\n"
    "  /a      a copy of every telex received for the administrator\n"
    "  /nr     every telex received to the administrator\n"
    "  /test   only prepare queued mail: no reception, no calls\n"
    "\n"
    "  --help, /?   this text\n"
    "  --version    the version\n";

}  // namespace

int main(int argc, char** argv) {
  pc::UsePosixMachine();
  if (common::AnswerInfoRequest(argc, argv, "kavlomar", kUsage)) pc::Exit(0);
  pc::M().interrupts = pc::PosixSoftInterrupts(driver_link::kSocketName);
  pc::Exit(server::KavlomarMain(argc, argv, server::ServerPasses()));
}
