#include "driver_link/driver_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/bios/serial_port.h"

namespace driver_link {
namespace {

// An answer to a put, with the driver's state, as it goes on the socket.
TEST(DriverLinkTest, StatusAnswerBytesOnTheWire) {
  pc::ResidentMessage m;
  m.kind = static_cast<uint8_t>(pc::MessageKind::kInterrupt);
  m.vector = kPutVector;
  m.ax = kPutError;
  m.bx = 0x0102;
  m.cx = kPutRespectXoff;
  m.dx = kPutBusy;
  m.buffer = 'T';
  m.error = 0x0006;
  m.pid = 0x00ABCDEF;
  DriverStatus status;
  status.flowState = 0x13;
  status.portStatus = 0x60B0;
  status.waiting = 19999;  // 0x4E1F
  status.attentionFlag = 1;
  status.overruns = 0x01020304;
  status.port = 2;
  status.deviceOpen = 1;
  PutStatus(status, &m);
  const uint8_t expected[pc::kMessageBytes] = {0x01, 0xF2, 0x00, 0x80, 0x02, 0x01, 0x01, 0x00,
                                               0x80, 0x00, 0x54, 0x13, 0x06, 0x00, 0xB0, 0x60,
                                               0x1F, 0x4E, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01,
                                               0x02, 0x01, 0x00, 0x00, 0xEF, 0xCD, 0xAB, 0x00};
  uint8_t bytes[pc::kMessageBytes] = {};
  pc::EncodeMessage(m, bytes);
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);

  pc::ResidentMessage back;
  pc::DecodeMessage(expected, &back);
  DriverStatus read = StatusOf(back);
  EXPECT_EQ(read.flowState, 0x13);
  EXPECT_EQ(read.portStatus, 0x60B0);
  EXPECT_EQ(read.waiting, 19999);
  EXPECT_EQ(read.attentionFlag, 1);
  EXPECT_EQ(read.overruns, 0x01020304u);
  EXPECT_EQ(read.port, 2);
  EXPECT_EQ(read.deviceOpen, 1);
}

TEST(DriverLinkTest, PutStatusKeepsTheReservedBytesAndNothingElseOfTheMessage) {
  pc::ResidentMessage m = RequestMessage(Request::kStatus);
  m.ax = 0x1234;
  m.payload[kStatusReservedAt] = 0xAA;
  m.payload[kStatusReservedAt + 1] = 0xBB;
  PutStatus(DriverStatus{}, &m);
  EXPECT_EQ(m.kind, 3);
  EXPECT_EQ(m.ax, 0x1234);
  EXPECT_EQ(m.payload[kStatusReservedAt], 0xAA);
  EXPECT_EQ(m.payload[kStatusReservedAt + 1], 0xBB);
  for (size_t i = 0; i < kStatusReservedAt; ++i) EXPECT_EQ(m.payload[i], 0) << i;
}

// What the programs of other builds and the manual rely on.
TEST(DriverLinkTest, NamesAndTheAdapterLine) {
  EXPECT_EQ(std::string(kSocketName), "kavlodrv.sock");
  EXPECT_EQ(std::string(kPidFileName), "kavlodrv.pid");
  EXPECT_EQ(static_cast<int>(RequestMessage(Request::kReinit).kind), 2);
  pc::LineSettings line = pc::DecodeLineParams(kAdapterLineParams);
  EXPECT_EQ(line.baud, 9600);
  EXPECT_EQ(line.parity, 'N');
  EXPECT_EQ(line.stop_bits, 2);
  EXPECT_EQ(line.data_bits, 8);
}

}  // namespace
}  // namespace driver_link
