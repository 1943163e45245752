// The gateway on the i-Telex network, in real time on 127.0.0.1: a gateway
// home made with gwy, telexsim --line itelex on a pty as the adapter, the
// resident kavlodrv on the pty's other side, and a test station that the
// adapter calls and that calls the adapter. Mail comes in as a mail server
// hands it over (gwy queue --mail) and a received telex goes out as mail
// (gwy deliver --maildir). Every port is one the host chose; every wait is
// for a condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/host_files.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/itelex_line_harness.h"
#include "testing/station_on_host.h"
#include "tests/live_gateway_testutil.h"

namespace {

using itelex_testing::ItelexStation;
using itelex_testing::StationOptions;
using tests::Expect;
using tests::WaitFor;

// Serves a station on a thread of its own while the test runs programs;
// the test looks at the station only after Stop.
class StationThread {
 public:
  explicit StationThread(ItelexStation* station) : station_(station) {
    thread_ = std::thread([this] { station_->ServeUntil([this] { return stop_.load(); }, 120'000); });
  }
  ~StationThread() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  ItelexStation* station_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ItelexEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StationOptions options;
    options.answerback = "123456 ALPHA CH";
    options.print_file = gw_.base + "/printed.txt";
    options.buffer_chars = 24;  // the network's timings otherwise
    station_ = std::make_unique<ItelexStation>(options);
    ASSERT_EQ(station_->Listen(), 0);
    pc::FakeMachine::WriteHostFile(gw_.base + "/phonebook",
                                   "# the test station\n123456 127.0.0.1 " + std::to_string(station_->port()) + "\n");
    gw_.MakeHome();
    gw_.SetUpAdmin();
    gw_.SetUpService();
    ASSERT_NO_FATAL_FAILURE(gw_.Start({"--line", "itelex", "--phonebook", gw_.base + "/phonebook", "--listen",
                                       "127.0.0.1:0", "--port-file", port_file_, "--own-number", "99999",
                                       "--answerback-code", "KAVLO G", "--own-extension", "11", "--window", "20",
                                       "--quiet"}));
    ASSERT_TRUE(WaitFor([&] { return pc::FakeMachine::HostFileExists(port_file_); }, 5000)) << "no port file";
    adapter_port_ = std::stoi(pc::FakeMachine::ReadHostFile(port_file_));
    gw_.LoadDriver();
  }

  // `gwy queue --mail` with `message` on its standard input.
  pc::ProcessResult QueueMail(const std::string& sender, const std::string& recipient, const std::string& message) {
    pc::ProcessSpec spec = gw_.Spec("gwy", gw_.home);
    spec.args = {"queue", "--mail", "--sender", sender, "--recipient", recipient};
    spec.stdin_data = message;
    pc::ProcessResult result;
    EXPECT_TRUE(gw_.fake.machine.processes->Run(spec, &result).ok());
    return result;
  }
  // The characters waiting in the resident driver's ring (-1 when gwy
  // status cannot tell): what the adapter handed to the host.
  int DriverWaiting() {
    pc::ProcessResult status = gw_.Run("gwy", {"status", "--json", "--peek"});
    size_t at = status.out.find("\"waiting\": ");
    if (at == std::string::npos) return -1;
    return std::atoi(status.out.c_str() + at + 11);
  }

  tests::LiveGateway gw_;
  std::string port_file_ = gw_.base + "/itelex-port";
  int adapter_port_ = 0;
  std::unique_ptr<ItelexStation> station_;
};


TEST_F(ItelexEndToEndTest, MailIsPrintedAtTheStationAfterItsAnswerback) {
  Expect(QueueMail("smith@lan", "123456+ALPHA.CH@lan",
                   "From: John Smith <smith@lan>\r\nTo: Jones <123456+ALPHA.CH@lan>\r\nSubject: Order\r\n"
                   "Content-Type: text/plain; charset=us-ascii\r\n\r\nPlease send two boxes.\r\nRegards\r\n"),
         "gwy queue --mail");
  StationThread serving(station_.get());
  // A run prepares the mail and calls (the service calls at once); a second
  // one calls when the first only prepared it.
  std::string runs;
  for (int run = 0; run < 3 && !pc::FakeMachine::HostFileExists(gw_.base + "/printed.txt"); ++run) {
    pc::ProcessResult result = gw_.Run("kavlomar", {"/b"});
    Expect(result, "kavlomar");
    runs += result.out;
    WaitFor([&] { return pc::FakeMachine::HostFileExists(gw_.base + "/printed.txt"); }, run == 0 ? 0 : 10000);
  }
  ASSERT_TRUE(pc::FakeMachine::HostFileExists(gw_.base + "/printed.txt")) << runs;
  serving.Stop();

  std::string printed = itelex_testing::WithoutBanner(pc::FakeMachine::ReadHostFile(gw_.base + "/printed.txt"));
  EXPECT_EQ(printed.rfind("\r\n123456 ALPHA CH", 0), 0u) << "the station's answerback to the gateway's WRU first:\n"
                                                           << printed;
  const std::string answerback = "\r\n123456 ALPHA CH";
  EXPECT_EQ(printed.substr(printed.size() - std::min(printed.size(), answerback.size())), answerback)
      << "asked again at the end:\n" << printed;
  for (const char* line : {"\r\n- COMPUTER MESSAGE. PLEASE DON'T INTERRUPT -\r\n", "\r\nFROM: SMITH (99999)\r\n",
                           "\r\nATTN: JONES\r\n", "\r\nSUBJECT: ORDER\r\n", "\r\nPLEASE SEND TWO BOXES.\r\nREGARDS\r\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << " in\n" << printed;
  }
  EXPECT_EQ(station_->calls_ended(), 1) << "one call for one mail";
  EXPECT_EQ(station_->overflows(), 0) << "the printer's buffer never overran";

  pc::ProcessResult shown = gw_.Run("gwy", {"showrecs", "TRANSITLIST\\OUTLIST"});
  Expect(shown, "gwy showrecs");
  EXPECT_NE(shown.out.find("Sent"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("DELIVERED TO 123456 ALPHA CH"), std::string::npos) << shown.out;
}

TEST_F(ItelexEndToEndTest, TelexTypedAtTheStationIsDeliveredAsMail) {
  const std::string text = "ATTN:JONES\r\nTWO BOXES SENT TODAY\r\nREGARDS\r\n";
  ASSERT_EQ(station_->Call(adapter_port_, "11", text), 0);
  ASSERT_TRUE(station_->ServeUntil([&] { return station_->call_finished(); }, tests::kWaitMs));
  EXPECT_EQ(station_->call_refused(), "");
  EXPECT_EQ(station_->call_answerback(), "\r\n99999 KAVLO G") << "the gateway answered WRU";
  EXPECT_EQ(station_->call_final_answerback(), "\r\n99999 KAVLO G") << "and the WRU at the end";
  // The adapter hands the telex to the host (the driver's ring), SOH text
  // ETX, once the host has been quiet for a while; a server run then takes it.
  ASSERT_TRUE(WaitFor([&] { return DriverWaiting() >= static_cast<int>(text.size() + 2); }, tests::kWaitMs))
      << "the adapter did not hand the telex to the driver";
  Expect(gw_.Run("kavlomar", {"/b"}), "kavlomar");

  std::string received = pc::FakeMachine::ReadHostFile(gw_.home + "/INCOMING/TLX000.001");
  EXPECT_NE(received.find("ATTN:JONES"), std::string::npos) << received;
  EXPECT_NE(received.find("TWO BOXES SENT TODAY"), std::string::npos) << received;
  pc::ProcessResult shown = gw_.Run("gwy", {"showrecs", "TRANSITLIST\\INLIST"});
  Expect(shown, "gwy showrecs");
  for (const char* item : {"JONES", "INCOMING\\TLX000.001", "Telex mail recieved and routed to recipient"}) {
    EXPECT_NE(shown.out.find(item), std::string::npos) << item << " in\n" << shown.out;
  }

  pc::FakeMachine::WriteHostFile(gw_.home + "/SETUP/MAILMAP", "JONES jones@lan\n");
  const std::string maildir = gw_.base + "/jones-maildir";
  Expect(gw_.Run("gwy", {"deliver", "--maildir", maildir}), "gwy deliver --maildir");
  std::vector<std::string> names;
  ASSERT_TRUE(gw_.fake.files.ListDir(maildir + "/new", &names).ok());
  ASSERT_EQ(names.size(), 1u) << "one mail for one telex";
  std::string mail = pc::FakeMachine::ReadHostFile(maildir + "/new/" + names[0]);
  EXPECT_NE(mail.find("\nTo: jones@lan"), std::string::npos) << mail;
  EXPECT_NE(mail.find("TWO BOXES SENT TODAY"), std::string::npos) << mail;
  shown = gw_.Run("gwy", {"showrecs", "TRANSITLIST\\INLIST"});
  EXPECT_EQ(shown.out.find("TLX000.001"), std::string::npos) << "delivered once:\n" << shown.out;
}

}  // namespace
