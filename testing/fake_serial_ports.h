// Serial ports for tests, whose lines are plain fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/bios/serial_port.h"
#include "pc/bios/serial_port_pty.h"

namespace pc {

// Ports for tests: each line keeps its state in plain fields that the test
// sets and reads.
class FakeSerialPorts : public SerialPorts {
 public:
  struct Line {
    std::string device = "fake";
    bool present = true;       // false: Open fails with ENOENT
    bool held = false;         // true: Open fails with EBUSY
    PortHolder holder;         // what Holder answers
    bool open = false;         // taken now (also after Abandon)
    int opens = 0;
    uint8_t modem_status = kModemNoLines;
    uint8_t line_status = kLineHoldingEmpty | kLineTransmitterEmpty;
    int init_error = 0;        // non-zero: Initialise fails with it
    int transmit_error = 0;    // non-zero: Transmit fails with it
    int receive_error = 0;     // non-zero: Receive fails with it
    int initialisations = 0;
    uint8_t last_params = 0;
    std::string pending;       // received, not yet read
    std::string sent;
  };
  Line lines[2];
  Line& Com(int port) { return lines[port == 1 ? 0 : 1]; }

  std::string DeviceName(int port) override { return Com(port).device; }
  Status Open(int port, std::unique_ptr<SerialPort>* opened) override;
  PortHolder Holder(int port) override { return Com(port).holder; }
};

// For tests: the error of taking COM<port> from `ports`; 0 when it was
// taken (it is given up again at once).
inline int OpenError(SerialPorts* ports, int port) {
  std::unique_ptr<SerialPort> taken;
  return ports->Open(port, &taken).error_number();
}

// For tests: whether the device of `line` is set for exclusive use, 1 or
// 0; -1 when that cannot be told.
inline int ExclusiveUse(const PtyLine& line) {
  bool exclusive = false;
  if (!line.Exclusive(&exclusive).ok()) return -1;
  return exclusive ? 1 : 0;
}

}  // namespace pc
