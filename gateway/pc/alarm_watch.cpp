#include "gateway/pc/alarm_watch.h"

#include <cstdio>

#include "pc/host/run_dir.h"
#include "pc/machine.h"

namespace gateway {
namespace {

constexpr int kSecondsPerDay = 86400;

}  // namespace

int ClockSecondsOfDay() {
  pc::RealTimeClock* rtc = pc::M().rtc;
  if (rtc == nullptr) return -1;
  pc::ClockRegs regs;
  regs.ah = pc::kReadClockTime;
  rtc->Int1A(&regs);
  int hour = pc::FromBcd(regs.ch);
  int minute = pc::FromBcd(regs.cl);
  int second = pc::FromBcd(regs.dh);
  if (regs.carry || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return -1;
  return hour * 3600 + minute * 60 + second;
}

bool AlarmReached(int previous_s, int now_s, int alarm_s) {
  int step_s = (now_s - previous_s + kSecondsPerDay) % kSecondsPerDay;
  if (step_s == 0 || step_s > kMaxClockStepS) return false;
  int to_alarm_s = (alarm_s - previous_s + kSecondsPerDay) % kSecondsPerDay;
  return to_alarm_s > 0 && to_alarm_s <= step_s;
}

void AlarmWatch::Start() { previous_s_ = ClockSecondsOfDay(); }

bool AlarmWatch::Poll(std::string* alarm_text) {
  int now_s = ClockSecondsOfDay();
  int previous_s = previous_s_;
  previous_s_ = now_s;
  if (now_s < 0 || previous_s < 0) return false;

  std::string dir;
  bool have_dir = pc::RunDir(&dir).ok();
  pc::RtcAlarm kept;
  if (!have_dir || !pc::ReadAlarmFile(dir, &kept).ok() || !kept.set) return false;
  const int hour = kept.hour;
  const int minute = kept.minute;
  const int second = kept.second;
  if (!AlarmReached(previous_s, now_s, hour * 3600 + minute * 60 + second)) return false;

  pc::FarPointer vector;
  if (!pc::M().rtc->GetVector(pc::kAlarmVector, &vector).ok() || !(vector == kResetEntry)) return false;
  char text[16] = {};
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  *alarm_text = text;
  return true;
}

}  // namespace gateway
