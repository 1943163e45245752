#include "server/core/list_hold.h"

#include <string>

#include "common/console_output.h"
#include "pc/host/console.h"
#include "server/core/fatal.h"
#include "server/core/server_messages.h"

namespace server {

void HoldListForPass(std::string_view list, int location, lists::ListLock* lock, int wait_ms) {
  const lists::LockTaken taken = lists::TakeListLock(list, wait_ms, lock);
  switch (taken.wait) {
    case lists::LockWait::kTaken:
      return;
    case lists::LockWait::kBusy: {
      // Busy is no fault: nothing was changed, and the next run does the pass.
      std::string why(list);
      why += " is in use by another program";
      common::FormattedEntryLine(kRunStoppedEntry, {common::ArgText(why)});
      pc::Exit(0);
    }
    case lists::LockWait::kFailed:
      break;
  }
  FatalSystemError(lists::ListLockPath(list), taken.failure, location);
}

}  // namespace server
