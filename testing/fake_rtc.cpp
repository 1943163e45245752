#include "testing/fake_rtc.h"


namespace pc {

void FakeRealTimeClock::Int1A(ClockRegs* regs) {
  RtcAlarm alarm{alarm_set, alarm_hour, alarm_minute, alarm_second};
  if (!RunClockFunction(regs, has_alarm, &alarm)) return;
  alarm_set = alarm.set;
  alarm_hour = alarm.hour;
  alarm_minute = alarm.minute;
  alarm_second = alarm.second;
}

Status FakeRealTimeClock::GetVector(uint8_t vector, FarPointer* value) {
  *value = vectors[vector];
  return Status::Ok();
}

Status FakeRealTimeClock::SetVector(uint8_t vector, FarPointer value) {
  if (set_vector_error != 0) return Status::Error(set_vector_error, "set vector", "IVT");
  vectors[vector] = value;
  return Status::Ok();
}

}  // namespace pc
