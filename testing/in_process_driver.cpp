#include "testing/in_process_driver.h"

#include <algorithm>
#include <cerrno>

#include "driver_link/driver_link.h"
#include "pc/host/clock.h"
#include "pc/machine.h"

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

int InProcessInterrupts::Request(uint8_t kind, pc::InterruptRegs* regs) {
  if (kind != driver_link::kAwaitChar) {
    pc::SetLastError(EINVAL);
    return -1;
  }
  constexpr int kStepMs = 10;
  pc::Clock* clock = pc::M().clock;
  const int64_t until_ms = clock->MonotonicMs() + std::min<int>(regs->cx, driver_link::kAwaitMostMs);
  for (int64_t now_ms = clock->MonotonicMs(); WaitingCount(*state_) == 0 && now_ms < until_ms;
       now_ms = clock->MonotonicMs()) {
    clock->DelayMs(static_cast<int>(std::min<int64_t>(kStepMs, until_ms - now_ms)));
  }
  regs->ax = WaitingCount(*state_) > 0 ? 1 : 0;
  return 0;
}

}  // namespace driver
