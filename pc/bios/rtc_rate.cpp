#include "pc/bios/rtc_rate.h"

#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "pc/machine.h"

namespace pc {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Decides the rate on first use, when the machine (and its environment) is
// installed, rather than when UsePosixMachine builds it.
class SettingRateClock : public RealTimeClock {
 public:
  explicit SettingRateClock(RealTimeClock* base) : base_(base) {}
  void Int1A(ClockRegs* regs) override { Clock()->Int1A(regs); }
  Status GetVector(uint8_t vector, FarPointer* value) override { return Clock()->GetVector(vector, value); }
  Status SetVector(uint8_t vector, FarPointer value) override { return Clock()->SetVector(vector, value); }

 private:
  RealTimeClock* Clock() {
    if (!decided_) {
      decided_ = true;
      std::string text = GetSetting("KAVLO_RTC_RATE");
      int rate = ParseRtcRate(text.c_str());
      if (rate < 0) {
        ErrF("KAVLO_RTC_RATE=%s is not a rate from 1 to %d; the real-time clock runs at its normal rate\n",
             text.c_str(), kMaxRtcRate);
      } else if (rate > 1) {
        rated_ = std::make_unique<RatedRealTimeClock>(base_, rate);
      }
    }
    return rated_ ? rated_.get() : base_;
  }
  RealTimeClock* base_;
  bool decided_ = false;
  std::unique_ptr<RatedRealTimeClock> rated_;
};

}  // namespace

void RatedRealTimeClock::Int1A(ClockRegs* regs) {
  if (regs->ah != kReadClockTime) {
    base_->Int1A(regs);
    return;
  }
  int64_t scaled = M().clock->Now() * rate_;
  int64_t day_s = scaled % kSecondsPerDay;
  if (day_s < 0) day_s += kSecondsPerDay;
  regs->ch = ToBcd(static_cast<int>(day_s / 3600));
  regs->cl = ToBcd(static_cast<int>(day_s / 60 % 60));
  regs->dh = ToBcd(static_cast<int>(day_s % 60));
  regs->dl = 0;
  regs->carry = false;
}

Status RatedRealTimeClock::GetVector(uint8_t vector, FarPointer* value) { return base_->GetVector(vector, value); }

Status RatedRealTimeClock::SetVector(uint8_t vector, FarPointer value) { return base_->SetVector(vector, value); }

int ParseRtcRate(const char* text) {
  if (text[0] == '\0') return 1;
  int rate = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    rate = rate * 10 + (*p - '0');
    if (rate > kMaxRtcRate) return -1;
  }
  return rate >= 1 ? rate : -1;
}

RealTimeClock* RtcAtSettingRate(RealTimeClock* base) {
  static SettingRateClock clock(base);
  return &clock;
}

}  // namespace pc
