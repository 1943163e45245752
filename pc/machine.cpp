#include "pc/machine.h"

#include <cstdio>
#include <cstdlib>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/environment.h"
#include "pc/host_files.h"
#include "pc/interrupt_socket.h"
#include "pc/printer.h"
#include "pc/process.h"
#include "pc/serial_port.h"
#include "pc/rtc.h"
#include "pc/rtc_rate.h"
#include "pc/terminal.h"

namespace pc {
namespace {
Machine* current = nullptr;
}  // namespace

Machine& M() {
  if (current == nullptr) {
    std::fputs("pc: no machine installed\n", stderr);
    std::abort();
  }
  return *current;
}

Machine* CurrentMachine() { return current; }

void SetMachine(Machine* machine) { current = machine; }

void UsePosixMachine() {
  static Machine posix;
  posix.files = PosixHostFiles();
  posix.env = PosixEnvironment();
  posix.clock = PosixClock();
  posix.console = PosixConsole();
  posix.speaker = PosixSpeaker();
  posix.processes = PosixProcesses();
  posix.serial = PosixSerialPorts();
  posix.interrupts = PosixSoftInterrupts();
  posix.rtc = RtcAtSettingRate(PosixRealTimeClock());
  posix.printer = PosixPrinter();
  posix.screen = PosixScreen();
  posix.keyboard = PosixKeyboard();
  current = &posix;
}

}  // namespace pc
