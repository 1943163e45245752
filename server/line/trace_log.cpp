#include "server/line/trace_log.h"

#include <cstdio>
#include <string>

#include "common/text_area.h"
#include "pc/dos/dos_file.h"
#include "pc/host/clock.h"
#include "pc/machine.h"
#include "server/core/fatal.h"

namespace server {
namespace {

constexpr const char* kServiceWord = "TELEX";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

Fatal AppendTrace(const lists::TransitRecord& record, TelexStatus code, int64_t time_s) {
  // The day, month, year and time as the standard 24-character calendar
  // text shows them: "Wed Jun  3 14:05:09 1992".
  pc::LocalTime local = pc::M().clock->Local(time_s);
  char day[8];
  char year[8];
  char time[16];
  std::snprintf(day, sizeof day, "%2d", local.day % 100);
  std::snprintf(year, sizeof year, "%02d", local.year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.hour % 100, local.minute % 100, local.second % 100);
  const char* month = (local.month >= 1 && local.month <= 12) ? kMonths[local.month - 1] : "";

  std::string sender(common::AreaText(record.sender));
  std::string address(common::AreaText(record.recipientAddress));
  std::string body(common::AreaText(record.bodyFiles));
  std::string telex(common::AreaText(record.telexFile));

  pc::DosFile log;
  if (pc::Status status = log.Open(kTraceLog, "a"); !status.ok()) {
    return Fatal(kTraceLog, status, FatalLocation::kTraceLogOpen);
  }
  pc::Status written = log.Printf(
      "%2.2s %3.3s %2.2s %8.8s  %5.5s  %20.20s  %15.15s  Status: %2.2d %2.2d\n"
      "                   %X  %-30.30s %-19.19s\n\n",
      day, month, year, time, kServiceWord, sender.c_str(), address.c_str(), static_cast<int>(record.state), static_cast<int>(record.triesLeft),
      static_cast<unsigned>(Code(code)), body.c_str(), telex.c_str());
  if (!written.ok()) return Fatal(kTraceLog, written, FatalLocation::kTraceLogWrite).Keep(log);
  if (pc::Status status = log.Close(); !status.ok()) return Fatal(kTraceLog, status, FatalLocation::kTraceLogClose);
  return Fatal();
}

}  // namespace server
