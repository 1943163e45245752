// The server killed (SIGKILL) during its calls, again and again, in real
// time: telexsim on a pty as the adapter, the resident driver, and mails
// queued with gwy. Each kill lands while the call record says a call is up,
// at a random moment of the call. Then the server runs clean until nothing
// is left to send. Every mail is printed at least once and Sent, none is
// Rejected or Failed, and a mail printed twice is one whose later copy says
// it may be a repeat (the kill came after its ETX). The kills are made in
// six rounds, each on a gateway of its own (a round stays within the
// suite's time limit per test); KAVLO_CALL_KILLS sets their total (60 by
// default).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/text_area.h"
#include "lists/list_format.h"
#include "pc/dos/dos_path.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/fake_processes.h"
#include "testing/test_home.h"
#include "tests/live_gateway_testutil.h"

namespace {

using tests::Expect;
using tests::WaitFor;

constexpr int kMails = 4;
constexpr int kRounds = 6;

// The kills of one round.
int KillsWanted() {
  const char* text = std::getenv("KAVLO_CALL_KILLS");
  int kills = text != nullptr ? std::atoi(text) : 0;
  return (kills > 0 ? kills : 60 + kRounds - 1) / kRounds;
}

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class CallKillTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gw_.fake.files.MakeDir(gw_.outbox).ok());
    gw_.MakeHome();
    gw_.SetUpAdmin();
    gw_.SetUpService();
    ASSERT_NO_FATAL_FAILURE(
        gw_.Start({"--outbox", gw_.outbox, "--call-setup-ms", "300", "--verdict-ms", "300", "--quiet"}));
    gw_.LoadDriver();
    std::printf("seed %u\n", seed_);
  }

  bool CallUp() const { return pc::FakeMachine::HostFileExists(gw_.home + "/TELEX.CAL"); }

  // Starts kavlomar /b, waits for its call record, then kills it `delay_us`
  // later. True when the kill came while the call record was there.
  bool KillDuringCall(int delay_us) {
    pc::ProcessSpec spec = gw_.Spec("kavlomar", gw_.home);
    spec.args = {"/b"};
    int pid = -1;
    EXPECT_TRUE(gw_.fake.machine.processes->Start(spec, &pid).ok());
    bool up = WaitFor([&] { return CallUp() || pc::EndedNow(gw_.fake.machine.processes, pid) != 0; }, tests::kWaitMs) &&
              CallUp();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    bool during = up && CallUp();
    gw_.fake.machine.processes->Kill(pid, SIGKILL).IgnoreError();  // the result tells how it ended
    pc::ProcessResult result;
    gw_.fake.machine.processes->Wait(pid, tests::kWaitMs, &result).IgnoreError();
    return during && result.signal == SIGKILL;
  }

  std::vector<lists::TransitRecord> Outlist() {
    EXPECT_TRUE(pc::ChangeDirectory("C:\\gateway").ok());
    return tests::ListRecords(lists::kOutList);
  }

  tests::LiveGateway gw_{120'000};
  unsigned seed_ = std::random_device{}();
  std::mt19937 random_{seed_};
};

TEST_P(CallKillTest, KillsDuringCallsLoseNoMailAndDuplicateOnlyAfterEndOfText) {
  const int kills_wanted = KillsWanted();
  int mails = 0;
  auto queue = [&] {
    ++mails;
    Expect(gw_.Run("gwy", {"queue", "--from", "smith@lan", "--to", "jones", "--address", "123456 alpha ch", "--text",
                           "Kill test mail " + std::to_string(mails)}),
           "gwy queue");
  };
  for (int n = 1; n <= kMails; ++n) queue();

  // How long a call lasts: from the call record to the end of a clean run.
  pc::ProcessSpec spec = gw_.Spec("kavlomar", gw_.home);
  spec.args = {"/b"};
  int pid = -1;
  ASSERT_TRUE(gw_.fake.machine.processes->Start(spec, &pid).ok());
  ASSERT_TRUE(WaitFor([&] { return CallUp(); }, tests::kWaitMs));
  int64_t call_start_us = NowUs();
  pc::ProcessResult clean;
  ASSERT_EQ(pc::WaitedNow(gw_.fake.machine.processes, pid, tests::kWaitMs, &clean), 0);
  ASSERT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  int call_us = static_cast<int>(NowUs() - call_start_us);

  int kills = 0;
  int attempts = 0;
  while (kills < kills_wanted && attempts < 4 * kills_wanted) {
    ++attempts;
    // A kill after a call's verdict lets its mail be Sent: one more keeps
    // a call to kill in every run.
    std::vector<lists::TransitRecord> records = Outlist();
    if (std::none_of(records.begin(), records.end(),
                     [](const lists::TransitRecord& r) { return r.state == lists::TransitState::Pending; })) {
      queue();
    }
    int delay_us = std::uniform_int_distribution<int>(0, call_us)(random_);
    if (KillDuringCall(delay_us)) ++kills;
  }
  EXPECT_EQ(kills, kills_wanted) << "in " << attempts << " attempts";

  // Clean runs until nothing waits.
  for (int run = 0; run < 4 * mails; ++run) {
    std::vector<lists::TransitRecord> records = Outlist();
    bool waiting = std::any_of(records.begin(), records.end(), [](const lists::TransitRecord& r) {
      return r.state == lists::TransitState::Pending;
    });
    if (!waiting) break;
    Expect(gw_.Run("kavlomar", {"/b"}), "kavlomar");
  }

  ASSERT_TRUE(WaitFor([&] { return gw_.OutboxFiles().size() >= static_cast<size_t>(mails); }, tests::kWaitMs));
  // The outbox in the order of the calls: each mail's copies.
  std::vector<std::string> files = gw_.OutboxFiles();
  std::sort(files.begin(), files.end());
  std::map<int, std::vector<std::string>> copies;
  for (const std::string& file : files) {
    std::string text = pc::FakeMachine::ReadHostFile(gw_.outbox + "/" + file);
    size_t at = text.find("KILL TEST MAIL ");
    ASSERT_NE(at, std::string::npos) << file << ":\n" << text;
    copies[std::atoi(text.c_str() + at + 15)].push_back(text);
  }
  int twice = 0;
  for (int n = 1; n <= mails; ++n) {
    ASSERT_FALSE(copies[n].empty()) << "mail " << n << " never printed";
    for (size_t k = 1; k < copies[n].size(); ++k) {
      EXPECT_NE(copies[n][k].find("POSSIBLE DUPLICATE - THIS TELEX MAY HAVE BEEN RECEIVED BEFORE"), std::string::npos)
          << "mail " << n << ", copy " << k + 1 << " does not say it may be a repeat:\n" << copies[n][k];
    }
    if (copies[n].size() > 1) ++twice;
  }
  std::vector<lists::TransitRecord> records = Outlist();
  ASSERT_EQ(records.size(), static_cast<size_t>(mails));
  int sent = 0;
  int marked = 0;
  for (const lists::TransitRecord& record : records) {
    std::string notice(common::AreaText(record.notice));
    EXPECT_EQ(record.state, lists::TransitState::Sent) << notice;
    if (record.state == lists::TransitState::Sent) ++sent;
    if (notice.find("Possible duplicate") != std::string::npos) ++marked;
  }
  EXPECT_GE(marked, twice) << "every mail printed twice has a notice that says so";
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(gw_.home + "/TELEX.CAL"));
  std::printf(
      "round %d: kavlomar killed during calls: %d kills in %d runs (calls of up to %d ms); %d mails: %d Sent, %d printed "
      "twice, %d marked as possible duplicates, %zu printouts\n",
      GetParam(), kills, attempts, call_us / 1000, mails, sent, twice, marked, files.size());
}

INSTANTIATE_TEST_SUITE_P(Rounds, CallKillTest, ::testing::Range(1, kRounds + 1));

}  // namespace
