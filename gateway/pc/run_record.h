// The run record: what `gwy run` tells of the gateway PC while it runs and
// after, for `gwy status`. It is the file "gwy-run.rec" in the PC's state
// directory, one "name value" a line, replaced in one step whenever
// something changes (a boot, a server run starting or ending, a turn, a
// watchdog restart, the switch-off), so a reader sees the old record or the
// new one.
#pragma once

#include <cstdint>
#include <string>

#include "pc/host/status.h"

namespace gateway {

constexpr const char* kRunRecordName = "gwy-run.rec";

struct RunRecord {
  int pid = 0;                  // the process of gwy run
  std::string home;             // the host folder of the gateway home
  int64_t started_s = 0;        // when gwy run began (seconds since 1970)
  int64_t stopped_s = 0;        // when the PC was switched off; 0 while it runs
  int boots = 0;
  int turns = 0;                // turns of the loop ended
  int restarts = 0;             // watchdog restarts
  int64_t last_restart_s = 0;   // the last one, by the host's clock
  std::string last_restart_alarm;  // its alarm time on the real-time clock, "HH:MM:SS"
  int server_runs = 0;          // runs of kavlomar begun
  int64_t server_start_s = 0;   // the last one
  int64_t server_end_s = 0;     // 0 while it runs
  int server_exit = 0;          // its exit status, when it ended by itself
  int server_signal = 0;        // the signal that ended it, or 0
  bool server_reset = false;    // the watchdog ended it
  bool server_stopped = false;  // the PC was stopped while it ran
  int server_pid = 0;           // its process (the leader of its group)
};

// True when the last server run ended other than with exit status 0 (or
// than by the PC's stop).
bool ServerRunFailed(const RunRecord& record);

// What the last server run's end was: "exit status 0", "exit status 3",
// "ended by signal 9", "ended by the watchdog's restart", "stopped with
// the PC", or "running" while it runs.
std::string ServerRunOutcome(const RunRecord& record);

// Writes the record into the state directory.
pc::Status WriteRunRecord(const RunRecord& record);

// Reads the record: 0; 1 when there is none; -1 when it cannot be read
// (nobody reports why: a record that cannot be read counts as none). Lines
// it does not know are passed over.
int ReadRunRecord(RunRecord* record);

}  // namespace gateway
