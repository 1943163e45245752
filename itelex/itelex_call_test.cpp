/*
 * Drives both ends of a telex call by hand: bytes go in through Received, come out through
 * TakeOutput, and time passes as a number handed to the call, so no socket or clock is involved.
 * The helpers at the top turn text into ITA2 codes and back and split the output into packets, so
 * that tests compare packets, codes and text. The outgoing tests mostly start from Answer, which
 * plays the remote up to the point where text may be sent; after that a test has to keep the
 * remote's printed count in step with what the call sent. The incoming tests build their calls
 * directly and play the caller.
 */
#include "itelex/itelex_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace itelex {
namespace {

// Takes ints so that ITA2 constants and byte values above 127 can stand in one list without casts;
// each is cut down to one byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// The ITA2 codes of `text` as a station's answerback unit sends them.
std::string Codes(const std::string& text) {
  // The encoder starts afresh on each call, so two results joined together do not share a shift
  // state, just as two separate blocks from a station.
  ita2::Encoder encoder;
  std::string codes;
  for (char c : text) encoder.Put(c, &codes);
  return codes;
}

// Decodes from a given case, letters unless told otherwise. Shift codes add nothing to the result,
// while a WRU is written out as "<WRU>", so that a stray one makes a text comparison fail instead
// of vanishing.
std::string Text(const std::string& codes, ita2::Shift shift = ita2::Shift::kLetters) {
  ita2::Decoder decoder;
  decoder.SetShift(shift);
  std::string text;
  for (char c : codes) {
    ita2::Decoder::Result r = decoder.Take(static_cast<uint8_t>(c));
    if (r.kind == ita2::Decoder::Kind::kCharacter) text += r.ch;
    if (r.kind == ita2::Decoder::Kind::kWru) text += "<WRU>";
  }
  return text;
}

// What a call sent, as packets.
std::vector<Packet> Packets(const std::string& bytes) {
  PacketReader reader;
  reader.Feed(bytes);
  std::vector<Packet> packets;
  Packet packet;
  while (reader.Next(&packet) == PacketReader::Result::kPacket) packets.push_back(packet);
  // Next also stops at a half packet, so without this check a cut-off tail would be dropped and
  // the packets before it would look like a complete output.
  EXPECT_EQ(reader.Buffered(), 0u) << "only whole packets are sent";
  return packets;
}

// Joins the codes across packets and skips the other types, so a test does not depend on how the
// call divides its codes or on acknowledges sent in between.
std::string BaudotOf(const std::vector<Packet>& packets) {
  std::string codes;
  for (const Packet& p : packets) {
    if (p.type == static_cast<uint8_t>(PacketType::kBaudotData)) codes += BaudotCodes(p);
  }
  return codes;
}

bool Has(const std::vector<Packet>& packets, PacketType type) {
  for (const Packet& p : packets) {
    if (p.type == static_cast<uint8_t>(type)) return true;
  }
  return false;
}

// Empties the call's queue. A second use therefore shows just the events raised since the first,
// which tests rely on to discard the ones from the setup.
std::vector<OutgoingCall::Event> Events(OutgoingCall* call) {
  std::vector<OutgoingCall::Event> events;
  OutgoingCall::Event event;
  while (call->TakeEvent(&event)) events.push_back(event);
  return events;
}

// An outgoing call brought to the text: connected, the remote's printer
// started, its answerback given and the quiet pause waited out.
class OutgoingTest : public ::testing::Test {
 protected:
  // Builds a new call, so it can be used repeatedly in one test; settings_ has to be changed
  // before it, because the call is constructed from it here. The ASSERT inside returns from this
  // method alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Answer(const std::string& expected = "ALPHA CH", const std::string& remote = "\r\n123456 alpha ch") {
    call_ = std::make_unique<OutgoingCall>(settings_, 11, expected, now_);
    call_->Connected(now_);
    std::vector<Packet> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, static_cast<uint8_t>(PacketType::kVersion));
    EXPECT_EQ(sent[1].type, static_cast<uint8_t>(PacketType::kDirectDial));
    EXPECT_EQ(sent[1].data, Bytes({11}));
    // A count of 0 says that the printer runs and has printed nothing yet; this is what releases
    // the WRU checked next.
    Remote(AcknowledgePacket(0));
    EXPECT_EQ(BaudotOf(Take()), Bytes({ita2::kFigs, ita2::kWru}));
    // FIGS and WRU are two codes and the remote counts both, so its count stands at 2 before any
    // text. Tests that acknowledge text go on from this value.
    printed_ = 2;
    Remote(AcknowledgePacket(printed_));
    Remote(BaudotDataPacket(Codes(remote)));
    Advance(settings_.times.answerback_quiet_ms);
  }
  void Remote(const std::string& bytes) { call_->Received(bytes, now_); }
  // Moves the clock before the Tick, so the call sees the full interval as elapsed. Received uses
  // the same now_, which keeps time from running backwards between the two.
  void Advance(int ms) {
    now_ += ms;
    call_->Tick(now_);
  }
  std::vector<Packet> Take() {
    std::string bytes;
    call_->TakeOutput(&bytes);
    return Packets(bytes);
  }

  OutgoingSettings settings_;
  std::unique_ptr<OutgoingCall> call_;
  int64_t now_ = 1000;
  // The remote's running count of printed codes. It is a byte like the count in the Acknowledge
  // packet, so adding to it wraps at 256: 250 + 10 gives 4.
  uint8_t printed_ = 0;
};

// Follows one telex from the answerback to delivery, with a window small enough that the text of
// 34 characters cannot go out at once. The remote prints slower than the host could send, so the
// pacing has to come from the acknowledges.
TEST_F(OutgoingTest, TelexGoesOutPacedAndEndsWhenPrinted) {
  settings_.window = 8;
  settings_.local_chars = 4;
  ASSERT_NO_FATAL_FAILURE(Answer());
  ASSERT_EQ(call_->state(), OutgoingCall::State::kTexting);
  EXPECT_EQ(Events(call_.get()), std::vector<OutgoingCall::Event>{OutgoingCall::Event::kAnswered});
  EXPECT_EQ(call_->answerback(), "\r\n123456 ALPHA CH");

  const std::string text = "HELLO 1234 WORLD\r\nSECOND LINE 56\r\n";
  std::string codes;
  size_t given = 0;
  int most_in_flight = 0;
  // The limit on turns ends the loop if the call stops giving room; the test then fails in its
  // later checks instead of hanging.
  for (int turn = 0; turn < 200 && given < text.size(); ++turn) {
    // The host sends while the call has room (it waits for its go-ahead).
    while (given < text.size() && call_->Room() > 0) call_->Text(text[given++], now_);
    codes += BaudotOf(Take());
    most_in_flight = std::max(most_in_flight, call_->InFlight());
    // The 2 stands for the FIGS and WRU sent before the text. With 8 text codes sent and a printed
    // count of 2, 8 + 2 - 2 leaves 8 in flight; once the remote has printed 3 more, the count is 5
    // and 5 are left. The cast to a byte keeps the sum right across a wrap.
    EXPECT_EQ(call_->InFlight(), static_cast<int>(static_cast<uint8_t>(codes.size() + 2 - printed_)));
    // The remote prints three codes between acknowledges.
    int unprinted = call_->InFlight();
    printed_ = static_cast<uint8_t>(printed_ + std::min(unprinted, 3));
    Remote(AcknowledgePacket(printed_));
  }
  call_->EndOfText(now_);
  // The host has nothing more to give, but codes are still waiting for the printer. The remote
  // goes on in steps of three, and the call must stay open through them.
  for (int turn = 0; turn < 50 && call_->InFlight() > 0; ++turn) {
    codes += BaudotOf(Take());
    EXPECT_FALSE(call_->Finished()) << "no End while the remote still prints";
    printed_ = static_cast<uint8_t>(printed_ + std::min(call_->InFlight(), 3));
    Remote(AcknowledgePacket(printed_));
  }
  // Everything printed: the answerback is asked once more before the End.
  // The printer is in figures after "56": the WRU needs no FIGS.
  codes += BaudotOf(Take());
  ASSERT_FALSE(codes.empty());
  // Whichever Take returned the WRU, it is the last code sent. It is removed below so that codes
  // holds the text alone for the comparison with what the host gave.
  EXPECT_EQ(codes.back(), static_cast<char>(ita2::kWru));
  codes.pop_back();
  EXPECT_EQ(call_->state(), OutgoingCall::State::kFinalAnswerback);
  // Stations give their answerback in blocks seconds apart: the call waits
  // for the whole of the one the mail names, and not a moment longer.
  Remote(BaudotDataPacket(Codes("\r\n123456 ALPHA")));
  Advance(5000);
  EXPECT_FALSE(call_->Finished()) << "ALPHA alone is not ALPHA CH";
  // No time is advanced after this block, so the End has to follow from the received data itself
  // and not from a later Tick.
  Remote(BaudotDataPacket(Codes(" CH")));
  EXPECT_TRUE(Has(Take(), PacketType::kEnd));
  EXPECT_TRUE(call_->Finished());
  EXPECT_EQ(call_->state(), OutgoingCall::State::kDelivered);
  EXPECT_EQ(call_->final_answerback(), "\r\n123456 ALPHA CH");
  EXPECT_EQ(Text(codes), text);
  EXPECT_EQ(codes[0], static_cast<char>(ita2::kLtrs)) << "the first character says its case";
  EXPECT_LE(most_in_flight, 8);
  EXPECT_GE(most_in_flight, 7) << "the window is used";
  std::vector<OutgoingCall::Event> events = Events(call_.get());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), OutgoingCall::Event::kDelivered);
  // The setup's events were drained earlier, so a kRoom found here was raised during the text,
  // when acknowledges opened the window again.
  EXPECT_NE(std::find(events.begin(), events.end(), OutgoingCall::Event::kRoom), events.end());
}

// Sends 700 codes or more, which is past 2 * 256 = 512, so the byte-wide count wraps at least
// twice. One repeated letter needs no change of case between characters.
TEST_F(OutgoingTest, AcknowledgeCountsWrapAt256) {
  settings_.window = 100;
  ASSERT_NO_FATAL_FAILURE(Answer());
  std::string text(700, 'E');
  std::string codes;
  size_t given = 0;
  for (int turn = 0; turn < 100 && given < text.size(); ++turn) {
    while (given < text.size() && call_->Room() > 0) call_->Text(text[given++], now_);
    codes += BaudotOf(Take());
    ASSERT_LE(call_->InFlight(), 100);
    // InFlight counts the codes not yet printed, so adding it acknowledges the whole output so far
    // and the next turn starts with an empty window.
    printed_ = static_cast<uint8_t>(printed_ + call_->InFlight());  // printed everything
    Remote(AcknowledgePacket(printed_));
  }
  EXPECT_EQ(given, text.size());
  EXPECT_GT(codes.size(), 600u);
  // A count that would leave more unprinted than before is not believed.
  call_->Text('E', now_);
  Take();
  int in_flight = call_->InFlight();
  // With one code in flight, a count 10 ahead leaves 1 - 10, which is 247 as a byte. That is more
  // than the one outstanding, so the call must keep its old figure; believing it would block the
  // window.
  Remote(AcknowledgePacket(static_cast<uint8_t>(printed_ + 10)));
  EXPECT_EQ(call_->InFlight(), in_flight);
}

// The reason is compared without regard to case or surrounding spaces, and text after a NUL is
// ignored: "occ", NUL, "x" still gives E. Unknown and empty reasons fall back to G. The explicit
// length 5 is needed because a plain literal would end at the NUL.
TEST_F(OutgoingTest, RefusalsBecomeTheirCallCancel) {
  struct Case {
    std::string reason;
    char letter;
  } cases[] = {{"occ", 'E'}, {"abs", 'F'}, {"nc", 'F'},  {"der", 'G'}, {"na", 'L'},
               {"OCC", 'E'}, {std::string("occ\0x", 5), 'E'}, {" na ", 'L'}, {"xyz", 'G'}, {"", 'G'}};
  for (const Case& c : cases) {
    OutgoingCall call(settings_, 0, "", now_);
    call.Connected(now_);
    call.Received(RejectPacket(c.reason), now_);
    EXPECT_TRUE(call.Finished()) << c.reason;
    EXPECT_EQ(call.cancel_letter(), c.letter) << c.reason;
    // The free function and the call must agree, so a change to the mapping cannot reach one
    // without the other.
    EXPECT_EQ(CancelLetterForReject(c.reason), c.letter) << c.reason;
    OutgoingCall::Event event;
    ASSERT_TRUE(call.TakeEvent(&event));
    EXPECT_EQ(event, OutgoingCall::Event::kCancelled);
  }
}

// The letter depends on how far the call came: F while no connection stood, G once connected but
// before the printer ran. Each case gets its own copy of the time, which its function may move on,
// so the cases do not influence one another.
TEST_F(OutgoingTest, FailuresOfTheLineBecomeTheirCallCancel) {
  const CallTimes& t = settings_.times;
  struct Case {
    const char* what;
    std::function<void(OutgoingCall*, int64_t*)> act;
    char letter;
  } cases[] = {
      {"no connection", [](OutgoingCall* c, int64_t* now) { c->Closed(*now); }, 'F'},
      {"connection never set up",
       [&](OutgoingCall* c, int64_t* now) { c->Tick(*now += t.connect_ms); }, 'F'},
      {"closed before the printer ran",
       [](OutgoingCall* c, int64_t* now) { c->Connected(*now); c->Closed(*now); }, 'G'},
      {"End before the printer ran",
       [](OutgoingCall* c, int64_t* now) { c->Connected(*now); c->Received(EndPacket(), *now); }, 'G'},
      {"printer never started, heartbeats only from us",
       [&](OutgoingCall* c, int64_t* now) {
         c->Connected(*now);
         // Rounding down can leave three thirds up to 2 ms short of start_ms, so a fourth step
         // carries the time past the limit. Small steps also let the call send its own
         // keep-alives, which must not count as a sign of life from the remote.
         for (int i = 0; i < 4; ++i) c->Tick(*now += t.start_ms / 3);
       },
       'G'},
      {"a plain text station",
       [](OutgoingCall* c, int64_t* now) { c->Connected(*now); c->Received("Hello", *now); }, 'G'},
      {"a malformed packet",
       [](OutgoingCall* c, int64_t* now) { c->Connected(*now); c->Received(Bytes({0x06, 0x05}), *now); }, 'G'},
  };
  for (const Case& c : cases) {
    int64_t now = now_;
    OutgoingCall call(settings_, 0, "", now);
    c.act(&call, &now);
    EXPECT_TRUE(call.Finished()) << c.what;
    EXPECT_EQ(call.cancel_letter(), c.letter) << c.what << ": " << call.reason();
  }
}

// Once text has been sent, a break gives O and no longer F or G. The four ways are a closed
// connection, an End from the remote, silence, and a remote that stays but stops printing; Answer
// builds a new call for each.
TEST_F(OutgoingTest, LineBreakingOffDuringTheTextIsAFaultyLine) {
  for (int way = 0; way < 4; ++way) {
    ASSERT_NO_FATAL_FAILURE(Answer());
    call_->Text('A', now_);
    Take();
    if (way == 0) call_->Closed(now_);
    if (way == 1) Remote(EndPacket());
    if (way == 2) Advance(settings_.times.silence_ms);
    if (way == 3) {
      call_->EndOfText(now_);
      // The remote keeps the line but never prints the last character.
      for (int waited = 0; waited <= settings_.times.end_ms; waited += 5000) {
        Remote(HeartbeatPacket());
        Advance(5000);
      }
    }
    EXPECT_TRUE(call_->Finished()) << way;
    EXPECT_EQ(call_->cancel_letter(), 'O') << way << ": " << call_->reason();
  }
}

// The expected answerback may stand anywhere in the answer, and case and the kind or number of
// blanks do not matter: "ALPHA  CH" is found in "alpha", CR, LF, "ch". An empty expectation
// accepts any answer, even none, while a part such as "ALPHA" for "ALPHA CH" is not enough.
TEST_F(OutgoingTest, AnswerbackMustHoldTheOneTheMailNames) {
  struct Case {
    std::string expected;
    std::string remote;  // sent by the remote; "" sends nothing
    bool matches;
  } cases[] = {
      {"ALPHA CH", "\r\n123456 ALPHA CH", true},
      {"ALPHA  CH", "123456 alpha\r\nch", true},
      {"", "", true},
      {"", "ANYTHING", true},
      {"ALPHA CH", "\r\n123456 BETA CH", false},
      {"ALPHA CH", "", false},
      {"ALPHA CH", "ALPHA", false},
  };
  for (const Case& c : cases) {
    call_ = std::make_unique<OutgoingCall>(settings_, 0, c.expected, now_);
    call_->Connected(now_);
    Remote(AcknowledgePacket(0));
    if (!c.remote.empty()) Remote(BaudotDataPacket(Codes(c.remote)));
    // Without an answerback the wait ends at its limit.
    for (int waited = 0; waited <= settings_.times.answerback_ms && !call_->Finished() &&
                         call_->state() == OutgoingCall::State::kAnswerback;
         waited += 500) {
      Advance(500);
    }
    EXPECT_EQ(call_->state() == OutgoingCall::State::kTexting, c.matches) << c.expected << " / " << c.remote;
    if (!c.matches) {
      EXPECT_EQ(call_->cancel_letter(), 'D') << c.remote;
      EXPECT_TRUE(Has(Take(), PacketType::kEnd)) << "the call is closed with End: " << c.remote;
    }
  }
}

// The answerback at the end is compared as the one at the start: a station
// that answers otherwise (or not at all) has not confirmed the telex.
TEST_F(OutgoingTest, AnswerbackAtTheEndMustHoldTheOneTheMailNames) {
  struct Case {
    std::string remote;  // "" sends nothing
    bool delivered;
  } cases[] = {
      {"\r\n123456 ALPHA CH", true},
      {"123456 alpha\r\nch", true},
      {"\r\n654321 BETA CH", false},
      {"", false},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Answer());
    call_->Text('E', now_);
    call_->EndOfText(now_);
    Take();
    // Acknowledges the single letter and any shift code sent with it. With nothing in flight and
    // the text ended, the call moves on to the final answerback at once, which the next check
    // needs.
    printed_ = static_cast<uint8_t>(printed_ + call_->InFlight());
    Remote(AcknowledgePacket(printed_));
    ASSERT_EQ(call_->state(), OutgoingCall::State::kFinalAnswerback) << c.remote;
    // The printer stands in letters after the "E", so FIGS has to come before the WRU. After a
    // text that ends in figures the WRU goes out alone.
    EXPECT_EQ(BaudotOf(Take()), Bytes({ita2::kFigs, ita2::kWru}));
    if (!c.remote.empty()) Remote(BaudotDataPacket(Codes(c.remote)));
    for (int waited = 0; waited <= settings_.times.answerback_ms && !call_->Finished(); waited += 500) Advance(500);
    ASSERT_TRUE(call_->Finished()) << c.remote;
    EXPECT_TRUE(Has(Take(), PacketType::kEnd)) << c.remote;
    EXPECT_EQ(call_->state() == OutgoingCall::State::kDelivered, c.delivered) << c.remote;
    if (!c.delivered) {
      EXPECT_EQ(call_->cancel_letter(), 'D') << c.remote;
    }
  }
}

// A Heartbeat says the station is there with its printer still starting: the
// WRU waits for an Acknowledge or the station's first data (its banner).
TEST_F(OutgoingTest, WruWaitsForThePrinterToRun) {
  // The value 0xE8 is 232, which is 24 short of 256: after a banner of 24 codes the count wraps to
  // 0. The call must therefore take any Acknowledge as a running printer, not just one with the
  // count 0.
  struct Case {
    std::string remote;
    bool asks;
  } cases[] = {
      {HeartbeatPacket() + HeartbeatPacket(), false},
      {AcknowledgePacket(0), true},
      {AcknowledgePacket(0xE8), true},  // a station that prints a banner of 24 codes first
      {BaudotDataPacket(Codes("\r\n02.01.2027  22:25\r\n")), true},
  };
  for (const Case& c : cases) {
    OutgoingCall call(settings_, 0, "ALPHA CH", now_);
    call.Connected(now_);
    std::string bytes;
    call.TakeOutput(&bytes);
    call.Received(c.remote, now_);
    // The first TakeOutput removed what Connected had queued. Clearing the string leaves just the
    // reaction to the remote's packets for the comparison below.
    bytes.clear();
    call.TakeOutput(&bytes);
    EXPECT_EQ(BaudotOf(Packets(bytes)) == Bytes({ita2::kFigs, ita2::kWru}), c.asks) << Packets(c.remote)[0].type;
    EXPECT_EQ(call.state() == OutgoingCall::State::kStarting, !c.asks);
  }
}

// Without an answerback to wait for, the answer ends at a pause longer than
// those a station makes inside its answerback; what came is kept whole.
TEST_F(OutgoingTest, AnswerbackNobodyNamedEndsAtALongPause) {
  call_ = std::make_unique<OutgoingCall>(settings_, 0, "", now_);
  call_->Connected(now_);
  Remote(AcknowledgePacket(0));
  Remote(BaudotDataPacket(Codes("\r\n71234 PEER")));
  // A pause of 5100 ms must lie inside the answerback and not end it. The " D" that follows starts
  // the wait again: the call still listens 1 ms before answerback_quiet_ms has passed since that
  // block and goes to the text exactly when it has.
  Advance(5100);
  ASSERT_EQ(call_->state(), OutgoingCall::State::kAnswerback);
  Remote(BaudotDataPacket(Codes(" D")));
  Advance(settings_.times.answerback_quiet_ms - 1);
  EXPECT_EQ(call_->state(), OutgoingCall::State::kAnswerback);
  Advance(1);
  EXPECT_EQ(call_->state(), OutgoingCall::State::kTexting);
  EXPECT_EQ(AnswerbackShown("", call_->answerback()), "71234 PEER D");
}

// The line that holds the expected answerback is shown, in capitals and without the banner before
// it. If nothing is expected or the expected one is missing, the last line with text is shown, so
// the user sees who answered; "(none)" stands for an empty answer.
TEST_F(OutgoingTest, AnswerbackShownIsTheLineThatHoldsIt) {
  struct Case {
    const char* expected;
    const char* received;
    const char* shown;
  } cases[] = {
      {"PEER D", "\r\n02.01.2027  22:26\r\n\r\n71234 peer d", "71234 PEER D"},
      {"", "\r\n02.01.2027  22:26\r\n\r\n71234 PEER D\r\n", "71234 PEER D"},
      {"ALPHA", "\r\n71234 PEER D", "71234 PEER D"},
      {"ALPHA", "", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerbackShown(c.expected, c.received), c.shown) << c.received;
}

TEST_F(OutgoingTest, KeepAlivesWhileIdleAndWruAnsweredWithTheOwnAnswerback) {
  settings_.own_answerback = "99999 KAVLO G";
  ASSERT_NO_FATAL_FAILURE(Answer());
  Take();
  for (int i = 0; i < 3; ++i) {
    // The remote's heartbeats keep the silence limit away while three intervals pass, so what is
    // tested is the call's own keep-alive alone.
    Remote(HeartbeatPacket());
    Advance(settings_.times.heartbeat_ms);
    std::vector<Packet> sent = Take();
    EXPECT_TRUE(Has(sent, PacketType::kAcknowledge)) << i;
    EXPECT_FALSE(Has(sent, PacketType::kHeartbeat)) << "once the call runs, a Heartbeat would say it had not";
  }
  EXPECT_FALSE(call_->Finished());
  Remote(BaudotDataPacket(Bytes({ita2::kFigs, ita2::kWru})));
  std::string codes = BaudotOf(Take());
  EXPECT_EQ(Text(codes), "\r\n99999 KAVLO G");
  // CR and LF come first and are the same in both cases, so index 2 is the first place where a
  // shift is needed. The remote has just sent FIGS itself, yet the call says it again instead of
  // relying on that.
  EXPECT_TRUE(codes[2] == static_cast<char>(ita2::kFigs)) << "the case is said after the remote's own codes";
}

TEST_F(OutgoingTest, AbandonedCallEndsQuietly) {
  ASSERT_NO_FATAL_FAILURE(Answer());
  // Throws away events from the setup, such as kAnswered. The empty list at the end then proves
  // that abandoning raises no event of its own.
  Events(call_.get());
  call_->Abandon(now_);
  EXPECT_TRUE(Has(Take(), PacketType::kEnd));
  EXPECT_TRUE(call_->Finished());
  EXPECT_TRUE(Events(call_.get()).empty());
}

// --- Incoming ------------------------------------------------------------------

class IncomingTest : public ::testing::Test {
 protected:
  // Runs before each test, so a test that changes the settings does not affect the next one.
  IncomingTest() {
    settings_.own_extension = "11";
    settings_.own_answerback = "99999 KAVLO G";
  }
  std::vector<Packet> Take(IncomingCall* call) {
    std::string bytes;
    call->TakeOutput(&bytes);
    return Packets(bytes);
  }
  IncomingSettings settings_;
  int64_t now_ = 5000;
};

TEST_F(IncomingTest, TelexIsTakenWithAnswerbackAndAcknowledges) {
  IncomingCall call(settings_, now_);
  call.Received(VersionPacket(1, "x") + DirectDialPacket(11), now_);
  std::vector<Packet> sent = Take(&call);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, static_cast<uint8_t>(PacketType::kVersion));
  EXPECT_EQ(sent[1].type, static_cast<uint8_t>(PacketType::kAcknowledge));
  EXPECT_EQ(sent[1].data, Bytes({0})) << "the printer runs";
  EXPECT_TRUE(call.accepted());

  std::string wru = Bytes({ita2::kFigs, ita2::kWru});
  call.Received(BaudotDataPacket(wru), now_);
  sent = Take(&call);
  EXPECT_EQ(Text(BaudotOf(sent)), "\r\n99999 KAVLO G");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().type, static_cast<uint8_t>(PacketType::kAcknowledge));
  // The caller's FIGS and WRU print no character but still count as two codes. Leaving them out
  // would put the caller's count of unprinted codes off by 2 for the rest of the call.
  EXPECT_EQ(sent.back().data, Bytes({2}));

  std::string text = "ATTN: JONES\r\nTWO BOXES 12\r\n";
  std::string codes = Codes(text);
  // The cut after 10 codes falls inside the text, so the shift state has to last from one packet
  // to the next. Each packet gets its own Acknowledge, and the second carries the running total
  // including the 2 from before.
  call.Received(BaudotDataPacket(codes.substr(0, 10)), now_);
  call.Received(BaudotDataPacket(codes.substr(10)), now_);
  sent = Take(&call);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].data, Bytes({static_cast<int>(2 + codes.size())}));
  call.Received(EndPacket(), now_);
  EXPECT_TRUE(Has(Take(&call), PacketType::kEnd));
  EXPECT_TRUE(call.Finished());
  EXPECT_TRUE(call.HasTelex());
  EXPECT_EQ(call.text(), text);
}

// An own extension of "11" takes 11 and also 0, the call without an extension. No own extension
// takes any number. One-digit extensions are dialled as 100 plus the digit, so 105 reaches "5",
// while 101 does not reach "11".
TEST_F(IncomingTest, ExtensionsOfOthersAreRefused) {
  struct Case {
    std::string own;
    int dialled;
    bool taken;
  } cases[] = {{"11", 11, true}, {"11", 0, true}, {"11", 12, false}, {"11", 101, false},
               {"", 12, true},   {"5", 105, true}, {"11", 200, false}};
  for (const Case& c : cases) {
    settings_.own_extension = c.own;
    IncomingCall call(settings_, now_);
    call.Received(DirectDialPacket(static_cast<uint8_t>(c.dialled)), now_);
    EXPECT_EQ(call.accepted(), c.taken) << c.own << " " << c.dialled;
    std::vector<Packet> sent = Take(&call);
    // These callers send no Version, and none is sent back: one packet is the whole answer,
    // whether the call is taken or refused.
    ASSERT_EQ(sent.size(), 1u);
    if (!c.taken) {
      EXPECT_EQ(sent[0].type, static_cast<uint8_t>(PacketType::kReject));
      EXPECT_EQ(sent[0].data, "na");
      EXPECT_TRUE(call.Finished());
    }
  }
}

TEST_F(IncomingTest, CallsThatEndWithoutEnd) {
  {
    IncomingCall call(settings_, now_);
    call.Received(BaudotDataPacket(Codes("TEXT")), now_);  // no Direct Dial: taken all the same
    call.Closed(now_);
    EXPECT_TRUE(call.Finished());
    EXPECT_EQ(call.text(), "TEXT");
  }
  {
    IncomingCall call(settings_, now_);
    call.Received(DirectDialPacket(0), now_);
    call.Tick(now_ + settings_.times.heartbeat_ms);
    std::vector<Packet> sent = Take(&call);
    EXPECT_TRUE(Has(sent, PacketType::kAcknowledge));
    EXPECT_FALSE(Has(sent, PacketType::kHeartbeat)) << "the printer runs";
    // This heartbeat starts the silence limit again, so the next Tick lies exactly silence_ms
    // after the last sign of life. The call ends there, and since nothing was printed there is no
    // telex to keep.
    call.Received(HeartbeatPacket(), now_ + settings_.times.heartbeat_ms);
    call.Tick(now_ + settings_.times.heartbeat_ms + settings_.times.silence_ms);
    EXPECT_TRUE(call.Finished()) << "silent for the protocol's limit";
    EXPECT_FALSE(call.HasTelex());
  }
  {
    // Keep-alives, shifts and WRUs print nothing: such a caller cannot hold
    // the call for ever; what it printed before is kept.
    IncomingCall call(settings_, now_);
    call.Received(DirectDialPacket(0) + BaudotDataPacket(Codes("HI")), now_);
    int64_t at = now_;
    // The idle limit runs from the last printed character, the "HI" at now_. The steps stay below
    // idle_ms and must leave the call open, although each brings new packets; the Tick at exactly
    // idle_ms then ends it.
    for (int64_t step = 0; step < settings_.times.idle_ms; step += 5000) {
      at = now_ + step;
      call.Received(HeartbeatPacket() + AcknowledgePacket(0) +
                        BaudotDataPacket(Bytes({ita2::kLtrs, ita2::kFigs, ita2::kFigs, ita2::kWru})),
                    at);
      call.Tick(at);
      ASSERT_FALSE(call.Finished()) << step;
    }
    call.Tick(now_ + settings_.times.idle_ms);
    EXPECT_TRUE(call.Finished());
    EXPECT_TRUE(Has(Take(&call), PacketType::kEnd));
    EXPECT_EQ(call.text(), "HI");
  }
  {
    // Eight letters against a limit of five: the first five are kept, the call ends and cut()
    // records the loss. The changed limit stays in force for the blocks below, neither of which
    // takes in text.
    settings_.max_text_chars = 5;
    IncomingCall call(settings_, now_);
    call.Received(DirectDialPacket(0) + BaudotDataPacket(Codes("ABCDEFGH")), now_);
    EXPECT_TRUE(call.Finished());
    EXPECT_TRUE(call.cut());
    EXPECT_EQ(call.text(), "ABCDE");
  }
  {
    IncomingCall call(settings_, now_);
    call.Received("HELLO\r\n", now_);
    EXPECT_TRUE(call.Finished());
    EXPECT_FALSE(call.accepted()) << "plain text calls are not taken";
  }
  {
    IncomingCall call(settings_, now_);
    // The refusal comes from the own side before the caller has sent anything. The reason travels
    // unchanged in the Reject, and the call is finished at once.
    call.Refuse("occ", now_);
    std::vector<Packet> sent = Take(&call);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, static_cast<uint8_t>(PacketType::kReject));
    EXPECT_EQ(sent[0].data, "occ");
    EXPECT_TRUE(call.Finished());
  }
}

}  // namespace
}  // namespace itelex
