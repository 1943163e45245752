// A real-time clock for tests, with its alarm and vectors in memory.
#pragma once

#include <cstdint>

#include "pc/bios/rtc.h"

namespace pc {

// A clock for tests: alarm and vectors in memory, time of day from the
// current machine's clock.
class FakeRealTimeClock : public RealTimeClock {
 public:
  void Int1A(ClockRegs* regs) override;
  Status GetVector(uint8_t vector, FarPointer* value) override;
  Status SetVector(uint8_t vector, FarPointer value) override;

  bool has_alarm = true;   // false: the clock refuses function 06h
  bool alarm_set = false;
  int alarm_hour = 0;
  int alarm_minute = 0;
  int alarm_second = 0;
  FarPointer vectors[256] = {};
  int set_vector_error = 0;  // non-zero: SetVector fails with this error
};

}  // namespace pc
