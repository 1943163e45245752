#include "pc/bios/serial_port_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "pc/host/status.h"

namespace pc {

PtyLine::~PtyLine() { Hangup(); }

Status PtyLine::Open() {
  Hangup();
  int slave = -1;
  char name[256] = {};
  if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return FromHostErrno(errno, "openpty", "pty");
  // The master side is a plain byte pipe: no echo, no line editing.
  struct termios t = {};
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ::close(slave);  // the port opens it by its path
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  device_path_ = name;
  return Status::Ok();
}

Status PtyLine::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromHostErrno(errno, "write", device_path_);
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

std::string PtyLine::Read(int quiet_ms) {
  std::string got;
  char buf[256];
  struct pollfd p = {master_, POLLIN, 0};
  while (master_ >= 0 && ::poll(&p, 1, quiet_ms) == 1) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

Status PtyLine::Exclusive(bool* exclusive) const {
  *exclusive = false;
  int fd = ::open(device_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EBUSY) *exclusive = true;
  if (fd < 0) return errno == EBUSY ? Status::Ok() : FromHostErrno(errno, "open", device_path_);
  int set = 0;
  int result = ::ioctl(fd, TIOCGEXCL, &set);
  int error = errno;
  ::close(fd);
  if (result != 0) return FromHostErrno(error, "ioctl", device_path_);
  *exclusive = set != 0;
  return Status::Ok();
}

void PtyLine::Hangup() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

}  // namespace pc
