// The DOS critical-error handler: a device error on a drive (a read or write
// fault, a disk that is not ready or is write-protected) goes to the
// program's handler before the failing operation answers. The handler
// chooses to retry the operation or to let it fail; a handler that wants the
// program ended ends it itself.
//
// CriticalErrorGuard puts a layer in front of the machine's host file table
// for as long as it lives. Errors that are not device errors (a missing
// file, a full disk) never reach the handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pc/host/host_files.h"

namespace pc {

struct CriticalError {
  bool disk = true;    // false: a character device
  int drive = 0;       // 0 = A, 1 = B, ...
  bool writing = false;
  int error = 0;       // the system error number of the failure
};

enum class CriticalAction { kRetry, kFail };

using CriticalErrorHandler = std::function<CriticalAction(const CriticalError&)>;

// True for the system error numbers that DOS reports through its
// critical-error handler: EIO, ENXIO, ENOMEDIUM, EMEDIUMTYPE, EROFS.
bool IsDeviceError(int error);

class CriticalErrorFiles : public HostFiles {
 public:
  CriticalErrorFiles(HostFiles* base, CriticalErrorHandler handler)
      : base_(base), handler_(std::move(handler)) {}

  Status Open(const std::string& path, OpenFlag flags, int* handle) override;
  Status Read(int handle, void* buf, size_t count, size_t* got) override;
  Status Write(int handle, const void* buf, size_t count, size_t* put) override;
  Status Seek(int handle, int64_t offset, int whence, int64_t* position) override;
  Status Length(int handle, int64_t* length) override;
  Status Truncate(int handle, int64_t length) override;
  Status Sync(int handle) override;
  Status StartWriteBack(int handle) override { return base_->StartWriteBack(handle); }
  bool WaitPastFileTime(int64_t time_ns, int limit_ms) override { return base_->WaitPastFileTime(time_ns, limit_ms); }
  Status SyncDir(const std::string& path) override;
  Status Close(int handle) override;
  Status Lock(int handle, bool exclusive) override;
  Status Stat(const std::string& path, HostStat* stat) override;
  Status ListDir(const std::string& path, std::vector<std::string>* names) override;
  Status Remove(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status MakeDir(const std::string& path) override;
  Status FreeSpace(const std::string& path, uint64_t* bytes) override;
  Status GetCwd(std::string* path) override;
  Status ChDir(const std::string& path) override;
  Status SetTime(const std::string& path, int64_t mtime_s) override;

 private:
  // Runs `op` until it succeeds, fails with an error that is not a device
  // error, or the handler lets it fail.
  Status Guard(int drive, bool writing, const std::function<Status()>& op);
  int DriveOfPath(const std::string& host_path);
  int DriveOfHandle(int handle);

  HostFiles* base_;
  CriticalErrorHandler handler_;
  std::map<int, int> handle_drive_;
};

// Installs `handler` as the current machine's critical-error handler until
// the guard is destroyed, which puts the previous file table back.
class CriticalErrorGuard {
 public:
  explicit CriticalErrorGuard(CriticalErrorHandler handler);
  ~CriticalErrorGuard();
  CriticalErrorGuard(const CriticalErrorGuard&) = delete;
  CriticalErrorGuard& operator=(const CriticalErrorGuard&) = delete;

 private:
  HostFiles* previous_;
  CriticalErrorFiles files_;
};

}  // namespace pc
