// The call scheduler: whether a scheduled service may place its calls now.
//
// A schedule is a ScheduleRecord of "SETUP\SCH.GWS": up to nine entries, each
// a weekday with a start time and optionally an end time and an interval.
// Every call-now decision is remembered in the schedule's last-call file
// "SETUP\<name>.LAS", so that later runs can tell whether a scheduled moment
// has passed since.
//
// The entries are read in the machine's local time (the service's TZ): the
// decision works on wall times, the local date and time counted as seconds
// from 1970-01-01 00:00 (a Thursday), as 32-bit numbers compared without
// sign; weekday and week position both come from that one number. The
// last-call file keeps its instant as it always has, calendar seconds minus
// 4 hours, so a file written by any earlier version names the same instant.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "setup/setup_records.h"

namespace server {

// The last-call file's time is the calendar time minus this.
constexpr int32_t kSchedulerTimeShiftS = 14400;
constexpr uint32_t kWeekS = 604800;
constexpr int kScheduleEntries = 9;
constexpr size_t kLastCallFileBytes = 84;

enum class CallDecision { kCallNow = 0, kWait = 1 };

// Checks the schedule `schedule_name`: decides between call-now and wait from
// its entries, the last call and the time now, and on call-now writes the
// last-call file anew with the time now. Returns 0 with `*decision` set; -1
// when the schedule is missing (no file, no header, no record of that name;
// `*decision` untouched); -2 when the last-call file cannot be written
// (`*decision` is call-now). Notices with verbose, item errors with debugTrace.
int CheckSchedule(std::string_view schedule_name, CallDecision* decision);

// Reads the schedule `name` from "SETUP\SCH.GWS"; false when the file, its
// header or a record of that name is missing. Nothing is written.
bool ReadScheduleRecord(std::string_view name, setup::ScheduleRecord* record);

// The last call kept in the schedule's last-call file "SETUP\<name>.LAS",
// as calendar time; false when there is none or it cannot be read.
bool ReadLastCallTime(std::string_view name, int64_t* last_call);

// The wall time of calendar time `t`: its local date and time (the clock's
// local-time conversion) counted as seconds from 1970-01-01 00:00.
uint32_t WallTime(int64_t t);

// The decision at calendar time `now` with the last call at calendar time
// `last_call` (none: no last call). A last call later than now (a clock set
// back) counts as none; a last call whose wall time lies after now's only
// because summer time ended in between counts as made now, so that the
// repeated hour calls no moment twice.
CallDecision DecideAt(const setup::ScheduleEntry* entries, int entry_count, std::optional<int64_t> last_call,
                      int64_t now);

// The first calendar time from `now` on (at most `horizon_s` later) at which
// DecideAt answers call-now, in `*when`: `now` itself when it answers
// call-now already. False when there is none within the horizon. (Probed
// every minute, then to the second; a window shorter than a minute may be
// missed.)
bool NextCallDue(const setup::ScheduleEntry* entries, int entry_count, std::optional<int64_t> last_call,
                 int64_t now, uint32_t horizon_s, int64_t* when);

// The values of one entry, as the decision reads them.
struct EntryValues {
  int day = -1;            // scheduler day number (Thursday 0 .. Wednesday 6), -1 for none
  int32_t start = -1;      // week seconds; -1 empty text, -2 not a time
  int32_t end = -1;        // the same for the end time
  int32_t interval = -1;   // seconds; -1 for none
};
EntryValues ReadEntry(const setup::ScheduleEntry& entry);

// The decision for `entries` (at most nine, ending at the first empty day)
// with the last call at `last_call` and the time `now` (wall times).
CallDecision Decide(const setup::ScheduleEntry* entries, int entry_count, uint32_t last_call,
                    uint32_t now);

// The 84 bytes of a last-call file for the last call at calendar time `t`:
// its local time as text, and the time as the file keeps it.
void EncodeLastCall(int64_t t, uint8_t (&bytes)[kLastCallFileBytes]);

}  // namespace server
