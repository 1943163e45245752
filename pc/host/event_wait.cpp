#include "pc/host/event_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "pc/host/console.h"
#include "pc/host/status.h"

namespace pc {
namespace {

// The signal handler's only channels: a flag and a pipe that wakes the wait.
volatile sig_atomic_t stop_requested = 0;
int wake_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  int saved = errno;
  stop_requested = 1;
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

Status CatchStopSignals() {
  if (wake_pipe[0] < 0) {
    if (::pipe(wake_pipe) != 0) return FromHostErrno(errno, "pipe", "stop signals");
    for (int fd : wake_pipe) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) {
    return FromHostErrno(errno, "sigaction", "stop signals");
  }
  return Status::Ok();
}

bool StopRequested() { return stop_requested != 0; }

Status WaitForInput(int fd, int timeout_ms, WaitResult* what) {
  *what = WaitResult::kTimeout;
  if (StopRequested()) {
    *what = WaitResult::kStop;
    return Status::Ok();
  }
  if (timeout_ms != 0) FlushConsole();
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
  int count = wake_pipe[0] >= 0 ? 2 : 1;
  int n = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
  if (StopRequested()) {
    *what = WaitResult::kStop;
    return Status::Ok();
  }
  if (n < 0) return errno == EINTR ? Status::Ok() : FromHostErrno(errno, "poll", "input");
  if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) *what = WaitResult::kInput;
  return Status::Ok();
}

Status WaitForAny(std::vector<WaitItem>* items, int timeout_ms, WaitResult* what) {
  *what = WaitResult::kTimeout;
  if (StopRequested()) {
    *what = WaitResult::kStop;
    return Status::Ok();
  }
  std::vector<struct pollfd> fds;
  fds.reserve(items->size() + 1);
  for (WaitItem& item : *items) {
    item.readable = false;
    item.writable = false;
    short events = 0;
    if (item.read) events |= POLLIN;
    if (item.write) events |= POLLOUT;
    fds.push_back({item.fd, events, 0});
  }
  if (wake_pipe[0] >= 0) fds.push_back({wake_pipe[0], POLLIN, 0});
  int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
  if (StopRequested()) {
    *what = WaitResult::kStop;
    return Status::Ok();
  }
  if (n < 0) return errno == EINTR ? Status::Ok() : FromHostErrno(errno, "poll", "input");
  bool any = false;
  for (size_t i = 0; i < items->size(); ++i) {
    WaitItem& item = (*items)[i];
    short got = fds[i].revents;
    if (item.fd < 0) continue;
    // A hang-up or an error is news for whoever waits at all.
    bool trouble = (got & (POLLHUP | POLLERR)) != 0;
    item.readable = item.read && ((got & POLLIN) != 0 || trouble);
    item.writable = item.write && ((got & POLLOUT) != 0 || trouble);
    any = any || item.readable || item.writable;
  }
  if (any) *what = WaitResult::kInput;
  return Status::Ok();
}

}  // namespace pc
