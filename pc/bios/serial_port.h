// The PC's serial ports COM1 and COM2, as a driver uses its UART.
//
// The real ports are host serial devices: COM1 is KAVLO_COM1 (default
// /dev/ttyS0), COM2 is KAVLO_COM2 (default /dev/ttyS1). Taking a port makes
// it this program's alone: an exclusive open (TIOCEXCL), an advisory lock
// (flock) and, when the lock directory (KAVLO_LOCKDIR, default /var/lock)
// is writable, a lock file "LCK..<device>" holding the holder's process id
// in ten columns (a lock file of a process that no longer runs is taken over).
// Giving the port up undoes all three: the kernel keeps a terminal's
// exclusive mode after the last close (a pty while its other side is open),
// and while it is set nobody but a privileged user can open the device.
//
// The BIOS initialisation sets the line in raw mode with the kernel's own
// XON/XOFF handling off, so that the driver sees XON and XOFF itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/status.h"

namespace pc {

// Line status register bits (AH of the BIOS status word).
constexpr uint8_t kLineDataReady = 0x01;
constexpr uint8_t kLineHoldingEmpty = 0x20;
constexpr uint8_t kLineTransmitterEmpty = 0x40;
// Modem status register bits (AL of the BIOS status word).
constexpr uint8_t kModemClearToSend = 0x10;
constexpr uint8_t kModemDataSetReady = 0x20;
constexpr uint8_t kModemRing = 0x40;
constexpr uint8_t kModemCarrier = 0x80;
// What a device without modem lines reports: a straight cable, every input on.
constexpr uint8_t kModemNoLines = kModemClearToSend | kModemDataSetReady | kModemCarrier;

// The BIOS parameter byte of INT 14h function 0 holds the line settings:
// bits 7-5 baud rate, 4-3 parity, 2 stop bits, 1-0 data bits.
struct LineSettings {
  int baud = 0;
  int data_bits = 0;
  char parity = 'N';  // 'N', 'O' or 'E'
  int stop_bits = 0;
};

// The settings a BIOS parameter byte asks for.
LineSettings DecodeLineParams(uint8_t params);

// One port taken by this program. Destroying it gives the port up: exclusive
// use cleared, the device closed, the lock file removed (unless it names
// another process that runs).
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // INT 14h function 0: sets the line from `params` and checks that the
  // device took the setting. Ok with the status word (AH line status, AL
  // modem status); EINVAL when the device refused it.
  virtual Status Initialise(uint8_t params, uint16_t* status) = 0;
  // Drops what the device received before the driver took it.
  virtual Status DiscardInput() = 0;
  // Reads up to `count` received bytes without waiting: ok with *got (0
  // when nothing is waiting); a failure when the device failed or hung up
  // (EIO).
  virtual Status Receive(uint8_t* buf, size_t count, size_t* got) = 0;
  // Writes `ch` and waits until it has left the port (drain), giving up
  // after `timeout_ms` when the device takes no output (ETIMEDOUT).
  virtual Status Transmit(uint8_t ch, int timeout_ms) = 0;
  // The modem status register; kModemNoLines for a device without modem lines.
  virtual uint8_t ModemStatus() = 0;
  // A host descriptor that becomes readable when data or a hangup arrives,
  // for the resident's wait; -1 when there is none (fakes).
  virtual int WaitHandle() = 0;
  // After a fork: records this process as the port's holder in the lock file.
  virtual Status TakeOverLock() = 0;
  // For the process that handed the port to its resident child (which has
  // called TakeOverLock): closes this process's descriptor and leaves the
  // port taken. Destroying the object afterwards does nothing more.
  virtual void Abandon() = 0;
};

// The process that a port's lock file names.
struct PortHolder {
  int pid = 0;          // 0: the lock file names no process that runs
  std::string program;  // its name from the process table; empty when unknown
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // The device behind COM<port> (1 or 2), for messages.
  virtual std::string DeviceName(int port) = 0;
  // Takes COM<port> for this program alone into *opened (nullptr on
  // failure): EBUSY when another program holds the port.
  virtual Status Open(int port, std::unique_ptr<SerialPort>* opened) = 0;
  // After Open failed with EBUSY: who holds COM<port> as far as its lock
  // file tells. pid 0 when no lock file names a process that runs (the
  // port is then held without one, or was given up meanwhile).
  virtual PortHolder Holder(int port) = 0;
};

// The host's serial devices.
SerialPorts* PosixSerialPorts();

// The path of the lock file that guards host device `device_path` in
// `lock_dir` ("/var/lock/LCK..ttyS0"; slashes below /dev become "_").
std::string LockFilePath(const std::string& lock_dir, const std::string& device_path);

}  // namespace pc
