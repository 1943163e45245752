// The adapter exchanges against the driver core and the simulated adapter,
// on the virtual clock.
#include "server/line/adapter_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/console_output.h"
#include "driver/driver_core.h"
#include "server/core/run_settings.h"
#include "server/line/channel.h"
#include "testing/fake_console.h"
#include "testing/out_to_err_console.h"
#include "testing/sim_harness.h"

namespace adapter {
namespace {

using server::TelexStatus;
using server::TelexStatusName;

// Turns one byte into a one-character string, so that the control codes can be joined to text with
// +.
std::string Ch(uint8_t byte) { return std::string(1, static_cast<char>(byte)); }
// The closing ETX matters for the time a test takes: without it ReadResponse goes into its second,
// sixty-second phase.
std::string Framed(uint8_t first, const std::string& text) { return Ch(first) + text + Ch(kEtx); }

const std::string kReset = Ch(kEsc) + "A";
const std::string kIdleAnswer = Framed(kStx, "V: A IDLE");

using tests::ReportingConsole;

// Opens a call to `number`, places it and takes the adapter's go-ahead.
void Connect(const std::string& number) {
  // For "123456" this sends ESC B SOH, then "123456,", then ETB ESC C.
  std::string call = Ch(kEsc) + "B" + Ch(kSoh) + number + "," + Ch(kEtb) + Ch(kEsc) + "C";
  // A failed ASSERT returns from this helper only. The test is marked as failed, but its body
  // still goes on after the call to Connect.
  ASSERT_TRUE(server::WriteString(call));
  char ch = 0;
  // The go-ahead for the call has to be taken out of the driver here. Left waiting, it would be
  // read by SendWithHandshake as the answer to the first character of text.
  ASSERT_TRUE(server::WaitChar(&ch, 120));
  ASSERT_EQ(ch, static_cast<char>(kSo));
}

TEST(ReadResponseTest, AnswerEndingInEtxEndsAfterOneSecondOfSilence) {
  SimHarness sim;
  sim.Inject(kIdleAnswer);
  char buffer[500] = {};
  EXPECT_EQ(server::ReadResponse(buffer, sizeof buffer), TelexStatus::Ok);
  EXPECT_EQ(std::string(buffer), kIdleAnswer);
  // First poll empty, the answer taken as it arrives (the clock's first
  // step, 10 ms), then 1 s of silence.
  EXPECT_EQ(sim.ElapsedMs(), 1010);
  // The buffer keeps the framing characters, so the decoder is given the text from the "V" on, one
  // past the STX.
  EXPECT_EQ(server::DecodeAdapterStatus(buffer + 1), TelexStatus::AdapterIdle);
}

TEST(ReadResponseTest, AnswerWithoutEtxWaitsSixtySecondsMore) {
  SimHarness sim;
  sim.Inject(Ch(kStx) + "V: A IDLE");
  char buffer[500] = {};
  EXPECT_EQ(server::ReadResponse(buffer, sizeof buffer), TelexStatus::Ok);
  EXPECT_EQ(std::string(buffer), Ch(kStx) + "V: A IDLE");
  // 10 ms until the answer arrives and 1 s of silence make 1010 ms. As the last character is not
  // ETX, a further 60 s of silence must pass before the read ends.
  EXPECT_EQ(sim.ElapsedMs(), 1010 + 60'000);
}

// The times count from the start: AB comes at once, C and ETX at 5 s, D at 64 s and E at 124.1 s.
// Each character starts the sixty seconds anew, so D is in time by one second, and the read gives
// up at 124 s, just before E.
TEST(ReadResponseTest, SecondPhaseGoesOnPastEtxUntilSixtySecondsOfSilence) {
  SimHarness sim;
  sim.Inject("AB");
  sim.Inject(std::string("C") + Ch(kEtx), 5000);    // after the first phase's silence
  sim.Inject("D", 5000 + 59'000);      // within 60 s: still collected
  sim.Inject("E", 5000 + 59'000 + 60'100);  // after 60 s of silence: left waiting
  char buffer[500] = {};
  EXPECT_EQ(server::ReadResponse(buffer, sizeof buffer), TelexStatus::Ok);
  EXPECT_EQ(std::string(buffer), "ABC" + Ch(kEtx) + "D");
  // The read ended before E was due, so the clock must move on for E to reach the driver's ring
  // and be counted there.
  sim.Run(1000);
  EXPECT_EQ(driver::WaitingCount(sim.driver), 1);
}

TEST(ReadResponseTest, EmptyAnswerIsOk) {
  SimHarness sim;
  char buffer[500];
  // Filled with x so that the check on the first byte proves the terminating NUL was written, even
  // though no character came.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(server::ReadResponse(buffer, sizeof buffer), TelexStatus::Ok);
  EXPECT_EQ(buffer[0], '\0');
  // Eleven polls are one wait of 1 s (10 * 1 + 1). An empty answer therefore does not lead into
  // the sixty-second phase.
  EXPECT_EQ(sim.GetRequests(), 11);
}

TEST(ReadResponseTest, OverflowStoresSizeMinusOne) {
  SimHarness sim;
  sim.Inject(std::string(600, 'M'));
  // One byte larger than the size passed below, so that buffer[500] shows any write past the end:
  // 499 characters and the NUL fill bytes 0 to 499.
  char buffer[501];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(server::ReadResponse(buffer, 500), TelexStatus::ResponseOverflow);
  EXPECT_EQ(std::strlen(buffer), 499u);
  EXPECT_EQ(buffer[500], 'x');
  // A full buffer takes nothing more from the driver: the rest waits there.
  EXPECT_EQ(driver::WaitingCount(sim.driver), 600 - 499);

  // size - 2 characters are Ok; size - 1 fill the buffer, which counts as
  // overflow even when nothing was dropped.
  SimHarness fits;
  // With a size of 10, seven letters and ETX make 8 characters, which is Ok. The next answer has 9
  // and fills the buffer, leaving room for just the NUL.
  fits.Inject(std::string(7, 'M') + Ch(kEtx));
  char small[10] = {};
  EXPECT_EQ(server::ReadResponse(small, sizeof small), TelexStatus::Ok);
  EXPECT_EQ(std::strlen(small), 8u);
  fits.Inject(std::string(8, 'M') + Ch(kEtx));
  EXPECT_EQ(server::ReadResponse(small, sizeof small), TelexStatus::ResponseOverflow);
  EXPECT_EQ(std::strlen(small), 9u);
}

TEST(ReadResponseTest, SizeZeroTouchesNothing) {
  SimHarness sim;
  sim.Inject("A");
  char buffer[1] = {'x'};
  EXPECT_EQ(server::ReadResponse(buffer, 0), TelexStatus::ResponseOverflow);
  EXPECT_EQ(buffer[0], 'x');
  // With no room even for the NUL, the call returns before its first poll, so the injected
  // character is not lost from the driver.
  EXPECT_EQ(sim.GetRequests(), 0);
}

TEST(ReadResponseTest, TraceEntries) {
  SimHarness sim;
  ASSERT_TRUE(sim.CatalogueLoaded());
  common::Flags().debugTrace = 1;
  sim.Inject("OK" + Ch(kEtx));
  char buffer[500] = {};
  server::ReadResponse(buffer, sizeof buffer);
  const std::string& out = sim.Out();
  EXPECT_EQ(out.find("Reading adapter answer, buffer of 500 bytes\n"), 0u) << out;
  EXPECT_NE(out.find("WaitChar <- O (4F) [0]\n"), std::string::npos) << out;
  // Here E000 is the status of a read that ended well, while at the end of a WaitChar line the
  // same digits mark a wait that failed.
  std::string last = "Adapter answer <OK" + Ch(kEtx) + "> status E000\n";
  // Must stop the test when the output is too short: the subtraction below is unsigned and would
  // wrap, and substr would throw.
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
}

TEST(ResetAdapterTest, AnswersTheStatusAfterTheReset) {
  SimHarness sim;
  sim.adapter.SetState(AdapterState::kHostFault);
  // The status returned is the one in the adapter's answer to the reset, so the fault set before
  // it no longer shows.
  EXPECT_EQ(server::ResetAdapter(), TelexStatus::AdapterIdle);
  EXPECT_EQ(sim.Received(), kReset);
  EXPECT_EQ(sim.adapter.State(), AdapterState::kIdle);

  sim.adapter.SetResetAnswerState(AdapterState::kWasReset);
  EXPECT_EQ(server::ResetAdapter(), TelexStatus::AdapterWasReset);
  sim.adapter.SetState(AdapterState::kNoPower);
  // Takes away the state forced on the answer. The adapter then reports its own state again, and
  // the reset has not cleared the missing power.
  sim.adapter.SetResetAnswerState(std::nullopt);
  EXPECT_EQ(server::ResetAdapter(), TelexStatus::NoPowerOnDce);
}

TEST(ResetAdapterTest, TraceShowsTheAnswerAfterItsLetter) {
  SimHarness sim;
  common::Flags().debugTrace = 1;
  server::ResetAdapter();
  // The traced text starts at the colon, two characters into the answer: the STX and the "V" are
  // left out.
  EXPECT_NE(sim.Out().find("Reset answer <: A IDLE" + Ch(kEtx) + "> status E214\n"), std::string::npos) << sim.Out();
}

TEST(ResetAdapterTest, SendFailureAndOverflowAreReturned) {
  SimHarness sim;
  sim.SetDataSetReady(false);
  EXPECT_EQ(server::ResetAdapter(), TelexStatus::SerialSendError);
  sim.SetDataSetReady(true);
  sim.adapter.SetResetAnswer(std::string(700, 'M'));
  EXPECT_EQ(server::ResetAdapter(), TelexStatus::ResponseOverflow);
}

TEST(ResetAdapterDeathTest, NoStatusAnswerEndsTheRunWithExitCodeZero) {
  // Silence, text that is no status, and a status text that lacks only its STX: all three count as
  // no answer from the adapter.
  const char* answers[] = {"", "GARBAGE", "V: A IDLE\x03"};
  for (const char* answer : answers) {
    SimHarness sim;
    ReportingConsole console;
    sim.machine.machine.console = &console;
    sim.adapter.SetResetAnswer(std::string(answer));
    // The reset runs in a child process, so the exit ends only the child and the loop goes on. The
    // pattern is matched against standard error, which is why the console above has to pass the
    // output on to it.
    EXPECT_EXIT(server::ResetAdapter(), ::testing::ExitedWithCode(0),
                "\\[out\\]KAVLOMAR - Run stopped: Adapter not responding *\n$")
        << "answer: " << answer;
  }
}

TEST(PollAdapterTest, StatusOfEachState) {
  struct Case {
    AdapterState state;
    TelexStatus expected;
    // Resets the adapter must have seen by the end of the poll. The count starts from zero for
    // each case because each has its own harness.
    int resets;
  } cases[] = {
      {AdapterState::kIdle, TelexStatus::AdapterIdle, 0},
      {AdapterState::kRetryCycle, TelexStatus::AdapterRetryCycle, 0},
      {AdapterState::kSending, TelexStatus::AdapterSending, 0},
      {AdapterState::kReceiving, TelexStatus::AdapterReceiving, 0},
      {AdapterState::kWasReset, TelexStatus::AdapterWasReset, 0},
      {AdapterState::kNoPower, TelexStatus::NoPowerOnDce, 0},
      // These answers ask for a reset: "HOST FAULT", "ENTER RESET".
      {AdapterState::kHostFault, TelexStatus::HostFault, 1},
      {AdapterState::kNeedsReset, TelexStatus::AdapterStatusR, 1},
  };
  for (const Case& c : cases) {
    SimHarness sim;
    sim.adapter.SetState(c.state);
    // Comparing names instead of codes makes a failure readable. For the two states that cause a
    // reset, the expected status is the one the poll answered, not the AdapterIdle that follows a
    // reset.
    EXPECT_EQ(TelexStatusName(server::PollAdapter()), TelexStatusName(c.expected)) << static_cast<int>(c.state);
    EXPECT_EQ(sim.adapter.Resets(), c.resets) << static_cast<int>(c.state);
    EXPECT_EQ(sim.Received().substr(0, 1), Ch(kEnq));
  }
}

TEST(PollAdapterTest, BothResetTextsResetTwiceThenDecode) {
  SimHarness sim;
  // Each of the two texts brings its own reset, so an answer holding both gives two. The status is
  // still taken from the poll's answer.
  sim.adapter.SetPollAnswer(Framed(kStx, "V: C HOST FAULT, ENTER RESET"));
  EXPECT_EQ(server::PollAdapter(), TelexStatus::AdapterSending);
  EXPECT_EQ(sim.Received(), Ch(kEnq) + kReset + kReset);
  EXPECT_EQ(sim.adapter.Resets(), 2);
}

TEST(PollAdapterTest, NothingAnsweredResetsAndIsUnexpected) {
  SimHarness sim;
  sim.adapter.SetPollAnswer(std::string());
  // The reset sent after the silence is answered, but its status does not replace the result of
  // the poll.
  EXPECT_EQ(server::PollAdapter(), TelexStatus::UnexpectedCharacter);
  EXPECT_EQ(sim.Received(), Ch(kEnq) + kReset);
}

TEST(PollAdapterTest, AnswerWithoutStxIsUnexpectedWithoutReset) {
  SimHarness sim;
  // Something was received here, so in contrast to silence no reset follows, only the unexpected
  // status.
  sim.adapter.SetPollAnswer("V: A IDLE" + Ch(kEtx));
  EXPECT_EQ(server::PollAdapter(), TelexStatus::UnexpectedCharacter);
  EXPECT_EQ(sim.Received(), Ch(kEnq));
}

TEST(PollAdapterTest, SendFailureOverflowAndTrace) {
  SimHarness sim;
  sim.SetDataSetReady(false);
  EXPECT_EQ(server::PollAdapter(), TelexStatus::SerialSendError);
  sim.SetDataSetReady(true);
  sim.adapter.SetPollAnswer(std::string(600, 'M'));
  EXPECT_EQ(server::PollAdapter(), TelexStatus::ResponseOverflow);

  SimHarness traced;
  common::Flags().debugTrace = 1;
  server::PollAdapter();
  EXPECT_NE(traced.Out().find("Poll answer <: A IDLE" + Ch(kEtx) + "> status E214\n"), std::string::npos) << traced.Out();
}

TEST(PollAdapterDeathTest, UnansweredPollAndResetEndTheRun) {
  SimHarness sim;
  ReportingConsole console;
  sim.machine.machine.console = &console;
  // A silent poll alone would return UnexpectedCharacter after a reset. It is the reset, silent
  // too, that ends the run.
  sim.adapter.SetPollAnswer(std::string());
  sim.adapter.SetResetAnswer(std::string());
  EXPECT_EXIT(server::PollAdapter(), ::testing::ExitedWithCode(0), "Run stopped: Adapter not responding");
}

TEST(SendWithHandshakeTest, WholeLineAcknowledgedCharacterByCharacter) {
  SimHarness sim;
  Connect("123456");
  // The marker text shows that the notice buffer is not written while every character is
  // acknowledged.
  char notice[server::kNoticeBytes] = "untouched";
  EXPECT_EQ(server::SendWithHandshake(notice, "HELLO\n"), TelexStatus::Ok);
  // The six characters of the text reach the adapter as seven, because WriteChar puts a carriage
  // return before the line feed.
  EXPECT_EQ(sim.adapter.Calls().at(0).text, "HELLO\r\n");
  EXPECT_STREQ(notice, "untouched");
  // Nothing is left over: one go-ahead per character, one for CR LF.
  sim.Run(1000);
  EXPECT_EQ(driver::WaitingCount(sim.driver), 0);
}

TEST(SendWithHandshakeTest, NakOnTheThirdCharacterGivesTheCallCancel) {
  SimHarness sim;
  // Under this rule the adapter takes two characters of text and refuses the third.
  ASSERT_TRUE(sim.SetRule("123456=drop:2:E"));
  Connect("123456");
  // Remembers how much Connect has sent, so that the check below sees only the text.
  size_t before = sim.Received().size();
  char notice[server::kNoticeBytes] = {};
  EXPECT_EQ(server::SendWithHandshake(notice, "ABCDE"), TelexStatus::NumberBusy);
  // C went out before its NAK came back, so it was sent but is not in the call's text. D and E are
  // not sent after the refusal.
  EXPECT_EQ(sim.Received().substr(before), "ABC");
  EXPECT_EQ(sim.adapter.Calls().at(0).text, "AB");
  // What the adapter sends after the NAK is handed to the caller in the notice, with its closing
  // ETX.
  EXPECT_EQ(std::string(notice), "NUMBER BUSY\r\n" + Ch(kEtx));
}

TEST(SendWithHandshakeTest, NoGoAheadWithinThirtySecondsIsUnexpected) {
  SimHarness sim;  // no call placed: the adapter ignores the text
  char notice[server::kNoticeBytes] = {};
  int64_t start_ms = sim.ElapsedMs();
  EXPECT_EQ(server::SendWithHandshake(notice, "AB"), TelexStatus::UnexpectedCharacter);
  EXPECT_EQ(sim.ElapsedMs() - start_ms, 30'000);
  // The missing go-ahead stops the sending, so B stays unsent.
  EXPECT_EQ(sim.Received(), "A");

  // Another character in place of the go-ahead.
  sim.Inject("?");
  EXPECT_EQ(server::SendWithHandshake(notice, "C"), TelexStatus::UnexpectedCharacter);
}

TEST(SendWithHandshakeTest, EmptyTextAndSendFailure) {
  SimHarness sim;
  char notice[server::kNoticeBytes] = {};
  EXPECT_EQ(server::SendWithHandshake(notice, ""), TelexStatus::Ok);
  EXPECT_EQ(sim.PutRequests(), 0);
  sim.SetDataSetReady(false);
  EXPECT_EQ(server::SendWithHandshake(notice, "A"), TelexStatus::SerialSendError);
}

TEST(SendWithHandshakeTest, XonXoffModeReadsAnAnswerAfterEachCharacter) {
  HarnessOptions options;
  options.model.flow = FlowMode::kXonXoff;
  SimHarness sim(options);
  // Both ends need the same flow control: the option set here governs the server, the harness
  // option above the simulated adapter.
  server::Options().xonXoffMode = 1;
  ASSERT_TRUE(sim.SetRule("123456=drop:3"));
  // The call is placed by hand because Connect would wait for the SO go-ahead and take it.
  std::string call = Ch(kEsc) + "B" + Ch(kSoh) + "123456," + Ch(kEtb) + Ch(kEsc) + "C";
  ASSERT_TRUE(server::WriteString(call));
  char notice[server::kNoticeBytes] = "untouched";
  int64_t start_ms = sim.ElapsedMs();
  EXPECT_EQ(server::SendWithHandshake(notice, "AB"), TelexStatus::Ok);
  // Each character costs at least the second of silence that ends the read.
  EXPECT_GE(sim.ElapsedMs() - start_ms, 2000);

  // The call drops: the call-cancel answer comes without NAK.
  EXPECT_EQ(server::SendWithHandshake(notice, "CDE"), TelexStatus::FaultyLine);
  EXPECT_EQ(sim.adapter.Calls().at(0).text, "ABC");
  // Only a refusal by NAK fills the notice. Here the reason for the drop is found in the status
  // alone.
  EXPECT_STREQ(notice, "untouched");
}

}  // namespace
}  // namespace adapter
