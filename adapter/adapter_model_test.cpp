#include "adapter/adapter_model.h"

#include <gtest/gtest.h>

#include <string>

namespace adapter {
namespace {

// True when ok; else false with the failure's text in `*error`.
bool Refusal(const pc::Status& status, std::string* error) {
  if (!status.ok()) *error = status.ToString();
  return status.ok();
}

std::string Ch(uint8_t byte) { return std::string(1, static_cast<char>(byte)); }
std::string Framed(uint8_t first, const std::string& text) { return Ch(first) + text + Ch(kEtx); }
std::string Call(const std::string& selection) {
  return Ch(kEsc) + "B" + Ch(kSoh) + selection + Ch(kEtb) + Ch(kEsc) + "C";
}

// Drives a model by hand: the host's characters at a time, and what the
// adapter sends up to a time, which the host takes at once unless told.
struct Line {
  explicit Line(ModelSettings settings = {}) : model(settings) {}
  void Send(const std::string& bytes, int64_t at_ms) {
    for (char c : bytes) model.Receive(static_cast<uint8_t>(c), at_ms);
  }
  std::string Until(int64_t ms) {
    std::string out;
    model.TakeOutput(ms, &out);
    if (takes) model.OutputTaken();
    return out;
  }
  AdapterModel model;
  bool takes = true;
};

const std::string kSo1 = Ch(kSo);

TEST(AdapterModelTest, TelexCallInHandshakeMode) {
  Line line;
  line.Send(Call("123456,ALPHA CH"), 0);
  EXPECT_EQ(line.Until(2999), "");
  EXPECT_EQ(line.Until(3000), kSo1);
  line.Send("HI", 3000);
  EXPECT_EQ(line.Until(3000), kSo1 + kSo1);
  line.Send("\r\n", 3100);
  EXPECT_EQ(line.Until(3200), kSo1);  // one go-ahead for the line end
  line.Send(Ch(kEtx), 4000);
  EXPECT_EQ(line.Until(5999), "");
  EXPECT_EQ(line.Until(6000), Framed(kAck, "OK DELIVERED TO 123456 ALPHA CH\r\n"));

  ASSERT_EQ(line.model.Calls().size(), 1u);
  const CallRecord& call = line.model.Calls()[0];
  EXPECT_EQ(call.number, "123456");
  EXPECT_EQ(call.answerback, "ALPHA CH");
  EXPECT_EQ(call.text, "HI\r\n");
  EXPECT_EQ(call.result, CallResult::kAccepted);
  EXPECT_EQ(line.model.StrayCharacters(), 0);
}

TEST(AdapterModelTest, LoneCarriageReturnIsAcknowledgedAfterAWhile) {
  Line line;
  line.Send(Call("1,"), 0);
  line.Until(3000);
  line.Send("\r", 3000);
  EXPECT_EQ(line.model.NextEventMs(), 3050);
  EXPECT_EQ(line.Until(3049), "");
  EXPECT_EQ(line.Until(3050), kSo1);
}

TEST(AdapterModelTest, CallOutcomesByRule) {
  struct Case {
    std::string rule;
    std::string selection;
    std::string answer;
    CallResult result;
  } cases[] = {
      {"123=answer", "123,", kSo1, CallResult::kInProgress},
      {"123=busy", "123,", Ch(kNak) + "E: NUMBER BUSY\r\n" + Ch(kEtx), CallResult::kCancelled},
      {"123=cancel:M", "123,", Ch(kNak) + "M: NO PATH\r\n" + Ch(kEtx), CallResult::kCancelled},
      {"123=absent", "123,", Ch(kNak) + "F: NUMBER ABSENT\r\n" + Ch(kEtx), CallResult::kCancelled},
      {"123=status:G", "123,", Framed(kStx, "G: NO CONNECT SIGNAL\r\n"), CallResult::kCancelled},
      {"123=silent", "123,", "", CallResult::kUnanswered},
      {"123=answerback:123 ALPHA", "123,OTHER", Ch(kNak) + "D: ANSWERBACK MISMATCH\r\n" + Ch(kEtx),
       CallResult::kCancelled},
      {"123=answerback:ALPHA CH", "123,ALPHA CH", kSo1, CallResult::kInProgress},
      {"123=answerback:ALPHA CH", "123,", kSo1, CallResult::kInProgress},  // nothing dialled to check
      {"999=busy", "123,", kSo1, CallResult::kInProgress},                 // another number's rule
  };
  for (const Case& c : cases) {
    Line line;
    std::string number;
    NumberRule rule;
    std::string error;
    ASSERT_TRUE(Refusal(ParseNumberRule(c.rule, &number, &rule), &error)) << c.rule << ": " << error;
    line.model.SetRule(number, rule);
    line.Send(Call(c.selection), 0);
    EXPECT_EQ(line.Until(200'000), c.answer) << c.rule;
    EXPECT_EQ(line.model.Calls().at(0).result, c.result) << c.rule;
  }
}

TEST(AdapterModelTest, BusyForTheFirstCallsThenAnswers) {
  Line line;
  NumberRule rule;
  rule.outcome = CallOutcome::kCancel;
  rule.letter = 'E';
  rule.times = 2;
  line.model.SetRule("123", rule);
  int64_t t = 0;
  for (int call = 1; call <= 3; ++call) {
    line.Send(Ch(kEsc) + "A", t);  // each call starts from a reset, as the server's would not need to
    line.Until(t + 1000);
    line.Send(Call("123,"), t + 1000);
    std::string answer = line.Until(t + 10'000);
    EXPECT_EQ(answer.substr(0, 1), call <= 2 ? Ch(kNak) : kSo1) << "call " << call;
    t += 20'000;
  }
}

TEST(AdapterModelTest, VerdictsAtTheEndOfTheTelex) {
  struct Case {
    std::string rule;
    std::string answer;
    CallResult result;
  } cases[] = {
      {"123=reject", Ch(kNak) + "P: ANSWERBACK FAILED AT CLEAR\r\n" + Ch(kEtx), CallResult::kRejected},
      {"123=reject:Q", Ch(kNak) + "Q: NO ETX SENT\r\n" + Ch(kEtx), CallResult::kRejected},
      {"123=noverdict", "", CallResult::kUnanswered},
  };
  for (const Case& c : cases) {
    Line line;
    std::string number;
    NumberRule rule;
    std::string error;
    ASSERT_TRUE(Refusal(ParseNumberRule(c.rule, &number, &rule), &error)) << error;
    line.model.SetRule(number, rule);
    line.Send(Call("123,"), 0);
    line.Until(3000);
    line.Send(std::string("X") + Ch(kEtx), 3000);
    EXPECT_EQ(line.Until(100'000), kSo1 + c.answer) << c.rule;
    EXPECT_EQ(line.model.Calls().at(0).result, c.result) << c.rule;
  }
}

TEST(AdapterModelTest, CallWithoutSelectionIsAProtocolError) {
  Line line;
  line.Send(Ch(kEsc) + "C", 0);
  EXPECT_EQ(line.Until(10'000), Ch(kNak) + "B: ADDRESS PROTOCOL ERROR\r\n" + Ch(kEtx));
  line.Send(Ch(kEsc) + "B" + Ch(kEsc) + "C", 10'000);
  EXPECT_EQ(line.Until(20'000), Ch(kNak) + "B: ADDRESS PROTOCOL ERROR\r\n" + Ch(kEtx));
  // Text outside a call, an ETB and an unknown command mean nothing.
  line.Send("AB" + Ch(kEtb) + Ch(kEsc) + "Z", 20'000);
  EXPECT_EQ(line.Until(40'000), "");
  EXPECT_EQ(line.model.StrayCharacters(), 4);
}

TEST(AdapterModelTest, ResetDropsTheCallAndWhatWasStillToCome) {
  Line line;
  line.Send(Call("123,") + "AB", 0);
  line.Send(Ch(kEsc) + "A", 1000);
  EXPECT_EQ(line.Until(1099), "");
  EXPECT_EQ(line.Until(1100), Framed(kStx, "V: A IDLE"));
  EXPECT_EQ(line.Until(10'000), "");  // the call's go-ahead never comes
  EXPECT_EQ(line.model.Calls().at(0).result, CallResult::kAbandoned);
  EXPECT_EQ(line.model.Resets(), 1);
}

TEST(AdapterModelTest, ResetClearsFaultsButNotPowerLoss) {
  Line line;
  line.model.SetState(AdapterState::kNeedsReset, true, 0);
  EXPECT_EQ(line.Until(0), Framed(kStx, "R: ENTER RESET"));
  line.Send(Ch(kEnq), 10);
  EXPECT_EQ(line.Until(10), Framed(kStx, "R: ENTER RESET"));
  line.Send(Ch(kEsc) + "A", 20);
  EXPECT_EQ(line.Until(1000), Framed(kStx, "V: A IDLE"));

  line.model.SetState(AdapterState::kNoPower);
  line.Send(Ch(kEsc) + "A", 2000);
  EXPECT_EQ(line.Until(3000), Framed(kStx, "B: NO POWER ON DCE"));
  line.Send(Call("123,"), 3000);
  EXPECT_EQ(line.Until(10'000), Ch(kNak) + "A: LINE UNAVAILABLE\r\n" + Ch(kEtx));

  line.model.SetState(AdapterState::kHostFault);
  line.model.SetResetAnswerState(AdapterState::kWasReset);
  line.Send(Ch(kEsc) + "A", 20'000);
  EXPECT_EQ(line.Until(21'000), Framed(kStx, "I: ADAPTER WAS RESET"));
  EXPECT_EQ(line.model.State(), AdapterState::kIdle);
}

TEST(AdapterModelTest, StatusWhileBusy) {
  Line line;
  line.Send(Call("123,"), 0);
  line.Send(Ch(kEnq), 10);
  EXPECT_EQ(line.Until(10), Framed(kStx, "V: C SENDING"));
  line.Send(Ch(kEsc) + "A", 20);
  line.Until(1000);

  ModelSettings paced;
  paced.char_ms = kTelexCharMs;
  Line receiving(paced);
  receiving.model.QueueIncoming("HELLO", 0);
  std::string out = receiving.Until(0);  // the delivery starts
  receiving.Send(Ch(kEnq), 10);
  out += receiving.Until(100'000);
  EXPECT_EQ(out, Framed(kSoh, "HELLO") + Framed(kStx, "V: D RECEIVING"));
}

TEST(AdapterModelTest, IncomingTelexWaitsForAQuietIdleHost) {
  Line line;
  line.Send(Ch(kEnq), 0);
  int id = line.model.QueueIncoming("ATTN: SMITH\r\nHELLO\r\n", 0);
  EXPECT_EQ(line.Until(0), Framed(kStx, "V: A IDLE"));
  EXPECT_EQ(line.model.NextEventMs(), 2000);
  EXPECT_EQ(line.Until(1999), "");
  EXPECT_FALSE(line.model.Delivered(id));
  EXPECT_EQ(line.Until(2000), Framed(kSoh, "ATTN: SMITH\r\nHELLO\r\n"));
  EXPECT_TRUE(line.model.Delivered(id));
  EXPECT_EQ(line.model.NextEventMs(), -1);

  // Not during a call.
  line.Send(Call("123,"), 10'000);
  line.model.QueueIncoming("SECOND", 10'000);
  EXPECT_EQ(line.Until(60'000), kSo1);
  line.Send(Ch(kEtx), 60'000);
  std::string out = line.Until(100'000);
  EXPECT_EQ(out, Framed(kAck, "OK DELIVERED TO 123\r\n") + Framed(kSoh, "SECOND"));

  // Never while the adapter has no power (and nothing for a waiting loop to do).
  line.model.SetState(AdapterState::kNoPower);
  line.model.QueueIncoming("THIRD", 100'000);
  EXPECT_EQ(line.Until(200'000), "");
  EXPECT_EQ(line.model.NextEventMs(), -1);
}

// A telex that arrives during a call is not handed out while the host waits
// for the call's answers: not with the verdict (the host would read it as
// part of it), and not into a silence the host is waiting out. It comes once
// the host has had the call's last answer for the quiet time, or, after a
// silence, once the host has spoken again and then been quiet.
TEST(AdapterModelTest, NoDeliveryWhileTheHostWaitsForItsCall) {
  struct Case {
    const char* rule;
    std::string call_end;  // what the host gets from its ETX on
  } cases[] = {
      {"123=answer", Framed(kAck, "OK DELIVERED TO 123\r\n")},
      {"123=reject", Ch(kNak) + "P: ANSWERBACK FAILED AT CLEAR\r\n" + Ch(kEtx)},
      {"123=noverdict", ""},
  };
  for (const Case& c : cases) {
    Line line;
    std::string number;
    NumberRule rule;
    std::string error;
    ASSERT_TRUE(Refusal(ParseNumberRule(c.rule, &number, &rule), &error)) << error;
    line.model.SetRule(number, rule);
    line.Send(Call("123,"), 0);
    EXPECT_EQ(line.Until(3000), kSo1) << c.rule;
    line.model.QueueIncoming("OTHER", 3000);
    line.Send(std::string("X") + Ch(kEtx), 3000);
    // The verdict comes 2 s after ETX, when the host has been quiet for
    // the quiet time too.
    EXPECT_EQ(line.Until(5000), kSo1 + c.call_end) << c.rule;
    EXPECT_EQ(line.Until(6999), "") << c.rule;
    if (c.call_end.empty()) {
      EXPECT_TRUE(line.model.CallOpen()) << c.rule;
      EXPECT_EQ(line.Until(200'000), "") << c.rule << ": the host still waits";
      line.Send(Ch(kEnq), 200'000);
      EXPECT_EQ(line.Until(200'000), Framed(kStx, "V: A IDLE")) << c.rule;
      EXPECT_EQ(line.Until(201'999), "") << c.rule;
      EXPECT_EQ(line.Until(202'000), Framed(kSoh, "OTHER")) << c.rule;
    } else {
      EXPECT_FALSE(line.model.CallOpen()) << c.rule;
      EXPECT_EQ(line.Until(7000), Framed(kSoh, "OTHER")) << c.rule;
    }
  }
}

TEST(AdapterModelTest, ResetDuringADeliveryDeliversTheTelexAgainWhole) {
  ModelSettings paced;
  paced.char_ms = kTelexCharMs;
  Line line(paced);
  int id = line.model.QueueIncoming("ABCDEFGH", 0);
  EXPECT_EQ(line.Until(300), Ch(kSoh) + "AB");
  line.Send(Ch(kEsc) + "A", 350);
  EXPECT_FALSE(line.model.Delivered(id));
  std::string out = line.Until(100'000);
  EXPECT_EQ(out, Framed(kStx, "V: A IDLE") + Framed(kSoh, "ABCDEFGH"));
  EXPECT_TRUE(line.model.Delivered(id));
}

TEST(AdapterModelTest, IncomingTelexStaysInTheMemoryUntilTheHostTookIt) {
  Line line;
  line.takes = false;
  line.model.SetHostReady(false, 0);
  int id = line.model.QueueIncoming("HELLO", 0);
  // No host on the line: nothing goes out, and there is nothing to wait for.
  EXPECT_EQ(line.Until(60'000), "");
  EXPECT_EQ(line.model.NextEventMs(), -1);

  // The host opens the line: the delivery waits for its quiet time first.
  line.model.SetHostReady(true, 60'000);
  EXPECT_EQ(line.model.NextEventMs(), 62'000);
  EXPECT_EQ(line.Until(61'999), "");
  EXPECT_EQ(line.Until(62'000), Framed(kSoh, "HELLO"));
  // Handed out, not yet taken: still in the memory.
  EXPECT_TRUE(line.model.AwaitingTaken());
  EXPECT_FALSE(line.model.Delivered(id));
  EXPECT_EQ(line.model.MemoryUsed(), 5);

  // The host discarded it (a driver that starts flushes its input): the
  // telex goes again whole once the host has been quiet again.
  line.model.OutputLost(62'500);
  EXPECT_FALSE(line.model.AwaitingTaken());
  EXPECT_EQ(line.Until(62'500), Framed(kSoh, "HELLO"));
  line.model.OutputTaken();
  EXPECT_TRUE(line.model.Delivered(id));
  EXPECT_EQ(line.model.MemoryUsed(), 0);
  EXPECT_FALSE(line.model.AwaitingTaken());

  // Lost in the middle of a paced delivery: its rest is not sent, the whole
  // telex goes again.
  ModelSettings paced;
  paced.char_ms = kTelexCharMs;
  Line slow(paced);
  slow.takes = false;
  int cut = slow.model.QueueIncoming("ABCDEFGH", 0);
  EXPECT_EQ(slow.Until(300), Ch(kSoh) + "AB");
  slow.model.OutputLost(300);
  std::string again = slow.Until(100'000);
  EXPECT_EQ(again, Framed(kSoh, "ABCDEFGH"));
  EXPECT_FALSE(slow.model.Delivered(cut));
  slow.model.OutputTaken();
  EXPECT_TRUE(slow.model.Delivered(cut));
}

TEST(AdapterModelTest, MemoryIsBoundedAndSaysWhenItIsFull) {
  ModelSettings small;
  small.memory_bytes = 10;
  Line line(small);
  line.takes = false;
  line.model.SetHostReady(false, 0);
  int first = line.model.QueueIncoming("12345678", 0);
  EXPECT_NE(first, 0);
  EXPECT_EQ(line.model.QueueIncoming("ABC", 0), 0);
  EXPECT_TRUE(line.model.MemoryFull());
  EXPECT_EQ(line.model.QueueIncoming("AB", 0), first + 1);  // what fits is still taken

  // The poll's answer stays one the host decodes as idle.
  line.Send(Ch(kEnq), 100);
  EXPECT_EQ(line.Until(100), Framed(kStx, "V: A IDLE, MEMORY FULL"));

  // Handed out is not yet freed; taken is.
  line.model.SetHostReady(true, 200);
  line.Until(10'000);
  EXPECT_TRUE(line.model.MemoryFull());
  EXPECT_EQ(line.model.QueueIncoming("ABC", 10'000), 0);
  line.model.OutputTaken();
  EXPECT_FALSE(line.model.MemoryFull());
  EXPECT_NE(line.model.QueueIncoming("ABC", 20'000), 0);
  line.Send(Ch(kEnq), 10'000);
  EXPECT_EQ(line.Until(10'000), Framed(kStx, "V: A IDLE"));
}

TEST(AdapterModelTest, PollIsAnsweredAfterTheAnswerTime) {
  ModelSettings settings;
  settings.answer_ms = 14;
  Line line(settings);
  line.Send(Ch(kEnq), 1000);
  EXPECT_EQ(line.Until(1013), "");
  EXPECT_EQ(line.Until(1014), Framed(kStx, "V: A IDLE"));
}

TEST(AdapterModelTest, PacedAtTheTelexLineRate) {
  ModelSettings paced;
  paced.char_ms = kTelexCharMs;
  Line line(paced);
  line.Send(Ch(kEnq), 1000);
  std::string answer = Framed(kStx, "V: A IDLE");
  EXPECT_EQ(line.Until(1000), answer.substr(0, 1));
  EXPECT_EQ(line.Until(1000 + 150 * 9 - 1), answer.substr(1, 8));
  EXPECT_EQ(line.Until(1000 + 150 * 10), answer.substr(9));
}

TEST(AdapterModelTest, XonXoffModeStopsTheHostWhenThePrintBufferFills) {
  ModelSettings settings;
  settings.flow = FlowMode::kXonXoff;
  settings.line_char_ms = 1000;
  settings.high_water = 4;
  settings.low_water = 1;
  Line line(settings);
  line.Send(Call("123,"), 0);
  EXPECT_EQ(line.Until(2000), "");  // no go-ahead in this mode
  line.Send("ABC", 2000);
  EXPECT_EQ(line.Until(2000), "");
  line.Send("D", 2000);
  EXPECT_EQ(line.Until(2000), Ch(kXoff));
  // The host did not see it in time: each further character repeats it.
  line.Send("E", 2001);
  EXPECT_EQ(line.Until(2001), Ch(kXoff));
  // Printing starts when the call is set up (3000): A..E done at 4000..8000;
  // one left in the buffer at 7000.
  EXPECT_EQ(line.model.NextEventMs(), 7000);
  EXPECT_EQ(line.Until(6999), "");
  EXPECT_EQ(line.Until(7000), Ch(kXon));
  line.Send(Ch(kEtx), 7000);
  EXPECT_EQ(line.Until(9999), "");
  EXPECT_EQ(line.Until(10'000), Framed(kAck, "OK DELIVERED TO 123\r\n"));
  EXPECT_EQ(line.model.Calls().at(0).text, "ABCDE");
}

TEST(AdapterModelTest, XonXoffModeCancelsWithoutNak) {
  ModelSettings settings;
  settings.flow = FlowMode::kXonXoff;
  Line line(settings);
  NumberRule rule;
  rule.outcome = CallOutcome::kCancel;
  rule.letter = 'E';
  line.model.SetRule("123", rule);
  line.Send(Call("123,"), 0);
  EXPECT_EQ(line.Until(10'000), "E: NUMBER BUSY\r\n" + Ch(kEtx));
}

TEST(AdapterModelTest, HoldXoffFromTheNextCallForGood) {
  Line line;
  line.model.SetXoffHold(XoffHold::kNextCall);
  line.Send(Ch(kEnq), 0);
  EXPECT_EQ(line.Until(0), Framed(kStx, "V: A IDLE"));
  line.Send(Ch(kEsc) + "B", 10);
  EXPECT_EQ(line.Until(10), Ch(kXoff));
  line.Send(Ch(kSoh), 20);
  EXPECT_EQ(line.Until(20), Ch(kXoff));
  line.Send(Ch(kEsc) + "A", 30);
  std::string out = line.Until(1'000'000);
  EXPECT_EQ(out, Ch(kXoff) + Framed(kStx, "V: A IDLE"));  // never an XON
  line.model.SetXoffHold(XoffHold::kNever);
  EXPECT_EQ(line.Until(1'000'000), Ch(kXon));
}

TEST(AdapterModelTest, RawAnswersForFaultTests) {
  Line line;
  line.model.SetPollAnswer("GARBAGE");
  line.model.SetResetAnswer(std::string());
  line.Send(Ch(kEnq), 0);
  EXPECT_EQ(line.Until(0), "GARBAGE");
  line.Send(Ch(kEsc) + "A", 0);
  EXPECT_EQ(line.Until(10'000), "");
  line.model.Inject("LATE", 20'000);
  EXPECT_EQ(line.model.NextEventMs(), 20'000);
  EXPECT_EQ(line.Until(20'000), "LATE");
  EXPECT_EQ(line.model.HostInput(), Ch(kEnq) + Ch(kEsc) + "A");
}

}  // namespace
}  // namespace adapter
