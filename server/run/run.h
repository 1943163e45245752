// One run of the telex server, from start to exit: catalogue, watchdog,
// options, banner and mode notices; then the telex service, the setup check
// (with the call scheduler when the service is not "IMMEDIATE") and the
// passes in their order: incoming, outgoing formatting, outgoing
// transmission when a call is due.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "server/core/telex_status.h"

namespace server {

// The passes a run calls, each with the telex service's name. A pass that is
// not set is left out of the run, and so is the console line that announces it.
struct RunPasses {
  // Before the passes (not in test mode): the adapter reset after a call
  // that an earlier run left up (ResetAfterInterruptedCall).
  std::function<void(const char* serviceName)> recover;
  std::function<void(const char* serviceName)> receive;   // the incoming pass
  std::function<void(const char* serviceName)> prepare;   // PrepareOutgoing
  std::function<void(const char* serviceName)> transmit;  // TransmitOutgoing
};

// The passes of the server program.
RunPasses ServerPasses();

// The watchdog minutes for a watchdogMinutes text (`available` false when
// the field could not be read): its decimal number limited to 5 .. 10080;
// 40 when not available, 0 or negative.
int WatchdogMinutesFrom(bool available, std::string_view text);

// The start of a run: flags to their defaults, catalogue "kavlomar.msg",
// watchdog, options, banner and mode notices, then RunSequence. Returns the
// process's exit code: 0 after the run, 255 when the catalogue did not load
// (nothing else happened then). Fatal exits do not return.
int KavlomarMain(int argc, const char* const* argv, const RunPasses& passes);

// Finds the telex service (the first with driver "HASLER"), checks the setup
// and runs the passes. Without a HASLER service it prints kNoServiceEntry
// and returns.
void RunSequence(const RunPasses& passes);

// Fills Settings() for `serviceName` and answers the status of the LAST
// setup item found missing (Ok when none), asking the call scheduler for
// "HASLER" when the schedule mode is not "IMMEDIATE". An empty return number
// or schedule mode counts as missing.
TelexStatus CollectSetup(const char* serviceName);

// Every setup item that CollectSetup finds missing for `serviceName`, in
// the order it checks them, for a check of the setup outside a run: a
// service that is not "IMMEDIATE" needs its schedule, which is only looked
// up (the call scheduler is not asked, and nothing is written). An empty
// `serviceName` checks the administration record only. Fills Settings()
// as CollectSetup does.
std::vector<TelexStatus> MissingSetupItems(const char* serviceName);

// CollectSetup; a status other than Ok ends the run through FatalStatus
// (location 1597). With debugTrace it then prints the setup listing.
void CheckSetup(const char* serviceName);

// The setup listing of Settings() on standard output.
void PrintSetupListing();

}  // namespace server
