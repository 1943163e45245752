// The PC's real-time clock: the BIOS time service INT 1Ah (time of day, the
// alarm) and the interrupt vector table, whose entry 4Ah the BIOS calls when
// the alarm goes off.
//
// The alarm and the vector table outlast the process, as the clock's
// battery-backed alarm and a resident program's vectors do. The real clock
// keeps them in the PC's state directory (pc::RunDir()), in two files that
// other programs of the PC (the gateway PC stand-in that fires the alarm, the
// resident driver's vectors) read and write too:
//
//   ALARM   the pending alarm: one line "HH:MM:SS\n" (24-hour local time of
//           day, two digits each). No file: no alarm is set. The file is
//           replaced in one step (written beside it, then renamed over it),
//           so a reader sees the old alarm or the new one, never half a line.
//   IVT     the interrupt vector table: 1024 bytes, vector v at offset 4*v
//           as the 8086 keeps it: offset (16-bit little-endian), then
//           segment (16-bit little-endian). Bytes beyond the end of a
//           shorter (or missing) file read as zero. A vector is changed by
//           writing its own 4 bytes in place, so programs that change
//           different vectors never undo each other's work.
//
// The time of day is the local time of the current machine's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/status.h"

namespace pc {

// A real-mode far address segment:offset.
struct FarPointer {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

inline bool operator==(FarPointer a, FarPointer b) {
  return a.segment == b.segment && a.offset == b.offset;
}

// The registers of INT 1Ah that its time and alarm functions use.
struct ClockRegs {
  uint8_t ah = 0;  // function
  uint8_t ch = 0;  // hours (BCD)
  uint8_t cl = 0;  // minutes (BCD)
  uint8_t dh = 0;  // seconds (BCD)
  uint8_t dl = 0;  // daylight saving option
  bool carry = false;
};

constexpr uint8_t kReadClockTime = 0x02;
constexpr uint8_t kSetAlarm = 0x06;
constexpr uint8_t kCancelAlarm = 0x07;
constexpr uint8_t kAlarmVector = 0x4A;

// Two-digit binary-coded decimal: 42 -> 0x42. REQUIRES: 0 <= value <= 99.
uint8_t ToBcd(int value);
// 0x42 -> 42; -1 when either digit is not 0..9.
int FromBcd(uint8_t bcd);

// The alarm registers of a clock, as the INT 1Ah functions see them.
struct RtcAlarm {
  bool set = false;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Runs one INT 1Ah function (02h read time, 06h set alarm, 07h cancel alarm)
// against `alarm`, with the time of day from the current machine's clock.
// Returns true when the function changed the alarm (the caller keeps the new
// one; if it cannot, function 06h must answer with carry set).
bool RunClockFunction(ClockRegs* regs, bool has_alarm, RtcAlarm* alarm);

class RealTimeClock {
 public:
  virtual ~RealTimeClock() = default;
  // INT 1Ah, function in regs->ah:
  //   02h read the time of day: CH hours, CL minutes, DH seconds (BCD),
  //       DL 0; carry clear.
  //   06h set the alarm to CH:CL:DH (BCD): carry set when an alarm is
  //       already set, when the clock has no alarm, when the registers are
  //       not a BCD time of day, or when the alarm cannot be kept; otherwise
  //       carry clear and the alarm is set.
  //   07h cancel the alarm; carry clear.
  //   Any other function: carry set, nothing changes.
  virtual void Int1A(ClockRegs* regs) = 0;
  // Reads vector `vector` of the interrupt vector table into `value`.
  virtual Status GetVector(uint8_t vector, FarPointer* value) = 0;
  // Sets vector `vector`.
  virtual Status SetVector(uint8_t vector, FarPointer value) = 0;
};

// The real clock over the PC's state directory (pc::RunDir()); its time of
// day is the current machine's local time.
RealTimeClock* PosixRealTimeClock();

// A clock whose alarm and vector table live in the host directory
// `state_dir` (the files described above).
std::unique_ptr<RealTimeClock> MakeStateDirClock(const std::string& state_dir);

// Reads the alarm kept in `state_dir` into *alarm (set with its time, or
// not set); EINVAL when the file is not a time, the read's failure when it
// cannot be read (*alarm then not set).
Status ReadAlarmFile(const std::string& state_dir, RtcAlarm* alarm);

}  // namespace pc
