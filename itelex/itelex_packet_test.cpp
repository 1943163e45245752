/*
 * Checks the packet makers against bytes written out by hand, then the reader against streams cut
 * into pieces of various sizes. The reader tests feed bytes, call Next until it gives no more
 * packets, and look at why it stopped: waiting for more, a plain text call, or a length the type
 * forbids. The last test needs no table of expected packets, since it writes the packets out again
 * and compares them with the input.
 */
#include "itelex/itelex_packet.h"

#include <gtest/gtest.h>

#include "itelex/ita2.h"

#include <string>
#include <vector>

namespace itelex {
namespace {

// Takes numbers rather than a literal because packets contain NULs, at which a string made from a
// literal would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

TEST(ItelexPacketTest, PacketsAreTypeLengthData) {
  EXPECT_EQ(HeartbeatPacket(), Bytes({0x00, 0x00}));
  EXPECT_EQ(DirectDialPacket(11), Bytes({0x01, 0x01, 11}));
  // These three codes read the same in both bit orders (0x1B is 11011), so the mirroring does not
  // show here.
  EXPECT_EQ(BaudotDataPacket(Bytes({0x1F, 0x1B, 0x04})), Bytes({0x02, 0x03, 0x1F, 0x1B, 0x04}));
  EXPECT_EQ(EndPacket(), Bytes({0x03, 0x00}));
  EXPECT_EQ(RejectPacket("occ"), Bytes({0x04, 0x03, 'o', 'c', 'c'}));
  EXPECT_EQ(AcknowledgePacket(200), Bytes({0x06, 0x01, 200}));
  EXPECT_EQ(VersionPacket(1, "ab"), Bytes({0x07, 0x03, 0x01, 'a', 'b'}));
  EXPECT_EQ(VersionPacket(1, ""), Bytes({0x07, 0x01, 0x01}));
  // Stations take no more than 20 bytes of a reason or a version.
  EXPECT_EQ(RejectPacket(std::string(30, 'x')), Bytes({0x04, 20}) + std::string(20, 'x'));
  EXPECT_EQ(VersionPacket(1, std::string(30, 'x')), Bytes({0x07, 20, 0x01}) + std::string(19, 'x'));
}

// On the wire a code's first element is the highest of the five bits: the
// table's E (0x01) goes out as 0x10, CR 0x08 as 0x02, LF 0x02 as 0x08; the
// symmetric codes (space, LTRS, FIGS) are unchanged. Read back, the packet
// gives the table's codes again.
TEST(ItelexPacketTest, BaudotCodesTravelWithTheFirstElementInTheHighestBit) {
  std::string codes;
  ita2::Encoder encoder;
  // The encoder adds shifts: LTRS (0x1F) first, FIGS (0x1B) before "1", LTRS again before E. Seven
  // characters become ten codes, hence the length byte 0x0A.
  for (char ch : std::string("RY 1\r\nE")) encoder.Put(ch, &codes);
  std::string wire = BaudotDataPacket(codes);
  EXPECT_EQ(wire, Bytes({0x02, 0x0A, 0x1F, 0x0A, 0x15, 0x04, 0x1B, 0x1D, 0x02, 0x08, 0x1F, 0x10}));
  PacketReader reader;
  reader.Feed(wire);
  Packet packet;
  ASSERT_EQ(reader.Next(&packet), PacketReader::Result::kPacket);
  EXPECT_EQ(BaudotCodes(packet), codes);
  // Every five-bit value maps to another and back.
  std::string all;
  for (int code = 1; code < 32; ++code) all.push_back(static_cast<char>(code));
  reader.Feed(BaudotDataPacket(all));
  ASSERT_EQ(reader.Next(&packet), PacketReader::Result::kPacket);
  EXPECT_EQ(BaudotCodes(packet), all);
}

TEST(ItelexPacketTest, ExtensionsAsDialledAndAsSent) {
  struct Case {
    const char* dialled;
    int code;
  } cases[] = {{"", 0}, {"01", 1}, {"11", 11}, {"99", 99}, {"00", 100}, {"1", 101}, {"9", 109}, {"0", 110}};
  for (const Case& c : cases) {
    uint8_t code = 0;
    ASSERT_TRUE(EncodeExtension(c.dialled, &code)) << c.dialled;
    EXPECT_EQ(code, c.code) << c.dialled;
    std::string back;
    ASSERT_TRUE(DecodeExtension(static_cast<uint8_t>(c.code), &back)) << c.code;
    EXPECT_EQ(back, c.dialled) << c.code;
  }
  // "123" fails on its length alone, " 1" on the blank although its length fits.
  for (const char* bad : {"123", "a", "1a", " 1"}) {
    // 77 is there to be found again: a failed call must not write.
    uint8_t code = 77;
    EXPECT_FALSE(EncodeExtension(bad, &code)) << bad;
    EXPECT_EQ(code, 77) << bad;
  }
  std::string dialled;
  EXPECT_FALSE(DecodeExtension(111, &dialled));
  EXPECT_FALSE(DecodeExtension(255, &dialled));
}

TEST(ItelexPacketTest, ReaderGivesEveryTypeWholeHoweverTheBytesArrive) {
  // The first byte is 0x07, outside the ranges that mean plain text. Type 0x1E is unlisted and
  // must come through as it is; the 255 data bytes try the largest length, above the 50 this
  // station sends.
  std::string stream = VersionPacket(1, "x") + DirectDialPacket(5) + HeartbeatPacket() +
                       BaudotDataPacket(std::string(kMaxBaudotData, '\x03')) + AcknowledgePacket(7) +
                       RejectPacket("der") + Bytes({0x08, 0x02, 0x55, 0xAA}) + Bytes({0x09, 0x01, 0x42}) +
                       Bytes({0x1E, 0x02, 'h', 'i'}) + Bytes({0x02, 0xFF}) + std::string(255, '\x04') + EndPacket();
  const std::vector<std::pair<int, size_t>> expected = {
      {0x07, 2}, {0x01, 1}, {0x00, 0}, {0x02, kMaxBaudotData}, {0x06, 1}, {0x04, 3},
      {0x08, 2}, {0x09, 1}, {0x1E, 2}, {0x02, 255},            {0x03, 0}};
  // Small steps cut headers and data at many places; the last one delivers the whole stream at
  // once, so a single Feed must yield all eleven packets.
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, stream.size()}) {
    PacketReader reader;
    std::vector<Packet> packets;
    for (size_t at = 0; at < stream.size(); at += step) {
      reader.Feed(stream.substr(at, step));
      Packet packet;
      PacketReader::Result result;
      while ((result = reader.Next(&packet)) == PacketReader::Result::kPacket) packets.push_back(packet);
      // A piece that ends inside a packet must look like a pause, not an error.
      ASSERT_EQ(result, PacketReader::Result::kNeedMore) << "step " << step << " at " << at;
    }
    ASSERT_EQ(packets.size(), expected.size()) << "step " << step;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(packets[i].type, expected[i].first) << "step " << step << " packet " << i;
      EXPECT_EQ(packets[i].data.size(), expected[i].second) << "step " << step << " packet " << i;
    }
    EXPECT_EQ(packets[0].data, Bytes({1, 'x'}));
    EXPECT_EQ(packets[5].data, "der");
    EXPECT_EQ(reader.Buffered(), 0u);
    EXPECT_FALSE(IsKnownType(packets[8].type));
  }
}

TEST(ItelexPacketTest, ShortPacketWaitsForTheRest) {
  PacketReader reader;
  Packet packet;
  reader.Feed(Bytes({0x02}));
  EXPECT_EQ(reader.Next(&packet), PacketReader::Result::kNeedMore);
  reader.Feed(Bytes({0x03, 0x01, 0x02}));
  EXPECT_EQ(reader.Next(&packet), PacketReader::Result::kNeedMore);
  // Four bytes wait, header included, and five are needed: kNeedMore has consumed nothing.
  EXPECT_EQ(reader.Buffered(), 4u);
  reader.Feed(Bytes({0x03}));
  ASSERT_EQ(reader.Next(&packet), PacketReader::Result::kPacket);
  EXPECT_EQ(packet.data, Bytes({1, 2, 3}));
}

TEST(ItelexPacketTest, PlainTextCallsAreToldByTheirFirstByte) {
  // The limits of both ranges, CR and LF, and one letter.
  for (int first : {0x20, 0x41, 0x7E, 0xA0, 0xFF, 0x0D, 0x0A}) {
    PacketReader reader;
    Packet packet;
    reader.Feed(Bytes({first, 0x00}));
    EXPECT_EQ(reader.Next(&packet), PacketReader::Result::kAscii) << first;
    EXPECT_EQ(reader.Next(&packet), PacketReader::Result::kAscii) << "it stays so: " << first;
  }
  // Later in a packet stream the same bytes are a packet's type or data.
  PacketReader reader;
  Packet packet;
  // Once the heartbeat has been given out the plain text check is over, and 'A' is just an
  // unlisted type.
  reader.Feed(HeartbeatPacket() + Bytes({'A', 0x00}));
  ASSERT_EQ(reader.Next(&packet), PacketReader::Result::kPacket);
  ASSERT_EQ(reader.Next(&packet), PacketReader::Result::kPacket);
  EXPECT_EQ(packet.type, 'A');
}

TEST(ItelexPacketTest, LengthsATypeDoesNotAllowAreMalformedForGood) {
  for (const std::string& bad : {Bytes({0x06, 0x00}), Bytes({0x06, 0x02, 1, 2}), Bytes({0x01, 0x00}),
                                 Bytes({0x01, 0x02, 1, 2}), Bytes({0x07, 0x00})}) {
    PacketReader reader;
    Packet packet;
    // The heartbeat before the bad packet must still come out; the one after it is never reached.
    reader.Feed(HeartbeatPacket() + bad + HeartbeatPacket());
    ASSERT_EQ(reader.Next(&packet), PacketReader::Result::kPacket);
    EXPECT_EQ(reader.Next(&packet), PacketReader::Result::kMalformed) << static_cast<int>(bad[0]);
    // More input does not help: a stuck reader drops it.
    reader.Feed(HeartbeatPacket());
    EXPECT_EQ(reader.Next(&packet), PacketReader::Result::kMalformed) << "the stream cannot be trusted any more";
  }
}

TEST(ItelexPacketTest, GarbageIsGivenBackByteForByteUntilItCannotBeRead) {
  // Fixed pseudo-random streams, with and without the lengths a type needs:
  // the packets given, written out again, are exactly the bytes taken.
  for (int kind = 0; kind < 2; ++kind) {
    // Without this, a first random type of 0x0A or 0x0D would be taken as plain text.
    std::string garbage = HeartbeatPacket();  // not a plain text call
    uint32_t x = 12345u + static_cast<uint32_t>(kind);
    auto next = [&x] {
      x = x * 1103515245u + 12345u;
      return static_cast<uint8_t>(x >> 16);
    };
    while (garbage.size() < 20000) {
      uint8_t type = next() & 0x1F;
      // kind 1 leaves out the three types with length rules, so its stream must read to the end;
      // kind 0 keeps them and runs into a forbidden length.
      if (kind == 1 && (type == 0x01 || type == 0x06 || type == 0x07)) continue;
      uint8_t length = next();
      garbage.push_back(static_cast<char>(type));
      garbage.push_back(static_cast<char>(length));
      for (int i = 0; i < length; ++i) garbage.push_back(static_cast<char>(next()));
    }
    PacketReader reader;
    std::string rebuilt;
    PacketReader::Result result = PacketReader::Result::kNeedMore;
    // The 97-byte pieces take no notice of packet borders; the loop stops early once the reader is
    // stuck.
    for (size_t at = 0; at < garbage.size() && result == PacketReader::Result::kNeedMore; at += 97) {
      reader.Feed(garbage.substr(at, 97));
      Packet packet;
      while ((result = reader.Next(&packet)) == PacketReader::Result::kPacket) {
        rebuilt += static_cast<char>(packet.type);
        rebuilt += static_cast<char>(packet.data.size());
        rebuilt += packet.data;
      }
    }
    // After a malformed packet `rebuilt` is shorter than the input, hence the comparison with the
    // beginning of `garbage` only.
    EXPECT_EQ(garbage.compare(0, rebuilt.size(), rebuilt), 0) << "kind " << kind;
    if (kind == 0) {
      EXPECT_EQ(result, PacketReader::Result::kMalformed) << "random lengths break the stream somewhere";
    } else {
      EXPECT_EQ(result, PacketReader::Result::kNeedMore);
      // Bytes given out and bytes still held must add up to the whole stream.
      EXPECT_EQ(rebuilt.size() + reader.Buffered(), garbage.size());
    }
  }
}

}  // namespace
}  // namespace itelex
