#include "pc/machine.h"

#include <cstdio>
#include <cstdlib>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/environment.h"
#include "pc/host_files.h"
#include "pc/process.h"
#include "pc/rtc.h"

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
  posix.rtc = PosixRealTimeClock();
  current = &posix;
}

}  // namespace pc
