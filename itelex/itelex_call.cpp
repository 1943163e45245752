/*
 * Holds two separate state machines, one for placing a call and one for taking it, both driven by
 * Received and Tick. Received feeds a PacketReader and passes whole packets to Handle, which
 * updates the decoded text and the counters modulo 256. In the outgoing call Pump moves urgent
 * codes and host text into the output as the window allows, and asks for the closing answerback
 * once everything is printed. Send gathers bytes until TakeOutput fetches them. Once finished_ is
 * set, further input and ticks change nothing, but output and events can still be fetched.
 */
#include "itelex/itelex_call.h"

#include <algorithm>

namespace itelex {
namespace {

// More host characters than this waiting means the host ignored the
// go-aheads (or XOFF): the call cannot keep the text.
constexpr size_t kLocalHardLimit = 4096;
// What is kept of the remote's answer to a WRU, at most (a welcome banner,
// line ends and the answerback).
constexpr size_t kAnswerbackLimit = 160;

struct RejectLetter {
  std::string_view reason;
  char letter;
};
constexpr RejectLetter kRejectLetters[] = {
    {"occ", kCancelBusy},       {"abs", kCancelAbsent},     {"nc", kCancelAbsent},
    {"na", kCancelNoAccess},    {"der", kCancelOutOfOrder},
};

// Capitals, one blank for every run of blanks, line ends and other
// control characters, none at either end.
std::string Normalised(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20) {
      // The blank is written when a visible character follows, and is not noted while out is
      // empty, so none stands at either end: " ab \r\n c " gives "AB C".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Baudot Data packets for `codes`, each at most kMaxBaudotData long.
std::string BaudotPackets(std::string_view codes) {
  std::string bytes;
  for (size_t at = 0; at < codes.size(); at += kMaxBaudotData) {
    bytes += BaudotDataPacket(codes.substr(at, kMaxBaudotData));
  }
  return bytes;
}

// A negative time means no deadline: Earliest(-1, 500) is 500, and two negatives stay negative.
int64_t Earliest(int64_t a, int64_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

char CancelLetterForReject(std::string_view reason) {
  // Cut at the zero byte first: Normalised would turn it into a blank and keep what follows, and
  // the comparison below needs the whole word to match. "OCC" with a zero and filling behind it
  // still gives kCancelBusy.
  size_t nul = reason.find('\0');
  if (nul != std::string_view::npos) reason = reason.substr(0, nul);
  std::string word = Normalised(reason);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const RejectLetter& entry : kRejectLetters) {
    if (word == entry.reason) return entry.letter;
  }
  return kCancelOutOfOrder;
}

bool AnswerbackMatches(std::string_view expected, std::string_view received) {
  std::string want = Normalised(expected);
  if (want.empty()) return true;
  // Searching inside the answer lets a banner stand before it: "123 ab" is found in "HELLO\r\n123
  // AB", which becomes "HELLO 123 AB".
  return Normalised(received).find(want) != std::string::npos;
}

std::string AnswerbackShown(std::string_view expected, std::string_view received) {
  std::string want = Normalised(expected);
  std::string shown;
  size_t start = 0;
  // Goes line by line; the empty piece between CR and LF is skipped. With "HELLO\r\n123 AB\r\n"
  // and "123 ab" expected, the second line is returned; with "999" expected, the same line comes
  // back as the last one with text.
  while (start <= received.size()) {
    size_t end = received.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = received.size();
    std::string line = Normalised(received.substr(start, end - start));
    if (!line.empty()) {
      if (!want.empty() && line.find(want) != std::string::npos) return line;
      shown = line;
    }
    start = end + 1;
  }
  return shown.empty() ? "(none)" : shown;
}

// --- Outgoing ------------------------------------------------------------------

OutgoingCall::OutgoingCall(const OutgoingSettings& settings, uint8_t extension_code,
                           std::string expected_answerback, int64_t now_ms)
    : settings_(settings), extension_code_(extension_code), expected_(std::move(expected_answerback)) {
  // A character that changes the case takes two codes, so a window of 1 would hold it back for
  // ever. At most 127 keeps the unprinted count well below the wrap at 256.
  settings_.window = std::clamp(settings_.window, 2, 127);
  settings_.local_chars = std::max(settings_.local_chars, 1);
  state_ms_ = now_ms;
  last_rx_ms_ = now_ms;
  last_tx_ms_ = now_ms;
}

void OutgoingCall::Connected(int64_t now_ms) {
  if (finished_ || state_ != State::kConnecting) return;
  state_ = State::kStarting;
  state_ms_ = now_ms;
  // Silence counts from here, or the time spent connecting would be charged to the station.
  last_rx_ms_ = now_ms;
  Send(VersionPacket(kProtocolVersion, {}), now_ms);
  Send(DirectDialPacket(extension_code_), now_ms);
}

void OutgoingCall::Received(std::string_view bytes, int64_t now_ms) {
  if (finished_ || state_ == State::kConnecting) return;
  last_rx_ms_ = now_ms;
  reader_.Feed(bytes);
  Packet packet;
  for (;;) {
    PacketReader::Result result = reader_.Next(&packet);
    if (result == PacketReader::Result::kNeedMore) break;
    if (result != PacketReader::Result::kPacket) {
      Fail(Texting() ? kCancelFaultyLine : kCancelOutOfOrder,
           result == PacketReader::Result::kAscii ? "the station sends plain text" : "a malformed packet", true,
           now_ms);
      return;
    }
    Handle(packet, now_ms);
    if (finished_) return;
  }
  // Judged after the loop, so that packets that came in together are read before the state
  // changes. A full buffer also ends the wait: 160 characters without the expected answerback lead
  // to a mismatch.
  if (state_ == State::kAnswerback && (answer_complete_ || answerback_.size() >= kAnswerbackLimit)) {
    FinishAnswerback(now_ms);
  }
  if (state_ == State::kFinalAnswerback && (answer_complete_ || final_answerback_.size() >= kAnswerbackLimit)) {
    FinishFinalAnswerback(now_ms);
  }
  Pump(now_ms);
}

void OutgoingCall::Handle(const Packet& packet, int64_t now_ms) {
  PacketType type = static_cast<PacketType>(packet.type);
  // Only an Acknowledge or printed data says the printer runs: a Heartbeat
  // comes while it is still starting, and a WRU then would land in the
  // middle of the station's welcome banner.
  if (state_ == State::kStarting && (type == PacketType::kAcknowledge || type == PacketType::kBaudotData)) {
    Started(now_ms);
  }
  switch (type) {
    case PacketType::kAcknowledge: {
      uint8_t printed = static_cast<uint8_t>(packet.data[0]);
      // The counters wrap at 256: with sent_ at 4 and a count of 250, (4 - 250) & 0xFF leaves 10
      // codes unprinted.
      int unprinted = (sent_ - printed) & 0xFF;
      // Printing only goes forward: a count that would leave more unprinted
      // than before is not believed. The first one may stand below 0: the
      // station still prints a banner of its own before our codes.
      if (unprinted <= InFlight() || (!any_ack_ && unprinted < 128)) acked_ = printed;
      // Set after the test, so that the exception holds for the first count alone. With nothing
      // sent and a first count of 250, unprinted is 6: more than InFlight() but below 128, so it
      // is taken, and 6 codes of the window stay occupied until the station catches up.
      any_ack_ = true;
      break;
    }
    case PacketType::kBaudotData:
      TakeCodes(BaudotCodes(packet), now_ms);
      break;
    case PacketType::kEnd:
      Fail(Texting() ? kCancelFaultyLine : kCancelOutOfOrder, "the station ended the call", false, now_ms);
      break;
    case PacketType::kReject:
      Fail(CancelLetterForReject(packet.data), "refused: " + Normalised(packet.data), false, now_ms);
      break;
    default:
      // Version, Heartbeat and the rest need no answer from the caller.
      break;
  }
}

void OutgoingCall::Started(int64_t now_ms) {
  state_ = State::kAnswerback;
  state_ms_ = now_ms;
  encoder_.PutWru(&urgent_);
  // The remote printer printed the WRU too: it is in figures now.
  decoder_.SetShift(encoder_.shift());
}

void OutgoingCall::TakeCodes(std::string_view codes, int64_t now_ms) {
  if (codes.empty()) return;
  received_ = static_cast<uint8_t>(received_ + codes.size());
  // Whatever the remote sent was printed at both ends: its case is not ours.
  encoder_.Forget();
  for (char code : codes) {
    ita2::Decoder::Result result = decoder_.Take(static_cast<uint8_t>(code));
    if (state_ == State::kAnswerback || state_ == State::kFinalAnswerback) {
      std::string& answerback = state_ == State::kAnswerback ? answerback_ : final_answerback_;
      if (result.kind == ita2::Decoder::Kind::kCharacter && answerback.size() < kAnswerbackLimit) {
        answerback += result.ch;
        answerback_ms_ = now_ms;
        // The answerback named has come: no need to wait for more.
        if (!Normalised(expected_).empty() && AnswerbackMatches(expected_, answerback)) answer_complete_ = true;
      }
    } else if (Texting() && result.kind == ita2::Decoder::Kind::kWru && !settings_.own_answerback.empty()) {
      // Queued ahead of the host's text, for Pump to send. The line end puts the answerback on a
      // line of its own.
      for (char ch : "\r\n" + settings_.own_answerback) encoder_.Put(ch, &urgent_);
    }
  }
}

void OutgoingCall::FinishAnswerback(int64_t now_ms) {
  answer_complete_ = false;
  // With no answerback named this passes even when nothing came, and the text goes out once the
  // wait is over.
  if (!AnswerbackMatches(expected_, answerback_)) {
    Fail(kCancelMismatch,
         "answerback \"" + AnswerbackShown(expected_, answerback_) + "\" is not \"" + Normalised(expected_) + "\"",
         true, now_ms);
    return;
  }
  // The host may have ended its text during the wait; EndOfText then left only the flag.
  state_ = end_of_text_ ? State::kEnding : State::kTexting;
  state_ms_ = now_ms;
  encoder_.Forget();
  events_.push_back(Event::kAnswered);
}

void OutgoingCall::AskFinalAnswerback(int64_t now_ms) {
  state_ = State::kFinalAnswerback;
  state_ms_ = now_ms;
  // Cleared, or the pause would be measured from the last character of the first answer.
  answerback_ms_ = -1;
  answer_complete_ = false;
  std::string wru;
  // Sent directly: Pump calls this with nothing unprinted, so a window of at least 2 has room for
  // the shift and the WRU.
  encoder_.PutWru(&wru);
  decoder_.SetShift(encoder_.shift());
  Send(BaudotPackets(wru), now_ms);
  // The station counts these codes too, so leaving them out would put its next Acknowledge ahead
  // of sent_.
  sent_ = static_cast<uint8_t>(sent_ + wru.size());
}

void OutgoingCall::FinishFinalAnswerback(int64_t now_ms) {
  if (!AnswerbackMatches(expected_, final_answerback_)) {
    Fail(kCancelMismatch,
         "answerback at the end \"" + AnswerbackShown(expected_, final_answerback_) + "\" is not \"" +
             Normalised(expected_) + "\"",
         true, now_ms);
    return;
  }
  Send(EndPacket(), now_ms);
  state_ = State::kDelivered;
  finished_ = true;
  events_.push_back(Event::kDelivered);
}

void OutgoingCall::Closed(int64_t now_ms) {
  if (finished_) return;
  if (state_ == State::kConnecting) {
    Fail(kCancelAbsent, "no connection to the station", false, now_ms);
  } else {
    Fail(Texting() ? kCancelFaultyLine : kCancelOutOfOrder, "the station closed the connection", false, now_ms);
  }
}

void OutgoingCall::Tick(int64_t now_ms) {
  if (finished_) return;
  const CallTimes& times = settings_.times;
  if (state_ == State::kConnecting) {
    if (now_ms - state_ms_ >= times.connect_ms) Fail(kCancelAbsent, "no connection in time", false, now_ms);
    return;
  }
  if (now_ms - last_rx_ms_ >= times.silence_ms) {
    Fail(Texting() ? kCancelFaultyLine : kCancelOutOfOrder, "the station went silent", true, now_ms);
    return;
  }
  if (state_ == State::kStarting && now_ms - state_ms_ >= times.start_ms) {
    Fail(kCancelOutOfOrder, "the station's printer did not start", true, now_ms);
    return;
  }
  if (state_ == State::kAnswerback && AnswerOver(now_ms)) {
    FinishAnswerback(now_ms);
    if (finished_) return;
  }
  // Measured from the end of the text or, if that came early, from the moment the answerback was
  // accepted.
  if (state_ == State::kEnding && now_ms - state_ms_ >= times.end_ms) {
    Fail(kCancelFaultyLine, "the station did not print everything in time", true, now_ms);
    return;
  }
  if (state_ == State::kFinalAnswerback && AnswerOver(now_ms)) {
    FinishFinalAnswerback(now_ms);
    return;
  }
  if (now_ms - last_tx_ms_ >= times.heartbeat_ms) {
    Send(state_ == State::kStarting ? HeartbeatPacket() : AcknowledgePacket(received_), now_ms);
  }
  // Needed when the answerback was accepted by time above: the waiting text starts here without
  // any input.
  Pump(now_ms);
}

int OutgoingCall::Room() const {
  if (finished_) return 0;
  return std::max(0, settings_.local_chars - static_cast<int>(local_.size()));
}

void OutgoingCall::Text(char ch, int64_t now_ms) {
  if (finished_) return;
  local_.push_back(ch);
  // Checked after the push: 4096 waiting characters are kept, one more ends the call.
  if (local_.size() > kLocalHardLimit) {
    Fail(kCancelFaultyLine, "the host sent more text than the call could keep", true, now_ms);
    return;
  }
  Pump(now_ms);
}

void OutgoingCall::EndOfText(int64_t now_ms) {
  if (finished_ || end_of_text_) return;
  end_of_text_ = true;
  // Earlier than that the flag alone is set, and FinishAnswerback goes on to kEnding.
  if (Texting()) {
    state_ = State::kEnding;
    state_ms_ = now_ms;
  }
  Pump(now_ms);
}

void OutgoingCall::Abandon(int64_t now_ms) {
  if (finished_) return;
  if (state_ != State::kConnecting) Send(EndPacket(), now_ms);
  // Not through Fail, which would set a cancel letter and queue kCancelled.
  state_ = State::kFailed;
  reason_ = "given up by the host";
  finished_ = true;
}

void OutgoingCall::Pump(int64_t now_ms) {
  if (finished_ || !(Texting() || state_ == State::kAnswerback)) return;
  // Can be negative when the first Acknowledge stood far below 0: a window of 32 less 40 unprinted
  // is -8, and urgent then becomes 0.
  int room = settings_.window - InFlight();
  std::string codes;
  size_t urgent = std::min(urgent_.size(), static_cast<size_t>(std::max(room, 0)));
  codes.append(urgent_, 0, urgent);
  urgent_.erase(0, urgent);
  bool took_text = false;
  // Host text waits until the urgent codes are all taken, so that it does not land inside an own
  // answerback.
  while (Texting() && urgent_.empty() && !local_.empty()) {
    std::string next;
    // Encoded on a copy, because a character that does not fit must leave the case as it was. With
    // room for 3 and a forgotten case, "A" takes 2 codes; "1" would need the figures shift and its
    // code, 4 in all, and waits.
    ita2::Encoder trial = encoder_;
    trial.Put(local_.front(), &next);
    if (static_cast<int>(codes.size() + next.size()) > room) break;
    encoder_ = trial;
    codes += next;
    local_.pop_front();
    took_text = true;
  }
  if (!codes.empty()) {
    Send(BaudotPackets(codes), now_ms);
    sent_ = static_cast<uint8_t>(sent_ + codes.size());
  }
  if (took_text) events_.push_back(Event::kRoom);
  // Codes sent just above keep InFlight() above 0, so this waits for the Acknowledge that covers
  // the last one.
  if (state_ == State::kEnding && local_.empty() && urgent_.empty() && InFlight() == 0) AskFinalAnswerback(now_ms);
}

void OutgoingCall::Send(const std::string& bytes, int64_t now_ms) {
  output_ += bytes;
  last_tx_ms_ = now_ms;
}

void OutgoingCall::Fail(char letter, const std::string& reason, bool send_end, int64_t now_ms) {
  if (finished_) return;
  // state_ is read before it changes: without a connection there is nobody to send End to.
  if (send_end && state_ != State::kConnecting) Send(EndPacket(), now_ms);
  state_ = State::kFailed;
  letter_ = letter;
  reason_ = reason;
  finished_ = true;
  events_.push_back(Event::kCancelled);
}

void OutgoingCall::TakeOutput(std::string* out) {
  out->append(output_);
  output_.clear();
}

bool OutgoingCall::TakeEvent(Event* event) {
  if (events_.empty()) return false;
  *event = events_.front();
  events_.pop_front();
  return true;
}

// Each deadline here has its test in Tick and must change with it. With the default times, no
// answerback named, the WRU sent at 1000 and a last character at 3000, the candidates are 33000,
// 11000, 26000 and 10000, so 10000 is returned.
int64_t OutgoingCall::NextEventMs() const {
  if (finished_) return -1;
  const CallTimes& times = settings_.times;
  if (state_ == State::kConnecting) return state_ms_ + times.connect_ms;
  int64_t next = Earliest(last_rx_ms_ + times.silence_ms, last_tx_ms_ + times.heartbeat_ms);
  if (state_ == State::kStarting) next = Earliest(next, state_ms_ + times.start_ms);
  if (state_ == State::kAnswerback || state_ == State::kFinalAnswerback) {
    next = Earliest(next, state_ms_ + times.answerback_ms);
    if (answerback_ms_ >= 0 && Normalised(expected_).empty()) {
      next = Earliest(next, answerback_ms_ + times.answerback_quiet_ms);
    }
  }
  if (state_ == State::kEnding) next = Earliest(next, state_ms_ + times.end_ms);
  return next;
}

bool OutgoingCall::AnswerOver(int64_t now_ms) const {
  const CallTimes& times = settings_.times;
  if (now_ms - state_ms_ >= times.answerback_ms) return true;
  // Without an answerback to wait for, a long pause ends the answer.
  return Normalised(expected_).empty() && answerback_ms_ >= 0 && now_ms - answerback_ms_ >= times.answerback_quiet_ms;
}

// --- Incoming ------------------------------------------------------------------

IncomingCall::IncomingCall(const IncomingSettings& settings, int64_t now_ms) : settings_(settings) {
  last_rx_ms_ = now_ms;
  last_tx_ms_ = now_ms;
  last_print_ms_ = now_ms;
}

void IncomingCall::Refuse(std::string_view reason, int64_t now_ms) {
  if (finished_) return;
  Send(RejectPacket(reason), now_ms);
  End("refused with \"" + std::string(reason) + "\"", false, now_ms);
}

void IncomingCall::Received(std::string_view bytes, int64_t now_ms) {
  if (finished_) return;
  last_rx_ms_ = now_ms;
  reader_.Feed(bytes);
  Packet packet;
  for (;;) {
    PacketReader::Result result = reader_.Next(&packet);
    if (result == PacketReader::Result::kNeedMore) return;
    if (result == PacketReader::Result::kAscii) {
      End("a plain text call, not taken", false, now_ms);
      return;
    }
    if (result == PacketReader::Result::kMalformed) {
      End("a malformed packet", true, now_ms);
      return;
    }
    Handle(packet, now_ms);
    if (finished_) return;
  }
}

void IncomingCall::Handle(const Packet& packet, int64_t now_ms) {
  switch (static_cast<PacketType>(packet.type)) {
    case PacketType::kVersion:
      if (!version_sent_) Send(VersionPacket(kProtocolVersion, {}), now_ms);
      version_sent_ = true;
      break;
    case PacketType::kDirectDial: {
      if (accepted_) break;
      std::string dialled;
      // An own extension "12" refuses "34" and a code that does not decode; a call without an
      // extension is taken, as is any decodable one when no own extension is set.
      bool known = DecodeExtension(static_cast<uint8_t>(packet.data[0]), &dialled);
      // A call without an extension is for this station's only printer.
      if (!known || (!settings_.own_extension.empty() && !dialled.empty() && dialled != settings_.own_extension)) {
        Refuse("na", now_ms);
        return;
      }
      Accept(now_ms);
      break;
    }
    case PacketType::kBaudotData:
      // Data without a Direct Dial before it also takes the call.
      if (!accepted_) Accept(now_ms);
      TakeCodes(BaudotCodes(packet), now_ms);
      break;
    case PacketType::kEnd:
      End("ended by the caller", true, now_ms);
      break;
    case PacketType::kReject:
      End("the caller gave up", false, now_ms);
      break;
    default:
      break;
  }
}

void IncomingCall::Accept(int64_t now_ms) {
  accepted_ = true;
  // The printer runs: the caller may send.
  Send(AcknowledgePacket(received_), now_ms);
}

void IncomingCall::TakeCodes(std::string_view codes, int64_t now_ms) {
  for (char code : codes) {
    ita2::Decoder::Result result = decoder_.Take(static_cast<uint8_t>(code));
    if (result.kind == ita2::Decoder::Kind::kCharacter) {
      if (text_.size() >= settings_.max_text_chars) {
        cut_ = true;
        break;
      }
      text_ += result.ch;
      last_print_ms_ = now_ms;
    } else if (result.kind == ita2::Decoder::Kind::kWru && !settings_.own_answerback.empty()) {
      std::string answerback;
      // The caller's codes may have left the printers in either case, so the answerback must start
      // from an unknown one.
      encoder_.Forget();
      for (char ch : "\r\n" + settings_.own_answerback) encoder_.Put(ch, &answerback);
      Send(BaudotPackets(answerback), now_ms);
      // Both printers printed the answerback: the caller's next code is read in its case.
      decoder_.SetShift(encoder_.shift());
    }
  }
  // The whole packet is counted, even when the loop stopped at the limit; 250 and 10 more give 4.
  received_ = static_cast<uint8_t>(received_ + codes.size());
  Send(AcknowledgePacket(received_), now_ms);
  // Last, so that the Acknowledge goes out before the End.
  if (cut_) End("the text reached its limit", true, now_ms);
}

void IncomingCall::Closed(int64_t now_ms) { End("the caller closed the connection", false, now_ms); }

void IncomingCall::Tick(int64_t now_ms) {
  if (finished_) return;
  if (now_ms - last_rx_ms_ >= settings_.times.silence_ms) {
    End("the caller went silent", true, now_ms);
    return;
  }
  if (now_ms - last_print_ms_ >= settings_.times.idle_ms) {
    End("nothing printed for " + std::to_string(settings_.times.idle_ms / 1000) + " s", true, now_ms);
    return;
  }
  // The printer runs: the keep-alive is an Acknowledge (a Heartbeat would
  // say it had not started).
  if (accepted_ && now_ms - last_tx_ms_ >= settings_.times.heartbeat_ms) Send(AcknowledgePacket(received_), now_ms);
}

void IncomingCall::TakeOutput(std::string* out) {
  out->append(output_);
  output_.clear();
}

int64_t IncomingCall::NextEventMs() const {
  if (finished_) return -1;
  int64_t next = std::min(last_rx_ms_ + settings_.times.silence_ms, last_print_ms_ + settings_.times.idle_ms);
  // Before acceptance Tick sends no keep-alive, so this time would pass with nothing done and be
  // returned again and again.
  if (accepted_) next = std::min(next, last_tx_ms_ + settings_.times.heartbeat_ms);
  return next;
}

bool IncomingCall::HasTelex() const {
  if (!accepted_) return false;
  return text_.find_first_not_of(" \r\n") != std::string::npos;
}

void IncomingCall::Send(const std::string& bytes, int64_t now_ms) {
  output_ += bytes;
  last_tx_ms_ = now_ms;
}

void IncomingCall::End(const std::string& reason, bool send_end, int64_t now_ms) {
  // The first reason stays; Closed relies on this test, having none of its own.
  if (finished_) return;
  if (send_end) Send(EndPacket(), now_ms);
  finished_ = true;
  reason_ = reason;
}

}  // namespace itelex
