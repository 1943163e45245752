#include "pc/bios/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "pc/host/status.h"

namespace pc {

LineSettings DecodeLineParams(uint8_t params) {
  static const int kBauds[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  static const char kParity[4] = {'N', 'O', 'N', 'E'};
  LineSettings s;
  s.baud = kBauds[(params >> 5) & 7];
  s.parity = kParity[(params >> 3) & 3];
  s.stop_bits = (params & 0x04) != 0 ? 2 : 1;
  s.data_bits = 5 + (params & 3);
  return s;
}

std::string LockFilePath(const std::string& lock_dir, const std::string& device_path) {
  std::string name = device_path;
  if (name.rfind("/dev/", 0) == 0) {
    name = name.substr(5);
  } else if (size_t slash = name.rfind('/'); slash != std::string::npos) {
    name = name.substr(slash + 1);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return lock_dir + "/LCK.." + name;
}

namespace {


speed_t SpeedOf(int baud) {
  switch (baud) {
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    default: return B9600;
  }
}

tcflag_t SizeOf(int data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// The process id in an HDB lock file, or 0 when it holds none.
int LockHolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  long pid = std::strtol(text, nullptr, 10);
  return pid > 0 && pid < INT_MAX ? static_cast<int>(pid) : 0;
}

// True when process `pid` exists and has not ended; a process that has
// ended but was not yet reaped by its parent (a zombie) holds nothing.
bool ProcessRuns(int pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[512] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  const char* end_of_name = n > 0 ? std::strrchr(text, ')') : nullptr;
  return end_of_name == nullptr || end_of_name[1] != ' ' || end_of_name[2] != 'Z';
}

Status WriteLockFile(int fd, const std::string& path) {
  char text[16] = {};
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  if (::ftruncate(fd, 0) != 0) return FromHostErrno(errno, "truncate", path);
  size_t length = std::strlen(text);
  if (::pwrite(fd, text, length, 0) != static_cast<ssize_t>(length)) return FromHostErrno(errno, "write", path);
  return Status::Ok();
}

// Creates the lock file for this process. Ok when taken (*created: this
// call made it; false when it named this process already); EBUSY when a
// running process holds it, or the host's error when a stale one cannot be
// removed (another user's, in a directory with the sticky bit).
Status TakeLockFile(const std::string& path, bool* created) {
  *created = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      Status result = WriteLockFile(fd, path);
      ::close(fd);
      if (!result.ok()) ::unlink(path.c_str());
      *created = result.ok();
      return result;
    }
    if (errno != EEXIST) return FromHostErrno(errno, "open", path);
    int holder = LockHolder(path);
    if (holder == ::getpid()) return Status::Ok();
    if (ProcessRuns(holder)) return Status::Error(EBUSY, "lock", path);
    // Stale: its process is gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return FromHostErrno(errno, "remove", path);
  }
  return Status::Error(EBUSY, "lock", path);
}

// The name of process `pid` from /proc/<pid>/comm, bytes other than
// printable ASCII shown as '?'; empty when it cannot be read.
std::string ProgramName(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/comm";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[64] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::string name;
  for (ssize_t i = 0; i < n && text[i] != '\n'; ++i) {
    name.push_back(text[i] >= 0x20 && text[i] < 0x7F ? text[i] : '?');
  }
  return name;
}

// The lock file's path for `device` in the lock directory; empty when the
// device has no real path.
std::string LockPathOf(const std::string& device) {
  char real[PATH_MAX] = {};
  if (::realpath(device.c_str(), real) == nullptr) return "";
  return LockFilePath(GetSetting("KAVLO_LOCKDIR", "/var/lock"), real);
}

class HostSerialPort : public SerialPort {
 public:
  HostSerialPort(int fd, std::string device, std::string lock_path)
      : fd_(fd), device_(std::move(device)), lock_path_(std::move(lock_path)) {}
  ~HostSerialPort() override {
    if (fd_ < 0) return;  // abandoned
    // Exclusive use outlasts the close: cleared first. A device that has
    // hung up refuses the request; its terminal is gone or stays refused.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    if (!lock_path_.empty()) {
      int holder = LockHolder(lock_path_);
      if (holder == ::getpid() || !ProcessRuns(holder)) ::unlink(lock_path_.c_str());
    }
  }

  Status Initialise(uint8_t params, uint16_t* status) override {
    LineSettings want = DecodeLineParams(params);
    struct termios t = {};
    if (::tcgetattr(fd_, &t) != 0) return Failed("tcgetattr");
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= SizeOf(want.data_bits) | CREAD | CLOCAL;
    if (want.parity != 'N') t.c_cflag |= PARENB;
    if (want.parity == 'O') t.c_cflag |= PARODD;
    if (want.stop_bits == 2) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, SpeedOf(want.baud)) != 0 || ::cfsetospeed(&t, SpeedOf(want.baud)) != 0) {
      return Failed("cfsetspeed");
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return Failed("tcsetattr");
    struct termios got = {};
    if (::tcgetattr(fd_, &got) != 0) return Failed("tcgetattr");
    const tcflag_t kChecked = CSIZE | PARENB | PARODD | CSTOPB;
    if ((got.c_cflag & kChecked) != (t.c_cflag & kChecked) || (got.c_iflag & (IXON | IXOFF)) != 0 ||
        (got.c_lflag & (ICANON | ECHO)) != 0 || ::cfgetospeed(&got) != SpeedOf(want.baud)) {
      return Status::Error(EINVAL, "tcsetattr", device_);
    }
    *status = static_cast<uint16_t>(LineStatus() << 8 | ModemStatus());
    return Status::Ok();
  }

  Status DiscardInput() override { return ::tcflush(fd_, TCIFLUSH) == 0 ? Status::Ok() : Failed("tcflush"); }

  Status Receive(uint8_t* buf, size_t count, size_t* got) override {
    *got = 0;
    for (;;) {
      ssize_t n = ::read(fd_, buf, count);
      if (n > 0) {
        *got = static_cast<size_t>(n);
        return Status::Ok();
      }
      if (n == 0) return Status::Error(EIO, "read", device_);  // hung up
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Ok();
      return Failed("read");
    }
  }

  Status Transmit(uint8_t ch, int timeout_ms) override {
    for (;;) {
      ssize_t n = ::write(fd_, &ch, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failed("write");
      struct pollfd p = {fd_, POLLOUT, 0};
      FlushConsole();
      int ready = ::poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Failed("poll");
      if (ready == 0) return Status::Error(ETIMEDOUT, "write", device_);
      if ((p.revents & (POLLERR | POLLHUP)) != 0) return Status::Error(EIO, "write", device_);
    }
    while (::tcdrain(fd_) != 0) {
      if (errno != EINTR) return Failed("tcdrain");
    }
    return Status::Ok();
  }

  uint8_t ModemStatus() override {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
      // A pty or a device without modem lines.
      return (errno == ENOTTY || errno == EINVAL) ? kModemNoLines : 0;
    }
    uint8_t status = 0;
    if ((bits & TIOCM_CTS) != 0) status |= kModemClearToSend;
    if ((bits & TIOCM_DSR) != 0) status |= kModemDataSetReady;
    if ((bits & TIOCM_RI) != 0) status |= kModemRing;
    if ((bits & TIOCM_CD) != 0) status |= kModemCarrier;
    return status;
  }

  int WaitHandle() override { return fd_; }

  Status TakeOverLock() override {
    if (lock_path_.empty()) return Status::Ok();
    int fd = ::open(lock_path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return FromHostErrno(errno, "open", lock_path_);
    Status result = WriteLockFile(fd, lock_path_);
    ::close(fd);
    return result;
  }

  void Abandon() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  uint8_t LineStatus() {
    uint8_t status = 0;
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) status |= kLineDataReady;
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued == 0) {
      status |= kLineHoldingEmpty | kLineTransmitterEmpty;
    }
    return status;
  }

  // The failure of host call `operation` on the device, from errno.
  Status Failed(const char* operation) const { return FromHostErrno(errno, operation, device_); }

  int fd_;
  std::string device_;
  std::string lock_path_;
};

class HostSerialPorts : public SerialPorts {
 public:
  std::string DeviceName(int port) override {
    return port == 1 ? GetSetting("KAVLO_COM1", "/dev/ttyS0") : GetSetting("KAVLO_COM2", "/dev/ttyS1");
  }

  Status Open(int port, std::unique_ptr<SerialPort>* opened) override {
    opened->reset();
    std::string device = DeviceName(port);
    char real[PATH_MAX] = {};
    if (::realpath(device.c_str(), real) == nullptr) return FromHostErrno(errno, "open", device);
    std::string lock_path;
    bool created = false;
    std::string lock_dir = GetSetting("KAVLO_LOCKDIR", "/var/lock");
    if (::access(lock_dir.c_str(), W_OK) == 0) {
      lock_path = LockFilePath(lock_dir, real);
      if (Status status = TakeLockFile(lock_path, &created); !status.ok()) return status;
    }
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int error = 0;
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EWOULDBLOCK ? EBUSY : errno;
    } else if (!::isatty(fd)) {
      error = ENOTTY;
    } else if (::ioctl(fd, TIOCEXCL) != 0) {
      error = errno;
    }
    if (error != 0) {
      if (fd >= 0) ::close(fd);
      if (created) ::unlink(lock_path.c_str());  // not another hold's of this process
      return FromHostErrno(error, "open", device);
    }
    *opened = std::make_unique<HostSerialPort>(fd, device, lock_path);
    return Status::Ok();
  }

  PortHolder Holder(int port) override {
    PortHolder holder;
    std::string lock_path = LockPathOf(DeviceName(port));
    int pid = lock_path.empty() ? 0 : LockHolder(lock_path);
    if (!ProcessRuns(pid)) return holder;
    holder.pid = pid;
    holder.program = ProgramName(pid);
    return holder;
  }
};

}  // namespace

SerialPorts* PosixSerialPorts() {
  static HostSerialPorts ports;
  return &ports;
}

}  // namespace pc
