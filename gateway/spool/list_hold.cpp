#include "gateway/spool/list_hold.h"

#include <string>

#include "pc/host/console.h"
#include "pc/host/error.h"

namespace gateway {

CommandStatus HoldListForCommand(std::string_view list, server::ListLock* lock) {
  pc::Status failure;
  switch (server::TakeListLock(list, server::kListLockWaitMs, lock, &failure)) {
    case server::LockWait::kTaken:
      return CommandStatus::kDone;
    case server::LockWait::kBusy:
      pc::ErrF("gwy: %.*s is in use by another program; nothing was changed, try again\n",
               static_cast<int>(list.size()), list.data());
      return CommandStatus::kTempFailed;
    case server::LockWait::kFailed:
      break;
  }
  pc::ErrF("gwy: %s: %s\n", server::ListLockPath(list).c_str(), pc::ErrorText(failure.error_number()).c_str());
  return CommandStatus::kFailed;
}

}  // namespace gateway
