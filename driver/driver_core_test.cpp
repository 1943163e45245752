#include "driver/driver_core.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "pc/host/error.h"
#include "testing/fake_machine.h"
#include "testing/in_process_driver.h"

namespace driver {
namespace {

class RecordingUart : public Uart {
 public:
  bool dsr = true;
  bool fail_send = false;
  std::vector<uint8_t> sent;
  bool DataSetReady() override { return dsr; }
  void Transmit(uint8_t ch) override { sent.push_back(ch); }
  bool TrySend(uint8_t ch) override {
    if (fail_send) return false;
    Transmit(ch);
    return true;
  }
};

void Receive(DriverState* state, uint8_t ch) { ReceiveCharacter(state, kDataReady, ch); }

uint8_t Get(DriverState* state) {
  pc::InterruptRegs regs;
  regs.buffer = 0xEE;
  HandleGet(state, &regs);
  return regs.buffer;
}

pc::InterruptRegs Put(DriverState* state, Uart* uart, uint8_t ch, uint16_t cx) {
  pc::InterruptRegs regs;
  regs.ax = 0x1234;
  regs.bx = 0x5678;
  regs.cx = cx;
  regs.dx = 0x9ABC;
  regs.buffer = ch;
  HandlePut(state, uart, &regs);
  EXPECT_EQ(regs.bx, 0x5678);
  EXPECT_EQ(regs.cx, cx);
  return regs;
}

TEST(DriverCoreTest, GetFromEmptyRingGivesZeroAndSetsXon) {
  DriverState state;
  state.flowState = kXoff;
  pc::InterruptRegs regs;
  regs.ax = 1;
  regs.bx = 2;
  regs.cx = 3;
  regs.dx = 4;
  regs.buffer = 'x';
  HandleGet(&state, &regs);
  EXPECT_EQ(regs.buffer, 0);
  EXPECT_EQ(state.flowState, kXon);
  EXPECT_EQ(regs.ax, 1);
  EXPECT_EQ(regs.bx, 2);
  EXPECT_EQ(regs.cx, 3);
  EXPECT_EQ(regs.dx, 4);
}

TEST(DriverCoreTest, ReceiveKeepsSevenBitsAndNeedsDataReady) {
  DriverState state;
  ReceiveCharacter(&state, 0x60, 'A');  // transmitter bits only: no data
  EXPECT_EQ(WaitingCount(state), 0);
  Receive(&state, 0xC1);  // 'A' with the top bit set
  Receive(&state, 0x91);  // XON with the top bit set is still XON
  EXPECT_EQ(WaitingCount(state), 1);
  EXPECT_EQ(Get(&state), 'A');
  EXPECT_EQ(Get(&state), 0);
}

TEST(DriverCoreTest, RingWrapsAroundItsEnd) {
  DriverState state;
  state.ringHead = kRingBytes - 2;
  state.ringTail = kRingBytes - 2;
  for (uint8_t ch : {'1', '2', '3', '4'}) Receive(&state, ch);
  EXPECT_EQ(state.ringHead, 2);
  EXPECT_EQ(WaitingCount(state), 4);
  for (uint8_t ch : {'1', '2', '3', '4'}) EXPECT_EQ(Get(&state), ch);
  EXPECT_EQ(state.ringTail, 2);
  EXPECT_EQ(WaitingCount(state), 0);
}

uint8_t Pattern(int i) { return static_cast<uint8_t>(0x20 + i % 90); }

TEST(DriverCoreTest, HoldsAndHandsOut19999InOrder) {
  auto state = std::make_unique<DriverState>();
  state->ringHead = state->ringTail = 12345;  // start anywhere: the fill wraps
  for (int i = 0; i < kRingBytes - 1; ++i) Receive(state.get(), Pattern(i));
  EXPECT_EQ(WaitingCount(*state), kRingBytes - 1);
  EXPECT_EQ(state->overruns, 0u);
  for (int i = 0; i < kRingBytes - 1; ++i) {
    ASSERT_EQ(Get(state.get()), Pattern(i)) << "character " << i;
  }
  EXPECT_EQ(Get(state.get()), 0);
}

TEST(DriverCoreTest, FullRingDropsTheNewCharacterAndCountsIt) {
  auto state = std::make_unique<DriverState>();
  for (int i = 0; i < kRingBytes - 1; ++i) Receive(state.get(), Pattern(i));
  Receive(state.get(), 'X');
  Receive(state.get(), 'Y');
  EXPECT_EQ(WaitingCount(*state), kRingBytes - 1);
  EXPECT_EQ(state->overruns, 2u);
  EXPECT_EQ(Get(state.get()), Pattern(0));
  Receive(state.get(), 'Z');  // one place free again
  EXPECT_EQ(state->overruns, 2u);
  for (int i = 1; i < kRingBytes - 1; ++i) ASSERT_EQ(Get(state.get()), Pattern(i)) << i;
  EXPECT_EQ(Get(state.get()), 'Z');
  EXPECT_EQ(Get(state.get()), 0);
}

TEST(DriverCoreTest, XonAndXoffSetFlowStateAndAreNotStored) {
  DriverState state;
  Receive(&state, kXoff);
  EXPECT_EQ(state.flowState, kXoff);
  EXPECT_EQ(state.attentionFlag, 0);
  Receive(&state, kXon);
  EXPECT_EQ(state.flowState, kXon);
  EXPECT_EQ(WaitingCount(state), 0);
  Receive(&state, 'a');
  EXPECT_EQ(state.attentionFlag, 0);
  Receive(&state, kXoff);
  Receive(&state, 'b');
  EXPECT_EQ(state.attentionFlag, 1);
  EXPECT_EQ(WaitingCount(state), 2);
}

TEST(DriverCoreTest, DataDuringXoffIsFlaggedEvenWhenTheRingIsFull) {
  auto state = std::make_unique<DriverState>();
  for (int i = 0; i < kRingBytes - 1; ++i) Receive(state.get(), 'a');
  Receive(state.get(), kXoff);
  Receive(state.get(), 'b');
  EXPECT_EQ(state->overruns, 1u);
  EXPECT_EQ(state->attentionFlag, 1);
}

TEST(DriverCoreTest, PutAnswers) {
  struct Case {
    const char* name;
    bool dsr;
    uint8_t flow;
    uint16_t attention;
    uint16_t cx;
    uint16_t ax;
    uint16_t dx;
    bool sent;
  };
  const Case cases[] = {
      {"plain send", true, kXon, 0, 0, 0, 0, true},
      {"plain send, CX 1", true, kXon, 0, 1, 0, 0, true},
      {"XOFF, CX 1: held", true, kXoff, 0, 1, 0, kPutBusy, false},
      {"XOFF, CX 0: sent regardless", true, kXoff, 0, 0, 0, 0, true},
      {"XOFF, CX 2: sent regardless", true, kXoff, 0, 2, 0, 0, true},
      {"no DSR", false, kXon, 0, 0, kPutError, 0, false},
      {"no DSR, XOFF, CX 1", false, kXoff, 0, 1, kPutError, 0, false},
      {"attention: sent, then error", true, kXoff, 1, 0, kPutError, 0, true},
      {"attention with XOFF, CX 1: held, error, DX cleared", true, kXoff, 1, 1, kPutError, 0, false},
      {"attention without DSR", false, kXon, 1, 0, kPutError, 0, false},
  };
  for (const Case& c : cases) {
    DriverState state;
    RecordingUart uart;
    uart.dsr = c.dsr;
    state.flowState = c.flow;
    state.attentionFlag = c.attention;
    pc::InterruptRegs regs = Put(&state, &uart, 'T', c.cx);
    EXPECT_EQ(regs.ax, c.ax) << c.name;
    EXPECT_EQ(regs.dx, c.dx) << c.name;
    EXPECT_EQ(uart.sent, c.sent ? std::vector<uint8_t>{'T'} : std::vector<uint8_t>{}) << c.name;
    EXPECT_EQ(state.attentionFlag, 0) << c.name;
    // Attention puts XON back; otherwise the put leaves flowState alone.
    EXPECT_EQ(state.flowState, c.attention != 0 ? kXon : c.flow) << c.name;
  }
}

TEST(DriverCoreTest, DataAfterXoffThenPutReportsErrorAndKeepsTheData) {
  DriverState state;
  RecordingUart uart;
  Receive(&state, kXoff);
  Receive(&state, 'D');
  pc::InterruptRegs regs = Put(&state, &uart, 'T', 1);
  EXPECT_EQ(regs.ax, kPutError);
  EXPECT_EQ(regs.dx, 0);
  EXPECT_EQ(state.flowState, kXon);
  EXPECT_EQ(Get(&state), 'D');
  // The next put goes through.
  regs = Put(&state, &uart, 'U', 1);
  EXPECT_EQ(regs.ax, 0);
  EXPECT_EQ(uart.sent, std::vector<uint8_t>{'U'});
}

TEST(DriverCoreTest, FailedSendIsAnError) {
  DriverState state;
  RecordingUart uart;
  uart.fail_send = true;
  pc::InterruptRegs regs = Put(&state, &uart, 'T', 0);
  EXPECT_EQ(regs.ax, kPutError);
  EXPECT_EQ(regs.dx, 0);
}

TEST(DriverCoreTest, GetStillWorksWithoutDsr) {
  DriverState state;
  RecordingUart uart;
  uart.dsr = false;
  Receive(&state, 'R');
  EXPECT_EQ(Put(&state, &uart, 'T', 0).ax, kPutError);
  EXPECT_EQ(Get(&state), 'R');
}

TEST(InProcessInterruptsTest, ServesTheDriversVectorsAndRefusesOthers) {
  pc::FakeMachine fake;
  DriverState state;
  RecordingUart uart;
  InProcessInterrupts interrupts(&state, &uart);
  Receive(&state, 'R');
  pc::InterruptRegs regs;
  ASSERT_TRUE(interrupts.Call(kGetVector, &regs).ok());
  EXPECT_EQ(regs.buffer, 'R');
  regs.buffer = 'S';
  ASSERT_TRUE(interrupts.Call(kPutVector, &regs).ok());
  EXPECT_EQ(uart.sent, std::vector<uint8_t>{'S'});
  EXPECT_EQ(interrupts.Call(0xF4, &regs).error_number(), ENXIO);
}

}  // namespace
}  // namespace driver

namespace driver {
namespace {

pc::InterruptRegs Kept(DriverState* state, driver_link::KeptFunction function, uint64_t position) {
  pc::InterruptRegs regs;
  regs.ax = static_cast<uint16_t>(function);
  driver_link::PutPosition(position, &regs);
  HandleKept(state, &regs);
  return regs;
}

// A ring whose tail sits near the end of its storage, so that the waiting
// characters wrap: "ABCDE" from position 5000, the last two not saved yet.
DriverState WrappedRing() {
  DriverState state;
  state.ringHead = state.ringTail = kRingBytes - 2;
  state.tailPosition = 5000;
  for (char ch : std::string("ABCDE")) Receive(&state, static_cast<uint8_t>(ch));
  state.unsavedCount = 2;
  return state;
}

TEST(KeptReadingTest, PeekHandsOutSavedCharactersByPositionAndRemovesNothing) {
  struct Case {
    uint64_t position;
    bool found;
    uint8_t ch;
  };
  const Case cases[] = {
      {5000, true, 'A'},  {5002, true, 'C'},  // across the end of the storage
      {5003, false, 0},                       // waiting, not on disk yet
      {5005, false, 0},                       // not come yet
      {4999, false, 0},                       // dropped already
  };
  DriverState state = WrappedRing();
  EXPECT_EQ(driver_link::PositionOf(Kept(&state, driver_link::KeptFunction::kStart, 0)), 5000u);
  for (const Case& c : cases) {
    pc::InterruptRegs regs = Kept(&state, driver_link::KeptFunction::kPeek, c.position);
    EXPECT_EQ(regs.ax, 0) << c.position;
    EXPECT_EQ(regs.dx == driver_link::kPeekFound, c.found) << c.position;
    EXPECT_EQ(regs.buffer, c.ch) << c.position;
  }
  EXPECT_EQ(WaitingCount(state), 5);
  EXPECT_EQ(Get(&state), 'A') << "a get after peeks takes the oldest";
  EXPECT_EQ(state.tailPosition, 5001u);
}

TEST(KeptReadingTest, DropRemovesUpToAPositionWithinTheSavedCharactersOnly) {
  struct Case {
    uint64_t position;
    uint16_t ax;
    uint64_t tail_after;
    int waiting_after;
  };
  const Case cases[] = {
      {5002, 0, 5002, 3},          // two dropped
      {5003, 0, 5003, 2},          // every saved one
      {5000, 0, 5000, 5},          // nothing
      {4000, 0, 5000, 5},          // behind the tail: dropped long ago
      {5004, kPutError, 5000, 5},  // beyond what is on disk
      {9000, kPutError, 5000, 5},  // another ring's position
  };
  for (const Case& c : cases) {
    DriverState state = WrappedRing();
    pc::InterruptRegs regs = Kept(&state, driver_link::KeptFunction::kDrop, c.position);
    EXPECT_EQ(regs.ax, c.ax) << c.position;
    EXPECT_EQ(driver_link::PositionOf(regs), c.tail_after) << c.position;
    EXPECT_EQ(state.tailPosition, c.tail_after) << c.position;
    EXPECT_EQ(WaitingCount(state), c.waiting_after) << c.position;
  }
  DriverState state = WrappedRing();
  EXPECT_EQ(Kept(&state, static_cast<driver_link::KeptFunction>(9), 5000).ax, kPutError);
}

TEST(KeptReadingTest, GetHandsOutNothingThatIsNotOnDisk) {
  DriverState state;
  Receive(&state, 'A');
  state.unsavedCount = 1;
  EXPECT_EQ(Get(&state), 0);
  state.unsavedCount = 0;
  EXPECT_EQ(Get(&state), 'A');
}

TEST(KeptReadingTest, RestoredRingKeepsTheOldest19999AndCountsTheRest) {
  std::vector<uint8_t> saved(kRingBytes + 5);
  for (size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<uint8_t>('a' + i % 26);
  DriverState state;
  RestoreRing(&state, saved.data(), static_cast<int>(saved.size()), 77);
  EXPECT_EQ(WaitingCount(state), kRingBytes - 1);
  EXPECT_EQ(state.overruns, 6u);
  EXPECT_EQ(state.tailPosition, 77u);
  EXPECT_EQ(Get(&state), 'a');
  EXPECT_EQ(Get(&state), 'b');
}

}  // namespace
}  // namespace driver
