#include "testing/test_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/text_area.h"
#include "pc/dos/dos_file.h"
#include "testing/fake_machine.h"

namespace tests {
namespace {

namespace fs = std::filesystem;

bool MakeFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) ADD_FAILURE() << "cannot make the folder " << folder << ": " << error.message();
  return !error;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  if (!MakeFolder(path.parent_path())) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return static_cast<bool>(out);
}

// The host path below the home of the setup file of `kind`.
fs::path SetupFile(const fs::path& home, setup::SetupKind kind) {
  std::string path(setup::SetupFilePath(kind));
  for (char& c : path) c = c == '\\' ? '/' : c;
  return home / path;
}

}  // namespace

setup::AdminRecord AdminRecordOf(const AdminTexts& texts) {
  setup::AdminRecord record;
  std::memset(&record, 0, sizeof record);
  common::SetAreaText(record.adminName, texts.adminName);
  common::SetAreaText(record.defaultDomain, texts.defaultDomain);
  common::SetAreaText(record.complementaryModemPort, texts.complementaryModemPort);
  common::SetAreaText(record.watchdogMinutes, texts.watchdogMinutes);
  return record;
}

setup::ServiceRecord ServiceRecordOf(const ServiceTexts& texts) {
  setup::ServiceRecord record;
  std::memset(&record, 0, sizeof record);
  common::SetAreaText(record.serviceName, texts.name);
  common::SetAreaText(record.serviceDriver, texts.driver);
  common::SetAreaText(record.returnNumber, texts.returnNumber);
  common::SetAreaText(record.timeout, texts.timeout);
  common::SetAreaText(record.scheduleMode, texts.scheduleMode);
  return record;
}

std::string SetupHeaderBytes(setup::SetupKind kind) {
  return Bytes(setup::MakeSetupHeader(kind, setup::SetupFilePath(kind)));
}

bool WriteListRecords(std::string_view list_name, const std::vector<lists::TransitRecord>& records) {
  pc::DosFile rewrite;
  bool written = lists::OpenNewList(list_name, &rewrite).ok();
  for (size_t i = 0; written && i < records.size(); ++i) written = lists::WriteList(rewrite, records[i]).ok();
  if (rewrite.is_open() && !rewrite.Close().ok()) written = false;
  if (written) written = lists::ReplaceList(list_name).ok();
  if (!written) ADD_FAILURE() << "cannot write the list " << list_name;
  return written;
}

std::vector<lists::TransitRecord> ListRecords(std::string_view list_name) {
  std::vector<lists::TransitRecord> records;
  pc::DosFile list;
  if (!lists::OpenList(list_name, &list).ok()) return records;
  lists::TransitRecord record = lists::BlankTransitRecord();
  bool got = false;
  while (lists::ReadRecord(list, &record, &got).ok() && got) records.push_back(record);
  return records;
}

bool TestHome::Build(const std::string& dir) const {
  const fs::path home(dir);
  if (!MakeFolder(home)) return false;
  for (const std::string& folder : folders) {
    if (!MakeFolder(home / folder)) return false;
  }
  for (const std::string& name : dataFiles) {
    std::string bytes = pc::FakeMachine::ReadHostFile(std::string(KAVLO_DATA_DIR) + "/" + name);
    if (bytes.empty()) {
      ADD_FAILURE() << "no delivered data file " << name;
      return false;
    }
    if (!WriteFile(home / name, bytes)) return false;
  }
  using setup::SetupKind;
  if (admin && !WriteFile(SetupFile(home, SetupKind::kAdministration),
                          SetupHeaderBytes(SetupKind::kAdministration) + Bytes(*admin))) {
    return false;
  }
  if (services && !WriteFile(SetupFile(home, SetupKind::kService), SetupFileBytes(SetupKind::kService, *services))) {
    return false;
  }
  if (drivers && !WriteFile(SetupFile(home, SetupKind::kDriver), SetupFileBytes(SetupKind::kDriver, *drivers))) {
    return false;
  }
  if (schedules &&
      !WriteFile(SetupFile(home, SetupKind::kSchedule), SetupFileBytes(SetupKind::kSchedule, *schedules))) {
    return false;
  }
  if (!batchLoop.empty() && !(WriteFile(home / "GWY.BAT", batchLoop) && WriteFile(home / "GWY.DAT", batchLoop))) {
    return false;
  }
  if (!gatewayInfo.empty() && !WriteFile(home / "GWYINFO.DAT", gatewayInfo)) return false;
  return true;
}

}  // namespace tests
