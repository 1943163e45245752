#include "server/line/channel.h"

#include <cerrno>
#include <string>

#include "common/checked_format.h"
#include "common/console_output.h"
#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/bios/soft_interrupts.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/machine.h"
#include "server/core/fatal.h"
#include "server/core/run_settings.h"
#include "server/core/server_messages.h"

namespace server {
namespace {

constexpr int kPollPauseMs = 100;
constexpr int kBusyPauseMs = 1;
// How a trace line shows a request that failed.
constexpr int kTraceFailed = 0xE000;

// What the fatal report names when the driver cannot be reached: its socket.
std::string DriverLinkName() {
  std::string path;
  pc::InterruptSocketPath(driver_link::kSocketName, &path).IgnoreError();  // empty: the bare name
  return path.empty() ? std::string(driver_link::kSocketName) : path;
}

// Issues one software interrupt; a vector that leads nowhere ends the run.
void CallDriver(uint8_t vector, pc::InterruptRegs* regs) {
  pc::SoftInterrupts* interrupts = pc::M().interrupts;
  pc::Status called = interrupts != nullptr ? interrupts->Call(vector, regs) : pc::Status::Error(ENXIO, "interrupt", "");
  if (called.ok()) return;
  int error_number = called.error_number();
  // exits here: every character to and from the driver passes through, deep in the line's loops.
  if (error_number == driver_link::kLineInUseError) {
    // Another reader holds the line: nothing was taken, the next run tries again.
    common::FormattedEntryLine(kRunStoppedEntry, {common::ArgText("the line is in use by another program")});
    pc::Exit(0);
  }
  std::string name = DriverLinkName();
  FatalSystemError(name, pc::Status::Error(error_number, "interrupt", name), FatalLocation::kDriverUnreachable);
}

// The character as the DOS runtime passes a char to a print: sign-extended.
int SignExtended(char ch) { return static_cast<signed char>(ch); }

void TraceChar(const char* format, char ch, bool done) {
  if (common::Flags().debugTrace == 0) return;
  pc::Out(common::FormatChecked(format, {common::ArgLetter(static_cast<unsigned char>(ch)),
                                         common::ArgNumber(SignExtended(ch)),
                                         common::ArgNumber(done ? 0 : kTraceFailed)})
              .text);
}

// One 0xF2 request, repeated while the driver reports the output held.
bool PutChar(char ch) {
  pc::InterruptRegs regs;
  regs.buffer = static_cast<uint8_t>(ch);
  regs.cx = Options().xonXoffMode != 0 ? driver_link::kPutRespectXoff : 0;
  for (;;) {
    CallDriver(driver_link::kPutVector, &regs);
    if (regs.dx != driver_link::kPutBusy) break;
    // No time limit (the watchdog ends a run held for ever), but no busy spin.
    pc::M().clock->DelayMs(kBusyPauseMs);
  }
  return (regs.ax & driver_link::kPutError) == 0;
}

// One pause of WaitChar: ends after `pause_ms`, or as soon as the driver has
// a character waiting, so that a wait costs no more than the line takes.
// A driver that cannot wait for the line is simply waited for.
void PauseForInput(int pause_ms) {
  pc::Clock* clock = pc::M().clock;
  pc::SoftInterrupts* interrupts = pc::M().interrupts;
  pc::InterruptRegs regs;
  regs.cx = static_cast<uint16_t>(pause_ms);
  const int64_t start_ms = clock->MonotonicMs();
  if (interrupts == nullptr || !interrupts->Request(driver_link::kAwaitChar, &regs).ok()) {
    int left_ms = static_cast<int>(pause_ms - (clock->MonotonicMs() - start_ms));
    if (left_ms > 0) clock->DelayMs(left_ms);
  }
}

}  // namespace

int PollChar(char* buffer) {
  pc::InterruptRegs regs;
  CallDriver(driver_link::kGetVector, &regs);
  *buffer = static_cast<char>(regs.buffer);
  return *buffer != 0 ? 0 : 1;
}

bool WaitChar(char* buffer, int timeout_s) {
  int polls = 0;
  bool received = false;
  for (;;) {
    if (PollChar(buffer) == 0) {
      received = true;
      break;
    }
    if (polls / 10 >= timeout_s) break;
    PauseForInput(kPollPauseMs);
    ++polls;
  }
  TraceChar("WaitChar <- %c (%X) [%X]\n", *buffer, received);
  return received;
}

bool WriteChar(char ch) {
  if (ch == '\n') {
    PutChar('\r');
    TraceChar("WriteChar -> %c (%X) [%X]\n", '\r', true);
  }
  bool done = PutChar(ch);
  TraceChar("WriteChar -> %c (%X) [%X]\n", ch, done);
  return done;
}

bool WriteString(std::string_view text) {
  bool done = true;
  for (char ch : text) {
    if (ch == '\0') break;
    done = WriteChar(ch);
    if (!done) break;
  }
  return done;
}

}  // namespace server

namespace server {
namespace {

// One kept-reading request: function and position in, the answer in `regs`.
pc::InterruptRegs KeptRequest(driver_link::KeptFunction function, uint64_t position) {
  pc::InterruptRegs regs;
  regs.ax = static_cast<uint16_t>(function);
  driver_link::PutPosition(position & driver_link::kPositionMask, &regs);
  CallDriver(driver_link::kKeptVector, &regs);
  return regs;
}

}  // namespace

uint64_t KeptStart() { return driver_link::PositionOf(KeptRequest(driver_link::KeptFunction::kStart, 0)); }

bool WaitKeptChar(char* buffer, int timeout_s, uint64_t* position) {
  int polls = 0;
  bool received = false;
  for (;;) {
    pc::InterruptRegs regs = KeptRequest(driver_link::KeptFunction::kPeek, *position);
    *buffer = static_cast<char>(regs.buffer);
    // A received NUL is passed over and counts as nothing, as with PollChar.
    if (regs.dx == driver_link::kPeekFound) *position = (*position + 1) & driver_link::kPositionMask;
    if (*buffer != 0) {
      received = true;
      break;
    }
    if (polls / 10 >= timeout_s) break;
    pc::M().clock->DelayMs(kPollPauseMs);
    ++polls;
  }
  TraceChar("WaitChar <- %c (%X) [%X]\n", *buffer, received);
  return received;
}

bool DropKeptBefore(uint64_t position) {
  return (KeptRequest(driver_link::KeptFunction::kDrop, position).ax & driver_link::kPutError) == 0;
}

}  // namespace server
