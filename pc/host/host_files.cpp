#include "pc/host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

namespace pc {
namespace {

// The failure of the host call just made, named by the path it was made on.
Status Failed(std::string_view operation, std::string_view path) {
  int host_errno = errno;
  return FromHostErrno(host_errno, operation, path);
}

// The failure of the host call just made on a handle.
Status FailedOn(std::string_view operation, int handle) {
  int host_errno = errno;
  return FromHostErrno(host_errno, operation, "handle " + std::to_string(handle));
}

// Files and folders hold mail: the user alone may read them, whatever the
// umask lets through.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

class PosixFiles : public HostFiles {
 public:
  Status Open(const std::string& path, OpenFlag flags, int* handle) override {
    int mode = 0;
    bool rd = Has(flags, OpenFlag::kRead);
    bool wr = Has(flags, OpenFlag::kWrite) || Has(flags, OpenFlag::kAppend);
    if (rd && wr) mode = O_RDWR;
    else if (wr) mode = O_WRONLY;
    else mode = O_RDONLY;
    if (Has(flags, OpenFlag::kCreate)) mode |= O_CREAT;
    if (Has(flags, OpenFlag::kTruncate)) mode |= O_TRUNC;
    if (Has(flags, OpenFlag::kAppend)) mode |= O_APPEND;
    if (Has(flags, OpenFlag::kExclusive)) mode |= O_EXCL;
    if (Has(flags, OpenFlag::kNoFollow)) mode |= O_NOFOLLOW;
    mode |= O_CLOEXEC;
    // Standard input read as a file is a copy of descriptor 0: opening
    // /dev/stdin again fails for a pipe made by a process of another user
    // (a mail server's pipe transport running the program as its user).
    int fd = path == "/dev/stdin" && mode == (O_RDONLY | O_CLOEXEC) ? ::fcntl(0, F_DUPFD_CLOEXEC, 0)
                                                                    : ::open(path.c_str(), mode, kFileMode);
    if (fd < 0) return Failed("open", path);
    struct stat st = {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return FromHostErrno(EACCES, "open", path);  // DOS cannot open a directory as a file
    }
    *handle = fd;
    return Status::Ok();
  }
  Status Read(int handle, void* buf, size_t count, size_t* got) override {
    *got = 0;
    while (*got < count) {
      ssize_t n = ::read(handle, static_cast<char*>(buf) + *got, count - *got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return FailedOn("read", handle);
      }
      if (n == 0) break;
      *got += static_cast<size_t>(n);
    }
    return Status::Ok();
  }
  Status Write(int handle, const void* buf, size_t count, size_t* put) override {
    *put = 0;
    while (*put < count) {
      ssize_t n = ::write(handle, static_cast<const char*>(buf) + *put, count - *put);
      if (n < 0) {
        if (errno == EINTR) continue;
        return FailedOn("write", handle);
      }
      *put += static_cast<size_t>(n);
    }
    return Status::Ok();
  }
  Status Seek(int handle, int64_t offset, int whence, int64_t* position) override {
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(handle, static_cast<off_t>(offset), w);
    if (r < 0) return FailedOn("seek", handle);
    *position = r;
    return Status::Ok();
  }
  Status Length(int handle, int64_t* length) override {
    struct stat st = {};
    if (::fstat(handle, &st) != 0) return FailedOn("length", handle);
    *length = st.st_size;
    return Status::Ok();
  }
  Status Truncate(int handle, int64_t length) override {
    if (::ftruncate(handle, static_cast<off_t>(length)) != 0) return FailedOn("truncate", handle);
    return Status::Ok();
  }
  Status Sync(int handle) override {
    if (::fsync(handle) != 0) return FailedOn("sync", handle);
    return Status::Ok();
  }
  Status StartWriteBack(int handle) override {
    // Queues the dirty pages for writing and returns at once.
    if (::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return FailedOn("write back", handle);
    return Status::Ok();
  }
  bool WaitPastFileTime(int64_t time_ns, int limit_ms) override {
    // File times come from the kernel's coarse clock, which moves on once a
    // tick (a few milliseconds).
    for (int waited_ms = 0;; ++waited_ms) {
      timespec now{};
      if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
      if (static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec > time_ns) return true;
      if (waited_ms >= limit_ms) return false;
      timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  Status SyncDir(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Failed("open", path);
    Status status = ::fsync(fd) == 0 ? Status::Ok() : Failed("sync", path);
    ::close(fd);
    return status;
  }
  Status Close(int handle) override {
    if (::close(handle) != 0) return FailedOn("close", handle);
    return Status::Ok();
  }
  Status Lock(int handle, bool exclusive) override {
    if (::flock(handle, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Status::Ok();
    // Held by another program: DOS answers "access denied".
    if (errno == EWOULDBLOCK) return FromHostErrno(EACCES, "lock", "handle " + std::to_string(handle));
    return FailedOn("lock", handle);
  }
  Status Stat(const std::string& path, HostStat* out) override {
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) return Failed("stat", path);
    out->is_directory = S_ISDIR(st.st_mode);
    out->size_bytes = st.st_size;
    out->mtime_s = st.st_mtime;
    out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    out->ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    out->file_id = (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino);
    out->mode_bits = static_cast<unsigned>(st.st_mode) & 07777u;
    out->owned_by_me = st.st_uid == ::geteuid();
    return Status::Ok();
  }
  Status ListDir(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return Failed("list", path);
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(dir);
    return Status::Ok();
  }
  Status Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Failed("remove", path);
    return Status::Ok();
  }
  Status Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return Failed("rename", from);
    return Status::Ok();
  }
  Status MakeDir(const std::string& path) override {
    if (::mkdir(path.c_str(), kFolderMode) != 0) return Failed("mkdir", path);
    return Status::Ok();
  }
  Status FreeSpace(const std::string& path, uint64_t* bytes) override {
    struct statvfs vfs = {};
    if (::statvfs(path.c_str(), &vfs) != 0) return Failed("free space", path);
    *bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return Status::Ok();
  }
  Status GetCwd(std::string* path) override {
    char buf[PATH_MAX + 1] = {};
    if (::getcwd(buf, sizeof buf) == nullptr) return Failed("getcwd", ".");
    *path = buf;
    return Status::Ok();
  }
  Status ChDir(const std::string& path) override {
    if (::chdir(path.c_str()) != 0) return Failed("chdir", path);
    return Status::Ok();
  }
  Status SetTime(const std::string& path, int64_t mtime_s) override {
    struct timeval times[2] = {};
    times[0].tv_sec = static_cast<time_t>(mtime_s);
    times[1].tv_sec = static_cast<time_t>(mtime_s);
    if (::utimes(path.c_str(), times) != 0) return Failed("set time", path);
    return Status::Ok();
  }
};

}  // namespace

HostFiles* PosixHostFiles() {
  static PosixFiles files;
  return &files;
}

Status WriteFileWhole(HostFiles* files, const std::string& path, const std::string& bytes) {
  std::string temp = path + ".tmp";
  int handle = -1;
  OpenFlag flags = OpenFlag::kWrite | OpenFlag::kCreate | OpenFlag::kTruncate;
  if (Status s = files->Open(temp, flags, &handle); !s.ok()) return s;
  size_t put = 0;
  Status s = files->Write(handle, bytes.data(), bytes.size(), &put);
  if (s.ok() && put != bytes.size()) s = FromHostErrno(ENOSPC, "write", temp);
  Status closed = files->Close(handle);
  if (s.ok()) s = closed;
  if (s.ok()) s = files->Rename(temp, path);
  if (!s.ok()) files->Remove(temp).IgnoreError();
  return s;
}

Status ReadFileWhole(HostFiles* files, const std::string& path, size_t most, std::string* bytes) {
  bytes->clear();
  HostFile file(files);
  if (Status s = file.Open(path, OpenFlag::kRead); !s.ok()) return s;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    if (Status s = files->Read(file.handle(), buf, sizeof buf, &got); !s.ok()) return s;
    if (got == 0) break;
    bytes->append(buf, got);
    if (bytes->size() > most) return FromHostErrno(EFBIG, "read", path);
  }
  return file.Close();
}

}  // namespace pc
