// Transmission of one telex against the simulated adapter, on the virtual
// clock: the byte stream of a call, the adapter's answers at every step of
// it, the time limits, the capture of unasked output and the fatal exits.
#include "server/outgoing/send_telex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "adapter/call_rules.h"
#include "common/console_output.h"
#include "common/text_area.h"
#include "lists/list_call.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/host_files.h"
#include "server/core/capture_file.h"
#include "server/core/run_settings.h"
#include "server/incoming/incoming_markers.h"
#include "server/outgoing/call_frames.h"
#include "server/outgoing/call_record.h"
#include "testing/out_to_err_console.h"
#include "testing/sim_harness.h"

namespace server {
namespace {

// The call record as ReadCallRecord finds it; a read that fails ends the run.
CallRecordRead ReadCallRecordOrExit(CallUp* call) {
  CallRecordRead found = CallRecordRead::kNone;
  ExitIfFatal(ReadCallRecord(call, &found));
  return found;
}

using adapter::SimHarness;
using tests::OutToErrConsole;

constexpr const char* kTelexName = "OUTGOING\\TLX001.000";
const std::string kCall =
    "\x05"             // the poll
    "\x1b" "B"         // open the call
    "\x01" "123456,ALPHA CH" "\x17"
    "\x1b" "C";        // place it

lists::TransitRecord Prepared(std::string_view address) {
  lists::TransitRecord record = lists::BlankTransitRecord();
  common::SetAreaText(record.service, "TELEX");
  common::SetAreaText(record.recipientAddress, address);
  common::SetAreaText(record.telexFile, kTelexName);
  common::SetAreaText(record.notice, "Telex mail delayed at 1 June 2026\nMessage ready for transmission\n");
  record.state = lists::TransitState::Pending;
  record.triesLeft = 3;
  return record;
}

// The telex file as the formatter leaves it: a DOS text file.
void WriteTelexFile(const std::string& dos_text) {
  pc::MakeDirectory("OUTGOING").IgnoreError();
  pc::FakeMachine::WriteHostFile("OUTGOING/TLX001.000", dos_text);
}

std::string Notice(const lists::TransitRecord& record) { return std::string(common::AreaText(record.notice)); }

// The adapter's text of a call-cancel letter as it lands in the notice.
std::string CancelNotice(char letter) { return std::string(adapter::CallCancelText(letter)) + "\r\n\x03"; }

// Sets `*seen_ms` to the virtual time at which the adapter is seen to have
// received `bytes`: the first 10 ms step of the clock after they were sent.
void WatchFor(SimHarness* sim, std::string bytes, int64_t* seen_ms) {
  sim->machine.clock.AddTicker([sim, bytes, seen_ms](int64_t now_ms) {
    if (*seen_ms < 0 && sim->Received().find(bytes) != std::string::npos) *seen_ms = now_ms;
  });
}

class SendTelexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.CatalogueLoaded()); }

  SimHarness sim_;
};

TEST_F(SendTelexTest, SuccessfulTelexSendsCallLinesAndEndOfText) {
  WriteTelexFile("HELLO\r\nWORLD\r\n");
  common::Flags().debugTrace = 1;
  lists::TransitRecord record = Prepared("123456 ALPHA CH.");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::Transmitted);

  EXPECT_EQ(sim_.Received(), kCall + "HELLO\r\nWORLD\r\n" + "\x03");
  ASSERT_EQ(sim_.AcceptedTelexes().size(), 1u);
  EXPECT_EQ(sim_.AcceptedTelexes()[0].number, "123456");
  EXPECT_EQ(sim_.AcceptedTelexes()[0].answerback, "ALPHA CH");
  // The acknowledge text from its fourth character on.
  EXPECT_EQ(Notice(record), "DELIVERED TO 123456 ALPHA CH\r\n\x03");
  EXPECT_NE(sim_.Out().find("Line 1 sent\r"), std::string::npos);
  EXPECT_NE(sim_.Out().find("Line 2 sent\r"), std::string::npos);
  EXPECT_EQ(sim_.Out().find("Line 3 sent"), std::string::npos);
  EXPECT_NE(sim_.Out().find("Transmission ended with status E300\n"), std::string::npos);
  // The telex file stays for a later look.
  EXPECT_TRUE(pc::PathExists(kTelexName));
}

TEST_F(SendTelexTest, LongLineGoesOutInChunksOfAtMost499Characters) {
  std::string line(600, 'X');
  WriteTelexFile(line + "\r\n");
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::Transmitted);

  EXPECT_EQ(sim_.Received(), kCall + line + "\r\n" + "\x03");
  EXPECT_NE(sim_.Out().find("Line 2 sent\r"), std::string::npos);
  EXPECT_EQ(sim_.Out().find("Line 3 sent"), std::string::npos);
}

// A telex the adapter delivers while the call waits for its verdict (a
// real adapter in a call cannot, but nothing may be lost or mixed up when
// one does): before the verdict, and glued to the verdict's answer. The
// telex lands in the capture for reception, whole and once; the verdict
// and the notice are the call's own.
TEST_F(SendTelexTest, TelexDeliveredDuringTheCallGoesToTheCaptureNotIntoTheVerdict) {
  const std::string other = "\x01" "ATTN: ZETA\r\nINCOMING DURING A SEND.\r\n" "\x03";
  struct Case {
    const char* when;
    int64_t after_etx_ms;  // the verdict comes 2000 ms after ETX
  } cases[] = {{"before the verdict", 100}, {"right after the verdict's answer", 2000}};
  const Case* current = nullptr;
  bool injected = false;
  sim_.machine.clock.AddTicker([&](int64_t) {
    if (current != nullptr && !injected && sim_.Received().find("HELLO\r\n\x03") != std::string::npos) {
      injected = true;
      sim_.Inject(other, current->after_etx_ms);
    }
  });
  for (const Case& c : cases) {
    pc::DeleteFile(kCaptureFile).IgnoreError();
    WriteTelexFile("HELLO\r\n");
    current = &c;
    injected = false;
    lists::TransitRecord record = Prepared("123456 ALPHA CH");

    EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::Transmitted) << c.when;

    ASSERT_TRUE(injected) << c.when;
    EXPECT_EQ(Notice(record), "DELIVERED TO 123456 ALPHA CH\r\n\x03") << c.when;
    EXPECT_EQ(pc::FakeMachine::ReadHostFile(kCaptureFile), other) << c.when;
    sim_.adapter = adapter::AdapterModel();  // a fresh adapter for the next case: Received() starts again
  }
}

// What a call's reads hold: the telex frames and the rest, across reads.
TEST(SplitFramesTest, FramesAreCutOutOfWhatWasRead) {
  struct Case {
    std::vector<std::string> reads;
    std::string telexes;
    std::string answer;
    bool open;
  } cases[] = {
      {{"\x06OK\x03"}, "", "\x06OK\x03", false},
      {{"\x06OK\x03\x01HI\x03"}, "\x01HI\x03", "\x06OK\x03", false},
      {{"\x01HI\x03\x06OK\x03"}, "\x01HI\x03", "\x06OK\x03", false},
      {{"\x0e\x01" "A\x03\x0e\x01" "B\x03"}, "\x01" "A\x03\x01" "B\x03", "\x0e\x0e", false},
      {{"\x06OK\x03\x01H", "I\x03X"}, "\x01HI\x03", "\x06OK\x03X", false},  // a frame across two reads
      {{"\x01HI"}, "\x01HI", "", true},                                     // still arriving
  };
  for (const Case& c : cases) {
    FrameSplit split;
    for (const std::string& read : c.reads) SplitFrames(read, &split);
    EXPECT_EQ(split.telexes, c.telexes) << ::testing::PrintToString(c.reads);
    EXPECT_EQ(split.answer, c.answer) << ::testing::PrintToString(c.reads);
    EXPECT_EQ(split.open, c.open) << ::testing::PrintToString(c.reads);
  }
}

// The call record follows the call: none while the adapter is not idle;
// the record as it was before the call, then the verdict with the notice
// the call left, on the disk when SendTelex returns.
TEST_F(SendTelexTest, CallRecordHoldsTheRecordAndTheCallsEnd) {
  WriteTelexFile("HELLO\r\n");
  lists::TransitRecord record = Prepared("123456 ALPHA CH");
  const lists::TransitRecord before = record;
  CallUp call;

  sim_.adapter.SetState(adapter::AdapterState::kReceiving);
  CallMarks busy;
  EXPECT_EQ(ExitIfFatal(SendTelex(record, &busy)), TelexStatus::AdapterReceiving);
  EXPECT_FALSE(busy.placed);
  EXPECT_EQ(ReadCallRecordOrExit(&call), CallRecordRead::kNone);

  sim_.adapter.SetState(adapter::AdapterState::kIdle);
  int64_t etx_ms = -1;
  CallStep step_at_etx = CallStep::kPlaced;
  sim_.machine.clock.AddTicker([&](int64_t now_ms) {
    if (etx_ms < 0 && sim_.Received().find("HELLO\r\n\x03") != std::string::npos) {
      etx_ms = now_ms;
      CallUp seen;
      if (ReadCallRecordOrExit(&seen) == CallRecordRead::kFound) step_at_etx = seen.step;
    }
  });
  CallMarks marks;
  EXPECT_EQ(ExitIfFatal(SendTelex(record, &marks)), TelexStatus::Transmitted);
  EXPECT_TRUE(marks.placed);
  EXPECT_EQ(step_at_etx, CallStep::kEndOfText);
  ASSERT_EQ(ReadCallRecordOrExit(&call), CallRecordRead::kFound);
  EXPECT_EQ(call.step, CallStep::kVerdict);
  EXPECT_EQ(call.verdict, TelexStatus::Transmitted);
  EXPECT_TRUE(SameRecord(call.record, before));
  EXPECT_EQ(common::AreaText(call.notice), Notice(record));
  EXPECT_FALSE(call.repeat);
}

// A repeat begins with the line that says so.
TEST_F(SendTelexTest, RepeatBeginsWithItsLine) {
  WriteTelexFile("HELLO\r\n");
  lists::TransitRecord record = Prepared("123456 ALPHA CH");
  CallMarks marks;
  marks.repeat = true;

  EXPECT_EQ(ExitIfFatal(SendTelex(record, &marks)), TelexStatus::Transmitted);

  EXPECT_EQ(sim_.Received(), kCall + "POSSIBLE DUPLICATE - THIS TELEX MAY HAVE BEEN RECEIVED BEFORE\r\nHELLO\r\n\x03");
  CallUp call;
  ASSERT_EQ(ReadCallRecordOrExit(&call), CallRecordRead::kFound);
  EXPECT_TRUE(call.repeat);
}

// A call record while another run's sending pass holds the send lock is
// that run's live call: the start of this run leaves the adapter alone,
// and resets it once the lock is free.
TEST_F(SendTelexTest, NoResetWhileAnotherPassHoldsTheSendLock) {
  ASSERT_TRUE(pc::MakeDirectory("TRANSITLIST").ok() || pc::PathExists("TRANSITLIST"));
  CallUp call;
  call.record = Prepared("123456 ALPHA CH");
  call.step = CallStep::kPlaced;
  ExitIfFatal(WriteCallRecord(call));
  {
    lists::ListLock other_pass;
    ASSERT_EQ(lists::TakeListLock(lists::kSendLock, 0, &other_pass).wait, lists::LockWait::kTaken);
    ExitIfFatal(ResetAfterInterruptedCall());
    EXPECT_EQ(sim_.adapter.Resets(), 0) << "a live call is not cut";
  }
  ExitIfFatal(ResetAfterInterruptedCall());
  EXPECT_EQ(sim_.adapter.Resets(), 1);
}

// The start of a run after a kill inside a call: the adapter is reset once,
// after what it still sends of the dead call is taken (its answers dropped,
// a telex it delivered kept for reception); without a call record nothing
// happens; a damaged one is removed after the reset.
TEST_F(SendTelexTest, ResetAfterAnInterruptedCall) {
  ExitIfFatal(ResetAfterInterruptedCall());
  EXPECT_EQ(sim_.adapter.Resets(), 0);
  EXPECT_EQ(sim_.Received(), "");

  CallUp call;
  call.record = Prepared("123456 ALPHA CH");
  call.step = CallStep::kEndOfText;
  ExitIfFatal(WriteCallRecord(call));
  const std::string telex = "\x01" "ATTN: ZETA\r\nHI\r\n" "\x03";
  sim_.Inject("\x0e\x0e" "\x06" "OK DELIVERED TO 123456\r\n" "\x03" + telex);
  ExitIfFatal(ResetAfterInterruptedCall());
  EXPECT_EQ(sim_.adapter.Resets(), 1);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(kCaptureFile), telex);
  CallUp after;
  ASSERT_EQ(ReadCallRecordOrExit(&after), CallRecordRead::kFound);
  EXPECT_TRUE(after.adapterReset);
  EXPECT_EQ(after.step, CallStep::kEndOfText);
  ExitIfFatal(ResetAfterInterruptedCall());
  EXPECT_EQ(sim_.adapter.Resets(), 1) << "once";

  pc::FakeMachine::WriteHostFile(kCallRecordFile, "KAVLOCAL but cut short");
  EXPECT_EQ(ReadCallRecordOrExit(&after), CallRecordRead::kDamaged);
  ExitIfFatal(ResetAfterInterruptedCall());
  EXPECT_EQ(sim_.adapter.Resets(), 2);
  EXPECT_EQ(ReadCallRecordOrExit(&after), CallRecordRead::kNone);
  EXPECT_NE(sim_.Out().find("TELEX.CAL was damaged"), std::string::npos) << sim_.Out();
}

// The call record's bytes, written out by hand at their offsets; a file of
// another length, tag, version or step is no call record.
TEST(CallRecordTest, BytesAndDamage) {
  CallUp call;
  common::SetAreaText(call.record.telexFile, "OUTGOING\\TLX001.000");
  call.step = CallStep::kVerdict;
  call.repeat = true;
  call.verdict = TelexStatus::NumberBusy;
  common::SetAreaText(call.notice, "E: NUMBER BUSY");
  std::string bytes = EncodeCallRecord(call);
  ASSERT_EQ(bytes.size(), 2750u);
  EXPECT_EQ(bytes.substr(0, 16), std::string("KAVLOCAL" "\x01\x00" "\x03" "\x01" "\x04\xE1" "\x00\x00", 16));
  EXPECT_EQ(bytes.substr(16 + 1676, 19), "OUTGOING\\TLX001.000");
  EXPECT_EQ(bytes.substr(2250, 15), std::string("E: NUMBER BUSY\0", 15));
  CallUp back;
  ASSERT_TRUE(DecodeCallRecord(bytes, &back));
  EXPECT_EQ(EncodeCallRecord(back), bytes);

  struct Damage {
    const char* what;
    size_t at;  // the byte changed; npos: cut the last byte off
    char to;
  } damages[] = {{"short", std::string::npos, 0}, {"tag", 0, 'X'}, {"version", 8, 2}, {"step", 10, 0}, {"step", 10, 4}};
  for (const Damage& d : damages) {
    std::string damaged = bytes;
    if (d.at == std::string::npos) {
      damaged.pop_back();
    } else {
      damaged[d.at] = d.to;
    }
    EXPECT_FALSE(DecodeCallRecord(damaged, &back)) << d.what;
  }
}

TEST(SelectionTest, NumberAndAnswerbackFromTheAddress) {
  struct Case {
    const char* address;
    const char* selection;  // between SOH and ETB
  } cases[] = {
      {"123456", "123456,"},
      {"123456 ALPHA", "123456,ALPHA"},
      {"123456 ALPHA CH.", "123456,ALPHA CH"},          // the point of the third word stays behind
      {"SWISS 123456 ALPHA CH", "123456,ALPHA CH"},     // a word of letters before the number
      {"123456 ALPHA CH FOURTH", "123456,ALPHA CH"},    // a fourth word is never sent
      {"12 34 56", "12,34 "},                           // digit groups: nothing after the blank
      {"12 34", "12,34"},
      {"123456   ALPHA  CH", "123456,ALPHA CH"},        // runs of blanks
      {"123456 ALPHA Ch", "123456,ALPHA C"},            // leading capitals only
      {"TLX:123456 AB", "123456,AB"},                   // the number starts at the first digit
      {"123-456/7 AB", "123-456/7,AB"},
      {"123456 ", "123456,"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildSelection(c.address), std::string("\x01") + c.selection + "\x17") << c.address;
  }
}

TEST_F(SendTelexTest, SelectionReachesTheAdapterAsDialled) {
  WriteTelexFile("HI\r\n");
  lists::TransitRecord record = Prepared("SWISS 12 34 56");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::Transmitted);

  ASSERT_EQ(sim_.AcceptedTelexes().size(), 1u);
  EXPECT_EQ(sim_.AcceptedTelexes()[0].number, "12");
  EXPECT_EQ(sim_.AcceptedTelexes()[0].answerback, "34 ");
}

TEST_F(SendTelexTest, CancelAfterTheCallSendsNoText) {
  WriteTelexFile("HELLO\r\n");
  ASSERT_TRUE(sim_.SetRule("123456=busy"));
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::NumberBusy);

  EXPECT_EQ(sim_.Received(), kCall);
  EXPECT_EQ(Notice(record), CancelNotice('E'));
  EXPECT_EQ(sim_.Out().find("Line 1 sent"), std::string::npos);
}

TEST_F(SendTelexTest, CancelDuringTheThirdLineSendsNoEndOfText) {
  WriteTelexFile("ONE\r\nTWO\r\nTHREE\r\nFOUR\r\n");
  ASSERT_TRUE(sim_.SetRule("123456=drop:10"));  // the line drops at the first character of THREE
  common::Flags().debugTrace = 1;
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::FaultyLine);

  EXPECT_EQ(sim_.Received(), kCall + "ONE\r\nTWO\r\nT");
  EXPECT_EQ(Notice(record), CancelNotice('O'));
  EXPECT_NE(sim_.Out().find("Line 3 sent\r"), std::string::npos);
  EXPECT_EQ(sim_.Out().find("Line 4 sent"), std::string::npos);
  EXPECT_NE(sim_.Out().find("Transmission ended with status E10E\n"), std::string::npos);
}

TEST_F(SendTelexTest, CancelAfterEndOfText) {
  WriteTelexFile("HELLO\r\n");
  ASSERT_TRUE(sim_.SetRule("123456=reject"));
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::AnswerbackFailedAtClear);

  EXPECT_EQ(sim_.Received(), kCall + "HELLO\r\n" + "\x03");
  EXPECT_EQ(Notice(record), CancelNotice('P'));
}

TEST_F(SendTelexTest, StatusAnswerAfterTheCallTakesItsFirstCharacterAsTheLetter) {
  WriteTelexFile("HELLO\r\n");
  ASSERT_TRUE(sim_.SetRule("123456=status:G"));
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::NoConnectSignal);

  EXPECT_EQ(sim_.Received(), kCall);
  // The answer after its STX is "G: NO CONNECT SIGNAL" ETX; the notice is
  // the text after the letter.
  EXPECT_EQ(Notice(record), ": " + adapter::StatusLetterText('G') + "\r\n\x03");
}

TEST_F(SendTelexTest, SilenceAfterTheCallIsUnexpected) {
  WriteTelexFile("HELLO\r\n");
  ASSERT_TRUE(sim_.SetRule("123456=silent"));
  int64_t placed_ms = -1;
  WatchFor(&sim_, "\x1b" "C", &placed_ms);
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::UnexpectedCharacter);

  EXPECT_EQ(sim_.Received(), kCall);
  // The answer to ESC "C" ends after a second of silence, then 120 s.
  ASSERT_GE(placed_ms, 0);
  EXPECT_EQ(sim_.NowMs() - placed_ms, 1000 + 120'000 - 10);
}

TEST_F(SendTelexTest, SilenceAfterEndOfTextEndsAfter120Seconds) {
  WriteTelexFile("HELLO\r\n");
  ASSERT_TRUE(sim_.SetRule("123456=noverdict"));
  int64_t etx_ms = -1;
  WatchFor(&sim_, "\x03", &etx_ms);
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::UnexpectedCharacter);

  ASSERT_GE(etx_ms, 0);
  EXPECT_EQ(sim_.NowMs() - etx_ms, 120'000 - 10);
  EXPECT_EQ(Notice(record), "Telex mail delayed at 1 June 2026\nMessage ready for transmission\n");
}

TEST_F(SendTelexTest, MissingTelexFileTouchesNothingButTheDrain) {
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::FileNameError);

  EXPECT_EQ(sim_.Received(), "");
  EXPECT_FALSE(pc::PathExists(kCaptureFile));
}

TEST_F(SendTelexTest, BusyAdapterAnswersThePollStatusAndClosesTheFile) {
  WriteTelexFile("HELLO\r\n");
  sim_.adapter.SetState(adapter::AdapterState::kSending);
  lists::TransitRecord record = Prepared("123456 ALPHA CH");
  // The next close fails: the telex file's close uses it up.
  sim_.machine.files.FailNth(pc::HostOp::kClose, 1, EIO);

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::AdapterSending);

  EXPECT_EQ(sim_.Received(), "\x05");
  pc::DosFile probe;
  ASSERT_TRUE(probe.Open("PROBE", "wb").ok());
  EXPECT_TRUE(probe.Close().ok());
}

TEST_F(SendTelexTest, UnaskedOutputBeforeTheCallIsAppendedToTheCapture) {
  WriteTelexFile("HELLO\r\n");
  pc::FakeMachine::WriteHostFile("TELEX", "OLD");
  const std::string waiting = "\x01" "ATTN: SMITH\r\nHELLO\r\n" "\x03";
  sim_.Inject(waiting);
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::Transmitted);

  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TELEX"), "OLD" + waiting);
  EXPECT_EQ(Notice(record), "DELIVERED TO 123456 ALPHA CH\r\n\x03");
  // Reception scans the same file and finds the telex there.
  MarkerTable table;
  ExitIfFatal(ScanMarkers(&table));
  ASSERT_EQ(table.startCount, 1);
  ASSERT_EQ(table.endCount, 1);
  EXPECT_EQ(table.starts[0], 3);
  EXPECT_EQ(table.ends[0], static_cast<int32_t>(2 + waiting.size()));
}

TEST_F(SendTelexTest, SendFailuresAnswerSerialSendError) {
  struct Case {
    const char* what;
    int chars_accepted;
    std::string received;
  } cases[] = {
      {"selection", 3, "\x05" "\x1b" "B"},
      {"text", static_cast<int>(kCall.size()) + 2, kCall + "HE"},
      {"end of text", static_cast<int>(kCall.size()) + 7, kCall + "HELLO\r\n"},
  };
  for (const Case& c : cases) {
    SimHarness sim;
    WriteTelexFile("HELLO\r\n");
    sim.FailSendsAfter(c.chars_accepted);
    lists::TransitRecord record = Prepared("123456 ALPHA CH");
    EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::SerialSendError) << c.what;
    EXPECT_EQ(sim.Received(), c.received) << c.what;
  }
}

// A near remote: the call's first answer comes within the second of silence
// that ends the read of the answer to ESC "C", and that read takes it.
TEST(NearRemoteSendTest, AnswerTakenWithTheReplyToPlacingTheCallStillCounts) {
  struct Case {
    const char* rule;
    TelexStatus expected;
    std::string received;
    std::string notice;
  } cases[] = {
      {"123456=answer", TelexStatus::Transmitted, kCall + "HELLO\r\n" + "\x03", "DELIVERED TO 123456 ALPHA CH\r\n\x03"},
      {"123456=busy", TelexStatus::NumberBusy, kCall, CancelNotice('E')},
      {"123456=status:G", TelexStatus::NoConnectSignal, kCall,
       ": " + adapter::StatusLetterText('G') + "\r\n\x03"},
  };
  for (const Case& c : cases) {
    adapter::HarnessOptions options;
    options.model.call_setup_ms = 400;
    options.model.verdict_ms = 0;
    SimHarness sim(options);
    ASSERT_TRUE(sim.CatalogueLoaded());
    ASSERT_TRUE(sim.SetRule(c.rule)) << c.rule;
    WriteTelexFile("HELLO\r\n");
    int64_t placed_ms = -1;
    WatchFor(&sim, "\x1b" "C", &placed_ms);
    lists::TransitRecord record = Prepared("123456 ALPHA CH");

    EXPECT_EQ(TelexStatusName(ExitIfFatal(SendTelex(record))), TelexStatusName(c.expected)) << c.rule;

    EXPECT_EQ(sim.Received(), c.received) << c.rule;
    EXPECT_EQ(Notice(record), c.notice) << c.rule;
    // No 120-second wait for a character that was already taken, nor a
    // minute's wait for the end of an answer that ends with the go-ahead:
    // only the seconds of silence that end the answers.
    ASSERT_GE(placed_ms, 0) << c.rule;
    EXPECT_LT(sim.NowMs() - placed_ms, 10'000) << c.rule;
  }
}

// "/x": no go-aheads; the adapter holds the host with XOFF instead.
class XonXoffSendTest : public ::testing::Test {
 protected:
  static adapter::HarnessOptions XonXoffOptions() {
    adapter::HarnessOptions options;
    options.model.flow = adapter::FlowMode::kXonXoff;
    // The call is answered while the host still listens after ESC "C".
    options.model.call_setup_ms = 1500;
    return options;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_.CatalogueLoaded());
    Options().xonXoffMode = 1;
  }
  SimHarness sim_{XonXoffOptions()};
};

TEST_F(XonXoffSendTest, TelexGoesThroughWithoutGoAheads) {
  WriteTelexFile("HELLO\r\n");
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::Transmitted);

  EXPECT_EQ(sim_.Received(), kCall + "HELLO\r\n" + "\x03");
  ASSERT_EQ(sim_.AcceptedTelexes().size(), 1u);
  EXPECT_EQ(sim_.AcceptedTelexes()[0].text, "HELLO\r\n");
}

TEST_F(XonXoffSendTest, CancelAfterTheCallPutsTheAdaptersTextIntoTheNotice) {
  WriteTelexFile("HELLO\r\n");
  ASSERT_TRUE(sim_.SetRule("123456=engaged"));
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::TrunkLineEngaged);

  EXPECT_EQ(sim_.Received(), kCall);
  EXPECT_EQ(Notice(record), CancelNotice('K'));
}

TEST_F(XonXoffSendTest, SilenceAfterEndOfTextEndsAfter620Seconds) {
  WriteTelexFile("HELLO\r\n");
  ASSERT_TRUE(sim_.SetRule("123456=noverdict"));
  int64_t etx_ms = -1;
  WatchFor(&sim_, "\x03", &etx_ms);
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  EXPECT_EQ(ExitIfFatal(SendTelex(record)), TelexStatus::UnexpectedCharacter);

  ASSERT_GE(etx_ms, 0);
  EXPECT_EQ(sim_.NowMs() - etx_ms, 620'000 - 10);
}

class SendTelexDeathTest : public SendTelexTest {
 protected:
  void SetUp() override {
    SendTelexTest::SetUp();
    sim_.machine.machine.console = &console_;
  }
  OutToErrConsole console_{&sim_.machine.console};
};

TEST_F(SendTelexDeathTest, FatalExitsNameTheirLocations) {
  WriteTelexFile("ONE\r\nTWO\r\nTHREE\r\n");
  lists::TransitRecord record = Prepared("123456 ALPHA CH");

  // The drain fills its whole buffer: ResponseOverflow (exit 27), after
  // what it took from the driver is in the capture.
  EXPECT_EXIT(
      {
        sim_.Inject(std::string(kDrainBytes + 10, 'X'));
        ExitIfFatal(SendTelex(record));
      },
      ::testing::ExitedWithCode(0x1B), "Error E01B at 690");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("TELEX"), std::string(kDrainBytes - 1, 'X'));
  // The mark of the kept reading is written first (its own write and
  // syncs); the capture's come after it.
  // The capture does not reach the disk.
  EXPECT_EXIT(
      {
        sim_.Inject("\x01" "HI" "\x03");
        sim_.machine.files.FailNth(pc::HostOp::kSync, 2, EIO);
        ExitIfFatal(SendTelex(record));
      },
      ::testing::ExitedWithCode(EIO), "^TELEX: .*System error 5 at 697");
  // A long capture goes to the disk in pieces smaller than the file's
  // buffer, each written when the file is closed.
  EXPECT_EXIT(
      {
        sim_.Inject(std::string(9000, 'X'));
        sim_.machine.files.FailNth(pc::HostOp::kWrite, 2, ENOSPC);
        ExitIfFatal(SendTelex(record));
      },
      ::testing::ExitedWithCode(ENOSPC), "^TELEX: .*System error 28 at 697");
  // A short capture is written when the file is closed.
  EXPECT_EXIT(
      {
        sim_.Inject("\x01" "HI" "\x03");
        sim_.machine.files.FailNth(pc::HostOp::kWrite, 2, ENOSPC);
        ExitIfFatal(SendTelex(record));
      },
      ::testing::ExitedWithCode(ENOSPC), "^TELEX: .*System error 28 at 697");
  // The telex file cannot be read to its end: the run ends before ETX.
  EXPECT_EXIT(
      {
        sim_.machine.files.FailAll(pc::HostOp::kRead, EIO);
        ExitIfFatal(SendTelex(record));
      },
      ::testing::ExitedWithCode(EIO), "^OUTGOING.TLX001.000: .*System error 5 at 771");
  // The telex file cannot be closed after a line that did not go out.
  EXPECT_EXIT(
      {
        sim_.SetRule("123456=drop:10");
        // The first close is the call record's.
        sim_.machine.files.FailNth(pc::HostOp::kClose, 2, EIO);
        ExitIfFatal(SendTelex(record));
      },
      ::testing::ExitedWithCode(EIO), "^OUTGOING.TLX001.000: .*Line 3 sent.*System error 5 at 772");
  // The capture file cannot be opened (last: the directory stays).
  EXPECT_EXIT(
      {
        pc::DeleteFile("TELEX").IgnoreError();  // left by the cases before
        pc::MakeDirectory("TELEX").IgnoreError();
        sim_.Inject("\x01" "HI" "\x03");
        ExitIfFatal(SendTelex(record));
      },
      ::testing::ExitedWithCode(EISDIR), "^TELEX: .*System error 21 at 695");
}

}  // namespace
}  // namespace server
