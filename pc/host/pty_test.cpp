// The pty that a simulated device holds, seen from its side while a serial
// port of this layer takes the other side, as the resident driver does.
#include "pc/host/pty.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>

#include "driver_link/driver_link.h"
#include "pc/bios/serial_port.h"
#include "testing/fake_machine.h"
#include "testing/status_testing.h"

namespace pc {
namespace {

class PtyDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string home = fake_.EnterTempDir();
    ASSERT_TRUE(pty_.Open().ok());
    fake_.env.values["KAVLO_COM1"] = pty_.slave_path();
    fake_.env.values["KAVLO_LOCKDIR"] = home;
  }

  size_t Write(const std::string& bytes) {
    size_t put = 0;
    EXPECT_TRUE(pty_.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &put).ok());
    return put;
  }
  size_t Unread() {
    size_t count = 99;
    EXPECT_TRUE(pty_.Unread(&count).ok());
    return count;
  }
  std::string ReadDevice() {
    std::string got;
    uint8_t buf[64];
    size_t n = 0;
    while (pty_.Read(buf, sizeof buf, &n).ok() && n > 0) got.append(reinterpret_cast<char*>(buf), n);
    return got;
  }
  // What the port received, waiting at most a second for the first byte.
  static std::string Receive(SerialPort* port) {
    std::string got;
    uint8_t buf[64];
    size_t n = 0;
    struct pollfd p = {port->WaitHandle(), POLLIN, 0};
    while (::poll(&p, 1, got.empty() ? 1000 : 0) == 1 && port->Receive(buf, sizeof buf, &n).ok() && n > 0) {
      got.append(reinterpret_cast<char*>(buf), n);
    }
    return got;
  }

  FakeMachine fake_;
  PtyDevice pty_;
};

TEST_F(PtyDeviceTest, SeesTheOtherSideOpenReadAndDiscard) {
  // Nobody on the line yet; what is written waits unread.
  EXPECT_FALSE(pty_.OtherSideOpen());
  EXPECT_EQ(Write("EARLY"), 5u);
  EXPECT_EQ(Unread(), 5u);

  std::unique_ptr<SerialPort> port;

  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  uint16_t status = 0;
  ASSERT_TRUE(port->Initialise(driver_link::kAdapterLineParams, &status).ok());
  EXPECT_TRUE(pty_.OtherSideOpen());

  // The driver starts with a flush: the early bytes are gone, and the
  // device learns of it at its next read.
  ASSERT_TRUE(port->DiscardInput().ok());
  EXPECT_EQ(pty_.Discards(), 0u);
  EXPECT_EQ(ReadDevice(), "");
  EXPECT_EQ(pty_.Discards(), 1u);
  EXPECT_EQ(Unread(), 0u);

  // Written and not yet read, then read: counted until the port took it.
  EXPECT_EQ(Write("HELLO"), 5u);
  EXPECT_EQ(Unread(), 5u);
  EXPECT_EQ(Receive(port.get()), "HELLO");
  EXPECT_EQ(Unread(), 0u);

  // The other way: data, no discard notice.
  ASSERT_TRUE(port->Transmit('A', 1000).ok());
  ASSERT_TRUE(port->Transmit('B', 1000).ok());
  EXPECT_EQ(ReadDevice(), "AB");
  EXPECT_EQ(pty_.Discards(), 1u);

  port.reset();
  EXPECT_FALSE(pty_.OtherSideOpen());
  // The line is free again, for an unprivileged driver too.
  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  EXPECT_TRUE(pty_.OtherSideOpen());
}

TEST_F(PtyDeviceTest, WritesWaitUntilTheOtherSideReadEverything) {
  std::unique_ptr<SerialPort> port;
  ASSERT_TRUE(IsOk(PosixSerialPorts()->Open(1, &port)));
  const std::string block(10000, 'x');
  size_t first = Write(block);
  // It returned instead of waiting, and every byte it took is counted.
  EXPECT_GT(first, 1000u);
  EXPECT_LT(first, block.size());
  EXPECT_EQ(Write(block), 0u);
  EXPECT_GT(Unread(), 0u);

  std::string got;
  while (got.size() < first) {
    std::string more = Receive(port.get());
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got, block.substr(0, first));
  EXPECT_EQ(Unread(), 0u);
  EXPECT_EQ(Write(block), first);
}

}  // namespace
}  // namespace pc
