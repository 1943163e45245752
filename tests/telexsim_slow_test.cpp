// The real device path: telexsim on a pty, the resident kavlodrv on the
// pty's other side, and the server's exchanges in this process through the
// interrupt socket, all in real time.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "adapter/adapter_model.h"
#include "common/console_output.h"
#include "common/message_catalogue.h"
#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/bios/resident.h"
#include "pc/host/clock.h"
#include "pc/host/host_files.h"
#include "pc/host/process.h"
#include "server/core/run_settings.h"
#include "server/line/adapter_exchange.h"
#include "server/line/channel.h"
#include "testing/fake_machine.h"
#include "testing/fake_processes.h"
#include "testing/test_home.h"

namespace adapter {
namespace {

using server::TelexStatus;

std::string Ch(uint8_t byte) { return std::string(1, static_cast<char>(byte)); }

// How long the test waits for telexsim or the driver before it fails: far
// more than either takes, so that a loaded machine only makes it slower.
constexpr int kWaitMs = 60'000;

class RealLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fake_.EnterTempDir();
    line_ = home_ + "/adapter-line";
    fake_.env.values["KAVLO_RUNDIR"] = home_ + "/run";
    fake_.env.values["KAVLO_LOCKDIR"] = home_;
    fake_.env.values["KAVLO_COM1"] = line_;
    tests::TestHome home;
    home.folders = {"SETUP", "inbox", "outbox"};
    home.dataFiles = {"kavlodrv.msg", "kavlomar.msg"};
    ASSERT_TRUE(home.Build(home_));

    pc::ProcessSpec sim = Spec("telexsim");
    sim.args = {"--link", line_, "--inbox", home_ + "/inbox", "--outbox", home_ + "/outbox", "--call-setup-ms",
                "1200", "--verdict-ms", "300", "--quiet"};
    ASSERT_TRUE(fake_.machine.processes->Start(sim, &telexsim_pid_).ok());
    ASSERT_TRUE(WaitFor([&] { return fake_.files.Stat(line_, &stat_).ok(); }, kWaitMs)) << "no pty link";
  }

  // The resident driver on the line, and the server's side in this process.
  void StartDriver() {
    pc::ProcessResult installed = RunProgram("kavlodrv", {"/1"});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    driver_started_ = true;

    // The server's side in this process: real time, the socket client.
    fake_.machine.clock = pc::PosixClock();
    fake_.machine.interrupts = pc::PosixSoftInterrupts(driver_link::kSocketName);
    common::ResetConsoleState();
    server::SetDefaultOptions();
    ASSERT_EQ(common::LoadCatalogue("kavlomar.msg", &common::Catalogue(), common::kServerEntryCount), 0);
  }

  void TearDown() override {
    if (driver_started_) {
      EXPECT_TRUE(pc::StopResident(driver_link::kSocketName, kWaitMs).ok());
    }
    if (telexsim_pid_ > 0) {
      fake_.machine.processes->Kill(telexsim_pid_, SIGTERM).IgnoreError();  // the wait tells whether it ended
      pc::ProcessResult ended;
      EXPECT_EQ(pc::WaitedNow(fake_.machine.processes, telexsim_pid_, kWaitMs, &ended), 0);
      EXPECT_EQ(ended.exit_code, 0);
      EXPECT_FALSE(fake_.files.Stat(line_, &stat_).ok()) << "the link outlived telexsim";
    }
    common::ResetConsoleState();
  }

  pc::ProcessSpec Spec(const std::string& program) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/" + program;
    spec.cwd = home_;
    for (const char* name : {"KAVLO_RUNDIR", "KAVLO_LOCKDIR", "KAVLO_COM1"}) {
      spec.env.emplace_back(name, fake_.env.values[name]);
    }
    spec.timeout_ms = kWaitMs;
    return spec;
  }

  pc::ProcessResult RunProgram(const std::string& program, std::vector<std::string> args) {
    pc::ProcessSpec spec = Spec(program);
    spec.args = std::move(args);
    pc::ProcessResult result;
    EXPECT_TRUE(fake_.machine.processes->Run(spec, &result).ok());
    return result;
  }

  template <typename Done>
  bool WaitFor(Done done, int limit_ms) {
    for (int waited_ms = 0; waited_ms < limit_ms; waited_ms += 50) {
      if (done()) return true;
      pc::PosixClock()->DelayMs(50);
    }
    return done();
  }

  // What the adapter delivers through the driver, collected until an ETX
  // came or `limit_ms` passed.
  std::string CollectTelex(int limit_ms) {
    std::string collected;
    std::vector<char> buffer(20000);
    WaitFor(
        [&] {
          EXPECT_EQ(server::ReadResponse(buffer.data(), buffer.size()), TelexStatus::Ok);
          collected += buffer.data();
          return collected.find(Ch(kEtx)) != std::string::npos;
        },
        limit_ms);
    return collected;
  }

  // An inbox file old enough to be taken at once.
  void PutIntoInbox(const std::string& name, const std::string& text) {
    std::string path = home_ + "/inbox/" + name;
    pc::FakeMachine::WriteHostFile(path, text);
    ASSERT_TRUE(fake_.files.SetTime(path, pc::PosixClock()->Now() - 10).ok());
  }

  pc::FakeMachine fake_;
  std::string home_;
  std::string line_;
  int telexsim_pid_ = -1;
  bool driver_started_ = false;
  pc::HostStat stat_;
};

TEST_F(RealLineTest, ResetPollIncomingAndOutgoingThroughTheResidentDriver) {
  ASSERT_NO_FATAL_FAILURE(StartDriver());
  EXPECT_EQ(server::ResetAdapter(), TelexStatus::AdapterIdle);
  EXPECT_EQ(server::PollAdapter(), TelexStatus::AdapterIdle);

  // An incoming telex from the inbox arrives framed in the driver's ring.
  ASSERT_NO_FATAL_FAILURE(PutIntoInbox("hello.txt", "ATTN: SMITH\nHELLO\n"));
  EXPECT_EQ(CollectTelex(kWaitMs), Ch(kSoh) + "ATTN: SMITH\r\nHELLO\r\n" + Ch(kEtx));
  EXPECT_TRUE(WaitFor([&] { return fake_.files.Stat(home_ + "/inbox/delivered/hello.txt", &stat_).ok(); }, kWaitMs));

  // A short telex with a go-ahead per character, CR LF acknowledged once.
  std::string call = Ch(kEsc) + "B" + Ch(kSoh) + "123456,ALPHA CH" + Ch(kEtb) + Ch(kEsc) + "C";
  ASSERT_TRUE(server::WriteString(call));
  char ch = 0;
  ASSERT_TRUE(server::WaitChar(&ch, 120));
  ASSERT_EQ(ch, static_cast<char>(kSo));
  char notice[server::kNoticeBytes] = {};
  EXPECT_EQ(server::SendWithHandshake(notice, "HI\n"), TelexStatus::Ok);
  EXPECT_EQ(server::SendWithHandshake(notice, "BYE\n"), TelexStatus::Ok);
  ASSERT_TRUE(server::WriteChar(static_cast<char>(kEtx)));
  ASSERT_TRUE(server::WaitChar(&ch, 120));
  EXPECT_EQ(ch, static_cast<char>(kAck));
  char answer[server::kAnswerBytes] = {};
  EXPECT_EQ(server::ReadResponse(answer, sizeof answer), TelexStatus::Ok);
  EXPECT_EQ(std::string(answer), "OK DELIVERED TO 123456 ALPHA CH\r\n" + Ch(kEtx));
  std::string outbox_file = home_ + "/outbox/0001-123456.tlx";
  EXPECT_TRUE(WaitFor([&] { return fake_.files.Stat(outbox_file, &stat_).ok(); }, kWaitMs));
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(outbox_file), "To: 123456\r\nAnswerback: ALPHA CH\r\n\r\nHI\r\nBYE\r\n");

  // The demo's probe, as a program of its own: refused while this program
  // holds the line, served once it lets go.
  pc::ProcessResult refused = RunProgram("adaptertalk", {});
  EXPECT_NE(refused.out.find("Run stopped: the line is in use by another program"), std::string::npos)
      << refused.out << refused.err;
  EXPECT_EQ(refused.out.find("ResetAdapter"), std::string::npos) << refused.out;
  pc::ClosePosixSoftInterrupts(driver_link::kSocketName);
  pc::ProcessResult talk = RunProgram("adaptertalk", {});
  EXPECT_EQ(talk.exit_code, 0) << talk.out << talk.err;
  EXPECT_NE(talk.out.find("ResetAdapter: AdapterIdle (E214)"), std::string::npos) << talk.out;
  EXPECT_NE(talk.out.find("PollAdapter: AdapterIdle (E214)"), std::string::npos) << talk.out;
}

TEST_F(RealLineTest, IncomingTelexWaitsInTheInboxUntilTheDriverReadsIt) {
  // No driver on the line: the telex stays in the adapter's memory and in
  // the inbox. (Longer than the adapter's quiet time and an inbox scan.)
  ASSERT_NO_FATAL_FAILURE(PutIntoInbox("t1.txt", "ATTN: SMITH\nEARLY\n"));
  pc::PosixClock()->DelayMs(3000);
  EXPECT_TRUE(fake_.files.Stat(home_ + "/inbox/t1.txt", &stat_).ok());
  EXPECT_FALSE(fake_.files.Stat(home_ + "/inbox/delivered/t1.txt", &stat_).ok());

  // The driver starts (and flushes what its port received before): the
  // telex comes once, whole, and leaves the inbox once it was read.
  ASSERT_NO_FATAL_FAILURE(StartDriver());
  EXPECT_EQ(CollectTelex(15'000), Ch(kSoh) + "ATTN: SMITH\r\nEARLY\r\n" + Ch(kEtx));
  EXPECT_TRUE(WaitFor([&] { return fake_.files.Stat(home_ + "/inbox/delivered/t1.txt", &stat_).ok(); }, 3000));
  char rest[server::kAnswerBytes] = {};
  EXPECT_EQ(server::ReadResponse(rest, sizeof rest), TelexStatus::Ok);
  EXPECT_STREQ(rest, "");
}

}  // namespace
}  // namespace adapter
