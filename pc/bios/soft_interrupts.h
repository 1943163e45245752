// Software interrupts between programs: a program issues an interrupt with
// its registers, and the resident program that serves the vector answers.
//
// The far pointer ES:BX of a request points at a one-byte buffer; here that
// byte travels as `buffer` with the registers. A handler reads and writes the
// registers and the buffer byte as the interrupt's contract says.
#pragma once

#include <cstdint>

#include "pc/host/status.h"

namespace pc {

struct InterruptRegs {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint8_t buffer = 0;  // the byte at ES:BX
};

class SoftInterrupts {
 public:
  virtual ~SoftInterrupts() = default;
  // Issues interrupt `vector` with `regs`. Ok when a handler ran (its
  // answer is in `regs`); a failure when the vector leads nowhere (no
  // resident handler can be reached) or the handler answered an error.
  virtual Status Call(uint8_t vector, InterruptRegs* regs) = 0;
  // Sends a request of the resident handler's own kind `kind` with `regs`
  // (what they mean is the handler's agreement with its callers). Ok when
  // answered (the answer in `regs`); ENOSYS when this link carries no such
  // requests.
  virtual Status Request(uint8_t kind, InterruptRegs* regs);
};

}  // namespace pc
