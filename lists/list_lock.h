// The list lock: one writer of a list at a time, across programs.
//
// The lock is an exclusive advisory lock (pc::DosLock) on the lock file
// "<list>.LCK" beside the list (OUTLIST.LCK); the list itself
// cannot carry it, since a rewrite replaces it by a rename. The lock file is
// made once and never removed. Every program that changes a list holds its
// lock from its first read of the list to its replace (or the close of its
// append), so that no change is made to a list that another writer is about
// to replace. Readers that change nothing take no lock.
//
// The lock belongs to the open lock file: a program that ends, however it
// ends, releases it; a second ListLock on the same list in the same program
// does not get it either.
#pragma once

#include <string>
#include <string_view>

#include "pc/dos/dos_file.h"

namespace lists {

// kTaken: the lock is held; kBusy: another holder kept it for the whole wait;
// kFailed: the lock file could not be opened or locked.
enum class LockWait { kTaken, kBusy, kFailed };

// What TakeListLock answers: how the wait ended, and why the lock is not
// held (EACCES when busy; ok when taken).
struct LockTaken {
  LockWait wait = LockWait::kFailed;
  pc::Status failure;
};

class ListLock {
 public:
  ListLock() = default;
  // Releases the lock: closing the lock file releases it.
  ~ListLock() = default;
  ListLock(ListLock&& other) noexcept = default;
  ListLock& operator=(ListLock&& other) noexcept = default;
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

  bool held() const { return file_.is_open(); }
  // Releases the lock; nothing when not held.
  void Release();

 private:
  friend LockTaken TakeListLock(std::string_view list_path, int wait_ms, ListLock* lock);
  pc::DosFile file_;
};

// Takes the lock of the list at DOS path `list_path` (e.g. kOutList),
// making the lock file when it is missing, and trying again every
// kListLockRetryMs of the PC clock for up to `wait_ms` (0: one try). A lock
// `*lock` already holds is released first. On kBusy and kFailed `*lock`
// holds nothing.
LockTaken TakeListLock(std::string_view list_path, int wait_ms, ListLock* lock);

// Takes the lock as TakeListLock does and answers what came of it: ok when
// held; when another holder kept it for the whole wait, EACCES with the
// message "<list> is in use by another program" as its what() (ListBusy
// tells this answer); when the lock file could not be opened or locked, that
// failure, naming the lock file. The one way every writer of a list takes
// its lock; each program words the refusal its own way around the message.
pc::Status HoldList(std::string_view list_path, int wait_ms, ListLock* lock);

// True for HoldList's answer that another holder kept the lock.
bool ListBusy(const pc::Status& status);

// The lock file's DOS path of the list at `list_path`.
std::string ListLockPath(std::string_view list_path);

constexpr int kListLockRetryMs = 50;
constexpr int kListLockWaitMs = 10000;  // how long gwy's writers wait
constexpr int kTempFailExit = 75;       // gwy's exit status when the lock is not had (EX_TEMPFAIL)

}  // namespace lists
