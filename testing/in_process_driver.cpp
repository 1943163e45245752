#include "testing/in_process_driver.h"

#include <cerrno>

#include "pc/host/error.h"

namespace driver {

int InProcessInterrupts::Call(uint8_t vector, pc::InterruptRegs* regs) {
  if (vector == kGetVector) {
    HandleGet(state_, regs);
    return 0;
  }
  if (vector == kPutVector) {
    HandlePut(state_, uart_, regs);
    return 0;
  }
  if (vector == driver_link::kKeptVector) {
    HandleKept(state_, regs);
    return 0;
  }
  pc::SetLastError(ENXIO);
  return -1;
}

}  // namespace driver
