// Raw host file operations: the one table through which the PC layer reaches
// the host's file system. Paths here are host paths (already resolved).
//
// Every operation returns a Status: ok, or the PC's system error number with
// the operation and the host path (for an operation on a handle, the handle's
// number). A test swaps the table for FaultyHostFiles to make the Nth
// operation fail.
//
// "/dev/stdin" opened for reading is the process's standard input itself
// (descriptor 0 copied), whoever made it.
//
// What it creates is private to the user: files with mode 0600, folders with
// 0700 (less only what the umask takes from the user's own bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/status.h"

namespace pc {

enum class OpenFlag : unsigned {
  kRead = 1,
  kWrite = 2,
  kCreate = 4,
  kTruncate = 8,
  kAppend = 16,
  kExclusive = 32,  // with kCreate: fail when the file exists
  kNoFollow = 64,   // fail when the path is a symbolic link
};
inline OpenFlag operator|(OpenFlag a, OpenFlag b) {
  return static_cast<OpenFlag>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
inline bool Has(OpenFlag set, OpenFlag flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

struct HostStat {
  bool is_directory = false;
  int64_t size_bytes = 0;
  int64_t mtime_s = 0;  // seconds since 1970
  int64_t mtime_ns = 0; // the same time in nanoseconds since 1970
  int64_t ctime_ns = 0; // the last change of the entry itself, in nanoseconds since 1970
  uint64_t file_id = 0; // the file's number on its disk (device and inode)
  unsigned mode_bits = 0;   // its permission bits (07777)
  bool owned_by_me = false; // its owner is this process's user
};

enum class HostOp { kOpen, kRead, kWrite, kSeek, kLength, kTruncate, kSync, kClose,
                    kStat, kListDir, kRemove, kRename, kMakeDir, kFreeSpace, kLock,
                    kGetCwd, kChDir, kSetTime, kSyncDir };

class HostFiles {
 public:
  virtual ~HostFiles() = default;
  virtual Status Open(const std::string& path, OpenFlag flags, int* handle) = 0;
  virtual Status Read(int handle, void* buf, size_t count, size_t* got) = 0;
  virtual Status Write(int handle, const void* buf, size_t count, size_t* put) = 0;
  // whence: 0 from the start, 1 from the current position, 2 from the end.
  virtual Status Seek(int handle, int64_t offset, int whence, int64_t* position) = 0;
  virtual Status Length(int handle, int64_t* length) = 0;
  virtual Status Truncate(int handle, int64_t length) = 0;
  virtual Status Sync(int handle) = 0;
  // Starts writing the file's data to the disk without waiting for it, so
  // that a later Sync has less to wait for. A hint: it promises nothing about
  // what a power cut keeps, and callers leave its failure aside.
  virtual Status StartWriteBack(int handle) = 0;
  // Makes the directory's entries (files created, renamed or removed in it)
  // reach the disk, so that a power cut keeps them.
  virtual Status SyncDir(const std::string& path) = 0;
  virtual Status Close(int handle) = 0;
  // Advisory whole-file lock; `exclusive` for a write lock. Never waits.
  virtual Status Lock(int handle, bool exclusive) = 0;
  virtual Status Stat(const std::string& path, HostStat* stat) = 0;
  // Names in the directory, without "." and "..", in no particular order.
  virtual Status ListDir(const std::string& path, std::vector<std::string>* names) = 0;
  virtual Status Remove(const std::string& path) = 0;
  // Replaces `to` in one step when it exists.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  virtual Status MakeDir(const std::string& path) = 0;
  virtual Status FreeSpace(const std::string& path, uint64_t* bytes) = 0;
  virtual Status GetCwd(std::string* path) = 0;
  virtual Status ChDir(const std::string& path) = 0;
  virtual Status SetTime(const std::string& path, int64_t mtime_s) = 0;
  // Waits, for real and for at most `limit_ms`, until the clock that gives
  // files their times shows a time later than `time_ns` (nanoseconds since
  // 1970), so that a file changed from then on gets a later time. True when
  // it does. Neither a file operation nor one that fails.
  virtual bool WaitPastFileTime(int64_t time_ns, int limit_ms) = 0;
};

// The host's own files (POSIX).
HostFiles* PosixHostFiles();

// A file of `files` that is closed when this goes, whatever way the code
// leaves (a failure of that close is passed over: call Close() where its
// answer matters).
class HostFile {
 public:
  explicit HostFile(HostFiles* files) : files_(files) {}
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() {
    if (handle_ >= 0) files_->Close(handle_).IgnoreError();
  }

  // Opens `path` (REQUIRES: none open).
  Status Open(const std::string& path, OpenFlag flags) { return files_->Open(path, flags, &handle_); }
  // The open file's handle for the calls of `files`; -1 when none is open.
  int handle() const { return handle_; }
  // Closes the open file (ok when none is).
  Status Close() {
    if (handle_ < 0) return Status::Ok();
    const int handle = handle_;
    handle_ = -1;
    return files_->Close(handle);
  }

 private:
  HostFiles* files_;
  int handle_ = -1;
};

// Writes `bytes` as the whole content of `path` through "<path>.tmp" renamed
// over it in one step, so that a reader never sees half of it (no sync: for
// files that a power cut may lose, such as a port told to other programs).
// The temporary file is removed when a step fails.
Status WriteFileWhole(HostFiles* files, const std::string& path, const std::string& bytes);

// Reads the whole of `path` into `*bytes` (emptied first), to its end; a file
// of more than `most` bytes fails with EFBIG ("read"), with more than `most`
// bytes left in `*bytes`. The failed step's status otherwise (the close's
// last).
Status ReadFileWhole(HostFiles* files, const std::string& path, size_t most, std::string* bytes);

}  // namespace pc
