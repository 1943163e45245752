#include "driver/ring_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/fake_machine.h"

namespace driver {
namespace {

constexpr int64_t kNowS = 1'700'000'000;

class RingFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = fake_.EnterTempDir() + "/ring"; }

  // Characters stored as the resident stores them: received, then saved.
  static void Store(RingFile* file, DriverState* state, const std::string& text) {
    for (char ch : text) ReceiveCharacter(state, kDataReady, static_cast<uint8_t>(ch));
    state->unsavedCount += static_cast<int>(text.size());
    EXPECT_TRUE(file->Save(state).ok());
  }
  static std::string TakeAll(DriverState* state) {
    std::string out;
    pc::InterruptRegs regs;
    for (HandleGet(state, &regs); regs.buffer != 0; HandleGet(state, &regs)) out += static_cast<char>(regs.buffer);
    return out;
  }
  // The ring a driver started again finds.
  DriverState Reopened(int64_t now_s = kNowS + 60) {
    DriverState state;
    RingFile file;
    EXPECT_TRUE(file.Open(path_, now_s, &state).ok());
    return state;
  }

  pc::FakeMachine fake_;
  std::string path_;
};

TEST_F(RingFileTest, ADriverStartedAgainHandsOutWhatWasLeftAtTheSamePositions) {
  DriverState state;
  RingFile file;
  ASSERT_TRUE(file.Open(path_, kNowS, &state).ok());
  const uint64_t start = NewRingStart(kNowS);
  EXPECT_EQ(state.tailPosition, start);
  Store(&file, &state, "HELLO");
  pc::InterruptRegs regs;
  HandleGet(&state, &regs);
  HandleGet(&state, &regs);
  ASSERT_TRUE(file.SaveTail(state).ok());
  Store(&file, &state, " WORLD");
  // A kill: nothing closed, nothing synced.
  DriverState again = Reopened();
  EXPECT_EQ(again.tailPosition, start + 2);
  EXPECT_EQ(TakeAll(&again), "LLO WORLD");
}

TEST_F(RingFileTest, ANewRingStartsBeyondEveryPositionOfAnEarlierOne) {
  // A ring that took a character every millisecond for a day.
  const uint64_t earlier_end = NewRingStart(kNowS) + 86'400'000;
  EXPECT_GT(NewRingStart(kNowS + 86'400), earlier_end);
}

TEST_F(RingFileTest, ADamagedFileIsKeptAsideAndANewRingStarted) {
  struct Case {
    const char* what;
    int flip_at;  // -1: cut to 10 bytes
  };
  const Case cases[] = {{"magic", 0}, {"base", kRingBaseAt}, {"tail", kRingTailAt}, {"short", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      DriverState state;
      RingFile file;
      ASSERT_TRUE(file.Open(path_, kNowS, &state).ok());
      Store(&file, &state, "OLD");
    }
    std::string bytes = pc::FakeMachine::ReadHostFile(path_);
    if (c.flip_at < 0) {
      bytes.resize(10);
    } else {
      bytes[static_cast<size_t>(c.flip_at)] ^= 0x40;
    }
    pc::FakeMachine::WriteHostFile(path_, bytes);
    DriverState again = Reopened(kNowS + 60);
    EXPECT_EQ(WaitingCount(again), 0);
    EXPECT_EQ(again.tailPosition, NewRingStart(kNowS + 60));
    EXPECT_EQ(pc::FakeMachine::ReadHostFile(path_ + ".bad"), bytes);
  }
}

TEST_F(RingFileTest, CharactersThatCannotBeWrittenAreHandedOutOnlyOnceTheyAre) {
  DriverState state;
  RingFile file;
  ASSERT_TRUE(file.Open(path_, kNowS, &state).ok());
  fake_.files.FailNth(pc::HostOp::kWrite, 1, ENOSPC);
  for (char ch : std::string("AB")) ReceiveCharacter(&state, kDataReady, static_cast<uint8_t>(ch));
  state.unsavedCount = 2;
  EXPECT_FALSE(file.Save(&state).ok());
  EXPECT_EQ(TakeAll(&state), "");
  EXPECT_TRUE(file.Save(&state).ok());
  EXPECT_EQ(Reopened().unsavedCount, 0);
  EXPECT_EQ(TakeAll(&state), "AB");
}

TEST_F(RingFileTest, AFileWithMuchDroppedIsWrittenAnewAndStaysRight) {
  DriverState state;
  RingFile file;
  ASSERT_TRUE(file.Open(path_, kNowS, &state).ok());
  const std::string block(4096, 'x');
  for (int64_t stored = 0; stored <= kRingCompactBytes; stored += static_cast<int64_t>(block.size())) {
    Store(&file, &state, block);
    ASSERT_EQ(TakeAll(&state), block);
    ASSERT_TRUE(file.SaveTail(state).ok());
  }
  Store(&file, &state, "KEPT");
  EXPECT_LT(pc::FakeMachine::ReadHostFile(path_).size(), static_cast<size_t>(kRingCompactBytes));
  const uint64_t tail = state.tailPosition;
  DriverState again = Reopened();
  EXPECT_EQ(again.tailPosition, tail);
  EXPECT_EQ(TakeAll(&again), "KEPT");
}

TEST_F(RingFileTest, HeaderBytes) {
  uint8_t bytes[kRingHeaderBytes] = {};
  EncodeRingHeader(0x0102030405ULL, 0x0102030407ULL, bytes);
  const std::vector<uint8_t> expected = {'K', 'V', 'R', 'G', 1, 0, 0, 0,                    //
                                         0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0,            // base
                                         0x07, 0x04, 0x03, 0x02, 0x01, 0, 0, 0,            // tail
                                         0x45, 0x52, 0x56, 0x4B, 0x47, 0x52, 0x56, 0x4B};  // check
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kRingHeaderBytes), expected);
  uint64_t base = 0;
  uint64_t tail = 0;
  EXPECT_TRUE(DecodeRingHeader(bytes, &base, &tail));
  EXPECT_EQ(tail, 0x0102030407ULL);
}

}  // namespace
}  // namespace driver
