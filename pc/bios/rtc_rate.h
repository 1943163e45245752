// A real-time clock whose time of day runs faster than the host's clock, so
// that the watchdog's alarm, which is never set less than five minutes
// ahead, can be seen going off in a test or a demo within seconds.
//
// KAVLO_RTC_RATE=N (1 .. 600) makes the clock's time of day (INT 1Ah
// function 02h) run N times as fast as the host's clock: it is the time of
// day of the host's calendar seconds times N, counted in UTC, so it has
// nothing to do with the wall clock, but every program of the PC that reads
// it at the same moment reads the same time. The alarm and the vector table
// are those of the base clock. Unset, empty or 1: the base clock unchanged.
#pragma once

#include "pc/bios/rtc.h"

namespace pc {

// Answers INT 1Ah function 02h from the current machine's clock at `rate`
// times its speed and hands everything else to `base` (not owned).
// REQUIRES: rate >= 1.
class RatedRealTimeClock : public RealTimeClock {
 public:
  RatedRealTimeClock(RealTimeClock* base, int rate) : base_(base), rate_(rate) {}
  void Int1A(ClockRegs* regs) override;
  Status GetVector(uint8_t vector, FarPointer* value) override;
  Status SetVector(uint8_t vector, FarPointer value) override;

 private:
  RealTimeClock* base_;
  int rate_;
};

constexpr int kMaxRtcRate = 600;

// Reads a KAVLO_RTC_RATE value: the rate, 1 for an empty value, or -1 when
// the text is not a whole number from 1 to kMaxRtcRate.
int ParseRtcRate(const char* text);

// The clock of the real machine: `base` itself, or `base` at the rate of
// KAVLO_RTC_RATE, read on the clock's first use (a bad value is reported
// once on the error stream and leaves the rate at 1).
RealTimeClock* RtcAtSettingRate(RealTimeClock* base);

}  // namespace pc
