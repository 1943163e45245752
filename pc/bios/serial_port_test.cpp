#include "pc/bios/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "testing/fake_machine.h"
#include "testing/fake_serial_ports.h"
#include "testing/status_testing.h"

namespace pc {
namespace {

TEST(SerialPortTest, DecodesTheBiosParameterByte) {
  struct Case {
    uint8_t params;
    int baud;
    int data_bits;
    char parity;
    int stop_bits;
  };
  const Case cases[] = {
      {0xE7, 9600, 8, 'N', 2}, {0xE3, 9600, 8, 'N', 1}, {0x03, 110, 8, 'N', 1},
      {0x1A, 110, 7, 'E', 1},  {0x88, 1200, 5, 'O', 1}, {0xD5, 4800, 6, 'N', 2},
  };
  for (const Case& c : cases) {
    LineSettings s = DecodeLineParams(c.params);
    EXPECT_EQ(s.baud, c.baud) << int{c.params};
    EXPECT_EQ(s.data_bits, c.data_bits) << int{c.params};
    EXPECT_EQ(s.parity, c.parity) << int{c.params};
    EXPECT_EQ(s.stop_bits, c.stop_bits) << int{c.params};
  }
}

TEST(SerialPortTest, LockFileNames) {
  EXPECT_EQ(LockFilePath("/var/lock", "/dev/ttyS0"), "/var/lock/LCK..ttyS0");
  EXPECT_EQ(LockFilePath("/var/lock", "/dev/pts/7"), "/var/lock/LCK..pts_7");
  EXPECT_EQ(LockFilePath("/l", "/tmp/x/com1"), "/l/LCK..com1");
}

// A pty whose slave is COM1 and a private lock directory.
class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fake_.EnterTempDir();
    char name[256] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_path_ = name;
    ::close(slave_);  // the port opens it by its path
    fake_.env.values["KAVLO_COM1"] = slave_path_;
    fake_.env.values["KAVLO_LOCKDIR"] = home_;
    lock_path_ = LockFilePath(home_, slave_path_);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }
  // What the master side reads until `want` bytes have come (or a generous
  // limit has passed, for a failure's message).
  std::string ReadMaster(size_t want) {
    std::string got;
    char buf[64];
    struct pollfd p = {master_, POLLIN, 0};
    while (got.size() < want && ::poll(&p, 1, 10'000) == 1) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // What the port receives until `want` bytes have come (or the limit).
  std::string ReceiveAll(SerialPort* port, size_t want) {
    std::string got;
    uint8_t buf[64];
    size_t n = 0;
    struct pollfd p = {port->WaitHandle(), POLLIN, 0};
    while (got.size() < want && ::poll(&p, 1, 10'000) == 1 &&
           port->Receive(buf, sizeof buf, &n).ok()) {
      got.append(reinterpret_cast<char*>(buf), n);
    }
    return got;
  }

  FakeMachine fake_;
  std::string home_;
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::string lock_path_;
};

TEST_F(PtyPortTest, RawLinePassesFlowControlAndLineEndsThrough) {
  std::unique_ptr<SerialPort> port;
  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  uint16_t status = 0;
  ASSERT_TRUE(IsOk(port->Initialise(0xE7, &status)));  // 9600 8N2
  EXPECT_EQ(status, 0x6000 | kModemNoLines);
  EXPECT_EQ(port->ModemStatus(), kModemNoLines);
  // XON, XOFF, CR and a byte with the top bit reach the driver as they are.
  const std::string in = "\x13" "a\r\n\x11" "\xC1";
  ASSERT_EQ(::write(master_, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  EXPECT_EQ(ReceiveAll(port.get(), in.size()), in);
  for (char c : std::string("\n\x13x")) ASSERT_TRUE(IsOk(port->Transmit(static_cast<uint8_t>(c), 1000)));
  EXPECT_EQ(ReadMaster(3), "\n\x13x");
  // Nothing waiting: a read answers at once with nothing.
  uint8_t buf[4];
  size_t got = 9;
  EXPECT_TRUE(port->Receive(buf, sizeof buf, &got).ok());
  EXPECT_EQ(got, 0u);
}

TEST_F(PtyPortTest, PortIsHeldAgainstOtherPrograms) {
  std::unique_ptr<SerialPort> port;
  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  char holder[16] = {};
  std::snprintf(holder, sizeof holder, "%10d\n", static_cast<int>(::getpid()));
  EXPECT_EQ(FakeMachine::ReadHostFile(lock_path_), holder);
  // Another open of the device: the advisory lock refuses it even where the
  // exclusive open does not (a privileged user), and the lock file is kept.
  ::unlink(lock_path_.c_str());
  EXPECT_EQ(OpenError(PosixSerialPorts(), 1), EBUSY);
  port.reset();
  EXPECT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  port.reset();
  EXPECT_FALSE(FakeMachine::HostFileExists(lock_path_));
}

TEST_F(PtyPortTest, AnotherProgramsFlockMakesThePortBusy) {
  int other = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_EQ(OpenError(PosixSerialPorts(), 1), EBUSY);
  EXPECT_FALSE(FakeMachine::HostFileExists(lock_path_));
  ::close(other);
}

TEST_F(PtyPortTest, LockFileOfARunningProgramRefusesAStaleOneIsTakenOver) {
  FakeMachine::WriteHostFile(lock_path_, "         1\n");  // init always runs
  EXPECT_EQ(OpenError(PosixSerialPorts(), 1), EBUSY);
  // A process that has ended.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  FakeMachine::WriteHostFile(lock_path_, std::to_string(child) + "\n");
  std::unique_ptr<SerialPort> port;
  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  EXPECT_NE(FakeMachine::ReadHostFile(lock_path_).find(std::to_string(::getpid())), std::string::npos);
}

TEST_F(PtyPortTest, HangupIsAReceiveError) {
  std::unique_ptr<SerialPort> port;
  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  ::close(master_);
  master_ = -1;
  struct pollfd p = {port->WaitHandle(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  uint8_t buf[4];
  size_t got = 0;
  EXPECT_EQ(port->Receive(buf, sizeof buf, &got).error_number(), EIO);
}

TEST_F(PtyPortTest, MissingDeviceAndPlainFileAreRefused) {
  fake_.env.values["KAVLO_COM2"] = home_ + "/nothing";
  EXPECT_EQ(OpenError(PosixSerialPorts(), 2), ENOENT);
  FakeMachine::WriteHostFile(home_ + "/plain", "");
  fake_.env.values["KAVLO_COM2"] = home_ + "/plain";
  EXPECT_EQ(OpenError(PosixSerialPorts(), 2), ENOTTY);
  EXPECT_FALSE(FakeMachine::HostFileExists(LockFilePath(home_, home_ + "/plain")));
}

// A child process that runs `start` and tells the parent its answer, then
// waits until the parent lets it go, runs `finish` and ends.
struct Child {
  pid_t pid = -1;
  int release = -1;
  char answer = 0;
};
Child StartChild(const std::function<char()>& start, const std::function<void()>& finish) {
  int ready[2] = {-1, -1};
  int release[2] = {-1, -1};
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(release[1]);
    char c = start();
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    while (::read(release[0], &c, 1) > 0) {
    }
    finish();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  Child child{pid, release[1], 0};
  if (pid < 0 || ::read(ready[0], &child.answer, 1) != 1) child.pid = -1;
  ::close(ready[0]);
  return child;
}
// Lets the child go and waits for its end; its wait status.
int EndChild(const Child& child) {
  ::close(child.release);
  int status = -1;
  ::waitpid(child.pid, &status, 0);
  return status;
}

// Whether the slave side is set for exclusive use, read through `probe`: a
// descriptor of the slave opened before the port took it (exclusive use
// refuses every later open but root's).
int SlaveExclusive(int probe) {
  int exclusive = -1;
  if (::ioctl(probe, TIOCGEXCL, &exclusive) != 0) return -1;
  return exclusive;
}

TEST_F(PtyPortTest, GivingThePortUpEndsExclusiveUseHandingItOverKeepsIt) {
  int probe = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  std::unique_ptr<SerialPort> port;
  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  EXPECT_EQ(SlaveExclusive(probe), 1);
  port.reset();
  EXPECT_EQ(SlaveExclusive(probe), 0);
  EXPECT_FALSE(FakeMachine::HostFileExists(lock_path_));

  // Handed over to a resident child, which keeps the device and takes the
  // lock file: the device stays exclusive and the lock file stays until the
  // child gives the port up.
  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  Child child = StartChild([&] { return port->TakeOverLock().ok() ? 'r' : 'f'; }, [&] { port.reset(); });
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.answer, 'r');
  port->Abandon();
  port.reset();
  EXPECT_EQ(SlaveExclusive(probe), 1);
  EXPECT_NE(FakeMachine::ReadHostFile(lock_path_).find(std::to_string(child.pid)), std::string::npos);
  EXPECT_EQ(OpenError(PosixSerialPorts(), 1), EBUSY);
  EXPECT_EQ(EndChild(child), 0);
  EXPECT_EQ(SlaveExclusive(probe), 0);
  EXPECT_FALSE(FakeMachine::HostFileExists(lock_path_));

  // A second open in the holder's process is refused and leaves the
  // holder's exclusive use and lock file alone.
  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  EXPECT_EQ(OpenError(PosixSerialPorts(), 1), EBUSY);
  EXPECT_EQ(SlaveExclusive(probe), 1);
  EXPECT_TRUE(FakeMachine::HostFileExists(lock_path_));
  ::close(probe);
}

TEST_F(PtyPortTest, HolderIsTheRunningProcessTheLockFileNames) {
  Child child = StartChild(
      [] {
        ::prctl(PR_SET_NAME, "hold\ter", 0, 0, 0);
        return 'r';
      },
      [] {});
  ASSERT_GT(child.pid, 0);
  FakeMachine::WriteHostFile(lock_path_, std::to_string(child.pid) + "\n");
  EXPECT_EQ(OpenError(PosixSerialPorts(), 1), EBUSY);
  PortHolder holder = PosixSerialPorts()->Holder(1);
  EXPECT_EQ(holder.pid, child.pid);
  EXPECT_EQ(holder.program, "hold?er");  // a control character is not shown
  EndChild(child);
  // Ended, or no process named at all: nobody holds it.
  EXPECT_EQ(PosixSerialPorts()->Holder(1).pid, 0);
  FakeMachine::WriteHostFile(lock_path_, "garbage\n");
  EXPECT_EQ(PosixSerialPorts()->Holder(1).pid, 0);
  ::unlink(lock_path_.c_str());
  EXPECT_EQ(PosixSerialPorts()->Holder(1).pid, 0);
}

TEST(SerialPortsTest, DefaultDevices) {
  FakeMachine fake;
  EXPECT_EQ(PosixSerialPorts()->DeviceName(1), "/dev/ttyS0");
  EXPECT_EQ(PosixSerialPorts()->DeviceName(2), "/dev/ttyS1");
}

}  // namespace
}  // namespace pc
