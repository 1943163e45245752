// How a pass of the server takes the lock of the list it changes: the pass
// holds it from its first read of the list to its replace, so that no other
// program's change to the list is lost under the pass's rewrite.
#pragma once

#include <string_view>

#include "lists/list_lock.h"
#include "server/core/fatal.h"

namespace server {

// Takes the lock of the list `list` (e.g. kOutList) into `*lock`, waiting up
// to `wait_ms` for another writer to finish. When the other writer keeps it
// for the whole wait, the run is to stop without touching the list: a stop
// with "<list> is in use by another program" (the console line
// kRunStoppedEntry and exit code 0, as when the adapter does not answer; the
// next run does the pass). A lock file that cannot be opened or locked is a
// failure naming the lock file, at `location`. The pass takes the exit.
Fatal HoldListForPass(std::string_view list, int location, lists::ListLock* lock, int wait_ms = lists::kListLockWaitMs);

// How long the sending pass waits for the list's lock after a call, to put
// the call's outcome into the list: other writers hold it for a moment only,
// and a run that stops here has made a call whose outcome is not recorded.
constexpr int kListLockAfterCallWaitMs = 10 * 60 * 1000;

}  // namespace server
