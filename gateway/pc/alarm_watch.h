// The alarm interrupt of the gateway PC. The BIOS calls interrupt 4Ah when
// the real-time clock reaches its alarm time; the telex server points that
// vector at the processor's reset entry, so that a gateway whose loop stops
// running the server restarts. The PC stand-in has no clock interrupt: while
// the batch loop runs, it looks at the clock again and again and tells when
// the alarm has gone off with the vector at the reset entry.
#pragma once

#include <string>

#include "pc/bios/rtc.h"

namespace gateway {

// The processor's reset entry FFFF:0000.
constexpr pc::FarPointer kResetEntry{0xFFFF, 0x0000};

// A step of the clock of more than this many seconds between two looks is
// taken as the clock being set, not as time passing: no alarm goes off.
constexpr int kMaxClockStepS = 6 * 3600;

// The current machine's real-time clock (pc::M().rtc) as seconds of the
// day, or -1 when it cannot be read or answers a time that is not one.
int ClockSecondsOfDay();

// True when the clock, moving forward from second of the day `previous_s` to
// `now_s` (across midnight when now_s < previous_s), reached the alarm at
// second of the day `alarm_s`: the alarm lies after previous_s and at or
// before now_s. False for a step of 0 or of more than kMaxClockStepS.
bool AlarmReached(int previous_s, int now_s, int alarm_s);

// Looks at the current machine's real-time clock (pc::M().rtc) and at the
// alarm kept in the PC's state directory.
class AlarmWatch {
 public:
  // Takes the clock's time now as the last look: an alarm time that has
  // already passed goes off when the clock comes round to it again.
  void Start();
  // True when the alarm went off since the last look while vector 4Ah points
  // at the reset entry: the PC must reset now. `*alarm_text` gets the alarm
  // time "HH:MM:SS". A clock that cannot be read, and a vector table that
  // cannot be read, never reset the PC.
  bool Poll(std::string* alarm_text);

 private:
  int previous_s_ = -1;
};

}  // namespace gateway
