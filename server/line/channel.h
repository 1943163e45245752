// The character channel to the resident driver: take one received
// character, wait for one with a time limit, send one, send a text. It
// reaches the driver only through software interrupts 0xF1 and 0xF2 of the
// current machine (driver_link/driver_link.h: the vectors and their registers).
//
// WaitChar, WriteChar and WriteString answer true when done, false when
// failed. With debugTrace, WaitChar and WriteChar print one trace line per
// character, which shows the result as 0 (done) or E000 (failed).
//
// A driver that cannot be reached at all ends the run at the first request
// through FatalSystemError naming the driver's link, at
// FatalLocation::kDriverUnreachable. A driver whose line another program
// holds ends the run as an adapter that does not answer does: console line
// 11 "Run stopped: the line is in use by another program", exit code 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace server {

// Takes the oldest received character into `*buffer` (0 when none waited).
// Returns 0 when `*buffer` now holds a character, 1 otherwise; a received
// NUL therefore counts as nothing.
int PollChar(char* buffer);

// Polls every 100 ms until a character comes or `timeout_s` seconds of
// pauses have passed (10 * timeout_s + 1 polls). A pause ends early when the
// driver has a character waiting, so the character is taken as it arrives;
// with nothing received the limit is as long as ever. True with the
// character in `*buffer`, false with `*buffer` 0.
bool WaitChar(char* buffer, int timeout_s);

// Sends `ch`; a line feed goes out as carriage return and line feed (the
// carriage return's error is not looked at). In xonXoffMode the adapter's
// XOFF is respected: while the driver answers busy the request is repeated
// after a pause of about a millisecond, without a time limit. True when the
// driver took the character, false when it reported an error.
bool WriteChar(char ch);

// WriteChar for each character of `text` up to its end or its first NUL;
// stops at the first failure. Returns the last WriteChar's result (true for
// an empty text).
bool WriteString(std::string_view text);

// --- Kept reading: characters that stay in the driver until they are
// dropped (driver_link/driver_link.h), for a reader that puts them on its disk
// first. Positions are the driver's.

// The position of the oldest character waiting in the driver.
uint64_t KeptStart();

// Takes the character at `*position` into `*buffer` without removing it
// from the driver, and moves `*position` on past it. Polls every 100 ms as
// WaitChar does, until the character comes or `timeout_s` seconds of pauses
// have passed. A NUL is passed over as nothing received. True with the
// character, false with `*buffer` 0.
bool WaitKeptChar(char* buffer, int timeout_s, uint64_t* position);

// Removes from the driver every waiting character before `position`.
// False when the driver refuses: `position` lies beyond what it holds (it
// is not this driver's ring); nothing is removed then.
bool DropKeptBefore(uint64_t position);

}  // namespace server
