// The agreement between the resident driver kavlodrv and the programs that
// call it: the two software interrupts and what their registers mean, the
// driver's own requests and the state that every answer of the driver
// carries, the names of its socket and pid file in the PC's state
// directory, and the line settings it gives the adapter's port. Both sides
// include this header; neither defines any of it again.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "pc/bios/interrupt_socket.h"
#include "pc/bios/soft_interrupts.h"

namespace driver_link {

// 0xF1, get one character: the oldest character received goes into the
// buffer byte, 0 when none is waiting. The registers are left as they were.
constexpr uint8_t kGetVector = 0xF1;
// 0xF2, send one character: the buffer byte goes to the adapter.
constexpr uint8_t kPutVector = 0xF2;
// CX of a put: this value asks the driver to respect the adapter's XOFF
// (any other value sends regardless).
constexpr uint16_t kPutRespectXoff = 1;
// AX of a put's answer: 0 when sent; this bit (bit 7 of AH) set on error.
constexpr uint16_t kPutError = 0x8000;
// DX of a put's answer: this value when the adapter holds the output by
// XOFF and nothing was sent (ask again); else 0.
constexpr uint16_t kPutBusy = 0x80;

// The driver's own requests, as message kinds beside the PC's.
enum class Request : uint8_t {
  kReinit = 2,  // initialise the port again and re-enable reception
  kStatus = 3,  // report the driver's state
};
static_assert(static_cast<uint8_t>(Request::kReinit) != static_cast<uint8_t>(pc::MessageKind::kInterrupt) &&
              static_cast<uint8_t>(Request::kReinit) != static_cast<uint8_t>(pc::MessageKind::kStop) &&
              static_cast<uint8_t>(Request::kStatus) != static_cast<uint8_t>(pc::MessageKind::kInterrupt) &&
              static_cast<uint8_t>(Request::kStatus) != static_cast<uint8_t>(pc::MessageKind::kStop),
              "the driver's requests are not kinds the PC handles");

// ---- Waiting for a character ----
// The driver's own request that lets a caller sleep until the adapter has
// sent something: answered as soon as a character is waiting in the ring,
// or once CX milliseconds have passed (at most kAwaitMostMs), while the
// driver serves its other callers. AX of the answer: 1 when a character is
// waiting, else 0. The character itself is taken with 0xF1 as always.
constexpr uint8_t kAwaitChar = 0x21;
constexpr int kAwaitMostMs = 5000;
static_assert(kAwaitChar != static_cast<uint8_t>(pc::MessageKind::kInterrupt) &&
                  kAwaitChar != static_cast<uint8_t>(pc::MessageKind::kStop),
              "the wait is not a kind the PC handles");
static_assert(kAwaitMostMs < pc::kAnswerTimeoutMs, "a held wait is answered before its caller gives up");

// A message of kind `request` with everything else 0.
pc::ResidentMessage RequestMessage(Request request);

// The driver's state, carried in the payload of every answer of the driver
// (interrupts and its own requests alike).
struct DriverStatus {
  uint8_t flowState = 0;       // XON (0x11) or XOFF (0x13), as the adapter last sent
  uint16_t portStatus = 0;     // status word of the port's last initialisation
  uint16_t waiting = 0;        // characters waiting in the ring
  uint16_t attentionFlag = 0;  // 1 when data came during XOFF
  uint32_t overruns = 0;       // characters dropped on a full ring
  uint8_t port = 0;            // the driver's port, 1 or 2
  uint8_t deviceOpen = 0;      // 1 while the port's device is open
};

// Where each field lies in the payload (pc::ResidentMessage::payload);
// numbers are little-endian. The two bytes at kStatusReservedAt are carried
// as they came.
constexpr size_t kFlowStateAt = 0;
constexpr size_t kPortStatusAt = 1;
constexpr size_t kWaitingAt = 3;
constexpr size_t kAttentionFlagAt = 5;
constexpr size_t kOverrunsAt = 7;
constexpr size_t kPortAt = 11;
constexpr size_t kDeviceOpenAt = 12;
constexpr size_t kStatusReservedAt = 13;
static_assert(kPortStatusAt == kFlowStateAt + 1 && kWaitingAt == kPortStatusAt + 2 &&
              kAttentionFlagAt == kWaitingAt + 2 && kOverrunsAt == kAttentionFlagAt + 2 &&
              kPortAt == kOverrunsAt + 4 && kDeviceOpenAt == kPortAt + 1 &&
              kStatusReservedAt == kDeviceOpenAt + 1 && kStatusReservedAt + 2 == pc::kPayloadBytes,
              "the status fields tile the payload without gaps");

// Writes `status` into the payload of `message`; the reserved bytes stay.
void PutStatus(const DriverStatus& status, pc::ResidentMessage* message);
// The status that the payload of `message` holds.
DriverStatus StatusOf(const pc::ResidentMessage& message);

// --- Kept reading: characters leave the driver only once they are on disk.
//
// Every character the driver stores gets a position, one more than the
// character before it; positions go on across restarts of the driver (its
// ring is kept in the state directory, kRingFileName) and a new ring starts
// beyond every position an earlier one gave. A reader takes characters by
// position without removing them, puts them on its disk, then drops them.
// Positions are 48-bit numbers carried in BX (high), CX and DX (low).
//
// 0xF3, kept reading: AX holds the function; the answer's AX is 0 when done,
// kPutError when refused (nothing changed).
constexpr uint8_t kKeptVector = 0xF3;
enum class KeptFunction : uint16_t {
  kStart = 1,  // answers the position of the oldest waiting character
  kPeek = 2,   // the character at the given position into the buffer byte
               // and DX = kPeekFound; DX = 0 when it is not (yet) waiting;
               // nothing is removed
  kDrop = 3,   // removes every waiting character before the given position
               // and answers the new oldest position; refused when the
               // position lies beyond the newest waiting character
};
constexpr uint16_t kPeekFound = 1;
constexpr uint64_t kPositionMask = (uint64_t{1} << 48) - 1;
// The position that BX:CX:DX of `regs` hold, and the other way round.
uint64_t PositionOf(const pc::InterruptRegs& regs);
void PutPosition(uint64_t position, pc::InterruptRegs* regs);

// Every taking request (0xF1, 0xF2, 0xF3) is served to one holder at a
// time: the first connection that makes one holds the line until it closes.
// Others are answered with this error (the message's error word).
constexpr uint16_t kLineInUseError = EBUSY;

// The driver's ring on disk, in the PC's state directory.
constexpr const char* kRingFileName = "kavlodrv.rng";
// --- End of kept reading.

// The driver's socket and pid file, in the PC's state directory.
constexpr const char* kSocketName = "kavlodrv.sock";
constexpr const char* kPidFileName = "kavlodrv.pid";

// The BIOS parameter byte the driver initialises the adapter's port with,
// and the adapter's own line: 9600 baud, no parity, 2 stop bits, 8 data bits.
constexpr uint8_t kAdapterLineParams = 0xE7;

}  // namespace driver_link
