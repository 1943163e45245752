#include "server/run/watchdog.h"

#include "pc/machine.h"

namespace server {

void AlarmTimeAfter(int hour, int minute, int minutes, int* alarm_hour, int* alarm_minute) {
  int m = minute + minutes;
  int h = hour;
  if (m > 59) {
    h = hour + m / 60;
    m = m % 60;
    if (h > 23) h = h % 24;
  }
  *alarm_hour = h;
  *alarm_minute = m;
}

int ArmWatchdog(int minutes, WatchdogState* state) {
  pc::RealTimeClock* rtc = pc::M().rtc;
  if (rtc == nullptr) return -1;

  pc::FarPointer vector;
  if (state->saved && rtc->GetVector(pc::kAlarmVector, &vector).ok() && vector == kResetEntry) {
    rtc->SetVector(pc::kAlarmVector, state->savedVector).IgnoreError();
  }

  // Cancel first, so that the old alarm cannot go off between the two calls.
  pc::ClockRegs cancel;
  cancel.ah = pc::kCancelAlarm;
  rtc->Int1A(&cancel);

  pc::ClockRegs now;
  now.ah = pc::kReadClockTime;
  rtc->Int1A(&now);
  int result = 0;
  int hour = pc::FromBcd(now.ch);
  int minute = pc::FromBcd(now.cl);
  if (now.carry || hour < 0 || minute < 0 || pc::FromBcd(now.dh) < 0) {
    result = -1;
  } else {
    int alarm_hour = 0;
    int alarm_minute = 0;
    AlarmTimeAfter(hour, minute, minutes, &alarm_hour, &alarm_minute);
    pc::ClockRegs set;
    set.ah = pc::kSetAlarm;
    set.ch = pc::ToBcd(alarm_hour);
    set.cl = pc::ToBcd(alarm_minute);
    set.dh = now.dh;
    rtc->Int1A(&set);
    if (set.carry) result = -1;
  }

  if (!rtc->GetVector(pc::kAlarmVector, &vector).ok()) return -1;
  if (!(vector == kResetEntry)) {
    if (!rtc->SetVector(pc::kAlarmVector, kResetEntry).ok()) return -1;
    state->saved = true;
    state->savedVector = vector;
  }
  return result;
}

int ArmWatchdog(int minutes) {
  static WatchdogState process_state;
  return ArmWatchdog(minutes, &process_state);
}

}  // namespace server
