// The start of kavlodrv: catalogue, options, banner, port choice, port
// initialisation, the already-installed check, the vectors, and staying
// resident.
//
// The resident copy's pieces lie at fixed places of the PC's memory, as the
// loader of a PC that boots the same way each time puts them: these are the
// numbers that the trace prints and that the vector table records. The
// driver counts as installed when the offsets of the port's receive vector,
// 0xF1 and 0xF2 equal the handlers' offsets and the resident answers on its
// socket for the same port; a table left by a resident that has ended does
// not count.
#pragma once

#include <cstdint>

namespace driver {

constexpr uint16_t kProgramSegment = 0x0EF0;  // segment prefix of the copy
constexpr uint16_t kCodeSegment = 0x0F00;
constexpr uint16_t kReceiveHandlerOffset = 0x0010;
constexpr uint16_t kGetHandlerOffset = 0x0068;
constexpr uint16_t kPutHandlerOffset = 0x00A4;
constexpr uint16_t kDataSegment = 0x0F40;
constexpr uint16_t kRingOffset = 0x0106;
constexpr int32_t kResidentBytes = 56000;  // 3500 paragraphs from the prefix
constexpr uint16_t kInitMask = 0x9F00;     // shown with the port status

constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 255;

// The UART registers, interrupt vector and controller mask bit of a port.
struct PortAddresses {
  uint16_t base = 0;  // 0x2F0 + (2 - port) * 0x100: the registers are at base + 8..0x0E
  uint16_t dataPort = 0;
  uint16_t interruptEnablePort = 0;
  uint16_t lineControlPort = 0;
  uint16_t modemControlPort = 0;
  uint16_t lineStatusPort = 0;
  uint16_t modemStatusPort = 0;
  uint8_t vector = 0;  // 0x0B + (2 - port)
  uint8_t maskBit = 0; // bit of the port's line at port 0x21
};

// REQUIRES: port is 1 or 2.
PortAddresses AddressesOf(int port);

// The port to use: 1 or 2 from `port_choice` (storing "COM1" or "COM2" as
// the administration record's port), else the one of the setup; 0 when the
// setup has none or a bad one (with debugTrace, the reason is printed).
int ChoosePort(int port_choice);

// The whole start: the exit code, 0 when installed or already installed,
// 255 when the catalogue does not load, no port can be determined, the port
// cannot be taken, or the resident cannot be started.
int StartDriver(int argc, const char* const* argv);

}  // namespace driver
