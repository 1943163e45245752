#include "gateway/pc/alarm_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/bios/rtc.h"
#include "server/run/watchdog.h"
#include "testing/fake_machine.h"

namespace gateway {
namespace {

TEST(AlarmReachedTest, Steps) {
  struct Case {
    int previous_s, now_s, alarm_s;
    bool reached;
  };
  const Case cases[] = {
      {100, 200, 150, true},       {100, 200, 200, true},   {100, 200, 100, false},
      {100, 200, 201, false},      {86390, 10, 86399, true}, {86390, 10, 5, true},
      {86390, 10, 0, true},        {86390, 10, 20, false},   {86390, 10, 86390, false},
      {100, 100, 100, false},      {0, 6 * 3600, 3600, true}, {0, 6 * 3600 + 1, 3600, false},
      {200, 100, 150, false},  // the clock was set back
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlarmReached(c.previous_s, c.now_s, c.alarm_s), c.reached)
        << c.previous_s << " -> " << c.now_s << ", alarm " << c.alarm_s;
  }
}

// The clock of a PC that keeps its alarm in a state directory, as the
// server's runs and the PC stand-in share it, on the virtual clock.
class AlarmWatchTest : public ::testing::Test {
 protected:
  // 2023-11-14 23:50:30 UTC.
  AlarmWatchTest() : fake_(1700005830) {}
  void SetUp() override {
    std::string run = fake_.EnterTempDir() + "/run";
    fake_.env.values["KAVLO_RUNDIR"] = run;
    ASSERT_TRUE(fake_.files.MakeDir(run).ok());
    clock_ = pc::MakeStateDirClock(run);
    fake_.machine.rtc = clock_.get();
  }

  pc::FakeMachine fake_;
  std::unique_ptr<pc::RealTimeClock> clock_;
  server::WatchdogState watchdog_;
  std::string alarm_;
};

TEST_F(AlarmWatchTest, TheServersAlarmGoesOffWhenTheClockReachesIt) {
  ASSERT_EQ(server::ArmWatchdog(40, &watchdog_), 0);
  AlarmWatch watch;
  watch.Start();
  fake_.clock.Advance(39 * 60'000 + 59'000);
  EXPECT_FALSE(watch.Poll(&alarm_));
  fake_.clock.Advance(1'000);
  EXPECT_TRUE(watch.Poll(&alarm_)) << "across midnight, at 00:30:30";
  EXPECT_EQ(alarm_, "00:30:30");
  fake_.clock.Advance(1'000);
  EXPECT_FALSE(watch.Poll(&alarm_)) << "once";
}

TEST_F(AlarmWatchTest, EveryRunPushesTheAlarmForward) {
  AlarmWatch watch;
  watch.Start();
  for (int run = 0; run < 10; ++run) {
    ASSERT_EQ(server::ArmWatchdog(5, &watchdog_), 0);
    fake_.clock.Advance(4 * 60'000);
    EXPECT_FALSE(watch.Poll(&alarm_)) << "run " << run;
  }
  fake_.clock.Advance(60'000);
  EXPECT_TRUE(watch.Poll(&alarm_)) << "five minutes after the last run";
}

TEST_F(AlarmWatchTest, NoResetWithoutTheVectorAtTheResetEntryOrWithoutAnAlarm) {
  AlarmWatch watch;
  watch.Start();
  ASSERT_EQ(server::ArmWatchdog(5, &watchdog_), 0);
  ASSERT_TRUE(clock_->SetVector(pc::kAlarmVector, pc::FarPointer{0xF000, 0xFF53}).ok());
  fake_.clock.Advance(6 * 60'000);
  EXPECT_FALSE(watch.Poll(&alarm_)) << "an alarm vector elsewhere leads to no reset";

  ASSERT_EQ(server::ArmWatchdog(5, &watchdog_), 0);
  pc::ClockRegs cancel;
  cancel.ah = pc::kCancelAlarm;
  clock_->Int1A(&cancel);
  fake_.clock.Advance(6 * 60'000);
  EXPECT_FALSE(watch.Poll(&alarm_)) << "a cancelled alarm";
}

TEST_F(AlarmWatchTest, AnAlarmTimeAlreadyPastWaitsForTheClockToComeRound) {
  ASSERT_EQ(server::ArmWatchdog(5, &watchdog_), 0);
  fake_.clock.Advance(10 * 60'000);
  AlarmWatch watch;
  watch.Start();  // a boot long after the alarm time
  fake_.clock.Advance(60'000);
  EXPECT_FALSE(watch.Poll(&alarm_));
  for (int hour = 0; hour < 23; ++hour) {
    fake_.clock.Advance(3600'000);
    EXPECT_FALSE(watch.Poll(&alarm_)) << "hour " << hour;
  }
  fake_.clock.Advance(55 * 60'000);
  EXPECT_TRUE(watch.Poll(&alarm_)) << "a day later";
}

}  // namespace
}  // namespace gateway
