// What a reset, or switching the gateway PC off, does to the PC's memory:
// the resident driver ends and the interrupt vector table is cleared. The
// real-time clock and its alarm are not memory: they stay; so does the
// driver's ring, which it keeps on disk and takes back when it is loaded
// again.
#pragma once

namespace gateway {

// Ends the resident driver, if one runs: a stop request first, and when it
// has not ended within `timeout_ms`, the process named in its pid file is
// killed, and waited for (a few seconds on the PC's clock) until it has
// really ended, so that its port is free for the next boot. 0 when no
// resident is left; -1 with a message on the error stream (a killed resident
// that has not ended keeps its pid file).
int EndResidentDriver(int timeout_ms);

// Sets all 256 vectors of the interrupt vector table to 0000:0000. 0, or -1
// with a message on the error stream.
int ClearVectorTable();

// Both of the above: the memory of the PC as after a reset. 0, or -1 when
// either failed (each failure is reported).
int ClearPcMemory();

}  // namespace gateway
