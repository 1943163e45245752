#include "pc/bios/rtc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testing/fake_machine.h"
#include "testing/fake_rtc.h"
#include "testing/status_testing.h"

namespace pc {
namespace {

// 2023-11-14 23:50:30 UTC.
constexpr int64_t kAt235030 = 1700005830;

ClockRegs Regs(uint8_t function, uint8_t ch = 0, uint8_t cl = 0, uint8_t dh = 0) {
  ClockRegs regs;
  regs.ah = function;
  regs.ch = ch;
  regs.cl = cl;
  regs.dh = dh;
  return regs;
}

TEST(RtcTest, BcdDigits) {
  EXPECT_EQ(ToBcd(0), 0x00);
  EXPECT_EQ(ToBcd(9), 0x09);
  EXPECT_EQ(ToBcd(30), 0x30);
  EXPECT_EQ(ToBcd(59), 0x59);
  EXPECT_EQ(FromBcd(0x23), 23);
  EXPECT_EQ(FromBcd(0x2A), -1);
  EXPECT_EQ(FromBcd(0xA0), -1);
}

// The BIOS behaviour both clocks share, run on each of them.
class ClockBehaviour : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fake_.clock = VirtualClock(kAt235030, 0);
    if (GetParam()) {
      clock_ = MakeStateDirClock(fake_.EnterTempDir());
    } else {
      clock_ = std::make_unique<FakeRealTimeClock>();
    }
  }
  FakeMachine fake_;
  std::unique_ptr<RealTimeClock> clock_;
};

TEST_P(ClockBehaviour, ReadsTheTimeOfDayInBcd) {
  ClockRegs regs = Regs(kReadClockTime);
  regs.carry = true;
  clock_->Int1A(&regs);
  EXPECT_FALSE(regs.carry);
  EXPECT_EQ(regs.ch, 0x23);
  EXPECT_EQ(regs.cl, 0x50);
  EXPECT_EQ(regs.dh, 0x30);
}

TEST_P(ClockBehaviour, SetAlarmRefusedWhileOneIsSetUntilCancelled) {
  ClockRegs set = Regs(kSetAlarm, 0x00, 0x30, 0x30);
  clock_->Int1A(&set);
  EXPECT_FALSE(set.carry);
  ClockRegs again = Regs(kSetAlarm, 0x01, 0x00, 0x00);
  clock_->Int1A(&again);
  EXPECT_TRUE(again.carry) << "an alarm is already set";
  ClockRegs cancel = Regs(kCancelAlarm);
  clock_->Int1A(&cancel);
  EXPECT_FALSE(cancel.carry);
  clock_->Int1A(&again);
  EXPECT_FALSE(again.carry);
}

TEST_P(ClockBehaviour, SetAlarmRefusesWhatIsNotABcdTimeOfDay) {
  const uint8_t bad[][3] = {{0x24, 0x00, 0x00}, {0x12, 0x60, 0x00}, {0x12, 0x00, 0x60},
                            {0x1A, 0x00, 0x00}, {0x12, 0x0F, 0x00}};
  for (const auto& b : bad) {
    ClockRegs regs = Regs(kSetAlarm, b[0], b[1], b[2]);
    clock_->Int1A(&regs);
    EXPECT_TRUE(regs.carry) << std::hex << int(b[0]) << ":" << int(b[1]) << ":" << int(b[2]);
  }
  ClockRegs unknown = Regs(0x0B);
  clock_->Int1A(&unknown);
  EXPECT_TRUE(unknown.carry);
}

TEST_P(ClockBehaviour, VectorsStartAtZeroAndKeepWhatIsSet) {
  FarPointer v{0x1234, 0x5678};
  ASSERT_TRUE(clock_->GetVector(kAlarmVector, &v).ok());
  EXPECT_EQ(v, (FarPointer{0, 0}));
  ASSERT_TRUE(clock_->SetVector(kAlarmVector, FarPointer{0xFFFF, 0x0000}).ok());
  ASSERT_TRUE(clock_->SetVector(0xF1, FarPointer{0x1000, 0x0123}).ok());
  ASSERT_TRUE(clock_->GetVector(kAlarmVector, &v).ok());
  EXPECT_EQ(v, (FarPointer{0xFFFF, 0x0000}));
  ASSERT_TRUE(clock_->GetVector(0xF1, &v).ok());
  EXPECT_EQ(v, (FarPointer{0x1000, 0x0123}));
}

INSTANTIATE_TEST_SUITE_P(FakeAndStateDir, ClockBehaviour, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StateDir" : "Fake"; });

TEST(StateDirClockTest, AlarmFileHoldsTheTimeAndOutlastsTheClock) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  {
    auto clock = MakeStateDirClock(dir);
    ClockRegs set = Regs(kSetAlarm, 0x00, 0x30, 0x30);
    clock->Int1A(&set);
    ASSERT_FALSE(set.carry);
  }
  EXPECT_EQ(FakeMachine::ReadHostFile(dir + "/ALARM"), "00:30:30\n");
  RtcAlarm kept;
  EXPECT_TRUE(IsOk(ReadAlarmFile(dir, &kept)));
  EXPECT_TRUE(kept.set);
  EXPECT_EQ(kept.hour * 10000 + kept.minute * 100 + kept.second, 3030);

  // A new clock (a later program) finds the alarm set and can cancel it.
  auto later = MakeStateDirClock(dir);
  ClockRegs set = Regs(kSetAlarm, 0x01, 0x00, 0x00);
  later->Int1A(&set);
  EXPECT_TRUE(set.carry);
  ClockRegs cancel = Regs(kCancelAlarm);
  later->Int1A(&cancel);
  EXPECT_FALSE(FakeMachine::HostFileExists(dir + "/ALARM"));
  EXPECT_TRUE(IsOk(ReadAlarmFile(dir, &kept)));
  EXPECT_FALSE(kept.set);
}

TEST(StateDirClockTest, VectorTableLayout) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  auto clock = MakeStateDirClock(dir);
  ASSERT_TRUE(clock->SetVector(0x4A, FarPointer{0xFFFF, 0x0000}).ok());
  ASSERT_TRUE(clock->SetVector(0x02, FarPointer{0xA1B2, 0xC3D4}).ok());
  std::string table = FakeMachine::ReadHostFile(dir + "/IVT");
  ASSERT_EQ(table.size(), 4u * 0x4A + 4);
  // Offset low, offset high, segment low, segment high.
  EXPECT_EQ(table.substr(8, 4), std::string("\xD4\xC3\xB2\xA1", 4));
  EXPECT_EQ(table.substr(4 * 0x4A, 4), std::string("\x00\x00\xFF\xFF", 4));
  EXPECT_EQ(table.substr(0, 8), std::string(8, '\0'));
}

TEST(StateDirClockTest, AlarmThatCannotBeKeptIsRefusedAndTheOldOneStays) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  auto clock = MakeStateDirClock(dir);
  ClockRegs first = Regs(kSetAlarm, 0x10, 0x20, 0x00);
  clock->Int1A(&first);
  ASSERT_FALSE(first.carry);
  ClockRegs cancel = Regs(kCancelAlarm);
  fake.files.FailNth(HostOp::kRemove, 1, EACCES);
  clock->Int1A(&cancel);  // the file stays: the alarm is still set
  ClockRegs refused = Regs(kSetAlarm, 0x11, 0x00, 0x00);
  clock->Int1A(&refused);
  EXPECT_TRUE(refused.carry);

  ASSERT_EQ(FakeMachine::ReadHostFile(dir + "/ALARM"), "10:20:00\n");
  clock->Int1A(&cancel);
  fake.files.FailNth(HostOp::kWrite, 1, ENOSPC);
  ClockRegs full = Regs(kSetAlarm, 0x11, 0x00, 0x00);
  clock->Int1A(&full);
  EXPECT_TRUE(full.carry);
  EXPECT_FALSE(FakeMachine::HostFileExists(dir + "/ALARM"));
  EXPECT_FALSE(FakeMachine::HostFileExists(dir + "/ALARM.new"));
}

TEST(StateDirClockTest, DamagedAlarmFileReadsAsAnError) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  const char* damaged[] = {"", "00:30:3\n", "00:30:30", "24:00:00\n", "0a:30:30\n", "00:30:30\nx"};
  for (const char* text : damaged) {
    FakeMachine::WriteHostFile(dir + "/ALARM", text);
    RtcAlarm kept;
    EXPECT_FALSE(ReadAlarmFile(dir, &kept).ok()) << "[" << text << "]";
  }
}

}  // namespace
}  // namespace pc
