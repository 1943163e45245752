// gwy-mail: gwy with its mail code, which gwy hands `queue --mail` to.
#include "gateway/cli/gwy.h"
#include "gateway/mail/mail_intake.h"
#include "pc/host/console.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  pc::UsePosixMachine();
  pc::Exit(gateway::GwyMain(argc, argv, gateway::QueueMailMessage));
}
