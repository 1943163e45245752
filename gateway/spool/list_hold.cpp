#include "gateway/spool/list_hold.h"

#include <string>

#include "pc/host/console.h"
#include "pc/host/error.h"

namespace gateway {

CommandStatus HoldListForCommand(std::string_view list, lists::ListLock* lock) {
  const lists::LockTaken taken = lists::TakeListLock(list, lists::kListLockWaitMs, lock);
  switch (taken.wait) {
    case lists::LockWait::kTaken:
      return CommandStatus::kDone;
    case lists::LockWait::kBusy:
      pc::ErrF("gwy: %.*s is in use by another program; nothing was changed, try again\n",
               static_cast<int>(list.size()), list.data());
      return CommandStatus::kTempFailed;
    case lists::LockWait::kFailed:
      break;
  }
  pc::ErrF("gwy: %s: %s\n", lists::ListLockPath(list).c_str(), pc::ErrorText(taken.failure.error_number()).c_str());
  return CommandStatus::kFailed;
}

}  // namespace gateway
