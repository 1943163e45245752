#include "driver/resident_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "driver_link/driver_link.h"
#include "testing/fake_machine.h"
#include "testing/fake_serial_ports.h"

namespace driver {
namespace {

using driver_link::DriverStatus;
using driver_link::Request;
using driver_link::StatusOf;

class ResidentDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line_.modem_status = pc::kModemNoLines;
    std::unique_ptr<pc::SerialPort> device;
    ASSERT_TRUE(ports_.Open(1, &device).ok());
    driver_ = std::make_unique<ResidentDriver>(&ports_, 1, std::move(device), 0x6030);
  }
  pc::ResidentMessage Interrupt(uint8_t vector, uint8_t buffer = 0, uint16_t cx = 0) {
    pc::ResidentMessage m;
    m.kind = static_cast<uint8_t>(pc::MessageKind::kInterrupt);
    m.vector = vector;
    m.buffer = buffer;
    m.cx = cx;
    driver_->Answer(&m);
    return m;
  }
  pc::ResidentMessage Control(driver_link::Request request) {
    pc::ResidentMessage m = driver_link::RequestMessage(request);
    driver_->Answer(&m);
    return m;
  }
  pc::FakeMachine fake_;
  pc::FakeSerialPorts ports_;
  pc::FakeSerialPorts::Line& line_ = ports_.Com(1);
  std::unique_ptr<ResidentDriver> driver_;
};

TEST_F(ResidentDriverTest, DeviceInputGoesThroughTheReceiveHandler) {
  line_.pending = std::string("\x13" "AB\x91", 4);
  driver_->DeviceReady(false);
  DriverStatus status = StatusOf(Control(Request::kStatus));
  EXPECT_EQ(status.waiting, 2);
  EXPECT_EQ(status.flowState, kXon);
  EXPECT_EQ(status.attentionFlag, 1);
  EXPECT_EQ(status.port, 1);
  EXPECT_EQ(status.deviceOpen, 1);
  EXPECT_EQ(status.portStatus, 0x6030);
  EXPECT_EQ(Interrupt(kGetVector).buffer, 'A');
  EXPECT_EQ(Interrupt(kGetVector).buffer, 'B');
  EXPECT_EQ(Interrupt(kGetVector).buffer, 0);
}

TEST_F(ResidentDriverTest, PutsFollowDataSetReady) {
  pc::ResidentMessage m = Interrupt(kPutVector, 'T');
  EXPECT_EQ(m.ax, 0);
  EXPECT_EQ(line_.sent, "T");
  line_.modem_status = pc::kModemClearToSend;
  m = Interrupt(kPutVector, 'U');
  EXPECT_EQ(m.ax, kPutError);
  EXPECT_EQ(line_.sent, "T");
  EXPECT_EQ(Interrupt(0x14).error, ENXIO);
}

TEST_F(ResidentDriverTest, GoneDeviceIsOpenedAgainWhenItIsBack) {
  line_.pending = "R";
  driver_->DeviceReady(true);  // a hangup with data still waiting: read it first
  EXPECT_TRUE(driver_->device_open());
  line_.receive_error = EIO;
  driver_->DeviceReady(false);
  EXPECT_FALSE(driver_->device_open());
  EXPECT_FALSE(line_.open);
  EXPECT_EQ(driver_->DeviceHandle(), -1);
  EXPECT_EQ(Interrupt(kPutVector, 'T').ax, kPutError);
  EXPECT_EQ(Interrupt(kGetVector).buffer, 'R');  // what came before stays
  EXPECT_EQ(driver_->RetryDelayMs(), kReopenDelayMs);
  line_.present = false;
  fake_.clock.Advance(kReopenDelayMs);
  ASSERT_EQ(driver_->RetryDelayMs(), 0);
  driver_->Retry();
  EXPECT_FALSE(driver_->device_open());
  EXPECT_EQ(driver_->RetryDelayMs(), kReopenDelayMs);
  line_.present = true;
  line_.receive_error = 0;
  line_.modem_status = 0xB0;
  fake_.clock.Advance(kReopenDelayMs);
  driver_->Retry();
  EXPECT_TRUE(driver_->device_open());
  EXPECT_EQ(driver_->RetryDelayMs(), -1);
  EXPECT_EQ(line_.last_params, driver_link::kAdapterLineParams);
  EXPECT_EQ(StatusOf(Control(Request::kStatus)).portStatus, 0x60B0);
  EXPECT_EQ(Interrupt(kPutVector, 'T').ax, 0);
}

TEST_F(ResidentDriverTest, HangupWithNothingToReadClosesTheDevice) {
  driver_->DeviceReady(false);
  EXPECT_TRUE(driver_->device_open());
  driver_->DeviceReady(true);
  EXPECT_FALSE(driver_->device_open());
}

TEST_F(ResidentDriverTest, FailedWriteClosesTheDeviceATimedOutOneDoesNot) {
  line_.transmit_error = ETIMEDOUT;
  EXPECT_EQ(Interrupt(kPutVector, 'T').ax, kPutError);
  EXPECT_TRUE(driver_->device_open());
  line_.transmit_error = EIO;
  EXPECT_EQ(Interrupt(kPutVector, 'T').ax, kPutError);
  EXPECT_FALSE(driver_->device_open());
}

TEST_F(ResidentDriverTest, ReinitKeepsTheRingAndFlowState) {
  line_.pending = "\x13xyz";
  driver_->DeviceReady(false);
  EXPECT_EQ(Interrupt(kGetVector).buffer, 'x');  // sets XON
  line_.pending = "\x13";
  driver_->DeviceReady(false);
  line_.modem_status = 0x30;
  pc::ResidentMessage m = Control(Request::kReinit);
  EXPECT_EQ(m.error, 0);
  EXPECT_EQ(line_.initialisations, 1);
  EXPECT_EQ(line_.last_params, driver_link::kAdapterLineParams);
  EXPECT_EQ(StatusOf(m).portStatus, 0x6030);
  EXPECT_EQ(StatusOf(m).waiting, 2);
  EXPECT_EQ(StatusOf(m).flowState, kXoff);
  EXPECT_EQ(driver_->state().ringTail, 1);
  EXPECT_EQ(driver_->state().ringHead, 3);
  EXPECT_EQ(line_.pending, "");  // nothing discarded: all was taken in
}

TEST_F(ResidentDriverTest, ReinitOfAGoneDeviceReportsTheError) {
  line_.receive_error = EIO;
  driver_->DeviceReady(false);
  line_.present = false;
  pc::ResidentMessage m = Control(Request::kReinit);
  EXPECT_EQ(m.error, ENOENT);
  EXPECT_EQ(StatusOf(m).deviceOpen, 0);
  EXPECT_EQ(driver_->RetryDelayMs(), kReopenDelayMs);
  line_.present = true;
  line_.receive_error = 0;
  m = Control(Request::kReinit);
  EXPECT_EQ(m.error, 0);
  EXPECT_EQ(StatusOf(m).deviceOpen, 1);
}

TEST_F(ResidentDriverTest, FullRingOverrunsAreReported) {
  line_.pending = std::string(kRingBytes + 5, 'a');
  // Each call takes in a few kilobytes; call until all is read.
  while (!line_.pending.empty()) driver_->DeviceReady(false);
  DriverStatus status = StatusOf(Control(Request::kStatus));
  EXPECT_EQ(status.waiting, kRingBytes - 1);
  EXPECT_EQ(status.overruns, 6u);
}

// The taking requests of two connections: the first holds the line until
// it closes; status requests are anybody's.
TEST_F(ResidentDriverTest, OneConnectionAtATimeTakesCharacters) {
  line_.pending = "AB";
  driver_->DeviceReady(false);
  auto from = [&](uint64_t client, uint8_t vector) {
    pc::ResidentMessage m;
    m.kind = static_cast<uint8_t>(pc::MessageKind::kInterrupt);
    m.vector = vector;
    if (vector == driver_link::kKeptVector) m.ax = static_cast<uint16_t>(driver_link::KeptFunction::kStart);
    driver_->AnswerFrom(client, &m);
    return m;
  };
  EXPECT_EQ(from(1, kGetVector).buffer, 'A');
  for (uint8_t vector : {kGetVector, kPutVector, driver_link::kKeptVector}) {
    EXPECT_EQ(from(2, vector).error, driver_link::kLineInUseError) << int{vector};
  }
  EXPECT_EQ(line_.sent, "");
  pc::ResidentMessage status = driver_link::RequestMessage(Request::kStatus);
  driver_->AnswerFrom(2, &status);
  EXPECT_EQ(status.error, 0);
  EXPECT_EQ(StatusOf(status).waiting, 1);
  driver_->ClientGone(2);
  EXPECT_EQ(from(1, kGetVector).buffer, 'B') << "another's leaving frees nothing";
  driver_->ClientGone(1);
  pc::ResidentMessage get = from(2, kGetVector);
  EXPECT_EQ(get.error, 0);
  EXPECT_EQ(get.buffer, 0);
}

// What the port gave and what a drop removed are on disk before the
// answer: a driver started on the same file after a kill carries on.
TEST_F(ResidentDriverTest, TheRingOnDiskCarriesOnAfterAKill) {
  const std::string path = fake_.EnterTempDir() + "/kavlodrv.rng";
  ASSERT_TRUE(driver_->KeepRingAt(path).ok());
  line_.pending = "SOH TEXT";
  driver_->DeviceReady(false);
  auto kept = [&](driver_link::KeptFunction function, uint64_t position) {
    pc::ResidentMessage m;
    m.kind = static_cast<uint8_t>(pc::MessageKind::kInterrupt);
    m.vector = driver_link::kKeptVector;
    m.ax = static_cast<uint16_t>(function);
    pc::InterruptRegs regs;
    driver_link::PutPosition(position, &regs);
    m.bx = regs.bx;
    m.cx = regs.cx;
    m.dx = regs.dx;
    driver_->Answer(&m);
    regs.bx = m.bx;
    regs.cx = m.cx;
    regs.dx = m.dx;
    return driver_link::PositionOf(regs);
  };
  const uint64_t start = kept(driver_link::KeptFunction::kStart, 0);
  EXPECT_EQ(kept(driver_link::KeptFunction::kDrop, start + 4), start + 4);

  ResidentDriver again(&ports_, 1, nullptr, 0);
  ASSERT_TRUE(again.KeepRingAt(path).ok());
  std::string taken;
  for (int i = 0; i < 5; ++i) {
    pc::ResidentMessage m;
    m.kind = static_cast<uint8_t>(pc::MessageKind::kInterrupt);
    m.vector = kGetVector;
    again.Answer(&m);
    taken += static_cast<char>(m.buffer);
  }
  EXPECT_EQ(taken, std::string("TEXT") + '\0');
}

}  // namespace
}  // namespace driver
