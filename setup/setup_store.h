// The setup store: how kavlomar and kavlodrv read the setup files, the one
// cached administration record, the store's fatal report, and the lookups of
// the administration settings and of the services.
//
// Every path is relative to the current directory, the gateway's home. A
// lookup answers found, not found (a missing file, a missing record or an
// empty field, without a message), or failed: a file that exists but cannot
// be opened or read; or fatal: a file whose header or record is damaged,
// which the caller reports at once (ReportIfFatal) and ends the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/host/status.h"
#include "setup/setup_records.h"

namespace setup {

// The answer of a lookup: `found`, or not found with `status` ok, or failed
// with the failure in `status` (then not found either). A failure that ends
// the program has its SetupFatal code in `fatal` (0 for none).
struct Lookup {
  bool found = false;
  pc::Status status;
  uint16_t fatal = 0;
};

// ---- Fatal conditions ----

// The codes of SetupFatal used here (each is also the exit status).
constexpr uint16_t kFatalCannotReadHeader = 1;
constexpr uint16_t kFatalCannotWriteAdmin = 8;
constexpr uint16_t kFatalCannotReadAdmin = 13;

// The message of fatal `code`, e.g. "SETUPMGR - Cannot read header";
// "SETUPMGR" for a code that has no message of its own.
std::string_view SetupFatalMessage(uint16_t code);

// Writes the message of `code`, ": ", the text of the system error number of
// `status` (that of 0, "Success", for a file cut short) and a line feed to
// the error stream, and ends the program with `code` as its exit status.
[[noreturn]] void SetupFatal(uint16_t code, const pc::Status& status);

// Ends the program through SetupFatal when `lookup` is fatal; otherwise
// answers `lookup`. Each caller of a lookup hands the answer through it
// before it does anything else.
Lookup ReportIfFatal(Lookup lookup);

// ---- Administration record ("SETUP\ADM.GWS") ----

// Values of the administration cache flag.
constexpr uint16_t kAdminNotLoaded = 0x4321;
constexpr uint16_t kAdminLoaded = 0x2BD4;

// Size of a buffer that holds any setting text.
constexpr size_t kSettingTextSize = 80;

// The cache flag: kAdminNotLoaded until a read or the setter loaded the record.
uint16_t AdminCacheFlag();

// Puts the cache back to not loaded, as at the start of a program. For tests.
void ResetAdminCache();

// The four getters. On the first call that finds the file they load the
// record into the cache (a zero-length file or one without a whole record
// is fatal with kFatalCannotReadAdmin; a short header with
// kFatalCannotReadHeader); after that they never read the file again. Found:
// the field's text is copied into `buffer` (at most buffer_size-1 characters
// and a terminator). Not found, with `buffer` unchanged: no file (the cache
// stays not loaded, so a later call tries again) or an empty field; failed:
// a file that cannot be opened (the cache stays not loaded too).
// REQUIRES: buffer_size >= 1.
Lookup GetAdminName(char* buffer, size_t buffer_size = kSettingTextSize);
Lookup GetDefaultDomain(char* buffer, size_t buffer_size = kSettingTextSize);
Lookup GetWatchdogMinutes(char* buffer, size_t buffer_size = kSettingTextSize);
Lookup GetComplementaryModemPort(char* buffer, size_t buffer_size = kSettingTextSize);

// Stores `port` ("COM1" or "COM2") in complementaryModemPort of the record
// in the file: the text and its terminator replace the start of the area, the
// bytes after the terminator, the header and every other field are written
// back unchanged. Afterwards the cache is loaded and holds what the file
// holds. Found when stored; fails (and changes nothing) when the file cannot
// be opened for reading and writing. A header shorter than 246 bytes is
// fatal with kFatalCannotReadHeader, a record that cannot be read or
// positioned with kFatalCannotReadAdmin, a record that cannot be written (or
// flushed on close) with kFatalCannotWriteAdmin.
Lookup SetComplementaryModemPort(std::string_view port);

// ---- Services ("SETUP\SRV.GWS") ----

// One entry of a list of service names: at most 8 characters and a NUL.
using ServiceName = char[9];

// Collects, in file order, the serviceName (cut to 8 characters) of every
// service whose serviceDriver equals `driver_name` (letter case ignored) into
// `names`, which has room for `room` entries. The list always ends with an
// empty entry, so at most room-1 names are collected; a list is valid on
// every return. Found when at least one name was collected (a read that
// fails later leaves the names before it, with the failure in `status`).
// Not found when room is 0.
Lookup ListServicesByDriver(std::string_view driver_name, ServiceName* names, size_t room);

template <size_t N>
Lookup ListServicesByDriver(std::string_view driver_name, ServiceName (&names)[N]) {
  return ListServicesByDriver(driver_name, names, N);
}

// The lookups of the first service named `service_name` (letter case
// ignored); not found when there is no such service or no file. A header
// shorter than 246 bytes is fatal with kFatalCannotReadHeader.

// Copies returnNumber into `buffer` (at most buffer_size-1 characters and a
// terminator), also when it is empty. REQUIRES: buffer_size >= 1.
Lookup GetReturnNumber(std::string_view service_name, char* buffer, size_t buffer_size = kSettingTextSize);

// The time-out: its timeout text read as a decimal number, and 60 when that
// gives 0 (empty, no digits, "0"). A negative number is given as it stands.
Lookup GetServiceTimeout(std::string_view service_name, int16_t* timeout);

// As GetReturnNumber, for scheduleMode.
Lookup GetScheduleMode(std::string_view service_name, char* buffer, size_t buffer_size = kSettingTextSize);

}  // namespace setup
