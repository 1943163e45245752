// Programs for tests that never start a host program: a started program is
// a record, and what it does (start or not, how long it runs on the current
// machine's clock, how it ends) is chosen per program.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "pc/host/process.h"

namespace pc {

// What one fake program does.
struct FakeProgram {
  int start_error = 0;  // non-zero: it cannot be started (Run and Start fail with it)
  int run_ms = 0;       // how long it runs; -1: until it is killed
  int exit_code = 0;
  int signal = 0;       // non-zero: it ends by this signal
};

class FakeProcesses : public Processes {
 public:
  // Chooses what the program of `spec` does; unset: it ends at once with 0.
  std::function<FakeProgram(const ProcessSpec& spec)> behaviour;

  // Runs the program; its time passes on the current machine's clock (up
  // to spec.timeout_ms, after which it counts as killed for the time-out).
  // A program that runs until killed needs a time limit: without one Run
  // fails with EDEADLK.
  Status Run(const ProcessSpec& spec, ProcessResult* result) override;
  Status Start(const ProcessSpec& spec, int* pid) override;
  // Lets up to `timeout_ms` pass on the clock (-1: until it ends, EDEADLK
  // for a program that only a kill ends). An unknown pid fails with ECHILD.
  Status Wait(int pid, int timeout_ms, ProcessResult* result) override;
  // Ends a started program with `signal_number` (0 only asks whether it
  // is there); a pid never started or already waited for fails with ESRCH.
  Status Kill(int pid, int signal_number, bool group = false) override;
  // True when the program has ended (or was never started), false while it runs.
  Status Ended(int pid, bool* ended) override;

  std::vector<ProcessSpec> started;  // every program Run or Start was given, in order
  std::vector<std::pair<int, int>> kills;  // pid and signal of every Kill that reached a program

 private:
  struct Running {
    FakeProgram program;
    int left_ms = 0;  // -1: until killed
    bool ended = false;
    int killed_by = 0;
  };
  FakeProgram BehaviourOf(const ProcessSpec& spec) const;
  static void Finish(const Running& running, ProcessResult* result);

  std::map<int, Running> running_;
  int next_pid_ = 1000;
};

// For tests that wait on programs in a loop, the three outcomes as one
// number. WaitedNow: 0 when the program ended (result filled), 1 while it
// still runs, -1 when the wait failed. EndedNow: 1 when process `pid` has
// ended, 0 while it runs, -1 when that cannot be told.
inline int WaitedNow(Processes* processes, int pid, int timeout_ms, ProcessResult* result) {
  if (!processes->Wait(pid, timeout_ms, result).ok()) return -1;
  return result->ended ? 0 : 1;
}

inline int EndedNow(Processes* processes, int pid) {
  bool ended = false;
  if (!processes->Ended(pid, &ended).ok()) return -1;
  return ended ? 1 : 0;
}

}  // namespace pc
