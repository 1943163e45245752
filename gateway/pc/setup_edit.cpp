#include "gateway/pc/setup_edit.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/text_area.h"
#include "gateway/common/printable.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "setup/setup_file.h"
#include "setup/setup_records.h"

namespace gateway {

const std::vector<OptionSpec> kAdminOptions = {
    {"name", true, false},  {"domain", true, false},      {"watchdog", true, false},
    {"port", true, false},  {"mail-system", true, false},
};
const std::vector<OptionSpec> kServiceOptions = {
    {"driver", true, false},        {"drivers", true, false}, {"type", true, false},
    {"return-number", true, false}, {"timeout", true, false}, {"mode", true, false},
    {"name", true, false},
};
const std::vector<OptionSpec> kScheduleOptions = {
    {"clear", false, false},
    {"entry", true, true},
};

namespace {

// A setup file in memory: its header and its records, back to back.
struct SetupFile {
  setup::SetupKind kind;
  setup::GatewayFileHeader header;
  std::string records;
  bool exists = false;
};

// Reads the setup file of `kind`. A missing or zero-length file reads as a
// new one with a fresh header. A file that cannot be read, has a short header
// or ends in a partial record is refused (an edit would lose bytes).
int Load(setup::SetupKind kind, SetupFile* file) {
  std::string_view path = setup::SetupFilePath(kind);
  file->kind = kind;
  size_t record_size = setup::SetupRecordSize(kind);
  pc::Status failure;
  setup::SetupFileStatus status =
      setup::ReadSetupFileBytes(path, record_size, &file->header, &file->records, &failure);
  if (status == setup::SetupFileStatus::kOk) {
    int64_t size_bytes = 0;
    if (pc::FileSize(path, &size_bytes).ok() &&
        static_cast<size_t>(size_bytes) != setup::kHeaderSize + file->records.size()) {
      pc::ErrF("gwy: %.*s ends in a partial record of %lld bytes; not changed\n",
               static_cast<int>(path.size()), path.data(),
               static_cast<long long>(size_bytes - static_cast<int64_t>(setup::kHeaderSize + file->records.size())));
      return -1;
    }
    file->exists = true;
    return 0;
  }
  bool missing = status == setup::SetupFileStatus::kCannotOpen && failure.error_number() == ENOENT;
  if (status == setup::SetupFileStatus::kEmpty || missing) {
    file->header = setup::MakeSetupHeader(kind, path);
    file->records.clear();
    return 0;
  }
  std::string why(setup::SetupFileStatusText(status));
  if (status == setup::SetupFileStatus::kCannotOpen || status == setup::SetupFileStatus::kReadError) {
    why += ": " + pc::ErrorText(failure.error_number());
  }
  pc::ErrF("gwy: %.*s: %s\n", static_cast<int>(path.size()), path.data(), why.c_str());
  return -1;
}

int Save(const SetupFile& file) {
  std::string_view path = setup::SetupFilePath(file.kind);
  pc::Status failure;
  setup::SetupFileStatus status = setup::WriteSetupFileBytes(path, file.header, file.records, &failure);
  if (status == setup::SetupFileStatus::kOk) return 0;
  pc::ErrF("gwy: %.*s: %s: %s\n", static_cast<int>(path.size()), path.data(),
           std::string(setup::SetupFileStatusText(status)).c_str(), pc::ErrorText(failure.error_number()).c_str());
  return -1;
}

size_t RecordCount(const SetupFile& file) { return file.records.size() / setup::SetupRecordSize(file.kind); }

template <class Record>
Record RecordAt(const SetupFile& file, size_t i) {
  Record r;
  std::memcpy(&r, file.records.data() + i * sizeof r, sizeof r);
  return r;
}

template <class Record>
void PutRecord(SetupFile* file, size_t i, const Record& r) {
  std::memcpy(file->records.data() + i * sizeof r, &r, sizeof r);
}

template <class Record>
size_t AppendRecord(SetupFile* file, const Record& r) {
  file->records.append(reinterpret_cast<const char*>(&r), sizeof r);
  return RecordCount(*file) - 1;
}

// Sets the text of an area, keeping the bytes after its terminator; false
// (with a message) when the text does not fit.
template <size_t N>
bool SetText(char (&area)[N], const std::string& text, const char* what) {
  if (text.size() > N - 1 || text.find('\0') != std::string::npos) {
    pc::ErrF("gwy: %s \"%s\" does not fit its %zu-byte text area\n", what, text.c_str(), N);
    return false;
  }
  common::SetAreaText(area, text, false);
  return true;
}

std::string Shown(std::string_view text) { return Printable(text); }

template <size_t N>
std::string Shown(const char (&area)[N]) {
  return Shown(common::AreaText(area));
}

void ShowField(const char* label, const std::string& value) {
  pc::OutF("    %-17s %s\n", label, value.c_str());
}

std::string EntryText(const char (&area)[6]) {
  std::string text = Shown(area);
  return text.empty() ? "-" : text;
}

template <class Record>
bool NameMatches(const Record& r, const std::string& name);

template <>
bool NameMatches(const setup::ServiceRecord& r, const std::string& name) {
  return common::EqualNoCase(common::AreaText(r.serviceName), name);
}
template <>
bool NameMatches(const setup::DriverRecord& r, const std::string& name) {
  return common::EqualNoCase(common::AreaText(r.driverName), name);
}
template <>
bool NameMatches(const setup::ScheduleRecord& r, const std::string& name) {
  return common::EqualNoCase(common::AreaText(r.scheduleName), name);
}

// The index of the first record named `name`, or -1.
template <class Record>
long FindRecord(const SetupFile& file, const std::string& name) {
  for (size_t i = 0; i < RecordCount(file); ++i) {
    if (NameMatches(RecordAt<Record>(file, i), name)) return static_cast<long>(i);
  }
  return -1;
}

// Finds the record named `name`, or appends a zeroed one with that name.
template <class Record, size_t N>
long FindOrAdd(SetupFile* file, const std::string& name, char (Record::*name_area)[N], bool* added) {
  long index = FindRecord<Record>(*file, name);
  *added = index < 0;
  if (index >= 0) return index;
  Record r;
  std::memset(&r, 0, sizeof r);
  if (!SetText(r.*name_area, name, "name")) return -1;
  return static_cast<long>(AppendRecord(file, r));
}

// Splits "DAY,START,END,INTERVAL" into its four texts; a dash stands for an
// empty text.
bool ParseEntry(const std::string& spec, std::vector<std::string>* parts) {
  parts->assign(1, "");
  for (char c : spec) {
    if (c == ',') {
      parts->emplace_back();
    } else {
      parts->back().push_back(c);
    }
  }
  if (parts->size() > 4) {
    pc::ErrF("gwy: entry \"%s\": at most DAY,START,END,INTERVAL\n", spec.c_str());
    return false;
  }
  parts->resize(4);
  for (std::string& p : *parts) {
    if (p == "-") p.clear();
  }
  if ((*parts)[0].empty()) {
    pc::ErrF("gwy: entry \"%s\" has no day\n", spec.c_str());
    return false;
  }
  return true;
}

// Writes the four texts into `entry`, keeping the bytes after each terminator.
bool SetEntry(setup::ScheduleEntry* entry, const std::vector<std::string>& parts) {
  setup::ScheduleEntry e = *entry;
  if (!SetText(e.day, parts[0], "day") || !SetText(e.startTime, parts[1], "start time") ||
      !SetText(e.endTime, parts[2], "end time") || !SetText(e.intervalMinutes, parts[3], "interval")) {
    return false;
  }
  *entry = e;
  return true;
}

}  // namespace

CommandStatus ShowSetup() {
  SetupFile adm, srv, drv, sch;
  if (Load(setup::SetupKind::kAdministration, &adm) != 0 || Load(setup::SetupKind::kService, &srv) != 0 ||
      Load(setup::SetupKind::kDriver, &drv) != 0 || Load(setup::SetupKind::kSchedule, &sch) != 0) {
    return CommandStatus::kFailed;
  }
  pc::Out("Administration (SETUP\\ADM.GWS)\n");
  if (RecordCount(adm) == 0) {
    pc::Out("  no record\n");
  } else {
    auto a = RecordAt<setup::AdminRecord>(adm, 0);
    ShowField("admin name:", Shown(a.adminName));
    ShowField("default domain:", Shown(a.defaultDomain));
    ShowField("watchdog minutes:", Shown(a.watchdogMinutes));
    ShowField("mail system:", Shown(a.mailSystem));
    ShowField("adapter port:", Shown(a.complementaryModemPort));
  }
  pc::Out("Services (SETUP\\SRV.GWS)\n");
  for (size_t i = 0; i < RecordCount(srv); ++i) {
    auto s = RecordAt<setup::ServiceRecord>(srv, i);
    pc::OutF("  %s\n", Shown(s.serviceName).c_str());
    ShowField("driver:", Shown(s.serviceDriver));
    ShowField("driver list:", Shown(s.driverList));
    ShowField("type:", Shown(s.serviceType));
    ShowField("return number:", Shown(s.returnNumber));
    ShowField("timeout:", Shown(s.timeout));
    ShowField("schedule mode:", Shown(s.scheduleMode));
  }
  pc::Out("Drivers (SETUP\\DRV.GWS)\n");
  for (size_t i = 0; i < RecordCount(drv); ++i) {
    pc::OutF("  %s\n", Shown(RecordAt<setup::DriverRecord>(drv, i).driverName).c_str());
  }
  pc::Out("Schedules (SETUP\\SCH.GWS)\n");
  for (size_t i = 0; i < RecordCount(sch); ++i) {
    auto r = RecordAt<setup::ScheduleRecord>(sch, i);
    pc::OutF("  %s\n", Shown(r.scheduleName).c_str());
    for (int e = 0; e < 9 && r.entries[e].day[0] != '\0'; ++e) {
      const setup::ScheduleEntry& entry = r.entries[e];
      pc::OutF("    %d  %-5s %-5s %-5s %s\n", e + 1, EntryText(entry.day).c_str(),
               EntryText(entry.startTime).c_str(), EntryText(entry.endTime).c_str(),
               EntryText(entry.intervalMinutes).c_str());
    }
  }
  return CommandStatus::kDone;
}

CommandStatus EditAdmin(const ParsedArgs& args) {
  SetupFile adm;
  if (Load(setup::SetupKind::kAdministration, &adm) != 0) return CommandStatus::kFailed;
  setup::AdminRecord a;
  std::memset(&a, 0, sizeof a);
  if (RecordCount(adm) > 0) a = RecordAt<setup::AdminRecord>(adm, 0);
  bool ok = true;
  if (args.Has("name")) ok = ok && SetText(a.adminName, args.Value("name"), "admin name");
  if (args.Has("domain")) ok = ok && SetText(a.defaultDomain, args.Value("domain"), "default domain");
  if (args.Has("watchdog")) ok = ok && SetText(a.watchdogMinutes, args.Value("watchdog"), "watchdog minutes");
  if (args.Has("port")) ok = ok && SetText(a.complementaryModemPort, args.Value("port"), "adapter port");
  if (args.Has("mail-system")) ok = ok && SetText(a.mailSystem, args.Value("mail-system"), "mail system");
  if (!ok) return CommandStatus::kFailed;
  if (RecordCount(adm) > 0) {
    PutRecord(&adm, 0, a);
  } else {
    AppendRecord(&adm, a);
  }
  return Save(adm) == 0 ? CommandStatus::kDone : CommandStatus::kFailed;
}

CommandStatus EditService(const std::string& name, const ParsedArgs& args) {
  SetupFile srv;
  if (Load(setup::SetupKind::kService, &srv) != 0) return CommandStatus::kFailed;
  bool added = false;
  long index = FindOrAdd(&srv, name, &setup::ServiceRecord::serviceName, &added);
  if (index < 0) return CommandStatus::kFailed;
  auto s = RecordAt<setup::ServiceRecord>(srv, static_cast<size_t>(index));
  bool ok = true;
  if (args.Has("driver")) ok = ok && SetText(s.serviceDriver, args.Value("driver"), "driver");
  if (args.Has("drivers")) ok = ok && SetText(s.driverList, args.Value("drivers"), "driver list");
  if (args.Has("type")) ok = ok && SetText(s.serviceType, args.Value("type"), "service type");
  if (args.Has("return-number")) ok = ok && SetText(s.returnNumber, args.Value("return-number"), "return number");
  if (args.Has("timeout")) ok = ok && SetText(s.timeout, args.Value("timeout"), "timeout");
  if (args.Has("mode")) ok = ok && SetText(s.scheduleMode, args.Value("mode"), "schedule mode");
  if (args.Has("name")) {
    if (args.Value("name").empty()) {
      pc::Err("gwy: a service needs a name\n");
      return CommandStatus::kFailed;
    }
    ok = ok && SetText(s.serviceName, args.Value("name"), "service name");
  }
  if (!ok) return CommandStatus::kFailed;
  PutRecord(&srv, static_cast<size_t>(index), s);
  if (Save(srv) != 0) return CommandStatus::kFailed;
  if (added) pc::OutF("gwy: service %s added\n", name.c_str());
  return CommandStatus::kDone;
}

CommandStatus EditDriver(const std::string& name) {
  SetupFile drv;
  if (Load(setup::SetupKind::kDriver, &drv) != 0) return CommandStatus::kFailed;
  if (FindRecord<setup::DriverRecord>(drv, name) >= 0) return CommandStatus::kDone;
  bool added = false;
  if (FindOrAdd(&drv, name, &setup::DriverRecord::driverName, &added) < 0) return CommandStatus::kFailed;
  if (Save(drv) != 0) return CommandStatus::kFailed;
  pc::OutF("gwy: driver %s added\n", name.c_str());
  return CommandStatus::kDone;
}

CommandStatus EditSchedule(const std::string& name, const ParsedArgs& args) {
  SetupFile sch;
  if (Load(setup::SetupKind::kSchedule, &sch) != 0) return CommandStatus::kFailed;
  bool added = false;
  long index = FindOrAdd(&sch, name, &setup::ScheduleRecord::scheduleName, &added);
  if (index < 0) return CommandStatus::kFailed;
  auto r = RecordAt<setup::ScheduleRecord>(sch, static_cast<size_t>(index));
  if (args.Has("clear")) std::memset(r.entries, 0, sizeof r.entries);
  auto it = args.options.find("entry");
  if (it != args.options.end()) {
    for (const std::string& spec : it->second) {
      std::vector<std::string> parts;
      if (!ParseEntry(spec, &parts)) return CommandStatus::kFailed;
      int slot = 0;
      while (slot < 9 && r.entries[slot].day[0] != '\0') ++slot;
      if (slot == 9) {
        pc::ErrF("gwy: schedule %s already has nine entries\n", name.c_str());
        return CommandStatus::kFailed;
      }
      if (!SetEntry(&r.entries[slot], parts)) return CommandStatus::kFailed;
    }
  }
  PutRecord(&sch, static_cast<size_t>(index), r);
  if (Save(sch) != 0) return CommandStatus::kFailed;
  if (added) pc::OutF("gwy: schedule %s added\n", name.c_str());
  return CommandStatus::kDone;
}

}  // namespace gateway
