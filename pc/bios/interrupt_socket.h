// Software interrupts between processes: a resident program serves software
// interrupts, and requests of its own, on a Unix stream socket in the PC's
// state directory (pc::RunDir()), mode 0600, so that only the PC's own user
// can reach it. The resident and its callers name the socket.
//
// Every request and every answer is one 32-byte ResidentMessage. A client
// sends a request and reads the answer before it sends the next one; the
// resident answers one request at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/bios/soft_interrupts.h"
#include "pc/host/status.h"

namespace pc {

// The kinds of request the PC itself handles. Any other kind is the
// resident handler's own request; the PC carries it as it is.
enum class MessageKind : uint8_t {
  kInterrupt = 1,  // run interrupt `vector` with the registers and buffer
  kStop = 4,       // end the resident after answering
};

constexpr size_t kMessageBytes = 32;
constexpr size_t kPayloadBytes = 15;

struct ResidentMessage {
  uint8_t kind = 0;    // a MessageKind or a kind of the handler's own
  uint8_t vector = 0;  // kInterrupt: the vector
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint8_t buffer = 0;  // the byte at ES:BX
  uint16_t error = 0;  // answers: 0 done, else the system error number
  uint32_t pid = 0;    // answers: the resident's process id
  // The handler's own bytes; the PC carries them unchanged both ways.
  uint8_t payload[kPayloadBytes] = {};
};

// Where each field lies in the message's bytes; numbers are little-endian.
// The payload's first byte sits beside the buffer byte, the rest after the
// error word.
constexpr size_t kKindAt = 0;
constexpr size_t kVectorAt = 1;
constexpr size_t kAxAt = 2;
constexpr size_t kBxAt = 4;
constexpr size_t kCxAt = 6;
constexpr size_t kDxAt = 8;
constexpr size_t kBufferAt = 10;
constexpr size_t kPayloadHeadAt = 11;
constexpr size_t kErrorAt = 12;
constexpr size_t kPayloadRestAt = 14;
constexpr size_t kPidAt = 28;
static_assert(kVectorAt == kKindAt + 1 && kAxAt == kVectorAt + 1 && kBxAt == kAxAt + 2 && kCxAt == kBxAt + 2 &&
              kDxAt == kCxAt + 2 && kBufferAt == kDxAt + 2 && kPayloadHeadAt == kBufferAt + 1 &&
              kErrorAt == kPayloadHeadAt + 1 && kPayloadRestAt == kErrorAt + 2 &&
              kPidAt == kPayloadRestAt + (kPayloadBytes - 1) && kMessageBytes == kPidAt + 4,
              "the fields tile the message without gaps");

// The message as it goes on the socket.
void EncodeMessage(const ResidentMessage& message, uint8_t (&bytes)[kMessageBytes]);
// The message that `bytes` hold.
void DecodeMessage(const uint8_t (&bytes)[kMessageBytes], ResidentMessage* message);

// The host path of the socket `socket_name` in the state directory, in
// *path; empty when the state directory cannot be made.
Status InterruptSocketPath(const std::string& socket_name, std::string* path);

// Sends one request to the resident on socket `socket_name`, on its own
// connection, and reads the answer into `message`. Ok when answered; a
// failure when no resident answers (ENOENT, ECONNREFUSED) or the exchange
// broke.
Status ResidentRequest(const std::string& socket_name, ResidentMessage* message);

// The client side of software interrupts served on socket `socket_name`:
// one connection, made on the first call and kept (one object per socket
// name). A call that cannot reach the resident, or whose connection breaks,
// answers its failure; the next call connects again.
SoftInterrupts* PosixSoftInterrupts(const std::string& socket_name);
// Closes the connection of PosixSoftInterrupts(socket_name), if one is
// open, so that the resident sees this program let go (the next call
// connects again).
void ClosePosixSoftInterrupts(const std::string& socket_name);

// Limit of a client's wait for an answer; a resident that does not answer
// within it counts as unreachable (ETIMEDOUT).
constexpr int kAnswerTimeoutMs = 10'000;

// Connects to the socket at `path`: ok with the descriptor in *fd.
Status ConnectInterruptSocket(const std::string& path, int* fd);

// Sends `message` on `fd` and reads the answer into it (EPIPE when the
// resident closed the connection).
Status ExchangeMessage(int fd, ResidentMessage* message);

}  // namespace pc
