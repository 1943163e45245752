// The i-Telex line in real time on 127.0.0.1: the adapter model with the
// line, the host played by the test, and test stations (and a directory
// server) at ports the host chose.
#include "adapter/itelex_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter/adapter_model.h"
#include "pc/host/clock.h"
#include "pc/host/event_wait.h"
#include "pc/host/tcp.h"
#include "testing/fake_machine.h"
#include "testing/itelex_directory_server.h"
#include "testing/itelex_line_harness.h"
#include "testing/station_on_host.h"

namespace adapter {
namespace {

using itelex_testing::ItelexStation;
using itelex_testing::Ch;
using itelex_testing::LineHarness;
using itelex_testing::StationOptions;
using itelex_testing::WithoutBanner;

// The stations run with the network's timings: an idle printer takes 5.4 s
// to start, a banner comes first, the answerback in parts seconds apart, 150
// ms a character.
class ItelexLineTest : public ::testing::Test {
 protected:
  ItelexLineTest() {
    base_ = fake_.EnterTempDir();
    station_options_.buffer_chars = 16;
    options_.enabled = true;
    options_.listen = true;
    options_.listen_host = "127.0.0.1";
    options_.own_number = "99999";
    options_.answerback_code = "KAVLO G";
    options_.own_extension = "11";
    options_.window = 16;
    // Shorter than the line's defaults, still longer than a station takes.
    options_.times.start_ms = 8000;
    options_.times.answerback_ms = 12000;
    settings_.incoming_quiet_ms = 100;
  }

  // Starts the stations, writes the phonebook with them and opens the line.
  void Open(const std::string& extra_phonebook = "") {
    station_ = std::make_unique<ItelexStation>(station_options_);
    ASSERT_EQ(station_->Listen(), 0);
    std::string phonebook = "234200 127.0.0.1 " + std::to_string(station_->port()) + " 11\n" + extra_phonebook;
    pc::FakeMachine::WriteHostFile(base_ + "/phonebook", phonebook);
    options_.phonebook_path = base_ + "/phonebook";
    harness_.reset();
    harness_ = std::make_unique<LineHarness>(options_, settings_, [this] {
      station_->Serve(1);
      for (ItelexStation* other : callers_) other->Serve(1);
      if (directory_ != nullptr) directory_->Serve();
    });
    std::string error;
    ASSERT_EQ(harness_->Open(&error), 0) << error;
  }
  bool RunUntil(const std::function<bool()>& done, int limit_ms) { return harness_->RunUntil(done, limit_ms); }
  std::string SendTelex(const std::string& selection, const std::string& text) {
    return harness_->SendTelex(selection, text);
  }
  const std::string& log() const { return harness_->log(); }

  pc::FakeMachine fake_;
  std::string base_;
  StationOptions station_options_;
  ItelexOptions options_;
  ModelSettings settings_;
  std::unique_ptr<ItelexStation> station_;
  std::vector<ItelexStation*> callers_;  // stations that call the gateway
  std::unique_ptr<itelex_testing::TestDirectoryServer> directory_;
  std::unique_ptr<LineHarness> harness_;
};

TEST_F(ItelexLineTest, TelexIsPrintedAtTheStationPacedToItsBuffer) {
  ASSERT_NO_FATAL_FAILURE(Open());
  std::string text;
  for (int i = 0; i < 2; ++i) text += "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890\r\n";
  std::string answer = SendTelex("234200,ALPHA CH", text);
  EXPECT_EQ(answer, Ch(kAck) + "OK DELIVERED TO 234200 ALPHA CH\r\n" + Ch(kEtx)) << log();
  ASSERT_TRUE(RunUntil([&] { return station_->calls_ended() == 1; }, 5000)) << log();
  EXPECT_EQ(WithoutBanner(station_->printed()), "\r\n123456 ALPHA CH" + text + "\r\n123456 ALPHA CH")
      << "its banner, its own answerback, the telex, its answerback again";
  EXPECT_EQ(station_->overflows(), 0) << "never more unprinted than the printer's buffer";
  EXPECT_NE(log().find("answerback received: 123456 ALPHA CH\n"), std::string::npos) << log();
  EXPECT_NE(log().find("answerback at the end: 123456 ALPHA CH\n"), std::string::npos) << log();
}

TEST_F(ItelexLineTest, StationCountsOverflowsOfACallerThatIgnoresItsBuffer) {
  options_.window = 64;  // four times the station's buffer
  ASSERT_NO_FATAL_FAILURE(Open());
  std::string answer = SendTelex("234200,", std::string(80, 'R') + "\r\n");
  EXPECT_EQ(answer[0], static_cast<char>(kAck)) << log();
  EXPECT_GT(station_->overflows(), 0);
}

TEST_F(ItelexLineTest, RefusalsReachTheHostAsCallCancels) {
  struct Case {
    std::string refuse;       // the station's Reject reason
    std::string extension;    // the station's own extension
    bool silent;
    std::string selection;
    std::string answer;
    std::string printed;  // at the station
  } cases[] = {
      {"occ", "", false, "234200,", "E: NUMBER BUSY", ""},
      {"abs", "", false, "234200,", "F: NUMBER ABSENT", ""},
      {"der", "", false, "234200,", "G: NUMBER OUT OF ORDER", ""},
      {"", "22", false, "234200,", "L: NO ACCESS", ""},
      {"", "", true, "234200,", "G: NUMBER OUT OF ORDER", ""},
      {"", "", false, "234200,OTHER XY", "D: ANSWERBACK MISMATCH", "\r\n123456 ALPHA CH"},
      {"", "", false, "234200,ALPHA CHX", "D: ANSWERBACK MISMATCH", "\r\n123456 ALPHA CH"},
      {"", "", false, "555555,", "M: NO PATH", ""},
      {"", "", false, "234201,", "F: NUMBER ABSENT", ""},  // nothing listens there
  };
  int closed_port = 0;
  {
    pc::TcpListener gone;
    ASSERT_EQ(gone.Listen("127.0.0.1", 0), 0);
    closed_port = gone.port();
  }
  for (const Case& c : cases) {
    station_options_.refuse = c.refuse;
    station_options_.extension = c.extension;
    station_options_.silent = c.silent;
    ASSERT_NO_FATAL_FAILURE(Open("234201 127.0.0.1 " + std::to_string(closed_port) + "\n"));
    std::string answer = SendTelex(c.selection, "TEXT\r\n");
    EXPECT_EQ(answer, Ch(kNak) + c.answer + "\r\n" + Ch(kEtx)) << c.refuse << c.extension << "\n" << log();
    RunUntil([&] { return station_->calls_ended() > 0; }, c.printed.empty() ? 0 : 3000);
    EXPECT_EQ(c.printed.empty() ? station_->printed() : WithoutBanner(station_->printed()), c.printed)
        << c.answer << ": no text after a cancel";
  }
}

TEST_F(ItelexLineTest, NumbersNotInThePhonebookAreAskedOfTheDirectory) {
  struct Case {
    const char* what;
    uint8_t type;     // of the entry; 0xFF: no entry
    bool text_only;   // an older server
    std::string answer;
    const char* asked;  // the requests' first bytes, in order
  } cases[] = {
      {"found", 5, false, Ch(kAck) + "OK DELIVERED TO 777777\r\n" + Ch(kEtx), "\x03"},
      {"unknown", 0xFF, false, Ch(kNak) + "M: NO PATH\r\n" + Ch(kEtx), "\x03"},
      {"plain text only", 3, false, Ch(kNak) + "M: NO PATH\r\n" + Ch(kEtx), "\x03"},
      {"found by an older server", 5, true, Ch(kAck) + "OK DELIVERED TO 777777\r\n" + Ch(kEtx), "\x03q"},
  };
  for (const Case& c : cases) {
    directory_ = std::make_unique<itelex_testing::TestDirectoryServer>();
    ASSERT_EQ(directory_->Listen(), 0);
    directory_->text_only = c.text_only;
    options_.directory_host = "127.0.0.1";
    options_.directory_port = directory_->port();
    ASSERT_NO_FATAL_FAILURE(Open());
    if (c.type != 0xFF) {
      itelex_testing::TestDirectoryServer::Entry entry;
      entry.number = 777777;
      entry.type = c.type;
      entry.port = station_->port();
      entry.extension = 11;
      directory_->Add(entry);
    }
    EXPECT_EQ(SendTelex("777777,", "HELLO\r\n"), c.answer) << c.what << "\n" << log();
    std::string asked;
    for (const std::string& request : directory_->requests) asked += request.substr(0, 1);
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(directory_->requests[0], std::string("\x03\x05\x31\xde\x0b\x00\x01", 7)) << c.what;
  }
}

// With a PIN the gateway publishes its number and port, and logs the
// address the server saw; the PIN itself is never logged, and a PIN file
// that others can read is refused.
TEST_F(ItelexLineTest, GatewayRegistersItsAddressWithItsPin) {
  auto server = std::make_unique<itelex_testing::TestDirectoryServer>();
  ASSERT_EQ(server->Listen(), 0);
  itelex_testing::TestDirectoryServer::Entry entry;
  entry.number = 99999;
  entry.pin = 4711;
  server->Add(entry);
  options_.directory_host = "127.0.0.1";
  options_.directory_port = server->port();
  directory_ = std::move(server);
  const std::string pin_file = base_ + "/pin";
  pc::FakeMachine::WriteHostFile(pin_file, "4711\n");
  options_.pin_file = pin_file;
  options_.register_interval_s = 30;
  ASSERT_EQ(::chmod(pin_file.c_str(), 0644), 0);
  station_ = std::make_unique<ItelexStation>(station_options_);
  {
    LineHarness harness(options_, settings_, nullptr);
    std::string error;
    EXPECT_EQ(harness.Open(&error), -1);
    EXPECT_NE(error.find("readable by its owner only"), std::string::npos) << error;
  }
  ASSERT_EQ(::chmod(pin_file.c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(RunUntil([&] { return log().find("confirmed") != std::string::npos; }, 10000)) << log();
  ASSERT_EQ(directory_->updates.size(), 1u);
  EXPECT_EQ(directory_->updates[0].number, 99999u);
  EXPECT_EQ(directory_->updates[0].pin, 4711);
  EXPECT_EQ(directory_->updates[0].port, harness_->line().port());
  EXPECT_NE(log().find("registered 99999 at port " + std::to_string(harness_->line().port()) +
                       " with the directory server 127.0.0.1:" + std::to_string(options_.directory_port) +
                       ": address 127.0.0.1 confirmed"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("4711"), std::string::npos) << "the PIN is never logged:\n" << log();

  // A wrong PIN is reported as not confirmed.
  pc::FakeMachine::WriteHostFile(pin_file, "1234\n");
  ASSERT_EQ(::chmod(pin_file.c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(RunUntil([&] { return log().find("did not confirm") != std::string::npos; }, 10000)) << log();
}

TEST_F(ItelexLineTest, CallersTelexReachesTheHostAfterTheAnswerbackExchange) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ItelexStation caller(StationOptions{});
  std::string text = "\r\nATTN: JONES\r\nTWO BOXES SENT TODAY 12.3.\r\n";
  ASSERT_EQ(caller.Call(harness_->line().port(), "11", text), 0);
  callers_ = {&caller};
  ASSERT_TRUE(RunUntil(
      [&] { return harness_->host_in().find(Ch(kEtx)) != std::string::npos && caller.call_finished(); }, 30000))
      << log();
  EXPECT_EQ(harness_->host_in(), Ch(kSoh) + text + Ch(kEtx));
  EXPECT_TRUE(caller.call_finished());
  EXPECT_EQ(caller.call_answerback(), "\r\n99999 KAVLO G");
  EXPECT_EQ(caller.call_final_answerback(), "\r\n99999 KAVLO G");
}

// Connections that never send anything do not take the callers' places.
TEST_F(ItelexLineTest, SilentConnectionsDoNotRefuseCallers) {
  ASSERT_NO_FATAL_FAILURE(Open());
  std::vector<std::unique_ptr<pc::TcpConnection>> silent;
  for (int i = 0; i < 200; ++i) {
    auto tcp = std::make_unique<pc::TcpConnection>();
    ASSERT_EQ(tcp->Connect("127.0.0.1", harness_->line().port()), 0);
    silent.push_back(std::move(tcp));
    harness_->Turn();  // the listener takes them as they come (its backlog is small)
  }
  ItelexStation caller(StationOptions{});
  std::string text = "\r\nATTN: JONES\r\nSTILL HERE\r\n";
  ASSERT_EQ(caller.Call(harness_->line().port(), "11", text), 0);
  callers_ = {&caller};
  ASSERT_TRUE(RunUntil(
      [&] { return harness_->host_in().find(Ch(kEtx)) != std::string::npos && caller.call_finished(); }, 30000))
      << log();
  EXPECT_EQ(caller.call_refused(), "");
  EXPECT_EQ(harness_->host_in(), Ch(kSoh) + text + Ch(kEtx));
  EXPECT_NE(log().find("dropped: silent"), std::string::npos) << log();
}

TEST_F(ItelexLineTest, CallersAreOccupiedWhileTheGatewaySendsAndWhenTheMemoryIsFull) {
  station_options_.silent = true;
  options_.times.start_ms = 4000;
  options_.max_waiting = 1;
  settings_.incoming_quiet_ms = 1000000;  // the host never takes a telex here
  ASSERT_NO_FATAL_FAILURE(Open());
  // The gateway calls a station that takes its time to answer...
  harness_->HostSends(Ch(kEsc) + "B" + Ch(kSoh) + "234200," + Ch(kEtb) + Ch(kEsc) + "C");
  ASSERT_TRUE(RunUntil([&] { return log().find("calling 234200") != std::string::npos; }, 1000));
  // ...meanwhile a station calls the gateway.
  ItelexStation caller(StationOptions{});
  ASSERT_EQ(caller.Call(harness_->line().port(), "11", "HELLO\r\n"), 0);
  callers_ = {&caller};
  ASSERT_TRUE(RunUntil([&] { return caller.call_finished() || !caller.call_refused().empty(); }, 5000));
  EXPECT_EQ(caller.call_refused(), "occ") << log();
  EXPECT_EQ(harness_->NextFromAdapter(), static_cast<char>(kNak));
  harness_->RestOfAnswer();

  // Idle now: the first caller's telex is kept, the memory is then full.
  ItelexStation first(StationOptions{});
  ASSERT_EQ(first.Call(harness_->line().port(), "11", "FIRST\r\n"), 0);
  callers_ = {&first};
  ASSERT_TRUE(RunUntil([&] { return first.call_finished() && harness_->model().IncomingWaiting() == 1; }, 30000)) << log();
  ItelexStation second(StationOptions{});
  ASSERT_EQ(second.Call(harness_->line().port(), "11", "SECOND\r\n"), 0);
  callers_ = {&second};
  ASSERT_TRUE(RunUntil([&] { return second.call_finished() || !second.call_refused().empty(); }, 5000));
  EXPECT_EQ(second.call_refused(), "occ") << log();
  EXPECT_EQ(harness_->model().IncomingWaiting(), 1);
}

}  // namespace
}  // namespace adapter
