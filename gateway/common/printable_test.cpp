#include "gateway/common/printable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace gateway {
namespace {

// Byte by byte, as people are to see the text.
std::string ByHand(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += b >= 0x20 && b < 0x7F ? std::string(1, c) : std::string(hex);
  }
  return out;
}

// Every byte that is not printable ASCII is shown as \xNN wherever it
// stands in a text, also among printable bytes that are looked at eight at
// a time; the printable ones next to it stay as they are.
TEST(PrintableTest, EveryOtherByteIsShownAsItsHexWhereverItStands) {
  const unsigned char others[] = {0x00, 0x01, 0x0D, 0x1F, 0x7F, 0x80, 0xA0, 0xFE, 0xFF};
  const unsigned char edges[] = {0x20, 0x7E, 0x21, 0x7D};
  for (unsigned char other : others) {
    for (size_t length : {1u, 7u, 8u, 9u, 17u, 24u}) {
      for (size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(edges[i % 4]);
        text[at] = static_cast<char>(other);
        EXPECT_EQ(Printable(text), ByHand(text)) << "byte " << int{other} << " at " << at << " of " << length;
      }
    }
  }
  EXPECT_EQ(Printable(""), "");
  EXPECT_EQ(Printable("TELEX to 123456 ALPHA CH"), "TELEX to 123456 ALPHA CH");
  std::string appended = "x=";
  AppendPrintable(&appended, std::string("\x03") + "ETX");
  EXPECT_EQ(appended, "x=\\x03ETX");
}

}  // namespace
}  // namespace gateway
