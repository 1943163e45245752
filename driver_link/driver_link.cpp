#include "driver_link/driver_link.h"

namespace driver_link {
namespace {

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

}  // namespace

uint64_t PositionOf(const pc::InterruptRegs& regs) {
  return static_cast<uint64_t>(regs.bx) << 32 | static_cast<uint64_t>(regs.cx) << 16 | regs.dx;
}

void PutPosition(uint64_t position, pc::InterruptRegs* regs) {
  regs->bx = static_cast<uint16_t>(position >> 32);
  regs->cx = static_cast<uint16_t>(position >> 16);
  regs->dx = static_cast<uint16_t>(position);
}

pc::ResidentMessage RequestMessage(Request request) {
  pc::ResidentMessage message;
  message.kind = static_cast<uint8_t>(request);
  return message;
}

void PutStatus(const DriverStatus& status, pc::ResidentMessage* message) {
  uint8_t* payload = message->payload;
  payload[kFlowStateAt] = status.flowState;
  Put16(payload + kPortStatusAt, status.portStatus);
  Put16(payload + kWaitingAt, status.waiting);
  Put16(payload + kAttentionFlagAt, status.attentionFlag);
  Put16(payload + kOverrunsAt, static_cast<uint16_t>(status.overruns));
  Put16(payload + kOverrunsAt + 2, static_cast<uint16_t>(status.overruns >> 16));
  payload[kPortAt] = status.port;
  payload[kDeviceOpenAt] = status.deviceOpen;
}

DriverStatus StatusOf(const pc::ResidentMessage& message) {
  const uint8_t* payload = message.payload;
  DriverStatus status;
  status.flowState = payload[kFlowStateAt];
  status.portStatus = Get16(payload + kPortStatusAt);
  status.waiting = Get16(payload + kWaitingAt);
  status.attentionFlag = Get16(payload + kAttentionFlagAt);
  status.overruns = Get16(payload + kOverrunsAt) | static_cast<uint32_t>(Get16(payload + kOverrunsAt + 2)) << 16;
  status.port = payload[kPortAt];
  status.deviceOpen = payload[kDeviceOpenAt];
  return status;
}

}  // namespace driver_link
