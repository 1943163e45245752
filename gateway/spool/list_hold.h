// How a gwy command that changes a transit list takes the list's lock
// (lists/list_lock.h): before its first read of the list, held until its
// replace or the close of its append, so that no change is lost under a
// rewrite by another program.
#pragma once

#include <string_view>

#include "gateway/common/command_status.h"
#include "lists/list_lock.h"

namespace gateway {

// Takes the lock of the list `list` (e.g. lists::kOutList) into `*lock`,
// waiting up to lists::kListLockWaitMs. Done when held; when another
// program keeps it for the whole wait, "gwy: <list> is in use by another
// program; nothing was changed, try again" on the error stream and
// kTempFailed (exit status 75); when the lock file cannot be used, a message
// naming it and kFailed.
CommandStatus HoldListForCommand(std::string_view list, lists::ListLock* lock);

}  // namespace gateway
