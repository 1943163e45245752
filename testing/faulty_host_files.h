// A host file table for tests that fails chosen operations, or loses power.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/host_files.h"

namespace pc {

// Forwards to another table and fails chosen operations with a chosen error:
// FailNth(HostOp::kWrite, 3, ENOSPC) makes the third write from now fail.
class FaultyHostFiles : public HostFiles {
 public:
  explicit FaultyHostFiles(HostFiles* base) : base_(base) {}
  // Fails the `nth` (1-based) call of `op` counted from now with `error`.
  void FailNth(HostOp op, int nth, int error);
  // Fails every call of `op` from now on with `error` (0 stops it).
  void FailAll(HostOp op, int error);
  // Fails the `nth` operation of any kind counted from now.
  void FailNthAny(int nth, int error);
  // Number of operations of any kind seen so far.
  int operations() const { return operations_; }

  // Power cut: from now on, files under the host folder `root` are followed
  // as a disk would keep them; the `nth` operation of any kind counted from
  // now is the last one that happens. Right after it the disk is put in the
  // state a power cut leaves (below) and the process ends at once with
  // kPowerCutExit, as a killed program would.
  //
  // What survives a power cut: a file's contents as of its last Sync (a file
  // never synced is empty); a directory's entries (files created, renamed
  // and removed) as of its last SyncDir. Entries of files that existed when
  // the cut was armed count as synced, with the contents they had then.
  // Directories made meanwhile are kept (they are not what this checks).
  // REQUIRES: no other process changes `root` meanwhile.
  void CutPowerAfter(int nth, const std::string& root);
  // A kill instead: after the `nth` operation the process ends at once with
  // kPowerCutExit and the disk keeps every operation done (a file's data as
  // written, though never synced).
  void KillAfter(int nth, const std::string& root);
  static constexpr int kPowerCutExit = 86;

  Status Open(const std::string& path, OpenFlag flags, int* handle) override;
  Status Read(int handle, void* buf, size_t count, size_t* got) override;
  Status Write(int handle, const void* buf, size_t count, size_t* put) override;
  Status Seek(int handle, int64_t offset, int whence, int64_t* position) override;
  Status Length(int handle, int64_t* length) override;
  Status Truncate(int handle, int64_t length) override;
  Status Sync(int handle) override;
  // Forwarded, and neither counted nor failed on purpose: it changes nothing
  // that a power cut keeps, and its failure is not reported.
  Status StartWriteBack(int handle) override { return base_->StartWriteBack(handle); }
  // Forwarded and not counted: it waits for the host's clock and changes no file.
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
  struct Rule {
    HostOp op;
    int countdown;  // calls left before the failing one; -1 = every call
    int error;
    bool any;
  };
  // The failure chosen for this call of `op` (ok when none).
  Status Check(HostOp op, std::string_view what);
  // After an operation (`happened`: it succeeded): what the disk model
  // learns from it, then the cut when its operation has come.
  void Track(HostOp op, bool happened, const std::string& path, const std::string& to,
             int handle);
  bool Followed(const std::string& path) const;
  [[noreturn]] void LosePower();

  HostFiles* base_;
  std::vector<Rule> rules_;
  int operations_ = 0;

  // The power-cut model: files by node number; `live_` is the directory
  // entries as they are, `durable_` as a power cut would find them.
  int cut_at_ = 0;  // operation number of the cut; 0: no cut armed
  bool kill_only_ = false;  // the cut is a kill: the disk is left as it is
  std::string root_;
  int next_node_ = 1;
  std::map<std::string, int> live_;
  std::map<std::string, int> durable_;
  std::map<int, std::string> durable_data_;
  std::map<int, int> handle_node_;
};

}  // namespace pc
