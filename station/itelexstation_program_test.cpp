// itelexstation as an operator runs it, with the network's timings: called
// by a test station, it answers with its answerback, writes what it printed,
// refuses another extension and a second caller, and ends cleanly at
// SIGTERM; called by the gateway's line, it prints a known text exactly.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "adapter/itelex_line.h"
#include "itelex/ita2.h"
#include "itelex/itelex_packet.h"
#include "pc/host/clock.h"
#include "pc/host/process.h"
#include "pc/host/tcp.h"
#include "pc/machine.h"
#include "testing/fake_machine.h"
#include "testing/itelex_line_harness.h"
#include "testing/station_on_host.h"

namespace {

using itelex_testing::ItelexStation;
using itelex_testing::Ch;
using itelex_testing::LineHarness;
using itelex_testing::StationOptions;
using itelex_testing::WithoutBanner;

class ItelexStationProgramTest : public ::testing::Test {
 protected:
  ItelexStationProgramTest() { base_ = fake_.EnterTempDir(); }
  ~ItelexStationProgramTest() override {
    if (pid_ > 0) {
      pc::M().processes->Kill(pid_, SIGKILL).IgnoreError();
      pc::ProcessResult ignored;
      pc::M().processes->Wait(pid_, 5000, &ignored).IgnoreError();
    }
  }

  // Starts the program with `args` and waits for its port file.
  void Start(std::vector<std::string> args) {
    args.insert(args.end(), {"--port-file", base_ + "/port", "--quiet"});
    pc::M().files->Remove(base_ + "/port").IgnoreError();
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/itelexstation";
    spec.args = args;
    spec.cwd = base_;
    spec.capture_output = false;
    ASSERT_TRUE(pc::M().processes->Start(spec, &pid_).ok());
    ASSERT_TRUE(Until([&] { return pc::FakeMachine::HostFileExists(base_ + "/port"); })) << "no port file";
    port_ = std::stoi(pc::FakeMachine::ReadHostFile(base_ + "/port"));
  }
  // Polls `done` on the host's clock for up to 10 s.
  static bool Until(const std::function<bool()>& done) {
    int64_t end_ms = pc::PosixClock()->MonotonicMs() + 10'000;
    while (!done()) {
      if (pc::PosixClock()->MonotonicMs() > end_ms) return false;
      pc::PosixClock()->DelayMs(10);
    }
    return true;
  }
  // Stops the program with SIGTERM; its exit status.
  int Stop() {
    pc::M().processes->Kill(pid_, SIGTERM).IgnoreError();  // one that has gone ends the wait at once
    pc::ProcessResult result;
    pc::Status waited = pc::M().processes->Wait(pid_, 10'000, &result);
    pid_ = -1;
    return waited.ok() && result.ended ? result.exit_code : -2;
  }

  pc::FakeMachine fake_;
  std::string base_;
  int pid_ = -1;
  int port_ = 0;
};

TEST_F(ItelexStationProgramTest, PrintsACallWithItsAnswerbackAndStopsAtSigterm) {
  ASSERT_NO_FATAL_FAILURE(Start({"--answerback", "777 TEST X", "--extension", "11", "--print-file",
                                 base_ + "/printed", "--buffer", "8"}));
  ItelexStation caller(StationOptions{});
  ASSERT_EQ(caller.Call(port_, "11", "HELLO 123\r\nBYE\r\n"), 0);
  ASSERT_TRUE(caller.ServeUntil([&] { return caller.call_finished(); }, 60'000));
  EXPECT_EQ(caller.call_refused(), "");
  EXPECT_EQ(caller.call_answerback(), "\r\n777 TEST X") << "the banner came before the WRU";
  EXPECT_EQ(caller.call_final_answerback(), "\r\n777 TEST X");
  ASSERT_TRUE(Until([&] { return pc::FakeMachine::HostFileExists(base_ + "/printed"); }));
  EXPECT_EQ(WithoutBanner(pc::FakeMachine::ReadHostFile(base_ + "/printed")),
            "\r\n777 TEST XHELLO 123\r\nBYE\r\n\r\n777 TEST X");
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ItelexStationProgramTest, SecondCallerIsOccupied) {
  ASSERT_NO_FATAL_FAILURE(Start({"--print-file", base_ + "/printed"}));
  ItelexStation first(StationOptions{});
  ASSERT_EQ(first.Call(port_, "", "FIRST\r\n"), 0);
  ASSERT_TRUE(first.ServeUntil([&] { return !first.call_answerback().empty(); }, 30'000));
  ItelexStation second(StationOptions{});
  ASSERT_EQ(second.Call(port_, "", "SECOND\r\n"), 0);
  ASSERT_TRUE(second.ServeUntil([&] { return second.call_finished(); }, 10'000));
  EXPECT_EQ(second.call_refused(), "occ");
  ASSERT_TRUE(first.ServeUntil([&] { return first.call_finished(); }, 60'000));
  EXPECT_EQ(first.call_refused(), "");
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(base_ + "/printed").find("SECOND"), std::string::npos);
}

// Every character the teleprinter code has, sent by the gateway's line and
// decoded by the station with its own table; compared character by
// character. A station that reads the bits the other way round shows what
// a garbled line looks like: the call fails before any text.
TEST_F(ItelexStationProgramTest, GatewaysTextPrintsExactlyAtTheStation) {
  const std::string text =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n0123456789 - ' ( ) , . / : = ? +\r\n"
      "ABC XYZ 0123456789 ( ) , . - / ? : ' + = END.\r\n";
  struct Case {
    std::vector<std::string> args;
    bool delivered;
  } cases[] = {
      {{}, true},
      {{"--reversed-bits"}, false},
  };
  for (const Case& c : cases) {
    const std::string paper = base_ + "/printed" + std::to_string(&c - cases);
    std::vector<std::string> args = {"--answerback", "71234 PEER D", "--print-file", paper};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_NO_FATAL_FAILURE(Start(args));
    pc::FakeMachine::WriteHostFile(base_ + "/phonebook", "71234 127.0.0.1 " + std::to_string(port_) + "\n");
    adapter::ItelexOptions options;
    options.enabled = true;
    options.phonebook_path = base_ + "/phonebook";
    options.own_number = "99999";
    options.answerback_code = "KAVLO G";
    LineHarness harness(options, adapter::ModelSettings{}, nullptr);
    std::string error;
    ASSERT_EQ(harness.Open(&error), 0) << error;
    std::string answer = harness.SendTelex("71234,PEER D", text);
    std::string verdict = c.delivered ? Ch(adapter::kAck) + "OK DELIVERED TO 71234 PEER D\r\n"
                                      : Ch(adapter::kNak) + "D: ANSWERBACK MISMATCH\r\n";
    EXPECT_EQ(answer, verdict + Ch(adapter::kEtx)) << harness.log();
    EXPECT_EQ(Stop(), 0);
    ASSERT_TRUE(pc::FakeMachine::HostFileExists(paper));
    std::string printed = WithoutBanner(pc::FakeMachine::ReadHostFile(paper));
    const std::string answerback = "\r\n71234 PEER D";
    std::string expected = c.delivered ? answerback + text + answerback : answerback;
    if (!c.delivered) {
      // The station's own banner and the WRU it did not understand.
      EXPECT_EQ(printed.find("PEER D"), std::string::npos) << printed;
      continue;
    }
    size_t differ = 0;
    while (differ < printed.size() && differ < expected.size() && printed[differ] == expected[differ]) ++differ;
    EXPECT_EQ(printed, expected) << "first difference at character " << differ;
  }
}

// The station's bytes and pauses as a recorded station's: an idle printer
// starts in about 5 s, then the banner as data with a first Acknowledge
// below 0; the answerback after the banner, in blocks of at most 40 codes
// with a pause after a long one; no Heartbeat; End answered with End.
TEST_F(ItelexStationProgramTest, CalledStationGivesBannerAndAnswerbackAsRecorded) {
  ASSERT_NO_FATAL_FAILURE(Start({"--answerback", "71234 PEER D"}));
  pc::TcpConnection tcp;
  ASSERT_EQ(tcp.Connect("127.0.0.1", port_), 0);
  ASSERT_TRUE(Until([&] { return !tcp.connecting() || tcp.FinishConnect() == 0; }));
  struct Seen {
    int64_t at_ms;
    itelex::Packet packet;
  };
  std::vector<Seen> seen;
  itelex::PacketReader reader;
  auto send = [&](const std::string& bytes) {
    size_t put = 0;
    ASSERT_EQ(tcp.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &put), 0);
    ASSERT_EQ(put, bytes.size());
  };
  // Takes packets until `done` holds or `most_ms` have passed (a bound for a
  // loaded machine, not a timing the test checks): whether `done` held.
  auto take_until = [&](const std::function<bool()>& done, int most_ms) {
    int64_t end_ms = pc::PosixClock()->MonotonicMs() + most_ms;
    while (!done() && pc::PosixClock()->MonotonicMs() < end_ms) {
      uint8_t buf[256];
      size_t got = 0;
      bool closed = false;
      tcp.Read(buf, sizeof buf, &got, &closed);
      reader.Feed(buf, got);
      itelex::Packet packet;
      while (reader.Next(&packet) == itelex::PacketReader::Result::kPacket) {
        seen.push_back({pc::PosixClock()->MonotonicMs(), packet});
      }
      if (closed) break;
      pc::PosixClock()->DelayMs(5);
    }
    return done();
  };
  // The characters of the Baudot Data packets from seen[from] on, decoded
  // from the shift state of `decoder`.
  auto printed_since = [&](size_t from, ita2::Decoder decoder) {
    std::string text;
    for (size_t k = from; k < seen.size(); ++k) {
      if (seen[k].packet.type != static_cast<uint8_t>(itelex::PacketType::kBaudotData)) continue;
      for (char code : itelex::BaudotCodes(seen[k].packet)) {
        ita2::Decoder::Result r = decoder.Take(static_cast<uint8_t>(code));
        if (r.kind == ita2::Decoder::Kind::kCharacter) text += r.ch;
      }
    }
    return text;
  };
  const std::string kAnswerback = "71234 PEER D";
  using itelex::PacketType;
  auto is = [](const Seen& s, PacketType type) { return s.packet.type == static_cast<uint8_t>(type); };
  int64_t dialled_ms = pc::PosixClock()->MonotonicMs();
  send(itelex::VersionPacket(1, "") + itelex::DirectDialPacket(0));
  ASSERT_TRUE(take_until([&] { return seen.size() >= 3; }, 60'000));
  EXPECT_TRUE(is(seen[0], PacketType::kVersion));
  EXPECT_LT(seen[0].at_ms - dialled_ms, 5000) << "Version at once, before the printer has started";
  ASSERT_TRUE(is(seen[1], PacketType::kBaudotData)) << "the banner first";
  EXPECT_GE(seen[1].at_ms - dialled_ms, 5000) << "an idle printer takes its time to start";
  std::string banner_codes = itelex::BaudotCodes(seen[1].packet);
  ASSERT_TRUE(is(seen[2], PacketType::kAcknowledge));
  EXPECT_EQ(static_cast<uint8_t>(seen[2].packet.data[0]), static_cast<uint8_t>(256 - banner_codes.size()))
      << "the banner counts as not yet printed";
  ita2::Decoder decoder;
  std::string banner;
  for (char code : banner_codes) {
    ita2::Decoder::Result r = decoder.Take(static_cast<uint8_t>(code));
    if (r.kind == ita2::Decoder::Kind::kCharacter) banner += r.ch;
  }
  EXPECT_EQ(WithoutBanner(banner), "") << "date and time: " << banner;

  size_t asked_at = seen.size();
  send(itelex::BaudotDataPacket(std::string({static_cast<char>(ita2::kFigs),
                                                      static_cast<char>(ita2::kWru)})));
  take_until([&] { return printed_since(asked_at, decoder).find(kAnswerback) != std::string::npos; }, 60'000);
  send(itelex::EndPacket());
  take_until([&] { return !seen.empty() && is(seen.back(), PacketType::kEnd); }, 30'000);
  std::string answer;
  std::vector<const Seen*> blocks;
  for (size_t k = 0; k < seen.size(); ++k) {
    EXPECT_FALSE(is(seen[k], PacketType::kHeartbeat)) << "no Heartbeat once the printer runs";
    if (k < asked_at || !is(seen[k], PacketType::kBaudotData)) continue;
    blocks.push_back(&seen[k]);
    EXPECT_LE(seen[k].packet.data.size(), 40u);
    for (char code : itelex::BaudotCodes(seen[k].packet)) {
      ita2::Decoder::Result r = decoder.Take(static_cast<uint8_t>(code));
      if (r.kind == ita2::Decoder::Kind::kCharacter) answer += r.ch;
    }
  }
  EXPECT_EQ(answer, "\r\n71234 PEER D");
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(is(seen.back(), PacketType::kEnd)) << "End is answered with End";

  // Called again at once, its printer still runs: the Acknowledge comes at
  // once, and a WRU sent then is answered after the banner, the two in
  // blocks of 40 codes with a pause of (40 - 6) x 150 ms after the first.
  tcp.Close();
  seen.clear();
  reader = itelex::PacketReader();
  ASSERT_EQ(tcp.Connect("127.0.0.1", port_), 0);
  ASSERT_TRUE(Until([&] { return !tcp.connecting() || tcp.FinishConnect() == 0; }));
  dialled_ms = pc::PosixClock()->MonotonicMs();
  send(itelex::VersionPacket(1, "") + itelex::DirectDialPacket(0));
  ASSERT_TRUE(take_until([&] { return seen.size() >= 2; }, 30'000));
  EXPECT_TRUE(is(seen[1], PacketType::kAcknowledge)) << "the Acknowledge before any banner";
  EXPECT_GE(static_cast<uint8_t>(seen[1].packet.data[0]), 0xE0) << "below 0: the banner waits";
  send(itelex::BaudotDataPacket(std::string({static_cast<char>(ita2::kFigs),
                                                      static_cast<char>(ita2::kWru)})));
  take_until([&] { return WithoutBanner(printed_since(0, ita2::Decoder())).find(kAnswerback) != std::string::npos; },
             90'000);
  blocks.clear();
  std::string both;
  ita2::Decoder again;
  for (const Seen& k : seen) {
    EXPECT_FALSE(is(k, PacketType::kHeartbeat));
    if (!is(k, PacketType::kBaudotData)) continue;
    blocks.push_back(&k);
    for (char code : itelex::BaudotCodes(k.packet)) {
      ita2::Decoder::Result r = again.Take(static_cast<uint8_t>(code));
      if (r.kind == ita2::Decoder::Kind::kCharacter) both += r.ch;
    }
  }
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->packet.data.size(), 40u);
  // The blocks are stamped when this test reads them, so the first may be
  // stamped late: the gap seen can fall short of the pause by that much.
  EXPECT_GE(blocks[1]->at_ms - blocks[0]->at_ms, 34 * 150 - 500) << "the pause after a long block";
  EXPECT_EQ(WithoutBanner(both), "\r\n71234 PEER D");
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ItelexStationProgramTest, RefusesAnotherExtension) {
  ASSERT_NO_FATAL_FAILURE(Start({"--extension", "11", "--print-file", base_ + "/printed"}));
  ItelexStation caller(StationOptions{});
  ASSERT_EQ(caller.Call(port_, "12", "HELLO\r\n"), 0);
  ASSERT_TRUE(caller.ServeUntil([&] { return caller.call_finished(); }, 10'000));
  EXPECT_EQ(caller.call_refused(), "na");
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(base_ + "/printed")) << "a refused call prints nothing";
}

TEST_F(ItelexStationProgramTest, BadArgumentsAreRefusedWithExitStatus2) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--listen", "70000"}, {"--listen", ":5"}, {"--extension", "123"}, {"--answerback", "A@B"},
           {"--buffer", "0"}, {"--print-file"}, {"--bogus"}}) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/itelexstation";
    spec.args = args;
    spec.cwd = base_;
    spec.timeout_ms = 10'000;
    pc::ProcessResult result;
    ASSERT_TRUE(pc::RunProcess(spec, &result).ok());
    EXPECT_EQ(result.exit_code, 2) << args[0];
    EXPECT_EQ(result.err.rfind("itelexstation - ", 0), 0u) << result.err;
  }
}

}  // namespace
