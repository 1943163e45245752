#include "pc/bios/resident.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/run_dir.h"
#include "pc/host/status.h"
#include "pc/machine.h"

namespace pc {

struct ResidentServer::Client {
  int fd = -1;
  uint64_t id = 0;
  uint8_t bytes[kMessageBytes] = {};
  size_t have = 0;
  // A request held until input is ready or until `held_until_ms`.
  bool held = false;
  ResidentMessage held_message;
  int64_t held_until_ms = 0;
};

namespace {

constexpr size_t kMaxClients = 16;

bool SomeoneAnswers(const std::string& path) {
  int fd = -1;
  if (!ConnectInterruptSocket(path, &fd).ok()) return false;
  ::close(fd);
  return true;
}

Status WritePidFile(const std::string& path) {
  std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return FromHostErrno(errno, "open", temp);
  char text[16] = {};
  int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
  bool ok = ::write(fd, text, static_cast<size_t>(length)) == length;
  int error = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (ok) error = errno;
    ::unlink(temp.c_str());
    return FromHostErrno(error, ok ? "rename" : "write", ok ? path : temp);
  }
  return Status::Ok();
}

// Sends the answer to `message`; false when the connection is to be closed.
bool SendAnswer(int fd, const ResidentMessage& message) {
  uint8_t bytes[kMessageBytes] = {};
  EncodeMessage(message, bytes);
  // A client reads each answer before its next request, so the answer
  // always fits the socket's buffer; one that does not is dropped.
  return ::send(fd, bytes, kMessageBytes, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(kMessageBytes);
}

}  // namespace

// Takes in what a client sent; false when the connection is to be closed.
// Answers every complete request, or holds one that waits for input; `stop`
// is set by a stop request.
bool ResidentServer::ServeClient(ResidentHandler* handler, Client* client, bool* stop) {
  while (!client->held) {
    ssize_t n = ::recv(client->fd, client->bytes + client->have, kMessageBytes - client->have, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    client->have += static_cast<size_t>(n);
    if (client->have < kMessageBytes) continue;
    ResidentMessage message;
    DecodeMessage(client->bytes, &message);
    client->have = 0;
    message.pid = static_cast<uint32_t>(::getpid());
    message.error = 0;
    if (message.kind == static_cast<uint8_t>(MessageKind::kStop)) {
      *stop = true;
    } else if (int hold_ms = handler->HoldMs(message); hold_ms > 0 && !handler->InputReady()) {
      client->held = true;
      client->held_message = message;
      client->held_until_ms = M().clock->MonotonicMs() + hold_ms;
      return true;
    } else {
      handler->AnswerFrom(client->id, &message);
    }
    if (!SendAnswer(client->fd, message)) return false;
    if (*stop) return true;
  }
  return true;
}

// Answers the held request of `client` when input is ready or its time has
// passed; false when the connection is to be closed.
bool ResidentServer::ReleaseHeld(ResidentHandler* handler, Client* client, int64_t now_ms) {
  if (!client->held || (!handler->InputReady() && now_ms < client->held_until_ms)) return true;
  client->held = false;
  handler->AnswerFrom(client->id, &client->held_message);
  return SendAnswer(client->fd, client->held_message);
}

ResidentServer::~ResidentServer() {
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
}

void ResidentServer::Abandon() {
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

Status ResidentServer::Listen(const std::string& socket_path) {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) return Status::Error(ENAMETOOLONG, "bind", socket_path);
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  struct stat st = {};
  if (::lstat(socket_path.c_str(), &st) == 0) {
    if (SomeoneAnswers(socket_path)) return Status::Error(EADDRINUSE, "bind", socket_path);
    if (S_ISSOCK(st.st_mode)) ::unlink(socket_path.c_str());  // left by a resident that died
  }
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return FromHostErrno(errno, "socket", socket_path);
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
  int error = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(s, 8) != 0) {
    if (bound == 0) {
      error = errno;
      ::unlink(socket_path.c_str());
    }
    ::close(s);
    return FromHostErrno(error, bound != 0 ? "bind" : "listen", socket_path);
  }
  listener_ = s;
  path_ = socket_path;
  return Status::Ok();
}

Status ResidentServer::Serve(ResidentHandler* handler, bool on_signals) {
  int signals = -1;
  if (on_signals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return FromHostErrno(errno, "sigprocmask", path_);
    signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) return FromHostErrno(errno, "signalfd", path_);
  }
  std::vector<Client> clients;
  uint64_t last_id = 0;
  bool stop = false;
  Status result;
  while (!stop) {
    int delay_ms = handler->RetryDelayMs();
    if (delay_ms == 0) {
      handler->Retry();
      continue;
    }
    // A held request's time limit ends the wait too.
    int64_t now_ms = M().clock->MonotonicMs();
    for (const Client& c : clients) {
      if (!c.held) continue;
      int left_ms = static_cast<int>(std::max<int64_t>(0, c.held_until_ms - now_ms));
      if (delay_ms < 0 || left_ms < delay_ms) delay_ms = left_ms;
    }
    std::vector<struct pollfd> fds;
    fds.push_back({listener_, POLLIN, 0});
    fds.push_back({signals, POLLIN, 0});
    fds.push_back({handler->DeviceHandle(), POLLIN, 0});  // -1 is left out by poll
    // A client whose request is held sends nothing more; only its hangup counts.
    for (const Client& c : clients) fds.push_back({c.fd, static_cast<short>(c.held ? 0 : POLLIN), 0});
    FlushConsole();
    int ready = ::poll(fds.data(), fds.size(), delay_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result = FromHostErrno(errno, "poll", path_);
      break;
    }
    if (ready > 0 && fds[1].revents != 0) break;
    // Device input first: what arrived is in the ring before a request asks.
    if (ready > 0 && fds[2].revents != 0) {
      handler->DeviceReady((fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
    }
    now_ms = M().clock->MonotonicMs();
    for (size_t i = 0; i < clients.size() && !stop; ++i) {
      Client& c = clients[i];
      bool keep = true;
      if (c.held && fds[3 + i].revents != 0) {
        keep = false;  // hung up while it waited
      } else if (c.held) {
        keep = ReleaseHeld(handler, &c, now_ms);
      } else if (fds[3 + i].revents != 0) {
        keep = ServeClient(handler, &c, &stop);
      }
      if (!keep) {
        ::close(c.fd);
        c.fd = -1;
        handler->ClientGone(c.id);
      }
    }
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    if (fds[0].revents != 0 && !stop) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0 && clients.size() < kMaxClients) {
        Client client;
        client.fd = fd;
        client.id = ++last_id;
        clients.push_back(client);
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  // The port first, the pid file last: once the pid file is gone, all is.
  handler->Stopped();
  ::close(listener_);
  ::unlink(path_.c_str());
  listener_ = -1;
  if (!pid_path_.empty()) ::unlink(pid_path_.c_str());
  // Connections close last: a client waiting for the end sees it once the
  // socket is gone and the port given up.
  for (const Client& c : clients) ::close(c.fd);
  if (signals >= 0) ::close(signals);
  return result;
}

Status BecomeResident(ResidentHandler* handler, const std::string& socket_name, const std::string& pid_name) {
  std::string socket_path;
  std::string pid_path;
  Status status = InterruptSocketPath(socket_name, &socket_path);
  if (status.ok()) status = RunDirFile(pid_name, &pid_path);
  if (!status.ok()) return status;
  ResidentServer server;
  if (status = server.Listen(socket_path); !status.ok()) return status;
  int ready[2] = {-1, -1};
  if (::pipe2(ready, O_CLOEXEC) != 0) return FromHostErrno(errno, "pipe", socket_path);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(ready[0]);
    ::close(ready[1]);
    return FromHostErrno(error, "fork", socket_path);
  }
  if (pid == 0) {
    ::close(ready[0]);
    ::setsid();
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 2) ::close(null_fd);
    }
    int32_t answer = 0;
    Status started = WritePidFile(pid_path);
    if (started.ok()) started = handler->Started();
    if (!started.ok()) {
      answer = started.error_number();
      ssize_t ignored = ::write(ready[1], &answer, sizeof answer);
      (void)ignored;
      ::unlink(pid_path.c_str());
      ::unlink(socket_path.c_str());  // _exit skips the server's destructor
      ::_exit(1);
    }
    if (::write(ready[1], &answer, sizeof answer) != sizeof answer) ::_exit(1);
    ::close(ready[1]);
    server.RemoveOnStop(pid_path);
    server.Serve(handler, true).IgnoreError();  // the resident ends the same way after a failed wait
    ::_exit(0);
  }
  ::close(ready[1]);
  server.Abandon();
  int32_t answer = 0;
  ssize_t n = 0;
  do {
    n = ::read(ready[0], &answer, sizeof answer);
  } while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  if (n != sizeof answer) return Status::Error(EIO, "start", socket_path);  // the child ended before it served
  if (answer != 0) return Status::Error(answer, "start", socket_path);
  return Status::Ok();
}

Status StopResident(const std::string& socket_name, int timeout_ms) {
  std::string path;
  if (Status status = InterruptSocketPath(socket_name, &path); !status.ok()) return status;
  int fd = -1;
  if (!ConnectInterruptSocket(path, &fd).ok()) return Status::Ok();  // none answers
  ResidentMessage message;
  message.kind = static_cast<uint8_t>(MessageKind::kStop);
  if (!ExchangeMessage(fd, &message).ok()) {
    ::close(fd);
    return Status::Ok();  // it ended meanwhile
  }
  // The resident closes its connections as it ends.
  struct pollfd p = {fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  if (ready <= 0) return Status::Error(ETIMEDOUT, "stop", path);
  return Status::Ok();
}

namespace {

// The fields of /proc/<pid>/stat after the command name (which may hold
// blanks and parentheses): from field 3 on.
Status StatFields(int pid, std::string* fields) {
  std::string path = pid == 0 ? std::string("/proc/self/stat") : "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromHostErrno(errno, "open", path);
  char text[1024] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  const char* rest = n > 0 ? std::strrchr(text, ')') : nullptr;
  if (rest == nullptr) return Status::Error(EIO, "read", path);
  fields->assign(rest + 1);
  return Status::Ok();
}

}  // namespace

Status ProcessLastCpu(int pid, int* cpu) {
  *cpu = -1;
  std::string fields;
  if (Status status = StatFields(pid, &fields); !status.ok()) return status;
  // Field 39 is the processor: the 37th of the fields after the command name.
  const char* at = fields.c_str();
  for (int skipped = 0; skipped < 36 && at != nullptr; ++skipped) {
    at = std::strchr(at + 1, ' ');
  }
  if (at == nullptr || std::sscanf(at, " %d", cpu) != 1) return Status::Error(EIO, "read", "stat");
  return Status::Ok();
}

Status PinProcess(int pid, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  if (::sched_setaffinity(pid, sizeof set, &set) != 0) return FromHostErrno(errno, "sched_setaffinity", "process");
  return Status::Ok();
}

Status AllowedCpus(std::vector<int>* cpus) {
  cpus->clear();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return FromHostErrno(errno, "sched_getaffinity", "process");
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus->push_back(cpu);
  }
  return Status::Ok();
}

Status ProcessCpuMs(int pid, int64_t* cpu_ms) {
  *cpu_ms = 0;
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromHostErrno(errno, "open", path);
  char text[1024] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return Status::Error(EIO, "read", path);
  // The fields after the command name (which may hold blanks and
  // parentheses) start after its last ')': state is field 3, utime 14, stime 15.
  const char* rest = std::strrchr(text, ')');
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  if (rest == nullptr ||
      std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2) {
    return Status::Error(EIO, "read", path);
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) ticks = 100;
  *cpu_ms = static_cast<int64_t>((utime + stime) * 1000 / static_cast<unsigned long long>(ticks));
  return Status::Ok();
}

}  // namespace pc
