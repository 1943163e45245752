#include "pc/bios/interrupt_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "pc/host/run_dir.h"
#include "pc/host/status.h"

namespace pc {
namespace {

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, static_cast<uint16_t>(value));
  Put16(at + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint32_t Get32(const uint8_t* at) { return Get16(at) | static_cast<uint32_t>(Get16(at + 2)) << 16; }

// What a failed exchange names: the resident at the other end.
constexpr const char* kResident = "resident";

// Reads exactly `count` bytes within the answer time limit.
Status ReadAll(int fd, uint8_t* buf, size_t count) {
  size_t have = 0;
  while (have < count) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kAnswerTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return FromHostErrno(errno, "poll", kResident);
    if (ready == 0) return Status::Error(ETIMEDOUT, "recv", kResident);
    ssize_t n = ::recv(fd, buf + have, count - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromHostErrno(errno, "recv", kResident);
    if (n == 0) return Status::Error(EPIPE, "recv", kResident);
    have += static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status WriteAll(int fd, const uint8_t* buf, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::send(fd, buf + done, count - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromHostErrno(errno, "send", kResident);
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

// True when the resident has closed the connection (it ended or restarted)
// while this side waited between two requests: it never sends on its own.
bool ClosedByResident(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

class SocketInterrupts : public SoftInterrupts {
 public:
  explicit SocketInterrupts(std::string socket_name) : socket_name_(std::move(socket_name)) {}
  ~SocketInterrupts() override {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketInterrupts(const SocketInterrupts&) = delete;
  SocketInterrupts& operator=(const SocketInterrupts&) = delete;

  void Disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  Status Call(uint8_t vector, InterruptRegs* regs) override {
    return Exchange(static_cast<uint8_t>(MessageKind::kInterrupt), vector, regs);
  }
  Status Request(uint8_t kind, InterruptRegs* regs) override { return Exchange(kind, 0, regs); }

 private:
  Status Exchange(uint8_t kind, uint8_t vector, InterruptRegs* regs) {
    if (fd_ >= 0 && ClosedByResident(fd_)) {
      // Nothing of this request was sent yet: connecting again is safe.
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) {
      std::string path;
      Status status = InterruptSocketPath(socket_name_, &path);
      if (status.ok()) status = ConnectInterruptSocket(path, &fd_);
      if (!status.ok()) return status;
    }
    ResidentMessage message;
    message.kind = kind;
    message.vector = vector;
    message.ax = regs->ax;
    message.bx = regs->bx;
    message.cx = regs->cx;
    message.dx = regs->dx;
    message.buffer = regs->buffer;
    if (Status status = ExchangeMessage(fd_, &message); !status.ok()) {
      // Never sent twice: a put that may have gone out is not repeated.
      ::close(fd_);
      fd_ = -1;
      return status;
    }
    if (message.error != 0) return Status::Error(message.error, "interrupt", kResident);
    regs->ax = message.ax;
    regs->bx = message.bx;
    regs->cx = message.cx;
    regs->dx = message.dx;
    regs->buffer = message.buffer;
    return Status::Ok();
  }

  std::string socket_name_;
  int fd_ = -1;
};

}  // namespace

Status SoftInterrupts::Request(uint8_t, InterruptRegs*) { return Status::Error(ENOSYS, "request", "interrupt"); }

void EncodeMessage(const ResidentMessage& message, uint8_t (&bytes)[kMessageBytes]) {
  bytes[kKindAt] = message.kind;
  bytes[kVectorAt] = message.vector;
  Put16(bytes + kAxAt, message.ax);
  Put16(bytes + kBxAt, message.bx);
  Put16(bytes + kCxAt, message.cx);
  Put16(bytes + kDxAt, message.dx);
  bytes[kBufferAt] = message.buffer;
  bytes[kPayloadHeadAt] = message.payload[0];
  Put16(bytes + kErrorAt, message.error);
  std::memcpy(bytes + kPayloadRestAt, message.payload + 1, kPayloadBytes - 1);
  Put32(bytes + kPidAt, message.pid);
}

void DecodeMessage(const uint8_t (&bytes)[kMessageBytes], ResidentMessage* message) {
  message->kind = bytes[kKindAt];
  message->vector = bytes[kVectorAt];
  message->ax = Get16(bytes + kAxAt);
  message->bx = Get16(bytes + kBxAt);
  message->cx = Get16(bytes + kCxAt);
  message->dx = Get16(bytes + kDxAt);
  message->buffer = bytes[kBufferAt];
  message->payload[0] = bytes[kPayloadHeadAt];
  message->error = Get16(bytes + kErrorAt);
  std::memcpy(message->payload + 1, bytes + kPayloadRestAt, kPayloadBytes - 1);
  message->pid = Get32(bytes + kPidAt);
}

Status InterruptSocketPath(const std::string& socket_name, std::string* path) {
  return RunDirFile(socket_name, path);
}

Status ConnectInterruptSocket(const std::string& path, int* fd) {
  *fd = -1;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Status::Error(ENAMETOOLONG, "connect", path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return FromHostErrno(errno, "socket", path);
  while (::connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(s);
    return FromHostErrno(error, "connect", path);
  }
  *fd = s;
  return Status::Ok();
}

Status ExchangeMessage(int fd, ResidentMessage* message) {
  uint8_t bytes[kMessageBytes] = {};
  EncodeMessage(*message, bytes);
  if (Status status = WriteAll(fd, bytes, sizeof bytes); !status.ok()) return status;
  if (Status status = ReadAll(fd, bytes, sizeof bytes); !status.ok()) return status;
  DecodeMessage(bytes, message);
  return Status::Ok();
}

Status ResidentRequest(const std::string& socket_name, ResidentMessage* message) {
  std::string path;
  int fd = -1;
  Status status = InterruptSocketPath(socket_name, &path);
  if (status.ok()) status = ConnectInterruptSocket(path, &fd);
  if (!status.ok()) return status;
  status = ExchangeMessage(fd, message);
  ::close(fd);
  return status;
}

namespace {

std::map<std::string, std::unique_ptr<SocketInterrupts>>& SocketInterruptsByName() {
  static std::map<std::string, std::unique_ptr<SocketInterrupts>> by_name;
  return by_name;
}

}  // namespace

SoftInterrupts* PosixSoftInterrupts(const std::string& socket_name) {
  std::unique_ptr<SocketInterrupts>& interrupts = SocketInterruptsByName()[socket_name];
  if (!interrupts) interrupts = std::make_unique<SocketInterrupts>(socket_name);
  return interrupts.get();
}

void ClosePosixSoftInterrupts(const std::string& socket_name) {
  auto found = SocketInterruptsByName().find(socket_name);
  if (found != SocketInterruptsByName().end()) found->second->Disconnect();
}

}  // namespace pc
