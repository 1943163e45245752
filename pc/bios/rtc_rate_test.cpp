#include "pc/bios/rtc_rate.h"

#include <gtest/gtest.h>

#include "testing/fake_machine.h"
#include "testing/fake_rtc.h"

namespace pc {
namespace {

int TimeOfDay(RealTimeClock* clock) {
  ClockRegs regs;
  regs.ah = kReadClockTime;
  regs.carry = true;
  clock->Int1A(&regs);
  EXPECT_FALSE(regs.carry);
  return FromBcd(regs.ch) * 3600 + FromBcd(regs.cl) * 60 + FromBcd(regs.dh);
}

TEST(RtcRateTest, TimeOfDayRunsAtTheRateAndWrapsAtMidnight) {
  // Calendar second 1440 (00:24:00) times 60 is exactly one day: 00:00:00.
  FakeMachine fake(1440);
  FakeRealTimeClock base;
  RatedRealTimeClock clock(&base, 60);
  EXPECT_EQ(TimeOfDay(&clock), 0);
  fake.clock.Advance(5'000);
  EXPECT_EQ(TimeOfDay(&clock), 300) << "five seconds of the host are five minutes of the clock";
  fake.clock.Advance(1'435'000);
  EXPECT_EQ(TimeOfDay(&clock), 0) << "1440 s of the host are one day of the clock";
  fake.clock.Advance(1'000);
  EXPECT_EQ(TimeOfDay(&clock), 60);
}

TEST(RtcRateTest, AlarmAndVectorsAreTheBaseClocks) {
  FakeMachine fake;
  FakeRealTimeClock base;
  RatedRealTimeClock clock(&base, 60);
  ClockRegs set;
  set.ah = kSetAlarm;
  set.ch = 0x10;
  set.cl = 0x20;
  set.dh = 0x30;
  clock.Int1A(&set);
  EXPECT_FALSE(set.carry);
  EXPECT_TRUE(base.alarm_set);
  EXPECT_EQ(base.alarm_hour, 10);
  EXPECT_EQ(base.alarm_minute, 20);
  EXPECT_EQ(base.alarm_second, 30);
  ClockRegs cancel;
  cancel.ah = kCancelAlarm;
  clock.Int1A(&cancel);
  EXPECT_FALSE(base.alarm_set);

  ASSERT_TRUE(clock.SetVector(kAlarmVector, FarPointer{0xFFFF, 0}).ok());
  EXPECT_EQ(base.vectors[kAlarmVector], (FarPointer{0xFFFF, 0}));
  FarPointer read;
  base.vectors[0x4B] = FarPointer{0x1234, 0x5678};
  ASSERT_TRUE(clock.GetVector(0x4B, &read).ok());
  EXPECT_EQ(read, (FarPointer{0x1234, 0x5678}));
}

TEST(RtcRateTest, SettingValues) {
  struct Case {
    const char* text;
    int rate;
  };
  const Case cases[] = {{"", 1},     {"1", 1},    {"60", 60},  {"600", 600}, {"601", -1}, {"0", -1},
                        {"-5", -1},  {"6x", -1},  {" 60", -1}, {"abc", -1},  {"99999999999", -1}};
  for (const Case& c : cases) EXPECT_EQ(ParseRtcRate(c.text), c.rate) << "\"" << c.text << "\"";
}

TEST(RtcRateTest, SettingChoosesTheRateOnFirstUse) {
  FakeMachine fake(1440);
  fake.env.values["KAVLO_RTC_RATE"] = "60";
  FakeRealTimeClock base;
  // RtcAtSettingRate keeps one clock per process: only this test uses it.
  RealTimeClock* clock = RtcAtSettingRate(&base);
  EXPECT_EQ(TimeOfDay(clock), 0);
  fake.clock.Advance(2'000);
  EXPECT_EQ(TimeOfDay(clock), 120);
}

}  // namespace
}  // namespace pc
