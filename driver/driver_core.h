// The resident serial driver's core: the receive ring, the flow control state
// and the three handlers (receive, get 0xF1, put 0xF2), as plain logic with no
// I/O. The daemon and the simulations drive it; the UART is reached through
// the small Uart interface.
#pragma once

#include <cstdint>

#include "pc/soft_interrupts.h"

namespace driver {

constexpr int kRingBytes = 20000;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

struct DriverState {
  uint8_t receiveRing[kRingBytes] = {};
  uint16_t ringHead = 0;
  uint16_t ringTail = 0;
  uint8_t flowState = kXon;
  uint16_t attentionFlag = 0;
  // Characters dropped because 19999 were already waiting.
  uint32_t overruns = 0;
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
};

// Number of characters waiting in the ring.
int WaitingCount(const DriverState& state);

// Receive handler: one character read from the data register with the line
// status read before it.
void ReceiveCharacter(DriverState* state, uint8_t line_status, uint8_t data);

// 0xF1: hands out the oldest waiting character into regs->buffer (0 when none).
void HandleGet(DriverState* state, pc::InterruptRegs* regs);

// 0xF2: sends regs->buffer; answers in regs->ax and regs->dx.
void HandlePut(DriverState* state, Uart* uart, pc::InterruptRegs* regs);

}  // namespace driver
