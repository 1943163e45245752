// gwy: the gateway stand-in tool.
#include "gateway/cli/gwy.h"
#include "pc/host/console.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  pc::UsePosixMachine();
  pc::Exit(gateway::GwyMain(argc, argv));
}
