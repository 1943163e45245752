// Real-time waiting for programs that run an event loop (the simulated
// adapter): wait for a host descriptor to have input, with a time limit,
// and end cleanly on SIGTERM or SIGINT instead of dying in the middle of a
// write.
#pragma once

#include <vector>

#include "pc/host/status.h"

namespace pc {

// From now on SIGTERM and SIGINT request a stop (StopRequested) and wake
// WaitForInput, instead of ending the process.
Status CatchStopSignals();

// True once SIGTERM or SIGINT came after CatchStopSignals.
bool StopRequested();

enum class WaitResult { kInput, kTimeout, kStop };

// Waits until host descriptor `fd` has input or hangs up (kInput),
// `timeout_ms` passes (kTimeout; -1 waits without limit), or a stop is
// requested (kStop); which, in *what. A failure when the wait failed.
Status WaitForInput(int fd, int timeout_ms, WaitResult* what);

// One descriptor of WaitForAny: what to wait for, and (filled in) what it has.
struct WaitItem {
  int fd = -1;          // skipped when negative
  bool read = true;     // wait for input or a hang-up
  bool write = false;   // wait until it takes output (a connection set up)
  bool readable = false;
  bool writable = false;
};

// Waits as WaitForInput does, on several descriptors at once: kInput when at
// least one has what its item waits for (its readable/writable set), kTimeout,
// or kStop; a failure when the wait failed.
Status WaitForAny(std::vector<WaitItem>* items, int timeout_ms, WaitResult* what);

}  // namespace pc
