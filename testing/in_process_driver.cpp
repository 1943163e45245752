#include "testing/in_process_driver.h"

#include <algorithm>
#include <cerrno>

#include "driver_link/driver_link.h"
#include "pc/host/clock.h"
#include "pc/machine.h"


namespace driver {

pc::Status InProcessInterrupts::Call(uint8_t vector, pc::InterruptRegs* regs) {
  if (vector == kGetVector) {
    HandleGet(state_, regs);
    return pc::Status::Ok();
  }
  if (vector == kPutVector) {
    HandlePut(state_, uart_, regs);
    return pc::Status::Ok();
  }
  if (vector == driver_link::kKeptVector) {
    HandleKept(state_, regs);
    return pc::Status::Ok();
  }
  return pc::Status::Error(ENXIO, "interrupt", "driver");
}

pc::Status InProcessInterrupts::Request(uint8_t kind, pc::InterruptRegs* regs) {
  if (kind != driver_link::kAwaitChar) {
    return pc::Status::Error(EINVAL, "request", "driver");
  }
  constexpr int kStepMs = 10;
  pc::Clock* clock = pc::M().clock;
  const int64_t until_ms = clock->MonotonicMs() + std::min<int>(regs->cx, driver_link::kAwaitMostMs);
  for (int64_t now_ms = clock->MonotonicMs(); WaitingCount(*state_) == 0 && now_ms < until_ms;
       now_ms = clock->MonotonicMs()) {
    clock->DelayMs(static_cast<int>(std::min<int64_t>(kStepMs, until_ms - now_ms)));
  }
  regs->ax = WaitingCount(*state_) > 0 ? 1 : 0;
  return pc::Status::Ok();
}

}  // namespace driver
