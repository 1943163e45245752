#include "gateway/spool/list_hold.h"

#include <string>

#include "pc/host/console.h"
#include "pc/host/error.h"

namespace gateway {

CommandStatus HoldListForCommand(std::string_view list, lists::ListLock* lock) {
  pc::Status held = lists::HoldList(list, lists::kListLockWaitMs, lock);
  if (held.ok()) return CommandStatus::kDone;
  if (lists::ListBusy(held)) {
    pc::ErrF("gwy: %s; nothing was changed, try again\n", held.what().c_str());
    return CommandStatus::kTempFailed;
  }
  pc::ErrF("gwy: %s: %s\n", held.what().c_str(), pc::ErrorText(held.error_number()).c_str());
  return CommandStatus::kFailed;
}

}  // namespace gateway
