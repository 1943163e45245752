#include "pc/host/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/host/status.h"

namespace pc {
namespace {

// What is written waits in the slave side's input queue (4096 bytes in the
// line discipline) until the other side reads it; beyond that the kernel
// keeps it in buffers that FIONREAD does not count. A write goes only into
// an empty queue, and fills it no further than this, so that Unread's
// count of 0 always means that the other side read everything.
constexpr size_t kInputQueueBytes = 4000;

}  // namespace

PtyDevice::~PtyDevice() { Close(); }

Status PtyDevice::Open() {
  Close();
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = -1;
    slave_ = -1;
    return FromHostErrno(errno, "openpty", "pty");
  }
  // Raw from the start, so that nothing written before the other program
  // sets up the line comes back as an echo.
  struct termios t = {};
  if (::tcgetattr(slave_, &t) != 0) {
    Status result = FromHostErrno(errno, "tcgetattr", name);
    Close();
    return result;
  }
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (::tcsetattr(slave_, TCSANOW, &t) != 0) {
    Status result = FromHostErrno(errno, "tcsetattr", name);
    Close();
    return result;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  int flags = ::fcntl(master_, F_GETFL);
  int packet_mode = 1;
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::ioctl(master_, TIOCPKT, &packet_mode) != 0) {
    Status result = FromHostErrno(errno, "fcntl", name);
    Close();
    return result;
  }
  // Opens of the slave side by others from now on: this program's own
  // descriptor was opened before the watch and is not counted.
  watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wait_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (watch_fd_ < 0 || wait_fd_ < 0 || ::inotify_add_watch(watch_fd_, name, IN_OPEN | IN_CLOSE) < 0) {
    Status result = FromHostErrno(errno, "inotify", name);
    Close();
    return result;
  }
  for (int fd : {master_, watch_fd_}) {
    struct epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(wait_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
      Status result = FromHostErrno(errno, "epoll_ctl", name);
      Close();
      return result;
    }
  }
  others_open_ = 0;
  others_unknown_ = false;
  discards_ = 0;
  slave_path_ = name;
  return Status::Ok();
}

Status PtyDevice::MakeLink(const std::string& link_path) {
  struct stat st = {};
  if (::lstat(link_path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return Status::Error(EEXIST, "symlink", link_path);
    if (::unlink(link_path.c_str()) != 0) return FromHostErrno(errno, "remove", link_path);
  }
  if (::symlink(slave_path_.c_str(), link_path.c_str()) != 0) return FromHostErrno(errno, "symlink", link_path);
  link_path_ = link_path;
  return Status::Ok();
}

Status PtyDevice::Read(uint8_t* buf, size_t count, size_t* got) {
  *got = 0;
  TakeOpenNotices();
  if (count == 0) return Status::Ok();
  // In packet mode every read starts with a status byte: 0 before data,
  // else notices of the other side (only a discard of its input matters).
  uint8_t packet[4097];
  for (;;) {
    ssize_t n = ::read(master_, packet, std::min(count, sizeof packet - 1) + 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Ok();
      return FromHostErrno(errno, "read", slave_path_);
    }
    if (n == 0) return Status::Ok();
    if (packet[0] != TIOCPKT_DATA) {
      if ((packet[0] & TIOCPKT_FLUSHREAD) != 0) ++discards_;
      continue;
    }
    if (n == 1) continue;
    *got = static_cast<size_t>(n - 1);
    std::memcpy(buf, packet + 1, *got);
    return Status::Ok();
  }
}

Status PtyDevice::Write(const uint8_t* buf, size_t count, size_t* put) {
  *put = 0;
  size_t unread = 0;
  if (Status status = Unread(&unread); !status.ok()) return status;
  if (unread != 0) return Status::Ok();
  count = std::min(count, kInputQueueBytes);
  while (*put < count) {
    ssize_t n = ::write(master_, buf + *put, count - *put);
    if (n >= 0) {
      *put += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Ok();
    return FromHostErrno(errno, "write", slave_path_);
  }
  return Status::Ok();
}

bool PtyDevice::OtherSideOpen() {
  TakeOpenNotices();
  return others_unknown_ || others_open_ > 0;
}

Status PtyDevice::Unread(size_t* count) {
  *count = 0;
  // Written bytes reach the slave side's input queue, which FIONREAD
  // counts, a moment later; a poll of the slave side that finds the queue
  // empty waits for that move. (A count above 0 may still grow.)
  struct pollfd p = {slave_, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0 && errno != EINTR) return FromHostErrno(errno, "poll", slave_path_);
  int waiting = 0;
  if (::ioctl(slave_, FIONREAD, &waiting) != 0) return FromHostErrno(errno, "ioctl", slave_path_);
  *count = static_cast<size_t>(std::max(waiting, 0));
  return Status::Ok();
}

void PtyDevice::TakeOpenNotices() {
  if (watch_fd_ < 0) return;
  alignas(struct inotify_event) char events[4096];
  for (;;) {
    ssize_t n = ::read(watch_fd_, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      struct inotify_event event;
      std::memcpy(&event, events + at, sizeof event);
      if ((event.mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0) others_unknown_ = true;
      if ((event.mask & IN_OPEN) != 0) ++others_open_;
      if ((event.mask & IN_CLOSE) != 0 && others_open_ > 0 && --others_open_ == 0) {
        // A serial port takes the line exclusively, and the kernel keeps
        // that while this side holds the slave open: free the line for the
        // next program (otherwise only a privileged one could open it).
        ::ioctl(slave_, TIOCNXCL);
      }
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

void PtyDevice::Close() {
  if (!link_path_.empty()) {
    // Only the link this object made, and only while it still points here.
    char target[256] = {};
    ssize_t n = ::readlink(link_path_.c_str(), target, sizeof target - 1);
    if (n > 0 && slave_path_ == std::string(target, static_cast<size_t>(n))) ::unlink(link_path_.c_str());
    link_path_.clear();
  }
  for (int* fd : {&wait_fd_, &watch_fd_, &slave_, &master_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace pc
