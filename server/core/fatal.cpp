#include "server/core/fatal.h"

#include <cerrno>
#include <string>
#include <utility>

#include "common/console_output.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "server/core/server_messages.h"

namespace server {
namespace {

constexpr int kBeepHz = 500;
constexpr int kBeepMs = 200;

constexpr const char* kSetupMessages[] = {
    "Administrator name not defined",
    "Default mail delivery domain not defined",
    "Default mail delivery organization not defined",
    "Serial port # for adapter not defined",
    "Telex return number not defined",
    "Service timeout not defined",
    "Incoming mail print switch not defined",
    "Incoming mail routing switch not defined",
    "Outgoing mail delivery flag not defined",
    "Outgoing mail scheduler data not defined",
};

}  // namespace

std::string_view FatalStatusMessage(uint16_t code) {
  if (code >= 0xE001 && code <= 0xE00A) return kSetupMessages[code - 0xE001];
  return "Warning! Code error (Please report to ZENTA Inc.)";
}

void FatalSystemError(std::string_view text, const pc::Status& status, int location) {
  FatalSystemError(text, status, static_cast<FatalLocation>(location));
}

void FatalSystemError(std::string_view text, const pc::Status& status, FatalLocation location) {
  // A failure that left no system error number (a read or write cut short)
  // must not end with exit code 0, which the batch loop reads as success.
  int error_number = status.ok() ? EIO : status.error_number();
  std::string line = common::FormatEntry(
      kFatalSystemErrorEntry, {common::ArgNumber(error_number), common::ArgNumber(LocationNumber(location))});
  std::string report(text);
  report += ": ";
  report += pc::ErrorText(error_number);
  report += "\n";
  pc::Err(report);
  common::ConsoleLine(line);
  pc::Beep(kBeepHz, kBeepMs);
  pc::Exit(error_number);
}

Fatal::Fatal(std::string_view text, pc::Status status, FatalLocation location)
    : kind_(Kind::kSystemError), text_(text), status_(std::move(status)), location_(location) {}

Fatal Fatal::Stop(std::string_view why) {
  Fatal fatal;
  fatal.kind_ = Kind::kStop;
  fatal.text_ = why;
  return fatal;
}

Fatal Fatal::OfStatus(TelexStatus status, FatalLocation location) {
  Fatal fatal;
  fatal.kind_ = Kind::kStatus;
  fatal.code_ = status;
  fatal.location_ = location;
  return fatal;
}

void ExitFatal(const Fatal& fatal) {
  if (fatal.kind_ == Fatal::Kind::kStatus) FatalStatus(fatal.code_, fatal.location_);
  if (fatal.kind_ == Fatal::Kind::kStop) {
    common::FormattedEntryLine(kRunStoppedEntry, {common::ArgText(fatal.text_)});
    pc::Exit(0);
  }
  FatalSystemError(fatal.text_, fatal.status_, fatal.location_);
}

void FatalStatus(uint16_t code, FatalLocation location) {
  common::FormattedEntryLine(kFatalStatusEntry, {common::ArgNumber(code), common::ArgNumber(LocationNumber(location)),
                                                 common::ArgText(FatalStatusMessage(code))});
  pc::Beep(kBeepHz, kBeepMs);
  pc::Exit(code);
}

}  // namespace server
