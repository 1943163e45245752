#include "driver/driver_core.h"

namespace driver {

int WaitingCount(const DriverState& state) {
  return (state.ringHead - state.ringTail + kRingBytes) % kRingBytes;
}

void ReceiveCharacter(DriverState* state, uint8_t line_status, uint8_t data) {
  uint8_t ch = data & 0x7F;
  if ((line_status & kDataReady) == 0) return;
  if (ch == kXon) {
    state->flowState = kXon;
    return;
  }
  if (ch == kXoff) {
    state->flowState = kXoff;
    return;
  }
  if (state->flowState == kXoff) state->attentionFlag = 1;
  if (WaitingCount(*state) == kRingBytes - 1) {
    ++state->overruns;
    return;
  }
  state->receiveRing[state->ringHead] = ch;
  state->ringHead = static_cast<uint16_t>((state->ringHead + 1) % kRingBytes);
}

int SavedCount(const DriverState& state) { return WaitingCount(state) - state.unsavedCount; }

void HandleGet(DriverState* state, pc::InterruptRegs* regs) {
  state->flowState = kXon;
  if (SavedCount(*state) == 0) {
    regs->buffer = 0;
    return;
  }
  regs->buffer = state->receiveRing[state->ringTail];
  state->ringTail = static_cast<uint16_t>((state->ringTail + 1) % kRingBytes);
  state->tailPosition = (state->tailPosition + 1) & driver_link::kPositionMask;
}

void HandlePut(DriverState* state, Uart* uart, pc::InterruptRegs* regs) {
  regs->ax = 0;
  regs->dx = 0;
  if (uart->DataSetReady()) {
    if (regs->cx == kPutRespectXoff && state->flowState == kXoff) {
      regs->dx = kPutBusy;
    } else if (!uart->TrySend(regs->buffer)) {
      regs->ax = kPutError;
    }
  } else {
    regs->ax = kPutError;
  }
  if (state->attentionFlag != 0) {
    regs->ax = kPutError;
    regs->dx = 0;
    state->attentionFlag = 0;
    state->flowState = kXon;
  }
}

}  // namespace driver

namespace driver {

void HandleKept(DriverState* state, pc::InterruptRegs* regs) {
  using driver_link::KeptFunction;
  const uint16_t function = regs->ax;
  const uint64_t position = driver_link::PositionOf(*regs);
  // Distance from the tail, in the 48-bit circle: a position behind the
  // tail comes out huge and is never within the waiting characters.
  const uint64_t offset = (position - state->tailPosition) & driver_link::kPositionMask;
  regs->ax = 0;
  switch (static_cast<KeptFunction>(function)) {
    case KeptFunction::kStart:
      driver_link::PutPosition(state->tailPosition, regs);
      return;
    case KeptFunction::kPeek:
      regs->buffer = 0;
      regs->dx = 0;
      if (offset < static_cast<uint64_t>(SavedCount(*state))) {
        regs->buffer = state->receiveRing[(state->ringTail + offset) % kRingBytes];
        regs->dx = driver_link::kPeekFound;
      }
      return;
    case KeptFunction::kDrop:
      // A position behind the tail names characters dropped already.
      if (offset <= static_cast<uint64_t>(SavedCount(*state))) {
        state->ringTail = static_cast<uint16_t>((state->ringTail + offset) % kRingBytes);
        state->tailPosition = position & driver_link::kPositionMask;
      } else if (offset < (driver_link::kPositionMask >> 1)) {
        regs->ax = kPutError;
      }
      driver_link::PutPosition(state->tailPosition, regs);
      return;
  }
  regs->ax = kPutError;
}

void RestoreRing(DriverState* state, const uint8_t* saved, int count, uint64_t tail_position) {
  int kept = count < kRingBytes - 1 ? count : kRingBytes - 1;
  state->overruns += static_cast<uint32_t>(count - kept);
  for (int i = 0; i < kept; ++i) state->receiveRing[i] = saved[i];
  state->ringTail = 0;
  state->ringHead = static_cast<uint16_t>(kept);
  state->tailPosition = tail_position & driver_link::kPositionMask;
  state->unsavedCount = 0;
}

}  // namespace driver
