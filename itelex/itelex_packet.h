// The packets of the i-Telex network between two stations on a TCP
// connection: a type byte, a length byte, then that many bytes of data.
//
//   type  name           data
//   0x00  Heartbeat      none: "still here"
//   0x01  Direct Dial    1 byte: the extension called (EncodeExtension)
//   0x02  Baudot Data    1..kMaxBaudotData ITA2 codes, one per byte, each
//                        with its first element in the highest of the five
//                        bits: the mirror of ita2.h's numbering (E is 0x10
//                        on the wire, 0x01 in the table)
//   0x03  End            none: the call is over
//   0x04  Reject         the reason as text ("occ", "abs", "na", "der", ...)
//   0x06  Acknowledge    1 byte: the characters printed so far, modulo 256
//   0x07  Version        1 byte the protocol version, then optional text
//   0x08  Self test      any (taken, not answered)
//   0x09  Remote config  any (taken, not answered)
// A connection whose first byte is printable ASCII (0x20..0x7E, 0xA0..0xFF,
// CR, LF) is a plain text call instead, which this station does not take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace itelex {

enum class PacketType : uint8_t {
  kHeartbeat = 0x00,
  kDirectDial = 0x01,
  kBaudotData = 0x02,
  kEnd = 0x03,
  kReject = 0x04,
  kAcknowledge = 0x06,
  kVersion = 0x07,
  kSelfTest = 0x08,
  kRemoteConfig = 0x09,
};

// Most codes one Baudot Data packet carries here (a byte of length could
// hold more; stations are not required to take more).
constexpr size_t kMaxBaudotData = 50;
// The protocol version this station speaks.
constexpr uint8_t kProtocolVersion = 1;

struct Packet {
  uint8_t type = 0;  // a PacketType, or another value (kUnknown)
  std::string data;
};

// --- Making packets (each returns the bytes to send) ------------------------

std::string HeartbeatPacket();
std::string DirectDialPacket(uint8_t extension_code);
// `codes` in ita2.h's numbering; they go out in the wire's bit order.
// REQUIRES: 1 <= codes.size() <= kMaxBaudotData.
std::string BaudotDataPacket(std::string_view codes);
// The codes of a Baudot Data packet in ita2.h's numbering.
std::string BaudotCodes(const Packet& packet);
std::string EndPacket();
// Stations take a reason of at most 20 bytes: it is cut to that.
std::string RejectPacket(std::string_view reason);
std::string AcknowledgePacket(uint8_t printed);
// Stations take at most 20 bytes of data: the text is cut to 19.
std::string VersionPacket(uint8_t version, std::string_view text);

// Extensions as dialled and as a Direct Dial byte: none is 0, two digits
// "01".."99" are 1..99 and "00" is 100, one digit "1".."9" is 101..109 and
// "0" is 110. False for anything else (with *code unchanged).
bool EncodeExtension(std::string_view dialled, uint8_t* code);
// The dialled form of a Direct Dial byte ("" for none); false above 110.
bool DecodeExtension(uint8_t code, std::string* dialled);

// --- Reading packets from a byte stream --------------------------------------

class PacketReader {
 public:
  enum class Result {
    kPacket,      // *packet holds the next packet
    kNeedMore,    // no complete packet yet
    kAscii,       // the stream is a plain text call (its first byte says so)
    kMalformed,   // a packet whose length its type does not allow; the
                  // reader stays in this state (the stream cannot be trusted)
  };
  // Takes bytes as they came from the connection.
  void Feed(const uint8_t* bytes, size_t count);
  void Feed(std::string_view bytes) { Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
  // The next packet, if complete. A packet of a type not listed above is
  // given as it is (the caller ignores it).
  Result Next(Packet* packet);
  // Bytes taken but not yet given out as packets.
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool first_ = true;
  Result stuck_ = Result::kNeedMore;
};

// True when `type` is one of the types listed above.
bool IsKnownType(uint8_t type);

}  // namespace itelex
