// `gwy setup check`: the setup check that every server run makes, outside a
// run and all at once. The server stops at its check with the last item it
// found missing; this lists every one, each with the gwy setup command that
// fills it in. Nothing is written (the call scheduler is not asked).
#pragma once

#include <string>
#include <vector>

namespace gateway {

struct SetupGap {
  std::string item;  // the server's name of the item, e.g. "NoDefaultDomain"
  std::string what;  // for people: "the default domain: gwy setup admin --domain DOMAIN"
};

// Every item missing for a server run in the gateway home in the current
// directory, in the order the server checks them. Empty when the setup is
// complete.
std::vector<SetupGap> FindSetupGaps();

// What of the gateway cannot work under the systemd unit, whose sandbox
// gives no privileges (NoNewPrivileges): lines of GWY.BAT that hand mail to
// a setgid sendmail, a reset command through sudo. One text per finding,
// naming the line and the way that works.
std::vector<std::string> FindUnitProblems();

// Prints the check: every missing item, or that the setup is complete with
// what the run will use; then what cannot work under the unit. True when
// the setup is complete.
bool PrintSetupCheck();

}  // namespace gateway
