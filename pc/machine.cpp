#include "pc/machine.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "pc/bios/printer.h"
#include "pc/bios/rtc.h"
#include "pc/bios/rtc_rate.h"
#include "pc/bios/serial_port.h"
#include "pc/bios/terminal.h"
#include "pc/dos/folder_listings.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "pc/host/host_files.h"
#include "pc/host/process.h"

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
  // Large buffers (a stream's blocks of 256 KiB, a rewrite's block) come
  // from the heap, where the next file's buffers find the memory already in
  // use, rather than mapped afresh and faulted in page by page for each file.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  static Machine posix;
  posix.files = PosixHostFiles();
  posix.env = PosixEnvironment();
  posix.clock = PosixClock();
  posix.console = PosixConsole();
  posix.speaker = PosixSpeaker();
  posix.processes = PosixProcesses();
  posix.serial = PosixSerialPorts();
  posix.rtc = RtcAtSettingRate(PosixRealTimeClock());
  posix.printer = PosixPrinter();
  posix.screen = PosixScreen();
  posix.keyboard = PosixKeyboard();
  // Never destroyed: the program's end frees it without walking every
  // listing it keeps.
  static FolderListings* listings = new FolderListings;
  posix.listings = listings;
  current = &posix;
}

}  // namespace pc
