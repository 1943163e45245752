// The resident serial driver's core: the receive ring, the flow control state
// and the three handlers (receive, get 0xF1, put 0xF2), as plain logic with no
// I/O. The daemon and the simulations drive it; the UART is reached through
// the small Uart interface.
#pragma once

#include <cstdint>

#include "driver_link/driver_link.h"
#include "formats/line_codes.h"
#include "pc/bios/soft_interrupts.h"

namespace driver {

constexpr int kRingBytes = 20000;
// The adapter's flow control characters.
using formats::kXoff;
using formats::kXon;

// The vectors and the put handler's registers, as the link agrees them.
using driver_link::kGetVector;
using driver_link::kPutBusy;
using driver_link::kPutError;
using driver_link::kPutRespectXoff;
using driver_link::kPutVector;
// Line status bit: a received character is in the data register.
constexpr uint8_t kDataReady = 0x01;

struct DriverState {
  uint8_t receiveRing[kRingBytes] = {};
  uint16_t ringHead = 0;
  uint16_t ringTail = 0;
  uint8_t flowState = kXon;
  uint16_t attentionFlag = 0;
  // Characters dropped because 19999 were already waiting.
  uint32_t overruns = 0;

  // Kept reading (driver_link/driver_link.h): the position of receiveRing[ringTail],
  // and how many of the newest waiting characters are not on disk yet; those
  // are handed out by no request until the resident has saved them.
  uint64_t tailPosition = 0;
  int unsavedCount = 0;
};

// The UART side of the put handler.
class Uart {
 public:
  virtual ~Uart() = default;
  // True when the modem status shows Data Set Ready.
  virtual bool DataSetReady() = 0;
  // Writes the character to the data register and waits until it has left
  // the UART (transmitter empty).
  virtual void Transmit(uint8_t ch) = 0;
  // Transmit for a UART that can fail (a host device that went away or
  // takes no output): true when the character left. The default never fails.
  virtual bool TrySend(uint8_t ch) {
    Transmit(ch);
    return true;
  }
};

// Number of characters waiting in the ring.
int WaitingCount(const DriverState& state);

// Receive handler: one character read from the data register with the line
// status read before it. Without data ready in `line_status` nothing happens.
// XON and XOFF (after the top bit is cleared) set flowState and are not
// stored; any other character is stored, and sets attentionFlag when
// flowState is XOFF. A character that finds 19999 waiting is dropped and
// counted in `overruns` (storing it would make the full ring look empty).
void ReceiveCharacter(DriverState* state, uint8_t line_status, uint8_t data);

// Characters that requests may hand out: waiting and on disk.
int SavedCount(const DriverState& state);

// 0xF1: hands out the oldest waiting character into regs->buffer (0 when
// none) and sets flowState to XON. The registers are left unchanged.
void HandleGet(DriverState* state, pc::InterruptRegs* regs);

// 0xF2: sends regs->buffer unless the adapter holds the output (only when
// regs->cx is kPutRespectXoff) or Data Set Ready is off. Answers AX = 0 when
// sent, kPutError on error (no DSR, a failed send, or data that came during
// XOFF, which also clears attentionFlag and sets XON); DX = kPutBusy when
// held by XOFF, else 0.
void HandlePut(DriverState* state, Uart* uart, pc::InterruptRegs* regs);

// --- Kept reading.
// 0xF3 (driver_link::KeptFunction in AX): kStart answers the tail position;
// kPeek the saved character at the position in BX:CX:DX, with DX =
// kPeekFound (DX = 0 and the byte 0 when none);
// kDrop removes the characters before the position, when it lies within the
// waiting ones or at their end, and answers the new tail position. AX = 0
// when done, kPutError when refused or for an unknown function.
void HandleKept(DriverState* state, pc::InterruptRegs* regs);

// The driver's ring as `state` would be after a restart that found the
// saved characters `saved` whose oldest has `tail_position`: at most 19999
// of them (the oldest; the others are counted in `overruns`), all saved.
void RestoreRing(DriverState* state, const uint8_t* saved, int count, uint64_t tail_position);

}  // namespace driver
