#include "pc/host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "pc/host/status.h"
#include "pc/machine.h"

namespace pc {
namespace {

int64_t NowMs() {
  struct timespec ts = {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void FillResult(int status, ProcessResult* result) {
  result->ended = true;
  if (WIFEXITED(status)) {
    result->exit_code = WEXITSTATUS(status);
    result->signal = 0;
  } else if (WIFSIGNALED(status)) {
    result->exit_code = -1;
    result->signal = WTERMSIG(status);
  }
}

// In the child: sets up what the ProcessSpec asks for and executes the program; never returns.
[[noreturn]] void ExecChild(const ProcessSpec& spec, pid_t parent, int in_fd, int out_fd, int err_fd) {
  if (spec.end_with_parent) {
    // A parent that ended before the signal was asked for is not there to send it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  }
  if (spec.new_session) ::setsid();
  if (in_fd >= 0) ::dup2(in_fd, 0);
  if (out_fd >= 0) ::dup2(out_fd, 1);
  if (err_fd >= 0) ::dup2(err_fd, 2);
  if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) ::_exit(127);
  for (const auto& [name, value] : spec.env) {
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execvp(spec.program.c_str(), argv.data());
  ::_exit(127);
}

class HostProcesses : public Processes {
 public:
  Status Run(const ProcessSpec& spec, ProcessResult* result) override {
    *result = ProcessResult{};
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return FromHostErrno(errno, "pipe", spec.program);
    if (spec.capture_output &&
        (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
      int saved = errno;
      CloseAll(in_pipe, out_pipe, err_pipe);
      return FromHostErrno(saved, "pipe", spec.program);
    }
    std::fflush(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
      int saved = errno;
      CloseAll(in_pipe, out_pipe, err_pipe);
      return FromHostErrno(saved, "fork", spec.program);
    }
    if (pid == 0) ExecChild(spec, parent, in_pipe[0], out_pipe[1], err_pipe[1]);
    ::close(in_pipe[0]);
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    int in_fd = in_pipe[1];
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    size_t in_done = 0;
    if (spec.stdin_data.empty()) {
      ::close(in_fd);
      in_fd = -1;
    }
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    int64_t deadline = spec.timeout_ms > 0 ? NowMs() + spec.timeout_ms : 0;
    struct sigaction ignore = {};
    struct sigaction old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
      struct pollfd fds[3] = {};
      int n = 0;
      if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
      if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
      if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
      int wait_ms = -1;
      if (deadline != 0) {
        int64_t left = deadline - NowMs();
        if (left <= 0) {
          result->timed_out = true;
          ::kill(pid, SIGKILL);
          break;
        }
        wait_ms = static_cast<int>(left);
      }
      int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
      if (ready < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == in_fd) {
          ssize_t put = ::write(in_fd, spec.stdin_data.data() + in_done,
                                spec.stdin_data.size() - in_done);
          if (put > 0) in_done += static_cast<size_t>(put);
          if (put < 0 && errno != EAGAIN && errno != EINTR) in_done = spec.stdin_data.size();
          if (in_done >= spec.stdin_data.size()) {
            ::close(in_fd);
            in_fd = -1;
          }
        } else {
          bool is_out = fds[i].fd == out_fd;
          char buf[4096];
          ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
          if (got > 0) {
            (is_out ? result->out : result->err).append(buf, static_cast<size_t>(got));
          } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(fds[i].fd);
            (is_out ? out_fd : err_fd) = -1;
          }
        }
      }
    }
    if (in_fd >= 0) ::close(in_fd);
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    int status = 0;
    while (true) {
      if (deadline != 0 && !result->timed_out) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (NowMs() >= deadline) {
          result->timed_out = true;
          ::kill(pid, SIGKILL);
          continue;
        }
        ::usleep(2000);
        continue;
      }
      if (::waitpid(pid, &status, 0) == pid || errno != EINTR) break;
    }
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    FillResult(status, result);
    return Status::Ok();
  }

  Status Start(const ProcessSpec& spec, int* pid) override {
    int pipe_fds[2] = {-1, -1};
    if (spec.pipe_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return FromHostErrno(errno, "pipe", spec.program);
    // What this program has written so far comes before the child's output.
    std::fflush(nullptr);
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
      int saved = errno;
      for (int fd : pipe_fds) {
        if (fd >= 0) ::close(fd);
      }
      return FromHostErrno(saved, "fork", spec.program);
    }
    if (child == 0) {
      int null_fd = ::open("/dev/null", O_RDONLY);
      ExecChild(spec, parent, null_fd, pipe_fds[1], pipe_fds[1]);
    }
    if (spec.pipe_output) {
      ::close(pipe_fds[1]);
      ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
      piped_[child] = pipe_fds[0];
    }
    *pid = child;
    return Status::Ok();
  }

  Status Wait(int pid, int timeout_ms, ProcessResult* result) override {
    int64_t deadline = timeout_ms >= 0 ? NowMs() + timeout_ms : 0;
    auto piped = piped_.find(pid);
    std::string out;
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(pid, &status, timeout_ms < 0 && piped == piped_.end() ? 0 : WNOHANG);
      if (done == pid) {
        *result = ProcessResult{};
        FillResult(status, result);
        if (piped != piped_.end()) {
          ReadPipe(&piped->second, 0, &out);
          if (piped->second >= 0) ::close(piped->second);
          piped_.erase(piped);
          result->out = std::move(out);
        }
        return Status::Ok();
      }
      if (done < 0 && errno != EINTR) return FromHostErrno(errno, "wait", "process " + std::to_string(pid));
      if (timeout_ms >= 0 && NowMs() >= deadline) {
        *result = ProcessResult{};
        result->out = std::move(out);
        return Status::Ok();
      }
      if (piped != piped_.end()) {
        ReadPipe(&piped->second, 2, &out);
      } else if (timeout_ms >= 0) {
        ::usleep(2000);
      }
    }
  }

  Status Kill(int pid, int signal_number, bool group) override {
    if (::kill(group ? -pid : pid, signal_number) != 0) {
      return FromHostErrno(errno, "kill", "process " + std::to_string(pid));
    }
    return Status::Ok();
  }

  Status Ended(int pid, bool* ended) override {
    *ended = true;
    const std::string what = "process " + std::to_string(pid);
    if (pid <= 0) return Status::Error(EINVAL, "stat", what);
    // Signal 0 tells "no such process"; a process of another user answers EPERM.
    if (::kill(pid, 0) != 0) {
      if (errno == ESRCH) return Status::Ok();
      if (errno != EPERM) return FromHostErrno(errno, "kill", what);
    }
    // A zombie still answers signals: its state in /proc/<pid>/stat tells.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ESRCH ? Status::Ok() : FromHostErrno(errno, "open", path);
    char stat[512];
    ssize_t got = ::read(fd, stat, sizeof stat - 1);
    int read_errno = errno;
    ::close(fd);
    if (got < 0) {
      if (read_errno == ESRCH) return Status::Ok();  // it went while being looked at
      return FromHostErrno(read_errno, "read", path);
    }
    stat[got] = '\0';
    // "pid (name) state ...": the name may hold anything, so the state is
    // found after the last parenthesis.
    const char* name_end = std::strrchr(stat, ')');
    if (name_end == nullptr || name_end[1] != ' ' || name_end[2] == '\0') return Status::Error(EIO, "read", path);
    char state = name_end[2];
    *ended = state == 'Z' || state == 'X' || state == 'x';
    return Status::Ok();
  }

 private:
  // Waits up to `wait_ms` for output on the read end `*fd` of a started
  // program's pipe, then reads what is there without waiting. At the end of
  // the pipe it is closed and marked -1; after that it sleeps `wait_ms`
  // instead, so that the caller's loop does not spin.
  static void ReadPipe(int* fd, int wait_ms, std::string* out) {
    if (*fd < 0) {
      if (wait_ms > 0) ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
      return;
    }
    if (wait_ms > 0) {
      struct pollfd poll_fd = {*fd, POLLIN, 0};
      ::poll(&poll_fd, 1, wait_ms);
    }
    char buf[4096];
    for (;;) {
      ssize_t got = ::read(*fd, buf, sizeof buf);
      if (got > 0) {
        out->append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) {
        ::close(*fd);
        *fd = -1;
      }
      return;
    }
  }

  // The read end of the output pipe of each program started with pipe_output.
  std::map<int, int> piped_;

  static void CloseAll(int* a, int* b, int* c) {
    for (int* p : {a, b, c}) {
      for (int i = 0; i < 2; ++i) {
        if (p[i] >= 0) ::close(p[i]);
      }
    }
  }
};

}  // namespace

std::string ProcessDirectory(int pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/cwd", pid);
  char target[4096] = {};
  ssize_t got = ::readlink(path, target, sizeof target - 1);
  return got > 0 ? std::string(target, static_cast<size_t>(got)) : std::string();
}

Processes* PosixProcesses() {
  static HostProcesses processes;
  return &processes;
}

int ProcessId() { return static_cast<int>(::getpid()); }

Status ReplaceProcess(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  return FromHostErrno(errno, "exec", program);
}

std::string ProcessName(int pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char name[64] = {};
  ssize_t got = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  if (got <= 0) return "";
  std::string text(name, static_cast<size_t>(got));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Status RunProcess(const ProcessSpec& spec, ProcessResult* result) {
  return M().processes->Run(spec, result);
}

}  // namespace pc
