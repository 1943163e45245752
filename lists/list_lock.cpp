/*
 * Takes a list's lock by opening its lock file and trying for an exclusive lock until it is had or
 * the time is up. The open file is the lock, so it moves to the caller's ListLock only on success.
 * HoldList turns the outcome into a Status, whose operation text lets ListBusy tell a busy list
 * from a failure.
 */
#include "lists/list_lock.h"

#include <cerrno>
#include <utility>

#include "formats/home_layout.h"
#include "pc/host/clock.h"
#include "pc/machine.h"

namespace lists {

void ListLock::Release() {
  // Closing the lock file releases the lock; a failed close cannot keep it.
  if (file_.is_open()) file_.Close().IgnoreError();
}

namespace {
constexpr std::string_view kBusyOperation = "wait for the lock";
}  // namespace

pc::Status HoldList(std::string_view list_path, int wait_ms, ListLock* lock) {
  const LockTaken taken = TakeListLock(list_path, wait_ms, lock);
  switch (taken.wait) {
    case LockWait::kTaken:
      return pc::Status::Ok();
    case LockWait::kBusy:
      return pc::Status::Error(EACCES, kBusyOperation, std::string(list_path) + " is in use by another program");
    case LockWait::kFailed:
      break;
  }
  return pc::Status::Error(taken.failure.error_number(), taken.failure.operation(), ListLockPath(list_path));
}

// The error number would not do: opening the lock file can fail with EACCES too.
bool ListBusy(const pc::Status& status) { return !status.ok() && status.operation() == kBusyOperation; }

std::string ListLockPath(std::string_view list_path) { return std::string(list_path) + formats::kLockSuffix; }

LockTaken TakeListLock(std::string_view list_path, int wait_ms, ListLock* lock) {
  // Otherwise the caller's own earlier hold on this list would keep the tries below busy.
  lock->Release();
  // Appending never changes the file, and makes it when it is missing.
  const std::string lock_path = ListLockPath(list_path);
  pc::DosFile file;
  if (pc::Status opened = file.Open(lock_path, "ab"); !opened.ok()) return {LockWait::kFailed, opened};
  pc::Clock* clock = pc::M().clock;
  const int64_t start_ms = clock->MonotonicMs();
  for (;;) {
    pc::Status locked = file.Lock(/*exclusive=*/true);
    if (locked.ok()) {
      lock->file_ = std::move(file);
      return {LockWait::kTaken, pc::Status::Ok()};
    }
    if (locked.error_number() != EACCES) return {LockWait::kFailed, locked};  // not another holder: a failure
    // With wait_ms 120 and tries that take no time, the delays are 50, 50 and 20 ms; the try at
    // 120 is the last.
    int64_t left_ms = wait_ms - (clock->MonotonicMs() - start_ms);
    if (left_ms <= 0) return {LockWait::kBusy, locked};
    clock->DelayMs(static_cast<int>(left_ms < kListLockRetryMs ? left_ms : kListLockRetryMs));
  }
}

}  // namespace lists
