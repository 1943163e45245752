// The PC: the one door through which the system reaches its platform.
//
// A program's main calls UsePosixMachine(); a test builds a Machine of fakes
// (testing/fake_machine.h) and installs it with SetMachine. Nothing outside pc/ talks
// to the host directly.
#pragma once

namespace pc {

class HostFiles;
class Environment;
class Clock;
class Console;
class Speaker;
class SerialPorts;
class SoftInterrupts;
class RealTimeClock;
class Printer;
class Screen;
class Keyboard;
class Processes;
class FolderListings;

struct Machine {
  HostFiles* files = nullptr;
  Environment* env = nullptr;
  Clock* clock = nullptr;
  Console* console = nullptr;
  Speaker* speaker = nullptr;
  // Pieces that only some programs use; each is set by UsePosixMachine and
  // by the tests that need it.
  SerialPorts* serial = nullptr;
  // Set by the program that issues software interrupts, to the resident it
  // calls (PosixSoftInterrupts in pc/bios/interrupt_socket.h).
  SoftInterrupts* interrupts = nullptr;
  RealTimeClock* rtc = nullptr;
  Printer* printer = nullptr;
  Screen* screen = nullptr;
  Keyboard* keyboard = nullptr;
  Processes* processes = nullptr;
  // Folder listings kept by the matching of path components; nullptr: none
  // kept, every lookup of a missing name lists its folder.
  FolderListings* listings = nullptr;
};

// The current machine. REQUIRES: a machine was installed.
Machine& M();

// The current machine, or nullptr when none is installed.
Machine* CurrentMachine();

// Installs `machine` as the current one (not owned).
void SetMachine(Machine* machine);

// Installs the real machine: the host's files, environment, clock, console and speaker.
void UsePosixMachine();

}  // namespace pc
