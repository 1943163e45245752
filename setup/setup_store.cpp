#include "setup/setup_store.h"

#include <cerrno>
#include <cstring>

#include "common/text_area.h"
#include "pc/dos/dos_file.h"
#include "pc/host/console.h"
#include "pc/host/error.h"

namespace setup {

namespace {

uint16_t adminCacheFlag = kAdminNotLoaded;
AdminRecord adminCache;

// A condition that ends the program, for the caller of the lookup to report.
Lookup Fatal(uint16_t code, pc::Status status) { return Lookup{false, std::move(status), code}; }

// A file that cannot be opened: not found when there is none, else failed.
Lookup CannotOpen(pc::Status status) {
  if (status.error_number() == ENOENT) return Lookup{};
  return Lookup{false, std::move(status), 0};
}

// Copies the text of an area into a caller's buffer, cut to fit.
void CopyText(std::string_view text, char* buffer, size_t buffer_size) {
  size_t n = text.size() < buffer_size - 1 ? text.size() : buffer_size - 1;
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Opens the setup file `path` for binary reading and steps over its header
// (read only when the file is not empty: an empty file is positioned at 0).
// Found when open; a header shorter than 246 bytes is fatal.
Lookup OpenSetupFile(std::string_view path, pc::DosFile* file) {
  if (pc::Status status = file->Open(path, "rb"); !status.ok()) return CannotOpen(status);
  // An empty file has no header. When the length cannot be taken, the header
  // is read all the same: a file without one then fails as a short header.
  int64_t length = -1;
  file->Length(&length).IgnoreError();
  if (length != 0) {
    GatewayFileHeader header;
    if (file->Read(&header, sizeof header) != sizeof header) {
      pc::Status status = file->status();
      file->Close().IgnoreError();
      return Fatal(kFatalCannotReadHeader, status);
    }
  }
  return Lookup{true, pc::Status::Ok(), 0};
}

// Reads the next record of `record_size` bytes into `record`: found only when
// a whole record was read. A partial record at the end of the file is not
// found, like the end of the file itself; a read that fails is a failure.
Lookup ReadSetupRecord(pc::DosFile& file, void* record, size_t record_size) {
  if (file.Read(record, record_size) == record_size) return Lookup{true, pc::Status::Ok(), 0};
  return Lookup{false, file.error() ? file.status() : pc::Status::Ok(), 0};
}

// Loads the cache from the file unless it is loaded; found when loaded.
Lookup LoadAdminCache() {
  if (adminCacheFlag == kAdminLoaded) return Lookup{true, pc::Status::Ok(), 0};
  pc::DosFile file;
  Lookup opened = OpenSetupFile(kAdminFile, &file);
  if (!opened.found) return opened;
  AdminRecord record;
  Lookup read = ReadSetupRecord(file, &record, sizeof record);
  if (!read.found) {
    file.Close().IgnoreError();
    return Fatal(kFatalCannotReadAdmin, read.status);
  }
  file.Close().IgnoreError();
  adminCache = record;
  adminCacheFlag = kAdminLoaded;
  return Lookup{true, pc::Status::Ok(), 0};
}

Lookup GetAdminField(const char (&field)[80], char* buffer, size_t buffer_size) {
  Lookup loaded = LoadAdminCache();
  if (!loaded.found) return loaded;
  std::string_view text = common::AreaText(field);
  if (text.empty()) return Lookup{};
  CopyText(text, buffer, buffer_size);
  return Lookup{true, pc::Status::Ok()};
}

// The first service named `service_name`.
Lookup FindService(std::string_view service_name, ServiceRecord* found) {
  pc::DosFile file;
  Lookup step = OpenSetupFile(kServiceFile, &file);
  if (!step.found) return step;
  do {
    step = ReadSetupRecord(file, found, sizeof *found);
  } while (step.found && !common::EqualNoCase(common::AreaText(found->serviceName), service_name));
  file.Close().IgnoreError();
  return step;
}

Lookup SetPort(std::string_view port) {
  pc::DosFile file;
  if (pc::Status status = file.Open(kAdminFile, "r+b"); !status.ok()) return Lookup{false, status, 0};
  // Each failure closes the file first and is then reported.
  auto fail = [&file](uint16_t code, pc::Status status) {
    file.Close().IgnoreError();
    return Fatal(code, std::move(status));
  };
  GatewayFileHeader header;
  if (file.Read(&header, sizeof header) != sizeof header) return fail(kFatalCannotReadHeader, file.status());
  int64_t record_start = 0;
  if (pc::Status status = file.Tell(&record_start); !status.ok()) return fail(kFatalCannotReadAdmin, status);
  Lookup read = ReadSetupRecord(file, &adminCache, sizeof adminCache);
  if (!read.found) return fail(kFatalCannotReadAdmin, read.status);
  common::SetAreaText(adminCache.complementaryModemPort, port, /*clear_rest=*/false);
  if (pc::Status status = file.Seek(record_start, pc::Whence::kSet); !status.ok()) {
    return fail(kFatalCannotReadAdmin, status);
  }
  if (file.Write(&adminCache, sizeof adminCache) != sizeof adminCache) {
    return fail(kFatalCannotWriteAdmin, file.status());
  }
  // The record reaches the file only when the stream is flushed on close.
  if (pc::Status status = file.Close(); !status.ok()) return Fatal(kFatalCannotWriteAdmin, status);
  adminCacheFlag = kAdminLoaded;
  return Lookup{true, pc::Status::Ok(), 0};
}

}  // namespace

std::string_view SetupFatalMessage(uint16_t code) {
  switch (code) {
    case 1: return "SETUPMGR - Cannot read header";
    case 2: return "SETUPMGR - Cannot write header";
    case 3: return "SETUPMGR - Cannot allocate admin file";
    case 4: return "SETUPMGR - Cannot allocate service file";
    case 5: return "SETUPMGR - Cannot allocate driver file";
    case 6: return "SETUPMGR - Cannot allocate schedule file";
    case 8: return "SETUPMGR - Cannot write admin file";
    case 9: return "SETUPMGR - Cannot write service file";
    case 10: return "SETUPMGR - Cannot write driver file";
    case 11: return "SETUPMGR - Cannot write schedule file";
    case 13: return "SETUPMGR - Cannot read admin file";
    case 14: return "SETUPMGR - Cannot read service file";
    case 15: return "SETUPMGR - Cannot read driver file";
    case 16: return "SETUPMGR - Cannot read schedule file";
    default: return "SETUPMGR";
  }
}

Lookup ReportIfFatal(Lookup lookup) {
  if (lookup.fatal != 0) SetupFatal(lookup.fatal, lookup.status);
  return lookup;
}

void SetupFatal(uint16_t code, const pc::Status& status) {
  std::string line(SetupFatalMessage(code));
  line += ": ";
  line += pc::ErrorText(status.error_number());
  line += "\n";
  pc::Err(line);
  pc::Exit(code);
}

uint16_t AdminCacheFlag() { return adminCacheFlag; }

void ResetAdminCache() {
  std::memset(&adminCache, 0, sizeof adminCache);
  adminCacheFlag = kAdminNotLoaded;
}

Lookup GetAdminName(char* buffer, size_t buffer_size) {
  return GetAdminField(adminCache.adminName, buffer, buffer_size);
}

Lookup GetDefaultDomain(char* buffer, size_t buffer_size) {
  return GetAdminField(adminCache.defaultDomain, buffer, buffer_size);
}

Lookup GetWatchdogMinutes(char* buffer, size_t buffer_size) {
  return GetAdminField(adminCache.watchdogMinutes, buffer, buffer_size);
}

Lookup GetComplementaryModemPort(char* buffer, size_t buffer_size) {
  return GetAdminField(adminCache.complementaryModemPort, buffer, buffer_size);
}

Lookup SetComplementaryModemPort(std::string_view port) { return SetPort(port); }

Lookup ListServicesByDriver(std::string_view driver_name, ServiceName* names, size_t room) {
  if (room == 0) return Lookup{};
  std::memset(names[0], 0, sizeof names[0]);
  pc::DosFile file;
  Lookup step = OpenSetupFile(kServiceFile, &file);
  if (!step.found) return step;
  size_t count = 0;
  ServiceRecord record;
  while (count + 1 < room) {
    step = ReadSetupRecord(file, &record, sizeof record);
    if (!step.found) break;
    if (!common::EqualNoCase(common::AreaText(record.serviceDriver), driver_name)) continue;
    common::SetAreaText(names[count], common::AreaText(record.serviceName));
    ++count;
    std::memset(names[count], 0, sizeof names[count]);
  }
  file.Close().IgnoreError();
  return Lookup{count > 0, std::move(step.status), 0};
}

Lookup GetReturnNumber(std::string_view service_name, char* buffer, size_t buffer_size) {
  ServiceRecord record;
  Lookup step = FindService(service_name, &record);
  if (step.found) CopyText(common::AreaText(record.returnNumber), buffer, buffer_size);
  return step;
}

Lookup GetServiceTimeout(std::string_view service_name, int16_t* timeout) {
  ServiceRecord record;
  Lookup step = FindService(service_name, &record);
  if (step.found) {
    int16_t value = common::ParseDecimal16(common::AreaText(record.timeout));
    *timeout = value == 0 ? 60 : value;
  }
  return step;
}

Lookup GetScheduleMode(std::string_view service_name, char* buffer, size_t buffer_size) {
  ServiceRecord record;
  Lookup step = FindService(service_name, &record);
  if (step.found) CopyText(common::AreaText(record.scheduleMode), buffer, buffer_size);
  return step;
}

}  // namespace setup
