/*
 * Builds packets as byte strings and cuts a received byte stream back into packets. The packet
 * makers go through Make, which writes the type and length bytes, while Baudot codes are mirrored
 * on the way out and again on the way in. PacketReader collects bytes in Feed and gives them out
 * in Next; start_ marks the first byte not yet given out, and stuck_, once set, ends reading for
 * good.
 */
#include "itelex/itelex_packet.h"

namespace itelex {
namespace {

constexpr size_t kMaxReason = 20;
// Includes the version byte, which leaves 19 for the text.
constexpr size_t kMaxVersionData = 20;

// The length travels in one byte, so `data` may hold at most 255 bytes; 256 would be announced as
// 0.
std::string Make(PacketType type, std::string_view data) {
  std::string bytes;
  bytes.reserve(2 + data.size());
  bytes.push_back(static_cast<char>(type));
  bytes.push_back(static_cast<char>(static_cast<uint8_t>(data.size())));
  bytes.append(data);
  return bytes;
}

// A first byte that makes the connection a plain text call.
bool StartsAscii(uint8_t byte) {
  return (byte >= 0x20 && byte <= 0x7E) || byte >= 0xA0 || byte == 0x0D || byte == 0x0A;
}

// Whether `length` fits a packet of `type`.
bool LengthFits(uint8_t type, size_t length) {
  switch (static_cast<PacketType>(type)) {
    case PacketType::kDirectDial:
    case PacketType::kAcknowledge:
      return length == 1;
    case PacketType::kVersion:
      return length >= 1;
    // Other types pass with any length, unknown ones too, so that Next can step over them.
    default:
      return true;
  }
}

// A five-bit code with its bits in the other order: the one mapping between
// the table's numbering and the wire's, both ways.
char Mirrored(char code) {
  uint8_t in = static_cast<uint8_t>(code);
  uint8_t out = 0;
  for (int bit = 0; bit < 5; ++bit) {
    // Bit 3 moves to bit 1, for instance: 0x08 becomes 0x02. Applied twice, this gives the code
    // back.
    if (in & (1u << bit)) out = static_cast<uint8_t>(out | (1u << (4 - bit)));
  }
  return static_cast<char>(out | (in & 0xE0));
}

std::string AllMirrored(std::string_view codes) {
  std::string out(codes);
  for (char& c : out) c = Mirrored(c);
  return out;
}

}  // namespace

bool IsKnownType(uint8_t type) {
  switch (static_cast<PacketType>(type)) {
    case PacketType::kHeartbeat:
    case PacketType::kDirectDial:
    case PacketType::kBaudotData:
    case PacketType::kEnd:
    case PacketType::kReject:
    case PacketType::kAcknowledge:
    case PacketType::kVersion:
    case PacketType::kSelfTest:
    case PacketType::kRemoteConfig:
      return true;
  }
  return false;
}

std::string HeartbeatPacket() { return Make(PacketType::kHeartbeat, {}); }

std::string DirectDialPacket(uint8_t extension_code) {
  char code = static_cast<char>(extension_code);
  return Make(PacketType::kDirectDial, std::string_view(&code, 1));
}

std::string BaudotDataPacket(std::string_view codes) { return Make(PacketType::kBaudotData, AllMirrored(codes)); }

std::string BaudotCodes(const Packet& packet) { return AllMirrored(packet.data); }

std::string EndPacket() { return Make(PacketType::kEnd, {}); }

std::string RejectPacket(std::string_view reason) { return Make(PacketType::kReject, reason.substr(0, kMaxReason)); }

std::string AcknowledgePacket(uint8_t printed) {
  char count = static_cast<char>(printed);
  return Make(PacketType::kAcknowledge, std::string_view(&count, 1));
}

std::string VersionPacket(uint8_t version, std::string_view text) {
  std::string data(1, static_cast<char>(version));
  data.append(text.substr(0, kMaxVersionData - 1));
  return Make(PacketType::kVersion, data);
}

bool EncodeExtension(std::string_view dialled, uint8_t* code) {
  // Digits are checked before anything is written, which keeps *code unchanged on failure.
  for (char c : dialled) {
    if (c < '0' || c > '9') return false;
  }
  if (dialled.empty()) {
    *code = 0;
  } else if (dialled.size() == 1) {
    int digit = dialled[0] - '0';
    *code = static_cast<uint8_t>(digit == 0 ? 110 : 100 + digit);
  } else if (dialled.size() == 2) {
    // 0 already means no extension, so "00" takes 100.
    int number = (dialled[0] - '0') * 10 + (dialled[1] - '0');
    *code = static_cast<uint8_t>(number == 0 ? 100 : number);
  } else {
    return false;
  }
  return true;
}

bool DecodeExtension(uint8_t code, std::string* dialled) {
  if (code == 0) {
    dialled->clear();
  } else if (code <= 100) {
    // 100 % 100 gives 0 and so "00"; 5 gives "05".
    int number = code % 100;
    *dialled = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
  } else if (code <= 110) {
    *dialled = std::string(1, static_cast<char>('0' + code % 10));
  } else {
    return false;
  }
  return true;
}

void PacketReader::Feed(const uint8_t* bytes, size_t count) {
  if (stuck_ != Result::kNeedMore) return;
  // Bytes already given out are dropped only once more than 4096 have piled up, which saves moving
  // the rest at each call; start_ must then return to 0.
  if (start_ > 4096) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(reinterpret_cast<const char*>(bytes), count);
}

PacketReader::Result PacketReader::Next(Packet* packet) {
  if (stuck_ != Result::kNeedMore) return stuck_;
  size_t waiting = buffer_.size() - start_;
  if (waiting == 0) return Result::kNeedMore;
  uint8_t type = static_cast<uint8_t>(buffer_[start_]);
  // Tested before the length, so one byte is enough to tell; first_ stays true until a whole
  // packet has been given out.
  if (first_ && StartsAscii(type)) {
    stuck_ = Result::kAscii;
    return stuck_;
  }
  if (waiting < 2) return Result::kNeedMore;
  size_t length = static_cast<uint8_t>(buffer_[start_ + 1]);
  // Judged from the two header bytes alone, without waiting for the data.
  if (!LengthFits(type, length)) {
    stuck_ = Result::kMalformed;
    return stuck_;
  }
  // start_ has not moved, so the next call reads the same header again.
  if (waiting < 2 + length) return Result::kNeedMore;
  packet->type = type;
  packet->data.assign(buffer_, start_ + 2, length);
  start_ += 2 + length;
  first_ = false;
  return Result::kPacket;
}

}  // namespace itelex
