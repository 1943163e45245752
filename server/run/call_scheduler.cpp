#include "server/run/call_scheduler.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/console_output.h"
#include "common/text_area.h"
#include "formats/home_layout.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/machine.h"
#include "setup/setup_records.h"

namespace server {
namespace {

// Scheduler day order: Thursday 0 .. Wednesday 6 (1970-01-01 was a Thursday).
constexpr const char* kDayTable[7] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr const char* kEnglishDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kEnglishMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int32_t kDayS = 86400;

// Days from 1970-01-01 to the date y-m-d of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date and time that wall time `wall` counts (its weekday from Sunday 0).
pc::LocalTime PartsOf(uint32_t wall) {
  pc::LocalTime t;
  int64_t days = wall / kDayS;
  uint32_t of_day = wall % kDayS;
  t.hour = static_cast<int>(of_day / 3600);
  t.minute = static_cast<int>(of_day / 60 % 60);
  t.second = static_cast<int>(of_day % 60);
  t.weekday = static_cast<int>((days + 4) % 7);
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  return t;
}

// Scheduler day number of a wall time: Thursday 0 .. Wednesday 6.
int SchedulerDay(uint32_t wall) { return static_cast<int>(wall / kDayS % 7); }

int DayNumber(std::string_view day_text) {
  std::string_view first3 = day_text.substr(0, 3);
  for (int d = 0; d < 7; ++d) {
    if (common::EqualNoCase(first3, kDayTable[d])) return d;
  }
  return -1;
}

// Week seconds of a time text on scheduler day `day`: -1 for an empty text,
// -2 for a text that is not two numbers of up to two digits around a colon.
// The numbers are not range-checked; the sums wrap as 32-bit numbers do.
int32_t WeekSeconds(std::string_view text, int day) {
  if (text.empty()) return -1;
  std::string copy(text);
  unsigned long hours = 0;
  unsigned long minutes = 0;
  if (std::sscanf(copy.c_str(), "%2lu:%2lu", &hours, &minutes) != 2) return -2;
  uint32_t sum = static_cast<uint32_t>(hours) * 3600u + static_cast<uint32_t>(minutes) * 60u +
                 static_cast<uint32_t>(day * kDayS);
  return static_cast<int32_t>(sum);
}

uint32_t WeekStart(uint32_t t) { return t - t % kWeekS; }

void PrintWhen(const char* format, uint32_t wall) {
  pc::LocalTime local = PartsOf(wall);
  pc::OutF(format, local.hour, local.minute, kDayTable[SchedulerDay(wall)], local.day, local.month,
           local.year - 1900);
}

}  // namespace

bool ReadScheduleRecord(std::string_view name, setup::ScheduleRecord* record) {
  pc::DosFile file;
  if (!file.Open(setup::kScheduleFile, "rb").ok()) return false;
  setup::GatewayFileHeader header;
  if (file.Read(&header, sizeof header) != sizeof header) return false;
  while (file.Read(record, sizeof *record) == sizeof *record) {
    if (common::EqualNoCase(common::AreaText(record->scheduleName), name)) return true;
  }
  return false;
}

namespace {

std::string LastCallPath(std::string_view name) {
  std::string file = std::string(formats::kSetupDir) + "\\";
  file.append(name);
  file.append(".LAS");
  std::string cwd;
  if (!pc::CurrentDirectory(&cwd).ok()) return file;  // the current directory lies on no drive
  return pc::JoinDosPath(cwd, file);
}

// The last call kept in the file, as calendar time; false when it cannot be read.
bool ReadLastCall(const std::string& path, int64_t* last_call) {
  pc::DosFile file;
  if (!file.Open(path, "rb").ok()) return false;
  char text[80] = {};
  uint8_t time[4] = {};
  bool ok = file.Read(text, sizeof text) == sizeof text && file.Read(time, sizeof time) == sizeof time;
  if (!ok) return false;
  uint32_t kept = static_cast<uint32_t>(time[0]) | static_cast<uint32_t>(time[1]) << 8 |
                  static_cast<uint32_t>(time[2]) << 16 | static_cast<uint32_t>(time[3]) << 24;
  *last_call = static_cast<int64_t>(static_cast<int32_t>(kept)) + kSchedulerTimeShiftS;
  return true;
}

bool WriteLastCall(const std::string& path, int64_t now) {
  uint8_t bytes[kLastCallFileBytes] = {};
  EncodeLastCall(now, bytes);
  pc::DosFile file;
  if (!file.Open(path, "wb").ok()) return false;
  bool ok = file.Write(bytes, 80) == 80 && file.Write(bytes + 80, 4) == 4;
  // A close that cannot flush the bytes has not saved them either.
  if (!file.Close().ok()) ok = false;
  return ok;
}

}  // namespace

bool ReadLastCallTime(std::string_view name, int64_t* last_call) { return ReadLastCall(LastCallPath(name), last_call); }

uint32_t WallTime(int64_t t) {
  pc::LocalTime local = pc::M().clock->Local(t);
  int64_t days = DaysFromCivil(local.year, local.month, local.day);
  return static_cast<uint32_t>(days * kDayS + local.hour * 3600 + local.minute * 60 + local.second);
}

CallDecision DecideAt(const setup::ScheduleEntry* entries, int entry_count, std::optional<int64_t> last_call,
                      int64_t now) {
  uint32_t now_wall = WallTime(now);
  uint32_t last_wall = 0;
  if (last_call) {
    last_wall = WallTime(*last_call);
    if (*last_call > now) {
      if (last_wall <= now_wall) last_wall = 0;  // set back: Decide takes it as none when it lies ahead
    } else if (last_wall > now_wall) {
      last_wall = now_wall;  // summer time ended since: the hour that repeats is not called again
    }
  }
  return Decide(entries, entry_count, last_wall, now_wall);
}

bool NextCallDue(const setup::ScheduleEntry* entries, int entry_count, std::optional<int64_t> last_call,
                 int64_t now, uint32_t horizon_s, int64_t* when) {
  constexpr int64_t kProbeS = 60;
  auto calls = [&](int64_t t) { return DecideAt(entries, entry_count, last_call, t) == CallDecision::kCallNow; };
  if (calls(now)) {
    *when = now;
    return true;
  }
  for (int64_t ahead = kProbeS; ahead <= horizon_s; ahead += kProbeS) {
    if (!calls(now + ahead)) continue;
    // The first second within the last minute that calls.
    int64_t wait = now + ahead - kProbeS;  // does not call
    int64_t call = now + ahead;
    while (call - wait > 1) {
      int64_t middle = wait + (call - wait) / 2;
      (calls(middle) ? call : wait) = middle;
    }
    *when = call;
    return true;
  }
  return false;
}

EntryValues ReadEntry(const setup::ScheduleEntry& entry) {
  EntryValues v;
  v.day = DayNumber(common::AreaText(entry.day));
  v.start = WeekSeconds(common::AreaText(entry.startTime), v.day);
  v.end = WeekSeconds(common::AreaText(entry.endTime), v.day);
  int32_t interval = static_cast<int32_t>(common::ParseDecimal16(common::AreaText(entry.intervalMinutes))) * 60;
  v.interval = interval == 0 ? -1 : interval;
  return v;
}

CallDecision Decide(const setup::ScheduleEntry* entries, int entry_count, uint32_t last_call,
                    uint32_t now) {
  bool verbose = common::Flags().verbose != 0;
  if (verbose) {
    PrintWhen("Last scheduled call %02d:%02d %s %02d/%02d/%02d  - ", last_call);
    PrintWhen("Time %02d:%02d %s %02d/%02d/%02d  -", now);
  }
  int last_day = SchedulerDay(last_call);
  int now_day = SchedulerDay(now);
  uint32_t l = last_call > now ? 0 : last_call;  // a clock set back counts as no last call

  for (int i = 0; i < entry_count && i < kScheduleEntries; ++i) {
    const setup::ScheduleEntry& entry = entries[i];
    if (common::AreaText(entry.day).empty()) break;
    EntryValues v = ReadEntry(entry);
    if ((v.start == -2 || v.end == -2) && common::Flags().debugTrace != 0) {
      pc::OutF("Bad structure of schedule item.\n");
    }
    bool call = false;
    if (v.interval != -1) {
      uint32_t np = now % kWeekS;
      uint32_t lp = l / kWeekS == now / kWeekS ? l % kWeekS : 0;
      call = v.day == now_day && static_cast<uint32_t>(v.start) < np &&
             np < static_cast<uint32_t>(v.end) && lp + static_cast<uint32_t>(v.interval) < np;
    } else {
      uint32_t start_moment = WeekStart(l) + static_cast<uint32_t>(v.start);
      uint32_t end_moment = WeekStart(l) + static_cast<uint32_t>(v.end);
      if (v.day < last_day) {
        // The entry's day comes after the last call's day, in the next week.
        start_moment += kWeekS;
        end_moment += kWeekS;
      } else if (v.day == last_day) {
        // On the last call's own weekday, a moment already passed belongs to
        // the next week; each moment is moved on its own.
        if (start_moment <= l) start_moment += kWeekS;
        if (end_moment <= l) end_moment += kWeekS;
      }
      call = l < start_moment && start_moment < now;
      if (v.end != -1 && l < end_moment && end_moment < now) call = true;
    }
    if (call) {
      if (verbose) pc::OutF("-Call.\n");
      return CallDecision::kCallNow;
    }
  }
  if (verbose) pc::OutF("Wait.\n");
  return CallDecision::kWait;
}

void EncodeLastCall(int64_t t, uint8_t (&bytes)[kLastCallFileBytes]) {
  std::memset(bytes, 0, sizeof bytes);
  pc::LocalTime local = pc::M().clock->Local(t);
  char text[80] = {};
  int length = std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n",
                             kEnglishDays[local.weekday % 7], kEnglishMonths[(local.month + 11) % 12],
                             local.day, local.hour, local.minute, local.second, local.year);
  // The text, the DOS end-of-file mark and a terminator, inside the 80 bytes.
  if (length < 0) length = 0;
  if (length > 77) length = 77;
  std::memcpy(bytes, text, static_cast<size_t>(length));
  bytes[length] = 0x1A;
  bytes[length + 1] = 0;
  uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(t - kSchedulerTimeShiftS));
  bytes[80] = static_cast<uint8_t>(bits);
  bytes[81] = static_cast<uint8_t>(bits >> 8);
  bytes[82] = static_cast<uint8_t>(bits >> 16);
  bytes[83] = static_cast<uint8_t>(bits >> 24);
}

int CheckSchedule(std::string_view schedule_name, CallDecision* decision) {
  bool verbose = common::Flags().verbose != 0;
  std::string name(schedule_name);
  setup::ScheduleRecord record;
  if (!ReadScheduleRecord(schedule_name, &record)) {
    if (verbose) pc::OutF("SCHEDULER - Schedule info for service %8.8s not found.\n", name.c_str());
    return -1;
  }
  std::string path = LastCallPath(schedule_name);
  std::optional<int64_t> last_call;
  int64_t kept = 0;
  if (ReadLastCall(path, &kept)) {
    last_call = kept;
  } else if (verbose) {
    pc::OutF("SCHEDULER - Last call info for service %8.8s not found.\n", name.c_str());
  }
  int64_t now = pc::M().clock->Now();
  *decision = DecideAt(record.entries, kScheduleEntries, last_call, now);
  if (*decision == CallDecision::kCallNow && !WriteLastCall(path, now)) {
    if (verbose) {
      pc::OutF("SCHEDULER - Error saving last call info for service %8.8s.\n", name.c_str());
    }
    return -2;
  }
  return 0;
}

}  // namespace server
