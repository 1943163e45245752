#include "gateway/spool/status_cmd.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "common/decimal.h"
#include "common/text_area.h"
#include "formats/line_codes.h"
#include "gateway/common/printable.h"
#include "gateway/pc/alarm_watch.h"
#include "gateway/pc/batch_loop_run.h"
#include "gateway/pc/log_rotation.h"
#include "gateway/pc/run_record.h"
#include "gateway/pc/setup_check.h"
#include "gateway/spool/list_read.h"
#include "gateway/spool/list_view.h"
#include "gateway/spool/trace_view.h"
#include "lists/transit_list.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/bios/rtc.h"
#include "pc/bios/rtc_rate.h"
#include "pc/bios/serial_port.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/environment.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/host/run_dir.h"
#include "pc/machine.h"
#include "server/core/telex_status.h"
#include "server/line/trace_log.h"
#include "server/run/call_scheduler.h"
#include "setup/setup_records.h"
#include "setup/setup_store.h"

namespace gateway {
namespace {

using lists::TransitRecord;
using lists::TransitState;

constexpr uint32_t kNextCallHorizonS = 8 * 86400;

std::string TimeText(int64_t t) {
  if (t == 0) return "-";
  pc::LocalTime local = pc::M().clock->Local(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month, local.day, local.hour,
                local.minute, local.second);
  return text;
}

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The state folder read, as told when the PC is not running there.
std::string StateFolderText(const StatusReport& r) {
  return r.state_dir.empty() ? std::string("none: no KAVLO_RUNDIR, XDG_RUNTIME_DIR or /tmp") : r.state_dir;
}

// Whether a gwy run holds the PC's lock: a shared lock on it is refused.
bool PcRunning() {
  std::string path;
  if (!pc::RunDirFile(kPcLockName, &path).ok()) return false;
  pc::HostFile file(pc::M().files);
  if (!file.Open(path, pc::OpenFlag::kRead).ok()) return false;
  return pc::M().files->Lock(file.handle(), false).error_number() == EACCES;
}

int ClockSeconds(std::string* text) {
  int seconds = ClockSecondsOfDay();
  if (seconds < 0) return -1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  *text = buf;
  return seconds;
}

void LookAtPc(StatusReport* r) {
  r->pc_running = PcRunning();
  RunRecord record;
  if (ReadRunRecord(&record) != 0) return;
  r->run_record = true;
  r->pc_pid = record.pid;
  r->pc_started_s = record.started_s;
  r->pc_stopped_s = record.stopped_s;
  r->boots = record.boots;
  r->turns = record.turns;
  r->restarts = record.restarts;
  r->last_restart_s = record.last_restart_s;
  r->last_restart_alarm = record.last_restart_alarm;
  r->server_ran = record.server_runs > 0;
  r->server_start_s = record.server_start_s;
  r->server_end_s = record.server_end_s;
  r->server_outcome = ServerRunOutcome(record);
  r->server_failed = ServerRunFailed(record);
  // A run the PC was killed in the middle of has not ended, but is not running either.
  if (!r->pc_running && r->server_ran && record.server_end_s == 0) {
    r->server_outcome = "ended with the PC";
    r->server_failed = true;
  }
}

void LookAtDriver(const DriverProbe& probe, StatusReport* r) {
  r->driver_resident = probe && probe(&r->driver, &r->driver_pid);
  int port = r->driver_resident ? r->driver.port : 0;
  if (port == 0) {
    char text[setup::kSettingTextSize] = {};
    if (setup::ReportIfFatal(setup::GetComplementaryModemPort(text, sizeof text)).found) {
      std::string_view name = common::AreaText(text);
      if (name.size() == 4 && common::EqualNoCase(name.substr(0, 3), "COM")) port = name[3] - '0';
    }
  }
  if (port == 1 || port == 2) {
    r->device = pc::M().serial != nullptr ? pc::M().serial->DeviceName(port)
                                          : pc::GetSetting(port == 1 ? "KAVLO_COM1" : "KAVLO_COM2",
                                                           port == 1 ? "/dev/ttyS0" : "/dev/ttyS1");
  }
}

void LookAtWatchdog(StatusReport* r) {
  r->rtc_rate = pc::ParseRtcRate(pc::GetSetting("KAVLO_RTC_RATE").c_str());
  if (r->rtc_rate < 1) r->rtc_rate = 1;
  int clock_s = ClockSeconds(&r->rtc_time);
  std::string dir;
  bool have_dir = pc::RunDir(&dir).ok();
  pc::RtcAlarm kept;
  if (have_dir && pc::ReadAlarmFile(dir, &kept).ok() && kept.set) {
    const int hour = kept.hour;
    const int minute = kept.minute;
    const int second = kept.second;
    r->alarm_set = true;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    r->alarm = text;
    if (clock_s >= 0) r->alarm_in_s = ((hour * 3600 + minute * 60 + second) - clock_s + 86400) % 86400;
  }
  pc::FarPointer vector;
  r->watchdog_armed = pc::M().rtc != nullptr && pc::M().rtc->GetVector(pc::kAlarmVector, &vector).ok() &&
                      vector == kResetEntry;
}

void LookAtOutgoing(StatusReport* r) {
  ListReader reader;
  if (reader.Open(lists::kOutList, &r->outlist_problem) == ListRead::kFailed) return;
  while (const lists::TransitRecord* next = reader.Next()) {
    const lists::TransitRecord& record = *next;
    switch (record.state) {
      case lists::TransitState::Sent:
        ++r->sent;
        break;
      case lists::TransitState::Failed:
        ++r->failed;
        break;
      case lists::TransitState::Rejected:
        ++r->rejected;
        break;
      case lists::TransitState::Pending:
        if (common::AreaText(record.telexFile).empty()) {
          ++r->pending;
        } else if (record.notBefore > r->now_s) {
          ++r->delayed;
          if (r->first_delayed_s == 0 || record.notBefore < r->first_delayed_s) r->first_delayed_s = record.notBefore;
          if (r->delayed_records.size() < static_cast<size_t>(kShownRecords)) {
            r->delayed_records.push_back(
                {record.recordNumber, Printable(common::AreaText(record.recipientAddress)), record.notBefore});
          }
        } else {
          ++r->ready;
        }
        break;
    }
  }
  reader.Finish(&r->outlist_problem);
}

void LookAtCalls(StatusReport* r) {
  setup::ServiceName names[24] = {};
  if (!setup::ReportIfFatal(setup::ListServicesByDriver(setup::kTelexDriverName, names)).found) return;
  r->service = std::string(common::AreaText(names[0]));
  char mode[setup::kSettingTextSize] = {};
  if (setup::ReportIfFatal(setup::GetScheduleMode(r->service, mode, sizeof mode)).found) r->call_mode = std::string(common::AreaText(mode));
  r->immediate = common::EqualNoCase(r->call_mode, "IMMEDIATE");
  if (r->immediate || r->call_mode.empty()) return;
  setup::ScheduleRecord schedule;
  if (!server::ReadScheduleRecord(setup::kTelexDriverName, &schedule)) return;
  std::optional<int64_t> last_call;
  int64_t kept = 0;
  if (server::ReadLastCallTime(setup::kTelexDriverName, &kept)) {
    r->last_call_s = kept;
    last_call = kept;
  }
  int64_t when = 0;
  if (server::NextCallDue(schedule.entries, server::kScheduleEntries, last_call, r->now_s, kNextCallHorizonS, &when)) {
    r->next_call_known = true;
    r->next_call_s = when;
  }
}

void LookAtIncoming(StatusReport* r) {
  ListReader reader;
  if (reader.Open(lists::kInList, &r->inlist_problem) == ListRead::kFailed) return;
  while (const lists::TransitRecord* next = reader.Next()) {
    const lists::TransitRecord& record = *next;
    ++r->received_count;
    if (r->received.size() >= static_cast<size_t>(kShownRecords)) continue;
    std::string recipient(TrimmedName(common::AreaText(record.recipientName)));
    r->received.push_back({Printable(recipient.empty() ? "(the administrator)" : recipient),
                           Printable(common::AreaText(record.bodyFiles))});
  }
  reader.Finish(&r->inlist_problem);
}

int64_t ReadLastLook() {
  pc::DosFile file;
  if (!file.Open(kLastLookFile, "rb").ok()) return 0;
  char text[32] = {};
  size_t got = file.Read(text, sizeof text - 1);
  file.Close().IgnoreError();
  uint64_t t = 0;
  common::ReadDecimalPrefix(std::string_view(text, got), 18, &t);
  return static_cast<int64_t>(t);
}

void LookAtTrace(StatusReport* r) {
  std::vector<TraceEntry> entries;
  std::vector<TraceEntry> older;
  ReadTraceLog(OldTraceLogPath(1), &older);
  ReadTraceLog(server::kTraceLog, &entries);
  entries.insert(entries.begin(), older.begin(), older.end());
  size_t first = entries.size() > static_cast<size_t>(kShownOutcomes) ? entries.size() - kShownOutcomes : 0;
  for (size_t i = first; i < entries.size(); ++i) {
    const TraceEntry& e = entries[i];
    char code[8];
    std::snprintf(code, sizeof code, "%04X", e.code);
    r->outcomes.push_back({e.time_s, e.when, Printable(e.address), StateName(static_cast<lists::TransitState>(e.state)),
                           std::string(code) + " " + server::TelexStatusName(e.code)});
  }
  r->last_look_s = ReadLastLook();
  for (const TraceEntry& e : entries) {
    bool failed = e.state == static_cast<int>(lists::TransitState::Failed) ||
                  e.state == static_cast<int>(lists::TransitState::Rejected);
    if (!failed || e.time_s <= r->last_look_s) continue;
    char code[8];
    std::snprintf(code, sizeof code, "%04X", e.code);
    r->failed_since_look.push_back(Printable(e.address) + " at " + e.when + " (" + code + " " +
                                   server::TelexStatusName(e.code) + ")");
    r->failed_since_look_entries.push_back({e.time_s, e.when, Printable(e.address),
                                            StateName(static_cast<lists::TransitState>(e.state)),
                                            std::string(code) + " " + server::TelexStatusName(e.code)});
  }
}

void CollectAttention(StatusReport* r) {
  std::vector<std::string>& a = r->attention;
  if (!r->pc_running) a.push_back("the gateway PC is not running (gwy run; state folder " + StateFolderText(*r) + ")");
  if (!r->driver_resident) {
    a.push_back("the driver is not resident (GWY.BAT loads it with its kavlodrv line when the PC boots)");
  } else if (r->driver.deviceOpen == 0) {
    a.push_back("the adapter's device " + r->device + " is not there (the driver opens it when it comes back)");
  }
  if (r->server_failed) a.push_back("the last server run failed: " + r->server_outcome);
  if (!r->failed_since_look.empty()) {
    a.push_back(Plural(static_cast<int>(r->failed_since_look.size()), "record", "records") +
                " failed since the last look");
  }
  if (!r->outlist_problem.empty()) a.push_back("the outgoing list cannot be read: " + r->outlist_problem);
  if (!r->inlist_problem.empty()) a.push_back("the incoming list cannot be read: " + r->inlist_problem);
  if (!r->setup_missing.empty()) a.push_back("the setup is not complete (gwy setup check)");
}

std::string Row(const char* label, const std::string& text) {
  char head[24];
  std::snprintf(head, sizeof head, "%-18s ", label);
  return std::string(head) + text + "\n";
}

std::string More(const std::string& text) { return std::string(19, ' ') + text + "\n"; }

std::string Duration(int seconds) {
  if (seconds < 120) return Plural(seconds, "second", "seconds");
  if (seconds < 7200) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string NextCallText(const StatusReport& r) {
  if (r.service.empty()) return "none: the setup has no telex service (gwy setup check)";
  if (r.call_mode.empty()) return "none: the service " + r.service + " has no schedule mode (gwy setup check)";
  int due = r.ready;
  std::string what = due > 0 ? Plural(due, "ready telex", "ready telexes") : std::string("nothing ready");
  if (r.immediate) {
    if (due > 0) return "IMMEDIATE: a ready telex goes at the next server run";
    if (r.delayed == 0) return "IMMEDIATE: nothing is ready to go";
    return "IMMEDIATE: nothing ready now; a Delayed telex goes at the first server run after " +
           TimeText(r.first_delayed_s) + " (gwy retry sends it at the next)";
  }
  if (!r.next_call_known) return "scheduled (" + r.call_mode + "): no call within a week by the schedule HASLER";
  std::string text = "scheduled (" + r.call_mode + "): the first server run from " + TimeText(r.next_call_s) +
                     " calls (" + what + ")";
  return text;
}

}  // namespace

DriverProbe ResidentDriverProbe() {
  return [](driver_link::DriverStatus* status, int* pid) {
    pc::ResidentMessage message = driver_link::RequestMessage(driver_link::Request::kStatus);
    if (!pc::ResidentRequest(driver_link::kSocketName, &message).ok() || message.error != 0) return false;
    *status = driver_link::StatusOf(message);
    *pid = static_cast<int>(message.pid);
    return true;
  };
}

StatusReport GatherStatus(const DriverProbe& driver) {
  StatusReport r;
  pc::M().files->GetCwd(&r.home).IgnoreError();
  pc::RunDir(&r.state_dir).IgnoreError();  // empty when it cannot be used
  r.now_s = pc::M().clock->Now();
  LookAtPc(&r);
  LookAtDriver(driver, &r);
  LookAtWatchdog(&r);
  LookAtOutgoing(&r);
  LookAtCalls(&r);
  LookAtIncoming(&r);
  for (const SetupGap& gap : FindSetupGaps()) r.setup_missing.push_back(gap.what);
  LookAtTrace(&r);
  CollectAttention(&r);
  return r;
}

void MarkLook(int64_t now_s) {
  std::string text = std::to_string(now_s) + "\n";
  std::string temp = std::string(kLastLookFile) + ".TMP";
  pc::DosFile file;
  if (!file.Open(temp, "wb").ok()) return;
  bool ok = file.Write(text.data(), text.size()) == text.size();
  if (!file.Close().ok()) ok = false;
  if (!ok || !pc::RenameFile(temp, kLastLookFile).ok()) pc::DeleteFile(temp).IgnoreError();
}

std::string StatusText(const StatusReport& r) {
  std::string out = "Gateway " + r.home + " at " + TimeText(r.now_s) + "\n\n";

  if (r.pc_running) {
    std::string text = "running (gwy run, process " + std::to_string(r.pc_pid) + ") since " +
                       TimeText(r.pc_started_s) + ": boot " + std::to_string(r.boots) + ", " +
                       Plural(r.turns, "turn", "turns");
    out += Row("Gateway PC", text);
  } else if (r.run_record && r.pc_stopped_s != 0) {
    out += Row("Gateway PC", "not running; switched off at " + TimeText(r.pc_stopped_s) + " after " +
                                 Plural(r.boots, "boot", "boots") + " and " + Plural(r.turns, "turn", "turns"));
    out += More("state folder " + StateFolderText(r));
  } else if (r.run_record) {
    out += Row("Gateway PC", "not running; its gwy run (process " + std::to_string(r.pc_pid) + ", since " +
                                 TimeText(r.pc_started_s) + ") ended without switching it off");
    out += More("state folder " + StateFolderText(r));
  } else {
    out += Row("Gateway PC", "not running (no gwy run has run with the state folder " + StateFolderText(r) + ")");
  }
  if (r.restarts > 0) {
    out += More("the watchdog restarted it " + Plural(r.restarts, "time", "times") + ", last at " +
                TimeText(r.last_restart_s) + " (alarm at " + r.last_restart_alarm + ")");
  }

  if (r.driver_resident) {
    const driver_link::DriverStatus& d = r.driver;
    out += Row("Driver", "resident (process " + std::to_string(r.driver_pid) + ") on COM" +
                             std::to_string(d.port) + " (" + r.device + "), device " +
                             (d.deviceOpen != 0 ? "present" : "not present"));
    out += More(Plural(d.waiting, "character", "characters") + " waiting, " +
                (d.overruns == 0 ? std::string("none") : std::to_string(d.overruns)) +
                " lost on a full ring; flow " + (d.flowState == formats::kXoff ? "XOFF (the adapter holds the output)" : "XON") +
                (d.attentionFlag != 0 ? "; data came during XOFF" : ""));
  } else {
    out += Row("Driver", "not resident" + (r.device.empty() ? std::string() : " (the port's device: " + r.device + ")"));
  }

  if (!r.alarm_set) {
    out += Row("Watchdog", "no alarm set (every server run sets it)");
  } else {
    std::string text = "alarm at " + r.alarm;
    if (!r.rtc_time.empty()) text += "; the real-time clock shows " + r.rtc_time;
    if (r.alarm_in_s >= 0) text += ", " + Duration(r.alarm_in_s) + " before it";
    if (!r.watchdog_armed) {
      text += "; its vector is not at the reset entry (a switch-off or a restart clears it, a server run sets "
              "it): it restarts nothing";
    }
    out += Row("Watchdog", text);
  }
  if (r.rtc_rate > 1) {
    out += More("the real-time clock runs " + std::to_string(r.rtc_rate) +
                " times as fast as the wall clock (KAVLO_RTC_RATE): its time is not the wall clock's");
  }

  if (!r.server_ran) {
    out += Row("Last server run", "none seen");
  } else if (r.server_end_s == 0 && r.server_outcome == "running") {
    out += Row("Last server run", "running since " + TimeText(r.server_start_s));
  } else {
    out += Row("Last server run", TimeText(r.server_start_s) + " to " + TimeText(r.server_end_s) + ": " +
                                      r.server_outcome);
  }

  if (!r.outlist_problem.empty()) {
    out += Row("Outgoing mail", "cannot be read: " + r.outlist_problem);
  } else {
    out += Row("Outgoing mail", std::to_string(r.pending) + " Pending, " + std::to_string(r.ready) + " ready, " +
                                    std::to_string(r.delayed) + " Delayed, " + std::to_string(r.sent) + " Sent, " +
                                    std::to_string(r.failed) + " Failed, " + std::to_string(r.rejected) +
                                    " Rejected");
    for (const StatusReport::Delayed& d : r.delayed_records) {
      out += More("Delayed: record " + std::to_string(d.record_number) + " to " + d.address + ", next try at " +
                  TimeText(d.next_try_s));
    }
    if (r.delayed > static_cast<int>(r.delayed_records.size())) {
      out += More("and " + std::to_string(r.delayed - static_cast<int>(r.delayed_records.size())) +
                  " more Delayed (gwy mailq lists them all)");
    }
  }
  out += Row("Next call", NextCallText(r));
  if (r.last_call_s != 0) out += More("the last scheduled call was at " + TimeText(r.last_call_s));

  if (!r.inlist_problem.empty()) {
    out += Row("Received telexes", "cannot be read: " + r.inlist_problem);
  } else if (r.received_count == 0) {
    out += Row("Received telexes", "none waiting for delivery");
  } else {
    out += Row("Received telexes", Plural(r.received_count, "waits", "wait") + " for delivery (gwy deliver):");
    for (const StatusReport::Received& t : r.received) out += More(t.file + " for " + t.recipient);
    if (r.received_count > static_cast<int>(r.received.size())) {
      out += More("and " + std::to_string(r.received_count - static_cast<int>(r.received.size())) + " more");
    }
  }

  if (r.setup_missing.empty()) {
    out += Row("Setup", "complete");
  } else {
    out += Row("Setup", "missing: " + r.setup_missing[0]);
    for (size_t i = 1; i < r.setup_missing.size(); ++i) out += More("missing: " + r.setup_missing[i]);
  }

  if (r.outcomes.empty()) {
    out += Row("Last outcomes", "none in the trace log");
  } else {
    for (size_t i = 0; i < r.outcomes.size(); ++i) {
      const StatusReport::Outcome& o = r.outcomes[i];
      char line[160];
      std::snprintf(line, sizeof line, "%s  %-15s  %-8s  %s", o.when.c_str(), o.address.c_str(), o.state.c_str(),
                    o.code.c_str());
      out += i == 0 ? Row("Last outcomes", line) : More(line);
    }
  }

  out += "\n";
  if (r.attention.empty()) {
    out += "All is well.\n";
  } else {
    out += "Needs attention:\n";
    for (const std::string& a : r.attention) out += "  - " + a + "\n";
    if (!r.failed_since_look.empty()) {
      out += "    failed since " + (r.last_look_s == 0 ? std::string("the log began") : TimeText(r.last_look_s)) +
             ":\n";
      for (const std::string& f : r.failed_since_look) out += "      " + f + "\n";
    }
  }
  return out;
}

std::string StatusJson(const StatusReport& r) {
  auto str = [](const std::string& text) { return JsonString(text); };
  auto num = [](int64_t n) { return std::to_string(n); };
  auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  auto time = [&](int64_t t) { return t == 0 ? std::string("null") : num(t); };
  auto list = [&](const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + str(items[i]);
    return out + "]";
  };
  std::string j = "{\n";
  j += "  \"home\": " + str(r.home) + ",\n";
  j += "  \"time\": " + num(r.now_s) + ",\n";
  j += "  \"healthy\": " + boolean(r.attention.empty()) + ",\n";
  j += "  \"attention\": " + list(r.attention) + ",\n";
  j += "  \"pc\": {\"running\": " + boolean(r.pc_running) + ", \"stateFolder\": " + str(r.state_dir) +
       ", \"pid\": " + num(r.pc_pid) +
       ", \"started\": " + time(r.pc_started_s) + ", \"stopped\": " + time(r.pc_stopped_s) +
       ", \"boots\": " + num(r.boots) + ", \"turns\": " + num(r.turns) + ", \"restarts\": " + num(r.restarts) +
       ", \"lastRestart\": " + time(r.last_restart_s) + ", \"lastRestartAlarm\": " + str(r.last_restart_alarm) +
       "},\n";
  const driver_link::DriverStatus& d = r.driver;
  j += "  \"driver\": {\"resident\": " + boolean(r.driver_resident) + ", \"pid\": " + num(r.driver_pid) +
       ", \"port\": " + num(d.port) + ", \"device\": " + str(r.device) +
       ", \"devicePresent\": " + boolean(d.deviceOpen != 0) + ", \"waiting\": " + num(d.waiting) +
       ", \"lost\": " + num(d.overruns) + ", \"flow\": " + str(d.flowState == formats::kXoff ? "XOFF" : "XON") +
       ", \"dataDuringXoff\": " + boolean(d.attentionFlag != 0) + "},\n";
  j += "  \"watchdog\": {\"alarm\": " + (r.alarm_set ? str(r.alarm) : std::string("null")) +
       ", \"clock\": " + str(r.rtc_time) + ", \"alarmInSeconds\": " + num(r.alarm_in_s) +
       ", \"armed\": " + boolean(r.watchdog_armed) + ", \"rtcRate\": " + num(r.rtc_rate) + "},\n";
  j += "  \"lastServerRun\": " +
       (r.server_ran ? "{\"start\": " + time(r.server_start_s) + ", \"end\": " + time(r.server_end_s) +
                           ", \"outcome\": " + str(r.server_outcome) + ", \"failed\": " + boolean(r.server_failed) +
                           "}"
                     : std::string("null")) +
       ",\n";
  j += "  \"outgoing\": {\"problem\": " + str(r.outlist_problem) + ", \"pending\": " + num(r.pending) +
       ", \"ready\": " + num(r.ready) + ", \"delayed\": " + num(r.delayed) + ", \"sent\": " + num(r.sent) +
       ", \"failed\": " + num(r.failed) + ", \"rejected\": " + num(r.rejected) +
       ", \"firstDelayedTry\": " + time(r.first_delayed_s) + ", \"delayedRecords\": [";
  for (size_t i = 0; i < r.delayed_records.size(); ++i) {
    const StatusReport::Delayed& dr = r.delayed_records[i];
    j += std::string(i == 0 ? "" : ", ") + "{\"recordNumber\": " + num(dr.record_number) +
         ", \"address\": " + str(dr.address) + ", \"nextTry\": " + num(dr.next_try_s) + "}";
  }
  j += "]},\n";
  j += "  \"nextCall\": {\"service\": " + str(r.service) + ", \"mode\": " + str(r.call_mode) +
       ", \"immediate\": " + boolean(r.immediate) + ", \"next\": " + (r.next_call_known ? num(r.next_call_s) : "null") +
       ", \"lastScheduledCall\": " + time(r.last_call_s) + ", \"text\": " + str(NextCallText(r)) + "},\n";
  j += "  \"received\": {\"problem\": " + str(r.inlist_problem) + ", \"count\": " + num(r.received_count) +
       ", \"waiting\": [";
  for (size_t i = 0; i < r.received.size(); ++i) {
    j += std::string(i == 0 ? "" : ", ") + "{\"recipient\": " + str(r.received[i].recipient) +
         ", \"file\": " + str(r.received[i].file) + "}";
  }
  j += "]},\n";
  j += "  \"setupMissing\": " + list(r.setup_missing) + ",\n";
  auto outcomes = [&](const std::vector<StatusReport::Outcome>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
      const StatusReport::Outcome& o = items[i];
      out += std::string(i == 0 ? "" : ", ") + "{\"when\": " + num(o.when_s) + ", \"whenText\": " + str(o.when) +
             ", \"address\": " + str(o.address) + ", \"state\": " + str(o.state) + ", \"code\": " + str(o.code) +
             "}";
    }
    return out + "]";
  };
  j += "  \"lastOutcomes\": " + outcomes(r.outcomes) + ",\n";
  j += "  \"lastLook\": " + time(r.last_look_s) + ",\n";
  j += "  \"failedSinceLastLook\": " + outcomes(r.failed_since_look_entries) + "\n";
  j += "}\n";
  return j;
}

}  // namespace gateway
