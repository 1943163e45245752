#include "pc/bios/interrupt_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/bios/resident.h"
#include "pc/host/clock.h"
#include "pc/host/run_dir.h"
#include "testing/fake_machine.h"
#include "testing/status_testing.h"

namespace pc {
namespace {

constexpr const char* kSocket = "test.sock";
constexpr const char* kPidFile = "test.pid";
// A request of the test handler's own: its payload's first two bytes answer
// the count of bytes received, the third 1 while the device is open.
constexpr uint8_t kCountRequest = 3;
constexpr uint8_t kWaitRequest = 7;

TEST(ResidentMessageTest, BytesOnTheWire) {
  ResidentMessage m;
  m.kind = 1;
  m.vector = 0xF2;
  m.ax = 0x8000;
  m.bx = 0x0102;
  m.cx = 0x0001;
  m.dx = 0x0080;
  m.buffer = 'T';
  m.error = 0x0006;
  for (size_t i = 0; i < kPayloadBytes; ++i) m.payload[i] = static_cast<uint8_t>(0xA0 + i);
  m.pid = 0x00ABCDEF;
  const uint8_t expected[kMessageBytes] = {0x01, 0xF2, 0x00, 0x80, 0x02, 0x01, 0x01, 0x00,
                                           0x80, 0x00, 0x54, 0xA0, 0x06, 0x00, 0xA1, 0xA2,
                                           0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                           0xAB, 0xAC, 0xAD, 0xAE, 0xEF, 0xCD, 0xAB, 0x00};
  uint8_t bytes[kMessageBytes] = {};
  EncodeMessage(m, bytes);
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
  ResidentMessage back;
  DecodeMessage(expected, &back);
  uint8_t again[kMessageBytes] = {};
  EncodeMessage(back, again);
  EXPECT_EQ(std::memcmp(again, expected, sizeof expected), 0);
  EXPECT_EQ(back.pid, 0x00ABCDEFu);
  EXPECT_EQ(back.payload[kPayloadBytes - 1], 0xAE);
}

// The paths of the resident's socket and pid file in the state directory.
std::string SocketPath() {
  std::string path;
  InterruptSocketPath(kSocket, &path).IgnoreError();
  return path;
}

std::string PidPath() {
  std::string path;
  RunDirFile(kPidFile, &path).IgnoreError();
  return path;
}

// A handler whose "device" is a pipe: what the test writes into the pipe is
// received; 0xF1 hands it out in order, 0xF2 echoes the byte in AX.
class PipeHandler : public ResidentHandler {
 public:
  PipeHandler(int read_fd, int write_fd) : fd_(read_fd), write_fd_(write_fd) {}
  // The resident keeps no copy of the writing end, so that closing it in
  // the test is a hangup.
  Status Started() override { return ::close(write_fd_) == 0 ? Status::Ok() : FromHostErrno(errno, "close", "pipe"); }
  int DeviceHandle() override { return fd_; }
  void DeviceReady(bool) override {
    char buf[64];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      received_.append(buf, static_cast<size_t>(n));
    } else {
      ::close(fd_);
      fd_ = -1;  // gone: serve on without it
    }
  }
  int RetryDelayMs() override { return -1; }
  void Retry() override {}
  // kWaitRequest is held until something was received, CX ms at most; AX
  // tells whether something was.
  int HoldMs(const ResidentMessage& m) override { return m.kind == kWaitRequest ? m.cx : 0; }
  bool InputReady() override { return !received_.empty(); }
  void Answer(ResidentMessage* m) override {
    if (m->kind == kWaitRequest) {
      m->ax = received_.empty() ? 0 : 1;
    } else if (m->kind == kCountRequest) {
      m->payload[0] = static_cast<uint8_t>(received_.size());
      m->payload[1] = static_cast<uint8_t>(received_.size() >> 8);
      m->payload[2] = fd_ >= 0 ? 1 : 0;
    } else if (m->vector == 0xF1) {
      m->buffer = received_.empty() ? 0 : static_cast<uint8_t>(received_[0]);
      if (!received_.empty()) received_.erase(0, 1);
    } else if (m->vector == 0xF2) {
      m->ax = m->buffer;
    } else {
      m->error = ENXIO;
    }
  }

 private:
  int fd_;
  int write_fd_;
  std::string received_;
};

class ResidentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fake_.EnterTempDir();
    fake_.env.values["KAVLO_RUNDIR"] = home_ + "/run";
    ASSERT_EQ(::pipe(device_), 0);
  }
  void TearDown() override {
    StopResident(kSocket, 5000).IgnoreError();  // none may run
    ::close(device_[0]);
    if (device_[1] >= 0) ::close(device_[1]);
  }
  void Start() {
    PipeHandler handler(device_[0], device_[1]);
    ASSERT_TRUE(IsOk(BecomeResident(&handler, kSocket, kPidFile)));
  }
  uint8_t Get(SoftInterrupts* interrupts) {
    InterruptRegs regs;
    EXPECT_TRUE(IsOk(interrupts->Call(0xF1, &regs)));
    return regs.buffer;
  }
  FakeMachine fake_;
  std::string home_;
  int device_[2] = {-1, -1};
};

TEST_F(ResidentTest, ServesInterruptsOverThePrivateSocket) {
  Start();
  struct stat st = {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::write(device_[1], "ab", 2), 2);
  // The device input is taken in before the request that follows it.
  SoftInterrupts* interrupts = PosixSoftInterrupts(kSocket);
  EXPECT_EQ(Get(interrupts), 'a');
  EXPECT_EQ(Get(interrupts), 'b');
  EXPECT_EQ(Get(interrupts), 0);
  InterruptRegs regs;
  regs.buffer = 'Z';
  regs.bx = 0x1234;
  ASSERT_TRUE(interrupts->Call(0xF2, &regs).ok());
  EXPECT_EQ(regs.ax, 'Z');
  EXPECT_EQ(regs.bx, 0x1234);
  EXPECT_EQ(interrupts->Call(0x21, &regs).error_number(), ENXIO);
}

TEST_F(ResidentTest, UnreachableResidentAnswersMinusOneAndTheNextCallReconnects) {
  SoftInterrupts* interrupts = PosixSoftInterrupts(kSocket);
  InterruptRegs regs;
  EXPECT_EQ(interrupts->Call(0xF1, &regs).error_number(), ENOENT);
  Start();
  EXPECT_EQ(Get(interrupts), 0);
  ASSERT_TRUE(StopResident(kSocket, 5000).ok());
  EXPECT_FALSE(FakeMachine::HostFileExists(SocketPath()));
  EXPECT_FALSE(FakeMachine::HostFileExists(PidPath()));
  EXPECT_EQ(interrupts->Call(0xF1, &regs).error_number(), ENOENT);
  Start();
  EXPECT_EQ(Get(interrupts), 0);
}

TEST_F(ResidentTest, HalfARequestHoldsUpNobody) {
  Start();
  int stalled = -1;
  ASSERT_TRUE(ConnectInterruptSocket(SocketPath(), &stalled).ok());
  ASSERT_EQ(::send(stalled, "\x01\xF1\x00", 3, 0), 3);
  ASSERT_EQ(::write(device_[1], "q", 1), 1);
  ResidentMessage m;
  m.kind = kCountRequest;
  ASSERT_TRUE(ResidentRequest(kSocket, &m).ok());
  EXPECT_EQ(m.payload[0], 1);
  ::close(stalled);
}

// A held wait is answered as soon as input comes, and holds up no other
// client meanwhile; with nothing coming it is answered at its limit.
TEST_F(ResidentTest, HeldWaitIsAnsweredByInputAndHoldsUpNobody) {
  fake_.machine.clock = PosixClock();  // the limit runs on the host's clock, as in the driver
  Start();
  int waiting = -1;
  ASSERT_TRUE(ConnectInterruptSocket(SocketPath(), &waiting).ok());
  ResidentMessage wait;
  wait.kind = kWaitRequest;
  wait.cx = 9000;  // far beyond what the input takes: an answer with AX 1 came from the input
  uint8_t bytes[kMessageBytes] = {};
  EncodeMessage(wait, bytes);
  ASSERT_EQ(::send(waiting, bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
  ResidentMessage count;
  count.kind = kCountRequest;
  ASSERT_TRUE(ResidentRequest(kSocket, &count).ok()) << "another client is served while the wait is held";
  EXPECT_EQ(count.payload[0], 0);
  ASSERT_EQ(::write(device_[1], "w", 1), 1);
  ASSERT_EQ(::recv(waiting, bytes, sizeof bytes, MSG_WAITALL), static_cast<ssize_t>(sizeof bytes));
  DecodeMessage(bytes, &wait);
  EXPECT_EQ(wait.ax, 1);
  EXPECT_EQ(wait.error, 0);
  ::close(waiting);

  SoftInterrupts* interrupts = PosixSoftInterrupts(kSocket);
  EXPECT_EQ(Get(interrupts), 'w');
  InterruptRegs regs;
  regs.cx = 50;
  ASSERT_TRUE(IsOk(interrupts->Request(kWaitRequest, &regs)));
  EXPECT_EQ(regs.ax, 0) << "nothing came within the limit";
}

TEST_F(ResidentTest, StaleSocketIsReplacedALiveOneRefused) {
  Start();
  ResidentServer second;
  EXPECT_EQ(second.Listen(SocketPath()).error_number(), EADDRINUSE);
  // Kill it without a chance to clean up: its socket file stays.
  ResidentMessage m;
  m.kind = kCountRequest;
  ASSERT_TRUE(ResidentRequest(kSocket, &m).ok());
  ASSERT_EQ(::kill(static_cast<pid_t>(m.pid), SIGKILL), 0);
  while (ResidentRequest(kSocket, &m).ok()) ::usleep(1000);
  ASSERT_TRUE(FakeMachine::HostFileExists(SocketPath()));
  EXPECT_EQ(ResidentRequest(kSocket, &m).error_number(), ECONNREFUSED);
  Start();
  EXPECT_TRUE(ResidentRequest(kSocket, &m).ok());
}

TEST_F(ResidentTest, TermSignalEndsItCleanlyAndAGoneDeviceDoesNot) {
  Start();
  ::close(device_[1]);  // the device hangs up
  device_[1] = -1;
  ResidentMessage m;
  m.kind = kCountRequest;
  ASSERT_TRUE(ResidentRequest(kSocket, &m).ok());
  EXPECT_EQ(m.payload[2], 0);
  std::string pid_text = FakeMachine::ReadHostFile(PidPath());
  EXPECT_EQ(pid_text, std::to_string(m.pid) + "\n");
  int watch = -1;
  ASSERT_TRUE(ConnectInterruptSocket(SocketPath(), &watch).ok());
  ASSERT_TRUE(ExchangeMessage(watch, &m).ok());  // taken in: its end is seen
  ASSERT_EQ(::kill(static_cast<pid_t>(m.pid), SIGTERM), 0);
  struct pollfd p = {watch, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char c = 0;
  EXPECT_EQ(::read(watch, &c, 1), 0);
  ::close(watch);
  EXPECT_FALSE(FakeMachine::HostFileExists(SocketPath()));
  EXPECT_FALSE(FakeMachine::HostFileExists(PidPath()));
  EXPECT_TRUE(StopResident(kSocket, 1000).ok());  // none running
}

}  // namespace
}  // namespace pc
