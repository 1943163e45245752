// The resident driver: the driver core served by the resident process on
// its port's device. Device input goes through the receive handler; 0xF1
// and 0xF2 requests, re-initialisation and status requests are answered
// from the same state, one at a time.
//
// What the driver stores is kept on disk (driver/ring_file.h) before any
// request can hand it out, and the tail is written before a request that
// removed characters is answered, so that a driver started again after a
// stop or a kill hands out the same characters.
//
// The taking requests (0xF1, 0xF2, 0xF3) are served to one connection at a
// time: the first to make one holds the line until it closes; the others
// get driver_link::kLineInUseError.
//
// When the device goes away (a read or write error, a hangup) the driver
// keeps serving: puts answer AX = 0x8000 as with Data Set Ready off, and the
// device is opened again once a second until it is back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/driver_core.h"
#include "driver/ring_file.h"
#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/bios/resident.h"
#include "pc/bios/serial_port.h"

namespace driver {

constexpr int kTransmitTimeoutMs = 1000;  // a device that takes no output
constexpr int kReopenDelayMs = 1000;

class ResidentDriver : public pc::ResidentHandler, public Uart {
 public:
  // Serves COM`port_number` of `ports` through `device`, already taken and
  // initialised with status word `port_status`; `device` may be null (the
  // device is then opened at the first retry).
  ResidentDriver(pc::SerialPorts* ports, int port_number, std::unique_ptr<pc::SerialPort> device,
                 uint16_t port_status);

  DriverState& state() { return state_; }
  // Takes back the ring kept at host path `path` (before the port is read)
  // and keeps it there from now on. Not ok when the file cannot be used:
  // the ring then lives in memory only.
  pc::Status KeepRingAt(const std::string& path);
  bool device_open() const { return device_ != nullptr; }
  // In the process that started the resident, once it serves: lets go of
  // the device and leaves the port to the resident.
  void Abandon();

  // pc::ResidentHandler
  int DeviceHandle() override;
  // Runs the receive handler for every byte waiting (at most a few
  // kilobytes per call, so that requests are not held up by a stream). A
  // hangup with nothing to read closes the device.
  void DeviceReady(bool hangup) override;
  int RetryDelayMs() override;
  // Opens and initialises the device again.
  void Retry() override;
  // kInterrupt: 0xF1 or 0xF2 on the registers (other vectors: error ENXIO).
  // Request::kReinit: initialises the port again (opening it first when it
  // is gone); error set when that fails. Other kinds: error EINVAL. Every
  // answer carries the driver's state (driver_link::DriverStatus).
  void Answer(pc::ResidentMessage* message) override;
  void AnswerFrom(uint64_t client, pc::ResidentMessage* message) override;
  void ClientGone(uint64_t client) override;
  pc::Status Started() override;
  void Stopped() override;
  // driver_link::kAwaitChar is held while the ring is empty, for its CX
  // milliseconds at most.
  int HoldMs(const pc::ResidentMessage& message) override;
  bool InputReady() override;

  // Uart
  bool DataSetReady() override;
  void Transmit(uint8_t ch) override;
  bool TrySend(uint8_t ch) override;

 private:
  void DeviceGone();
  // Opens (when needed) and initialises the device.
  pc::Status Initialise();

  // Puts what the receive handler stored into the ring file; what cannot be
  // written stays unsaved (and is handed out by no request) until it can.
  void SaveReceived();

  DriverState state_;
  RingFile ring_file_;
  uint64_t holder_ = 0;  // the connection that holds the line, 0 for none
  pc::SerialPorts* ports_;
  int port_number_;
  std::unique_ptr<pc::SerialPort> device_;
  uint16_t port_status_;
  int64_t retry_at_ms_ = 0;
};

}  // namespace driver
