// The character channel against the driver core and the simulated adapter,
// on the virtual clock.
#include "server/line/channel.h"

#include <gtest/gtest.h>

#include <string>

#include "common/console_output.h"
#include "driver/driver_core.h"
#include "server/core/run_settings.h"
#include "testing/sim_harness.h"

namespace adapter {
namespace {

using namespace std::string_literals;

const std::string kXoffChar(1, static_cast<char>(kXoff));
const std::string kXonChar(1, static_cast<char>(kXon));

TEST(WaitCharTest, NothingReceivedGivesUpAfterElevenPolls) {
  SimHarness sim;
  char ch = 'x';
  EXPECT_FALSE(server::WaitChar(&ch, 1));
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(sim.GetRequests(), 11);
  EXPECT_EQ(sim.ElapsedMs(), 1000);

  // A limit of 0 seconds polls once and does not wait.
  EXPECT_FALSE(server::WaitChar(&ch, 0));
  EXPECT_EQ(sim.GetRequests(), 12);
  EXPECT_EQ(sim.ElapsedMs(), 1000);
}

TEST(WaitCharTest, CharacterAtTheLastPollCounts) {
  SimHarness sim;
  sim.Inject("Z", 1000);
  char ch = 0;
  EXPECT_TRUE(server::WaitChar(&ch, 1));
  EXPECT_EQ(ch, 'Z');
  EXPECT_EQ(sim.GetRequests(), 11);

  // One step later is too late; the character stays in the ring.
  sim.Inject("Y", 1010);
  EXPECT_FALSE(server::WaitChar(&ch, 1));
  EXPECT_EQ(driver::WaitingCount(sim.driver), 0);
  sim.Run(10);
  EXPECT_EQ(driver::WaitingCount(sim.driver), 1);
}

// The character is taken as it arrives, in the middle of a pause, and the
// polls are counted as ever.
TEST(WaitCharTest, SixtySecondsOnTheVirtualClock) {
  SimHarness sim;
  sim.Inject("Q", 59'950);
  char ch = 0;
  EXPECT_TRUE(server::WaitChar(&ch, 60));
  EXPECT_EQ(ch, 'Q');
  EXPECT_EQ(sim.ElapsedMs(), 59'950);
  EXPECT_EQ(sim.GetRequests(), 601);
}

TEST(PollCharTest, ReceivedNulCountsAsNothing) {
  SimHarness sim;
  sim.Inject(std::string("\0A", 2));
  sim.Run(10);
  char ch = 'x';
  EXPECT_EQ(server::PollChar(&ch), 1);
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(server::PollChar(&ch), 0);
  EXPECT_EQ(ch, 'A');
  EXPECT_EQ(server::PollChar(&ch), 1);
}

TEST(ChannelTraceTest, WaitCharAndWriteCharLines) {
  SimHarness sim;
  common::Flags().debugTrace = 1;
  sim.Inject("Z");
  char ch = 0;
  server::WaitChar(&ch, 1);
  server::WaitChar(&ch, 0);
  server::WriteChar('\n');
  server::WriteChar(static_cast<char>(0xE9));
  EXPECT_EQ(sim.Out(),
            "WaitChar <- Z (5A) [0]\n"
            "WaitChar <- \0 (0) [E000]\n"
            "WriteChar -> \r (D) [0]\n"
            "WriteChar -> \n (A) [0]\n"
            "WriteChar -> \xE9 (FFE9) [0]\n"s);
}

TEST(WriteCharTest, LineFeedGoesOutAsCarriageReturnLineFeed) {
  SimHarness sim;
  EXPECT_TRUE(server::WriteChar('\n'));
  EXPECT_TRUE(server::WriteChar('A'));
  EXPECT_EQ(sim.Received(), "\r\nA");
  EXPECT_EQ(sim.PutRequests(), 3);
}

TEST(WriteCharTest, DriverErrorFails) {
  SimHarness sim;
  sim.SetDataSetReady(false);
  EXPECT_FALSE(server::WriteChar('A'));
  // The carriage return's error is not looked at; the line feed's is.
  common::Flags().debugTrace = 1;
  EXPECT_FALSE(server::WriteChar('\n'));
  EXPECT_EQ(sim.Out(), "WriteChar -> \r (D) [0]\nWriteChar -> \n (A) [E000]\n");
  EXPECT_EQ(sim.Received(), "");
}

TEST(WriteStringTest, StopsAtTheFirstFailingCharacter) {
  SimHarness sim;
  sim.FailSendsAfter(1);
  EXPECT_FALSE(server::WriteString("ABC"));
  EXPECT_EQ(sim.Received(), "A");
  EXPECT_EQ(sim.PutRequests(), 2);
}

TEST(WriteStringTest, WholeTextAndEmptyText) {
  SimHarness sim;
  EXPECT_TRUE(server::WriteString(""));
  EXPECT_EQ(sim.PutRequests(), 0);
  EXPECT_TRUE(server::WriteString(std::string("AB\nC\0D", 6)));
  EXPECT_EQ(sim.Received(), "AB\r\nC");
}

TEST(XoffTest, XonXoffModeWaitsForXon) {
  SimHarness sim;
  server::Options().xonXoffMode = 1;
  sim.Inject(kXoffChar);
  sim.Run(10);
  sim.Inject(kXonChar, 5000);
  int64_t start_ms = sim.NowMs();
  EXPECT_TRUE(server::WriteChar('A'));
  EXPECT_EQ(sim.Received(), "A");
  EXPECT_EQ(sim.NowMs() - start_ms, 5000);
  // One retry per millisecond: the loop does not spin without pause.
  EXPECT_GE(sim.PutRequests(), 4000);
  EXPECT_LE(sim.PutRequests(), 5001);
}

TEST(XoffTest, DataDuringXoffEndsTheWaitWithAnError) {
  SimHarness sim;
  server::Options().xonXoffMode = 1;
  sim.Inject(kXoffChar);
  sim.Run(10);
  sim.Inject("D", 300);
  EXPECT_FALSE(server::WriteChar('A'));
  EXPECT_EQ(sim.Received(), "");
  EXPECT_EQ(driver::WaitingCount(sim.driver), 1);
}

TEST(XoffTest, AdapterHoldingXoffStopsTheNextCharacter) {
  SimHarness sim;
  server::Options().xonXoffMode = 1;
  sim.adapter.SetXoffHold(XoffHold::kNextCall);
  sim.Inject(kXonChar, 5000);  // held for good: only a hand-made XON frees one character
  std::string call = "\x1b" "B" "\x01";
  EXPECT_TRUE(server::WriteString(call));
  EXPECT_EQ(sim.Received(), call);
  EXPECT_EQ(sim.ElapsedMs(), 5000);
  EXPECT_EQ(sim.driver.flowState, driver::kXoff);
}

TEST(XoffTest, WithoutXonXoffModeTheCharacterGoesRegardless) {
  SimHarness sim;
  sim.Inject(kXoffChar);
  sim.Run(10);
  EXPECT_TRUE(server::WriteChar('A'));
  EXPECT_EQ(sim.Received(), "A");
  EXPECT_EQ(sim.PutRequests(), 1);
  EXPECT_EQ(sim.ElapsedMs(), 10);
}

}  // namespace
}  // namespace adapter
