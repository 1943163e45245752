// Software interrupts served in the same process: 0xF1 and 0xF2 call the
// driver core directly, for simulations that run the server against a
// modelled adapter without a resident driver.
#pragma once

#include <cstdint>

#include "driver/driver_core.h"
#include "pc/bios/soft_interrupts.h"

namespace driver {

class InProcessInterrupts : public pc::SoftInterrupts {
 public:
  // Neither is owned; both must outlive this object.
  InProcessInterrupts(DriverState* state, Uart* uart) : state_(state), uart_(uart) {}
  // 0xF1 runs HandleGet, 0xF2 HandlePut, 0xF3 HandleKept; answers ok. Any other vector leads
  // nowhere: ENXIO.
  pc::Status Call(uint8_t vector, pc::InterruptRegs* regs) override;
  // driver_link::kAwaitChar: lets the machine's clock run, in steps of at
  // most 10 ms, until a character is waiting or CX ms have passed. Other
  // kinds: EINVAL.
  pc::Status Request(uint8_t kind, pc::InterruptRegs* regs) override;

 private:
  DriverState* state_;
  Uart* uart_;
};

}  // namespace driver
