#include "testing/fake_serial_ports.h"

#include <algorithm>
#include <cerrno>
#include <cstring>


namespace pc {

namespace {

class FakePort : public SerialPort {
 public:
  explicit FakePort(FakeSerialPorts::Line* line) : line_(line) {}
  ~FakePort() override {
    if (!abandoned_) line_->open = false;
  }

  Status Initialise(uint8_t params, uint16_t* status) override {
    if (line_->init_error != 0) return Status::Error(line_->init_error, "tcsetattr", line_->device);
    ++line_->initialisations;
    line_->last_params = params;
    *status = static_cast<uint16_t>(line_->line_status << 8 | line_->modem_status);
    return Status::Ok();
  }
  Status DiscardInput() override {
    line_->pending.clear();
    return Status::Ok();
  }
  Status Receive(uint8_t* buf, size_t count, size_t* got) override {
    *got = 0;
    if (line_->receive_error != 0) return Status::Error(line_->receive_error, "read", line_->device);
    size_t n = std::min(count, line_->pending.size());
    std::memcpy(buf, line_->pending.data(), n);
    line_->pending.erase(0, n);
    *got = n;
    return Status::Ok();
  }
  Status Transmit(uint8_t ch, int) override {
    if (line_->transmit_error != 0) return Status::Error(line_->transmit_error, "write", line_->device);
    line_->sent.push_back(static_cast<char>(ch));
    return Status::Ok();
  }
  uint8_t ModemStatus() override { return line_->modem_status; }
  int WaitHandle() override { return -1; }
  Status TakeOverLock() override { return Status::Ok(); }
  void Abandon() override { abandoned_ = true; }

 private:
  FakeSerialPorts::Line* line_;
  bool abandoned_ = false;  // the line stays taken
};

}  // namespace

Status FakeSerialPorts::Open(int port, std::unique_ptr<SerialPort>* opened) {
  opened->reset();
  Line& line = Com(port);
  if (!line.present || line.held || line.open) return Status::Error(line.present ? EBUSY : ENOENT, "open", line.device);
  line.open = true;
  ++line.opens;
  *opened = std::make_unique<FakePort>(&line);
  return Status::Ok();
}

}  // namespace pc
