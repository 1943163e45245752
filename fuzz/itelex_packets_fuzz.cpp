// The i-Telex packet reader and both kinds of call: any bytes from a remote
// station, in any pieces. The packets given out, written again, must be the
// bytes taken, and the calls must never send a broken packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "itelex/itelex_call.h"
#include "itelex/itelex_packet.h"

namespace {

using itelex::Packet;
using itelex::PacketReader;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every byte a call sent must read back as whole, well-formed packets.
void CheckSent(const std::string& bytes) {
  PacketReader reader;
  reader.Feed(bytes);
  Packet packet;
  PacketReader::Result result;
  while ((result = reader.Next(&packet)) == PacketReader::Result::kPacket) {
  }
  Check(result == PacketReader::Result::kNeedMore && reader.Buffered() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the size of the pieces the rest arrives in.
  size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  PacketReader reader;
  std::string rebuilt;
  PacketReader::Result result = PacketReader::Result::kNeedMore;
  itelex::IncomingSettings incoming_settings;
  incoming_settings.own_extension = "11";
  incoming_settings.own_answerback = "99999 KAVLO G";
  incoming_settings.max_text_chars = 200;
  itelex::IncomingCall incoming(incoming_settings, 0);
  itelex::OutgoingSettings outgoing_settings;
  outgoing_settings.window = 8;
  outgoing_settings.own_answerback = "99999 KAVLO G";
  itelex::OutgoingCall outgoing(outgoing_settings, 11, "ALPHA CH", 0);
  outgoing.Connected(0);
  int64_t now_ms = 0;
  std::string sent;
  for (size_t at = 0; at < input.size(); at += piece) {
    std::string_view part = input.substr(at, piece);
    reader.Feed(part);
    Packet packet;
    while (result == PacketReader::Result::kNeedMore &&
           (result = reader.Next(&packet)) == PacketReader::Result::kPacket) {
      rebuilt += static_cast<char>(packet.type);
      rebuilt += static_cast<char>(packet.data.size());
      rebuilt += packet.data;
      result = PacketReader::Result::kNeedMore;
    }
    incoming.Received(part, now_ms);
    outgoing.Received(part, now_ms);
    // A station's first Acknowledge may stand below 0 (it prints a banner of
    // its own first), which leaves more in flight than the window; the call
    // then sends nothing more until the count has come down.
    const int in_flight_acked = outgoing.InFlight();
    // The host types while the call has room; time moves on a little.
    if (outgoing.Room() > 0) outgoing.Text(static_cast<char>(part[0]), now_ms);
    now_ms += 700;
    incoming.Tick(now_ms);
    outgoing.Tick(now_ms);
    incoming.TakeOutput(&sent);
    outgoing.TakeOutput(&sent);
    Check(outgoing.InFlight() <= outgoing_settings.window || outgoing.InFlight() <= in_flight_acked);
  }
  outgoing.EndOfText(now_ms);
  outgoing.TakeOutput(&sent);
  Check(input.compare(0, rebuilt.size(), rebuilt) == 0);
  if (result == PacketReader::Result::kNeedMore) Check(rebuilt.size() + reader.Buffered() == input.size());
  Check(incoming.text().size() <= incoming_settings.max_text_chars);
  CheckSent(sent);
  return 0;
}
