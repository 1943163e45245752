#include "server/run/run.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/helpers.h"
#include "common/message_catalogue.h"
#include "common/text_area.h"
#include "common/version.h"
#include "pc/host/console.h"
#include "server/core/fatal.h"
#include "server/core/run_settings.h"
#include "server/core/server_messages.h"
#include "server/incoming/incoming_pass.h"
#include "server/outgoing/outgoing_passes.h"
#include "server/outgoing/send_telex.h"
#include "server/outgoing/transmit_outgoing.h"
#include "server/run/call_scheduler.h"
#include "server/run/options.h"
#include "server/run/watchdog.h"
#include "setup/setup_store.h"

namespace server {
namespace {

constexpr int kServiceRoom = 24;

constexpr int kXonXoffMode = 3;

constexpr int kDefaultWatchdogMinutes = 40;
constexpr int kLeastWatchdogMinutes = 5;
constexpr int kMostWatchdogMinutes = 10080;  // one week

int WatchdogMinutes() {
  char text[setup::kSettingTextSize] = {};
  bool available = setup::ReportIfFatal(setup::GetWatchdogMinutes(text, sizeof text)).found;
  return WatchdogMinutesFrom(available, common::AreaText(text));
}

void PrintModeNotices() {
  const common::ConsoleFlags& flags = common::Flags();
  if (flags.debugTrace) common::PrintEntry(kDebugNoticeEntry);
  if (flags.verbose) common::PrintEntry(kVerboseNoticeEntry);
  if (Options().xonXoffMode == 1) {
    if (flags.debugTrace) {
      common::PrintEntry(kXonXoffNoticeEntry, {common::ArgNumber(kXonXoffMode)});
    } else if (flags.verbose) {
      // Without the trace, a verbose run still tells that XON/XOFF is on.
      common::PrintEntry(kXonXoffVerboseNoticeEntry, {common::ArgNumber(kXonXoffMode)});
    }
  }
}

}  // namespace

RunPasses ServerPasses() {
  RunPasses passes;
  passes.recover = [](const char*) { ExitIfFatal(ResetAfterInterruptedCall()); };
  passes.receive = [](const char* serviceName) { ReceiveIncoming(serviceName); };
  passes.prepare = [](const char* serviceName) { PrepareOutgoing(serviceName); };
  passes.transmit = [](const char* serviceName) { TransmitOutgoing(serviceName); };
  return passes;
}

int WatchdogMinutesFrom(bool available, std::string_view text) {
  if (!available) return kDefaultWatchdogMinutes;
  int minutes = common::ParseDecimal16(text);
  if (minutes <= 0) return kDefaultWatchdogMinutes;
  if (minutes < kLeastWatchdogMinutes) return kLeastWatchdogMinutes;
  if (minutes > kMostWatchdogMinutes) return kMostWatchdogMinutes;
  return minutes;
}

int KavlomarMain(int argc, const char* const* argv, const RunPasses& passes) {
  SetDefaultFlags();
  if (common::LoadCatalogue(common::kServerCatalogueFile, &common::Catalogue(),
                            common::kServerEntryCount) != 0) {
    return 255;  // the loader has said why
  }
  // Armed before the options are read, so that every mode of the server arms it.
  ArmWatchdog(WatchdogMinutes());
  ReadOptions(argc, argv);
  common::SetBanner(common::kBannerVersion, "KAVLOMAR", "");
  common::PrintBanner();
  PrintModeNotices();
  RunSequence(passes);
  return 0;
}

void RunSequence(const RunPasses& passes) {
  setup::ServiceName names[kServiceRoom] = {};
  if (!setup::ReportIfFatal(setup::ListServicesByDriver(setup::kTelexDriverName, names)).found) {
    common::EntryLine(kNoServiceEntry);
    return;
  }
  // The first service of the file serves telex; any others are ignored.
  char serviceName[10] = {};
  common::CopyBounded(serviceName, common::AreaText(names[0]), sizeof serviceName);
  common::TraceEntry(kServiceFoundEntry, {common::ArgText(setup::kTelexDriverName), common::ArgText(serviceName)});

  CheckSetup(serviceName);

  // An adapter left in a call of a killed run is reset before anything
  // else talks to it.
  if (passes.recover && !Options().testMode) passes.recover(serviceName);
  if (passes.receive) {
    common::EntryLine(kIncomingEntry);
    if (!Options().testMode) passes.receive(serviceName);
  }
  if (passes.prepare) {
    common::EntryLine(kOutgoingEntry);
    passes.prepare(serviceName);
  }
  if (passes.transmit && !Options().testMode && Settings().callMode == 1) {
    passes.transmit(serviceName);
  }
}

namespace {

// The checks of CollectSetup, each missing item added to `*missing` in the
// order they are made. With `decide`, a service that is not "IMMEDIATE"
// asks the call scheduler (which keeps its last call); without, the
// schedule must only be there, and nothing is written. An empty
// `serviceName` checks the administration record only.
void CheckSetupItems(const char* serviceName, bool decide, std::vector<TelexStatus>* missing) {
  ResetRunSettings();
  RunSettings& s = Settings();

  // A setting that cannot be read is missing for the run, as one not there.
  if (!setup::ReportIfFatal(setup::GetAdminName(s.adminName, sizeof s.adminName)).found) missing->push_back(TelexStatus::NoAdminName);
  if (!setup::ReportIfFatal(setup::GetDefaultDomain(s.defaultDomain, sizeof s.defaultDomain)).found) {
    missing->push_back(TelexStatus::NoDefaultDomain);
  }

  char port[setup::kSettingTextSize] = {};
  int port_number = 0;
  if (setup::ReportIfFatal(setup::GetComplementaryModemPort(port, sizeof port)).found) {
    std::string_view text = common::AreaText(port);
    port_number = text.size() > 3 ? common::ParseDecimal16(text.substr(3)) : 0;
  }
  if (port_number == 0) {
    missing->push_back(TelexStatus::NoAdapterPort);
  } else {
    s.adapterPort = port_number == 1 ? 1 : 2;
  }
  if (serviceName[0] == '\0') return;

  // The store answers an empty return number as found; the run cannot use it.
  if (!setup::ReportIfFatal(setup::GetReturnNumber(serviceName, s.returnNumber, sizeof s.returnNumber)).found ||
      s.returnNumber[0] == '\0') {
    missing->push_back(TelexStatus::NoReturnNumber);
  }

  // A stored time-out of -1 counts as none, as it always has.
  int16_t timeout = 0;
  if (!setup::ReportIfFatal(setup::GetServiceTimeout(serviceName, &timeout)).found || timeout == -1) {
    missing->push_back(TelexStatus::NoServiceTimeout);
  } else {
    s.serviceTimeout = timeout;
  }

  s.printFlag = -1;
  s.routeFlag = 0;
  s.adminFlag = -1;
  if (Options().adminCopy == 1) s.adminFlag = 0;
  if (Options().routeToRecipient == 0) s.routeFlag = -1;
  if (Options().printIncoming == 1) s.printFlag = 0;

  char mode[setup::kSettingTextSize] = {};
  if (!setup::ReportIfFatal(setup::GetScheduleMode(serviceName, mode, sizeof mode)).found || mode[0] == '\0') {
    missing->push_back(TelexStatus::NoScheduleMode);
  }
  bool immediate = common::EqualNoCase(common::AreaText(mode), "IMMEDIATE");
  bool call_due = immediate;
  if (!immediate && decide) {
    CallDecision decision = CallDecision::kWait;
    if (CheckSchedule(setup::kTelexDriverName, &decision) != 0) {
      missing->push_back(TelexStatus::NoSchedulerData);
    } else {
      call_due = decision == CallDecision::kCallNow;
    }
  } else if (!immediate) {
    setup::ScheduleRecord schedule;
    if (!ReadScheduleRecord(setup::kTelexDriverName, &schedule)) missing->push_back(TelexStatus::NoSchedulerData);
  }
  s.callMode = call_due ? 1 : 2;
}

}  // namespace

TelexStatus CollectSetup(const char* serviceName) {
  std::vector<TelexStatus> missing;
  CheckSetupItems(serviceName, true, &missing);
  return missing.empty() ? TelexStatus::Ok : missing.back();
}

std::vector<TelexStatus> MissingSetupItems(const char* serviceName) {
  std::vector<TelexStatus> missing;
  CheckSetupItems(serviceName, false, &missing);
  return missing;
}

void CheckSetup(const char* serviceName) {
  TelexStatus status = CollectSetup(serviceName);
  if (status != TelexStatus::Ok) FatalStatus(status, FatalLocation::kCheckSetup);
  if (common::Flags().debugTrace) PrintSetupListing();
}

void PrintSetupListing() {
  const RunSettings& s = Settings();
  std::string admin(common::AreaText(s.adminName));
  std::string domain(common::AreaText(s.defaultDomain));
  std::string number(common::AreaText(s.returnNumber));
  pc::OutF(
      "Admin name         : %s\nDefault domain      : %s\nPort #              : COM%d\n"
      "Return number          : %s\nTimeout                   : %d\nPrinter flag        : %d\n"
      "Administrator flag  : %d\nIncoming route flag : %d\nOutgoing mail flag  : %d\n\n",
      admin.c_str(), domain.c_str(), s.adapterPort, number.c_str(), s.serviceTimeout, s.printFlag,
      s.adminFlag, s.routeFlag, s.callMode);
}

}  // namespace server
