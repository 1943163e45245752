#include "driver/resident_driver.h"

#include <algorithm>
#include <cerrno>

#include "pc/host/clock.h"
#include "pc/host/error.h"
#include "pc/machine.h"

namespace driver {

ResidentDriver::ResidentDriver(pc::SerialPorts* ports, int port_number,
                               std::unique_ptr<pc::SerialPort> device, uint16_t port_status)
    : ports_(ports), port_number_(port_number), device_(std::move(device)), port_status_(port_status) {}

int ResidentDriver::DeviceHandle() { return device_ ? device_->WaitHandle() : -1; }

void ResidentDriver::DeviceReady(bool hangup) {
  uint8_t buf[512];
  for (int reads = 0; reads < 8 && device_; ++reads) {
    size_t got = 0;
    if (!device_->Receive(buf, sizeof buf, &got).ok() || (got == 0 && hangup && reads == 0)) {
      DeviceGone();
      break;
    }
    if (got == 0) break;
    int before = WaitingCount(state_);
    for (size_t i = 0; i < got; ++i) ReceiveCharacter(&state_, kDataReady, buf[i]);
    state_.unsavedCount += WaitingCount(state_) - before;
  }
  SaveReceived();
}

void ResidentDriver::SaveReceived() { ring_file_.Save(&state_).IgnoreError(); }

pc::Status ResidentDriver::KeepRingAt(const std::string& path) {
  return ring_file_.Open(path, pc::M().clock->Now(), &state_);
}

int ResidentDriver::RetryDelayMs() {
  int64_t now_ms = pc::M().clock->MonotonicMs();
  int delay_ms = ring_file_.SyncDelayMs(now_ms);
  // Characters that could not be written are tried again with the sync.
  if (state_.unsavedCount > 0 && ring_file_.is_open() && (delay_ms < 0 || delay_ms > kReopenDelayMs)) {
    delay_ms = kReopenDelayMs;
  }
  if (device_) return delay_ms;
  int64_t left_ms = retry_at_ms_ - now_ms;
  int reopen_ms = left_ms > 0 ? static_cast<int>(left_ms) : 0;
  return delay_ms < 0 || reopen_ms < delay_ms ? reopen_ms : delay_ms;
}

void ResidentDriver::Retry() {
  int64_t now_ms = pc::M().clock->MonotonicMs();
  SaveReceived();
  if (ring_file_.SyncDelayMs(now_ms) == 0) ring_file_.Sync().IgnoreError();
  if (!device_ && retry_at_ms_ <= now_ms && !Initialise().ok()) retry_at_ms_ = now_ms + kReopenDelayMs;
}

pc::Status ResidentDriver::Initialise() {
  if (!device_) {
    if (pc::Status opened = ports_->Open(port_number_, &device_); !opened.ok()) return opened;
  }
  uint16_t status = 0;
  if (pc::Status initialised = device_->Initialise(driver_link::kAdapterLineParams, &status); !initialised.ok()) {
    device_.reset();
    return initialised;
  }
  port_status_ = status;
  return pc::Status::Ok();
}

void ResidentDriver::DeviceGone() {
  device_.reset();
  retry_at_ms_ = pc::M().clock->MonotonicMs() + kReopenDelayMs;
}

void ResidentDriver::AnswerFrom(uint64_t client, pc::ResidentMessage* message) {
  if (message->kind == static_cast<uint8_t>(pc::MessageKind::kInterrupt)) {
    if (holder_ == 0) holder_ = client;
    if (holder_ != client) {
      message->error = driver_link::kLineInUseError;
      return;
    }
  }
  Answer(message);
}

void ResidentDriver::ClientGone(uint64_t client) {
  if (holder_ == client) holder_ = 0;
}

void ResidentDriver::Answer(pc::ResidentMessage* message) {
  constexpr uint8_t kInterrupt = static_cast<uint8_t>(pc::MessageKind::kInterrupt);
  constexpr uint8_t kReinit = static_cast<uint8_t>(driver_link::Request::kReinit);
  constexpr uint8_t kStatus = static_cast<uint8_t>(driver_link::Request::kStatus);
  switch (message->kind) {
    case driver_link::kAwaitChar:
      message->ax = WaitingCount(state_) > 0 ? 1 : 0;
      break;
    case kInterrupt: {
      pc::InterruptRegs regs;
      regs.ax = message->ax;
      regs.bx = message->bx;
      regs.cx = message->cx;
      regs.dx = message->dx;
      regs.buffer = message->buffer;
      const uint64_t tail_before = state_.tailPosition;
      if (message->vector == kGetVector) {
        HandleGet(&state_, &regs);
      } else if (message->vector == kPutVector) {
        HandlePut(&state_, this, &regs);
      } else if (message->vector == driver_link::kKeptVector) {
        HandleKept(&state_, &regs);
      } else {
        message->error = ENXIO;
      }
      // What was removed stays removed after a restart: the tail is on
      // disk before the answer goes.
      if (state_.tailPosition != tail_before) ring_file_.SaveTail(state_).IgnoreError();
      message->ax = regs.ax;
      message->bx = regs.bx;
      message->cx = regs.cx;
      message->dx = regs.dx;
      message->buffer = regs.buffer;
      break;
    }
    case kReinit:
      if (pc::Status initialised = Initialise(); !initialised.ok()) {
        message->error = static_cast<uint16_t>(initialised.error_number());
        if (!device_) retry_at_ms_ = pc::M().clock->MonotonicMs() + kReopenDelayMs;
      }
      break;
    case kStatus:
      break;
    default:
      message->error = EINVAL;
      break;
  }
  driver_link::DriverStatus status;
  status.flowState = state_.flowState;
  status.waiting = static_cast<uint16_t>(WaitingCount(state_));
  status.attentionFlag = state_.attentionFlag;
  status.overruns = state_.overruns;
  status.port = static_cast<uint8_t>(port_number_);
  status.deviceOpen = device_ ? 1 : 0;
  status.portStatus = port_status_;
  driver_link::PutStatus(status, message);
}

int ResidentDriver::HoldMs(const pc::ResidentMessage& message) {
  if (message.kind != driver_link::kAwaitChar) return 0;
  return std::min<int>(message.cx, driver_link::kAwaitMostMs);
}

bool ResidentDriver::InputReady() { return WaitingCount(state_) > 0; }

pc::Status ResidentDriver::Started() { return device_ ? device_->TakeOverLock() : pc::Status::Ok(); }

void ResidentDriver::Stopped() {
  device_.reset();
  SaveReceived();
  ring_file_.Close();
}

void ResidentDriver::Abandon() {
  if (device_) device_->Abandon();
  device_.reset();
}

bool ResidentDriver::DataSetReady() {
  return device_ && (device_->ModemStatus() & pc::kModemDataSetReady) != 0;
}

void ResidentDriver::Transmit(uint8_t ch) { TrySend(ch); }

bool ResidentDriver::TrySend(uint8_t ch) {
  if (!device_) return false;
  pc::Status sent = device_->Transmit(ch, kTransmitTimeoutMs);
  if (sent.ok()) return true;
  // A device that takes no output stays; one that failed is opened again.
  if (sent.error_number() != ETIMEDOUT) DeviceGone();
  return false;
}

}  // namespace driver
