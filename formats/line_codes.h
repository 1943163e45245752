// The control characters of the adapter line, as the server, the adapter
// and the resident driver all read and send them: one definition for the
// three sides of the line.
#pragma once

#include <cstdint>

namespace formats {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kSo = 0x0E;
// Flow control: the driver holds its sending while the adapter's last word was XOFF.
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kEtb = 0x17;
constexpr uint8_t kEsc = 0x1B;

}  // namespace formats
