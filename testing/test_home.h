// A gateway home for a test, described as data and written in one step: its
// folders, files copied from the delivered data folder, the setup files
// (each behind its standard header), the batch loop and the gateway's info
// file. What is not set is not written; a test that needs a damaged or
// missing piece changes it after Build. The transit lists are written and
// read with the list helpers below, in the current directory.
//
// Usage:
//   tests::TestHome home;
//   home.folders = {"TRANSITLIST", "INCOMING"};
//   home.dataFiles = {"kavlomar.msg"};
//   home.admin = tests::AdminRecordOf({.adminName = "POSTMASTER"});
//   home.services = {tests::ServiceRecordOf({.name = "TELEX", .driver = "HASLER"})};
//   ASSERT_TRUE(home.Build());  // into the current directory
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/transit_list.h"
#include "setup/setup_records.h"
#include "testing/test_bytes.h"

namespace tests {

// The delivered files the server reads: its catalogue, "LANGUAGE" and the
// conversion table that LANGUAGE names.
inline const std::vector<std::string> kServerDataFiles = {"kavlomar.msg", "LANGUAGE", "CP437.TBL"};

// The texts of an administration record; the record is zero elsewhere. (The
// defaults let a designated initializer leave texts out.)
struct AdminTexts {
  std::string adminName = "";
  std::string defaultDomain = "";
  std::string complementaryModemPort = "";
  std::string watchdogMinutes = "";
};
setup::AdminRecord AdminRecordOf(const AdminTexts& texts);

// The texts of a service record; the record is zero elsewhere.
struct ServiceTexts {
  std::string name = "";
  std::string driver = "";
  std::string returnNumber = "";
  std::string timeout = "";
  std::string scheduleMode = "";
};
setup::ServiceRecord ServiceRecordOf(const ServiceTexts& texts);

// The standard header of the setup file of `kind`, naming its path.
std::string SetupHeaderBytes(setup::SetupKind kind);

// A whole setup file: the standard header of `kind`, then `records`.
template <class Record>
std::string SetupFileBytes(setup::SetupKind kind, const std::vector<Record>& records) {
  return SetupHeaderBytes(kind) + Bytes(records);
}

// Writes the list `list_name` (e.g. lists::kOutList) anew in the current
// directory: a header and `records`, in one step. True when written; a
// failure is a test failure.
bool WriteListRecords(std::string_view list_name, const std::vector<lists::TransitRecord>& records);

// Every whole record of the list in the current directory, in order; empty
// when it cannot be opened.
std::vector<lists::TransitRecord> ListRecords(std::string_view list_name);

struct TestHome {
  // Folders below the home, e.g. "TRANSITLIST". The folders of the files
  // below are made in any case.
  std::vector<std::string> folders;
  // Names of delivered data files (kServerDataFiles, "kavlodrv.msg") copied
  // into the home.
  std::vector<std::string> dataFiles;
  // The setup files "SETUP\ADM.GWS", "SRV.GWS", "DRV.GWS", "SCH.GWS": the
  // standard header and the records (none: the header alone).
  std::optional<setup::AdminRecord> admin;
  std::optional<std::vector<setup::ServiceRecord>> services;
  std::optional<std::vector<setup::DriverRecord>> drivers;
  std::optional<std::vector<setup::ScheduleRecord>> schedules;
  // "GWY.BAT" and "GWY.DAT" with this text, when not empty.
  std::string batchLoop;
  // "GWYINFO.DAT" with these bytes, when not empty.
  std::string gatewayInfo;

  // Writes the home into the host folder `dir` (made when missing), the
  // folders first. Every failure is a test failure; true when all was
  // written.
  bool Build(const std::string& dir = ".") const;
};

}  // namespace tests
