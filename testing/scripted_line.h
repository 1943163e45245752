// The resident driver and the adapter as the character channel sees them, for
// tests of the passes: characters that become waiting at set virtual times,
// and fixed answers to a reset (ESC "A") and a poll (ENQ). Kept reading
// (0xF3) is served over the same characters.
//
// For power-cut sweeps, whose work runs in a child process, the line can
// also note each reset and poll in a host file outside the swept folder, so
// that the test sees afterwards how far the work had come.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "pc/bios/soft_interrupts.h"
#include "pc/host/clock.h"

namespace tests {

class ScriptedLine : public pc::SoftInterrupts {
 public:
  explicit ScriptedLine(pc::VirtualClock* clock) : clock_(clock) {}

  // `bytes` waiting from `delay_ms` from now on, one per millisecond.
  void Deliver(const std::string& bytes, int64_t delay_ms = 0);
  // Nothing waiting any more; positions count from the start again.
  void Clear() {
    pending_.clear();
    tail_position_ = kFirstPosition;
  }
  // Removes the `count` oldest characters, as a drop noted by an earlier
  // process ("dropped <count>" in the event log) did.
  // The rest is waiting at once, as in a driver that held it all along.
  void Forget(size_t count) {
    for (size_t i = 0; i < count && !pending_.empty(); ++i) pending_.pop_front();
    tail_position_ += count;
    int64_t at = clock_->NowMs();
    for (auto& [due_ms, ch] : pending_) due_ms = std::min(due_ms, at++);
  }
  // The count of the last "dropped" line in the event log; 0 when none.
  size_t NotedDrop() const;

  pc::Status Call(uint8_t vector, pc::InterruptRegs* regs) override;

  std::string sent;                  // everything the host sent
  std::vector<bool> capture_at_resets;  // whether the capture file existed at each reset
  std::string reset_answer = "\x02" "VxxA\x03";
  std::string poll_answer = "\x02" "VxxA\x03";
  // When set: a host file (written directly, outside any swept folder) that
  // gets a line "reset" or "poll" as each arrives, and "dropped <count>"
  // (characters dropped by kept reading since the start) after each drop.
  std::string event_log;

 private:
  void Note(const char* event) const;

  pc::VirtualClock* clock_;
  static constexpr uint64_t kFirstPosition = 1000;
  uint64_t tail_position_ = kFirstPosition;  // position of the oldest pending character
  std::deque<std::pair<int64_t, char>> pending_;
};

}  // namespace tests
