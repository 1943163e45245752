// `gwy status`: the gateway at a glance. Whether the gateway PC runs (gwy
// run, its boots and its last watchdog restart, from the run record in the
// PC's state directory: gateway/pc/run_record.h), whether the driver is
// resident and how its port is, the watchdog's alarm against the real-time
// clock, the last server run, the outgoing mail by state, the next call,
// the received telexes waiting for delivery, the setup, and the last
// outcomes of the trace log. It only reads, but for the time of this look
// ("LOG\STATUS.LAS"), against which the next look tells the records that
// failed since.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver_link/driver_link.h"
#include "gateway/common/command_status.h"

namespace gateway {

// Where the time of the last look is kept.
constexpr const char* kLastLookFile = "LOG\\STATUS.LAS";

// How many outcomes of the trace log are shown.
constexpr int kShownOutcomes = 5;

// How many Delayed records and received telexes are named (all are counted).
constexpr int kShownRecords = 20;

// The resident driver's answer to a status request: true with its state
// and process id, false when no driver answers.
using DriverProbe = std::function<bool(driver_link::DriverStatus* status, int* pid)>;

// The probe that asks the resident driver over its socket.
DriverProbe ResidentDriverProbe();

struct StatusReport {
  std::string home;       // the host folder
  std::string state_dir;  // the PC's state folder that was read (KAVLO_RUNDIR)
  int64_t now_s = 0;

  bool pc_running = false;
  bool run_record = false;  // a run record was found
  int pc_pid = 0;
  int64_t pc_started_s = 0;
  int64_t pc_stopped_s = 0;
  int boots = 0;
  int turns = 0;
  int restarts = 0;
  int64_t last_restart_s = 0;
  std::string last_restart_alarm;

  bool driver_resident = false;
  int driver_pid = 0;
  driver_link::DriverStatus driver;
  std::string device;  // the host device of the driver's port

  bool alarm_set = false;
  std::string alarm;      // "HH:MM:SS"
  std::string rtc_time;   // the real-time clock's time of day, "HH:MM:SS"; empty when it cannot be read
  int alarm_in_s = -1;    // seconds from the clock's time to the alarm, -1 when unknown
  bool watchdog_armed = false;  // the alarm's vector points at the reset entry
  int rtc_rate = 1;

  bool server_ran = false;
  int64_t server_start_s = 0;
  int64_t server_end_s = 0;
  std::string server_outcome;
  bool server_failed = false;

  std::string outlist_problem;  // why the outgoing list could not be read
  int pending = 0;              // not prepared yet
  int ready = 0;                // prepared, due at the next call
  int delayed = 0;              // prepared, to be tried again later
  int sent = 0;
  int failed = 0;
  int rejected = 0;
  struct Delayed {
    int record_number = 0;
    std::string address;
    int64_t next_try_s = 0;
  };
  std::vector<Delayed> delayed_records;  // the first kShownRecords of them
  int64_t first_delayed_s = 0;           // the earliest next try of a Delayed record, 0 when none

  std::string service;     // the telex service; empty when the setup has none
  std::string call_mode;   // its schedule mode
  bool immediate = false;
  bool next_call_known = false;
  int64_t next_call_s = 0;      // the next scheduled call, when known
  int64_t last_call_s = 0;      // the schedule's last call, 0 when none

  std::string inlist_problem;
  struct Received {
    std::string recipient;  // blanks around taken off
    std::string file;
  };
  std::vector<Received> received;  // the first kShownRecords of them
  int received_count = 0;

  std::vector<std::string> setup_missing;  // what gwy setup check would list

  struct Outcome {
    int64_t when_s = 0;
    std::string when;  // as the trace log has it
    std::string address;
    std::string state;
    std::string code;  // "E300 Transmitted"
  };
  std::vector<Outcome> outcomes;  // the last ones, oldest first

  int64_t last_look_s = 0;                     // 0: no look before
  std::vector<std::string> failed_since_look;  // "222222 at 3 Jun 24 14:05 (E104 NumberBusy)"
  std::vector<Outcome> failed_since_look_entries;  // the same, one each

  std::vector<std::string> attention;  // what needs attention, for people
};

// Looks at the gateway home in the current directory. Never fails: what
// cannot be read is told in the report. The lists are read one record at a
// time: the memory taken does not grow with them.
StatusReport GatherStatus(const DriverProbe& driver);

// Notes the time of this look, so that the next one tells what failed since.
// A failure is passed over (the next look tells the same failures again).
void MarkLook(int64_t now_s);

// What gwy status comes to, and its exit code.
enum class StatusOutcome {
  kAllWell,
  kAttention,  // the report names something that needs attention
  kNoHome,     // the home cannot be read
};

constexpr ExitRule<StatusOutcome> kStatusExits[] = {
    {StatusOutcome::kAllWell, 0},
    {StatusOutcome::kAttention, 1},
    {StatusOutcome::kNoHome, 2},
};

constexpr int StatusExitCode(StatusOutcome outcome) { return ExitCodeIn(kStatusExits, outcome, 2); }

std::string StatusText(const StatusReport& report);
std::string StatusJson(const StatusReport& report);

}  // namespace gateway
