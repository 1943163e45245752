// The line against the bytes an independent i-Telex station put on the
// wire (recorded on 127.0.0.1 with a byte-logging proxy): a station that
// calls and types a known line, and a called station's welcome banner and
// answerback. Our own station shares nothing with these fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itelex/ita2.h"
#include "itelex/itelex_call.h"
#include "itelex/itelex_packet.h"

namespace itelex {
namespace {

// "1f 05 10" as bytes.
std::string Hex(const char* text) {
  std::string bytes;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

std::string Raw(uint8_t type, const std::string& data) {
  return std::string(1, static_cast<char>(type)) + static_cast<char>(data.size()) + data;
}
std::string Bd(const char* hex) { return Raw(0x02, Hex(hex)); }
std::string Ack(int count) { return Raw(0x06, std::string(1, static_cast<char>(count))); }

// Table codes as text, the shift carried along (from letters).
std::string Decode(const std::string& codes, ita2::Decoder* decoder) {
  std::string text;
  for (char c : codes) {
    ita2::Decoder::Result r = decoder->Take(static_cast<uint8_t>(c));
    if (r.kind == ita2::Decoder::Kind::kCharacter) text += r.ch;
    if (r.kind == ita2::Decoder::Kind::kWru) text += "<WRU>";
  }
  return text;
}

std::vector<Packet> Packets(const std::string& bytes) {
  PacketReader reader;
  reader.Feed(bytes);
  std::vector<Packet> packets;
  Packet packet;
  while (reader.Next(&packet) == PacketReader::Result::kPacket) packets.push_back(packet);
  return packets;
}

const char kTypedLine[] = "HELLO GATEWAY 0123456789 ( ) , . - / ? : ' + = END.\r\n";

// The station's side of session A: it dialled, sent LTRS FIGS WRU, typed
// the line in packets of 3 to 6 codes (with a needless FIGS after a blank),
// asked WRU again and ended. Milliseconds from the connection; the text of
// its Version is left out.
struct Recorded {
  int at_ms;
  std::string bytes;
};
std::vector<Recorded> SessionA() {
  return {
      {3, Raw(0x07, Hex("01")) + Raw(0x01, Hex("00"))},
      {5210, Ack(0)},
      {6212, Ack(0)},
      {7013, Bd("1f 1b 12")},
      {7013, Ack(0)},
      {12221, Bd("1f 05 10 09 09")},
      {12422, Bd("03 04 0b 18")},
      {12623, Bd("01 10 19 18")},
      {12823, Bd("15 04 1b 0d 1d")},
      {13024, Bd("19 10 0a 01")},
      {13225, Bd("15 1c 0c 03")},
      {13426, Bd("04 1e 04 09")},
      {13626, Bd("04 1b 06 04 07")},
      {13827, Bd("04 18 04 17")},
      {14028, Bd("04 13 04 0e")},
      {14229, Bd("04 14 04 11")},
      {14429, Bd("04 0f 04 1f 10")},
      {14630, Bd("06 12 1b 07 02 08")},
      {15231, Ack(0x13)},
      {18836, Bd("12")},
      {19237, Ack(0x13)},
      {24043, Raw(0x03, "")},
  };
}

TEST(RecordedStationTest, CallingStationsLineArrivesAsTypedAndBothWrusAreAnswered) {
  IncomingSettings settings;
  settings.own_answerback = "99999 KAVLO G";
  IncomingCall call(settings, 0);
  std::vector<std::string> answers;  // what our side sent after each of the station's packets
  for (const Recorded& r : SessionA()) {
    call.Received(r.bytes, r.at_ms);
    call.Tick(r.at_ms);
    std::string out;
    call.TakeOutput(&out);
    answers.push_back(out);
  }
  EXPECT_TRUE(call.Finished());
  EXPECT_EQ(call.text(), kTypedLine);

  // Each WRU (after the third and the second to last packet) got our answerback.
  int wrus_answered = 0;
  for (size_t i = 0; i < answers.size(); ++i) {
    std::string codes;
    for (const Packet& p : Packets(answers[i])) {
      if (p.type == static_cast<uint8_t>(PacketType::kBaudotData)) codes += BaudotCodes(p);
    }
    if (codes.empty()) continue;
    ita2::Decoder decoder;
    EXPECT_EQ(Decode(codes, &decoder), "\r\n99999 KAVLO G") << "after packet " << i;
    ++wrus_answered;
  }
  EXPECT_EQ(wrus_answered, 2);
  std::vector<Packet> last = Packets(answers.back());
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().type, static_cast<uint8_t>(PacketType::kEnd)) << "End is answered with End";
}

// Our coder gives the station's codes for the same line, once the shifts
// that change nothing (the station's FIGS after a blank in figures) are set
// aside.
TEST(RecordedStationTest, EncodingTheTypedLineGivesTheStationsCodes) {
  std::string station;
  for (const Recorded& r : SessionA()) {
    if (r.at_ms < 12000 || r.at_ms > 15000) continue;
    for (const Packet& p : Packets(r.bytes)) {
      if (p.type == static_cast<uint8_t>(PacketType::kBaudotData)) station += p.data;
    }
  }
  std::string needed;
  char shift = 0;
  for (char code : station) {
    if (code == 0x1F || code == 0x1B) {
      if (code == shift) continue;
      shift = code;
    }
    needed += code;
  }
  ita2::Encoder encoder;
  std::string ours;
  for (const char* p = kTypedLine; *p != '\0'; ++p) encoder.Put(*p, &ours);
  std::string wire = BaudotDataPacket(ours).substr(2);
  EXPECT_EQ(wire, needed);
}

TEST(RecordedStationTest, BannerDecodesToDateTimeAndAnswerback) {
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      // A called station, printer idle: its banner, 5.4 s after Direct Dial.
      {"1f 1f 1f 1f 02 08 1b 0d 19 07 0d 1d 07 19 0d 19 1c 04 04 19 19 0e 19 01 02 08", "\r\n02.01.2027  22:25\r\n"},
      // Called again, printer running: the banner and the answerback to our WRU in one block.
      {"1f 1f 1f 02 08 1b 0d 19 07 0d 1d 07 19 0d 19 1c 04 04 19 19 0e 19 15 02 08 1f 02 08 1b 1c 1d 19 10 0a 04 1f "
       "0d 10 10 0a",
       "\r\n02.01.2027  22:26\r\n\r\n71234 PEER"},
  };
  for (const Case& c : cases) {
    std::vector<Packet> packets = Packets(Bd(c.hex));
    ASSERT_EQ(packets.size(), 1u);
    ita2::Decoder decoder;
    EXPECT_EQ(Decode(BaudotCodes(packets[0]), &decoder), c.text) << c.hex;
  }
}

// Our call to the station of session B2: its Version and first Acknowledge
// (0xE8: 24 codes of banner before ours) at once, then 5.4 s later the banner
// and "71234 PEER" in one block; the " D" that ends its answerback follows
// after the block's pause of (40 - 6) x 0.15 s.
TEST(RecordedStationTest, CallWaitsForTheWholeAnswerbackAfterTheBanner) {
  struct Case {
    const char* expected;
    int answered_ms;  // when the text may go; -1: never (mismatch)
  } cases[] = {
      {"71234 PEER", 5408},
      {"PEER D", 10513},
      {"", 10513 + CallTimes{}.answerback_quiet_ms},
      {"71234 OTHER", -1},
  };
  const std::string block = Bd(
      "1f 1f 1f 02 08 1b 0d 19 07 0d 1d 07 19 0d 19 1c 04 04 19 19 0e 19 15 02 08 1f 02 08 1b 1c 1d 19 10 0a 04 1f "
      "0d 10 10 0a");
  for (const Case& c : cases) {
    OutgoingSettings settings;
    OutgoingCall call(settings, 0, c.expected, 0);
    call.Connected(0);
    call.Received(Raw(0x07, Hex("01")) + Ack(0xE8), 0);
    std::string out;
    call.TakeOutput(&out);
    std::string codes;
    for (const Packet& p : Packets(out)) {
      if (p.type == static_cast<uint8_t>(PacketType::kBaudotData)) codes += BaudotCodes(p);
    }
    EXPECT_EQ(codes, std::string({static_cast<char>(ita2::kFigs), static_cast<char>(ita2::kWru)}))
        << "WRU on the first Acknowledge";
    int answered = -1;
    for (int t = 0; t <= 40000 && !call.Finished() && answered < 0; t += 1) {
      if (t == 5408) call.Received(block + Ack(0xE8), t);
      if (t == 6210) call.Received(Ack(0x02), t);
      if (t == 10513) call.Received(Bd("04 12"), t);
      call.Tick(t);
      if (call.state() == OutgoingCall::State::kTexting) answered = t;
    }
    EXPECT_EQ(answered, c.answered_ms) << c.expected << ": " << call.reason();
    if (c.answered_ms < 0) {
      EXPECT_EQ(call.cancel_letter(), kCancelMismatch);
    }
    if (c.answered_ms >= 0) {
      EXPECT_EQ(AnswerbackShown(c.expected, call.answerback()).rfind("71234 PEER", 0), 0u) << c.expected;
    }
  }
}

}  // namespace
}  // namespace itelex
