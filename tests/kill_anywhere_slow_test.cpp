// The programs that change the transit lists, killed (SIGKILL) at random
// moments of their work a few hundred times, each kill followed by a whole
// run as the batch loop or the caller would make it. After each: every list
// parses, no record and no telex is lost, and none is there twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/helpers.h"
#include "common/text_area.h"
#include "lists/list_format.h"
#include "pc/dos/dos_path.h"
#include "testing/test_home.h"
#include "tests/live_gateway_testutil.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKillsEach = 150;

class KillAnywhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gw_.MakeHome();
    gw_.SetUpAdmin();
    gw_.SetUpService();
    // The test writes the lists with the list helpers, in the home.
    ASSERT_TRUE(pc::ChangeDirectory("C:\\gateway").ok());
    std::printf("seed %u\n", seed_);
  }

  // Starts a built program in the home, its output thrown away.
  pid_t Start(const std::string& program, const std::vector<std::string>& args) {
    return gw_.StartInHome(program, args);
  }

  // Runs a program and kills it after `delay_us`; true when the kill came
  // before it ended.
  bool RunAndKill(const std::string& program, const std::vector<std::string>& args, int delay_us) {
    pid_t pid = Start(program, args);
    EXPECT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status);
  }

  // The real time of a whole run of the work, in microseconds, for the
  // range of the random kill moments.
  int Measure(const std::function<void()>& prepare, const std::string& program, const std::vector<std::string>& args) {
    int longest = 0;
    for (int i = 0; i < 3; ++i) {
      prepare();
      auto start = std::chrono::steady_clock::now();
      pid_t pid = Start(program, args);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << " does not run";
      longest = std::max<int>(longest, static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                            std::chrono::steady_clock::now() - start)
                                                            .count()));
    }
    return longest;
  }

  void Whole(const std::string& program, const std::vector<std::string>& args) {
    tests::Expect(gw_.Run(program, args), program);
  }

  std::string Home(const std::string& path) const { return gw_.home + "/" + path; }

  static std::vector<lists::TransitRecord> Records(std::string_view list) { return tests::ListRecords(list); }

  tests::LiveGateway gw_{60'000};
  unsigned seed_ = std::random_device{}();
  std::mt19937 random_{seed_};
};

// Killed delivery, then a whole one: each telex in each of its mailboxes
// once, the list empty, INCOMING empty.
TEST_F(KillAnywhereTest, DeliverKilledAnywhere) {
  struct Telex {
    const char* file;
    std::vector<const char*> recipients;
  };
  const std::vector<Telex> telexes = {
      {"TLX001.001", {"JONES", "ADMIN"}}, {"TLX002.001", {"SMITH"}}, {"TLX003.001", {"JONES"}},
      {"TLX004.001", {"BROWN", "ADMIN"}}, {"TLX005.001", {"SMITH"}}, {"TLX006.001", {""}},
  };
  std::map<std::string, std::string> expected;
  std::map<std::string, int> next;
  for (const Telex& telex : telexes) {
    for (const char* recipient : telex.recipients) {
      std::string box = *recipient == '\0' ? "ADMIN" : recipient;
      expected[box + "/" + std::to_string(++next[box]) + ".TLX"] = std::string("Telex ") + telex.file + "\r\n";
    }
  }
  auto prepare = [&] {
    fs::remove_all(Home("MAILBOX"));
    std::vector<lists::TransitRecord> records;
    for (const Telex& telex : telexes) {
      pc::FakeMachine::WriteHostFile(Home("INCOMING/") + telex.file, std::string("Telex ") + telex.file + "\r\n");
      for (const char* recipient : telex.recipients) {
        lists::TransitRecord record = lists::BlankTransitRecord();
        common::SetAreaText(record.bodyFiles, std::string("INCOMING\\") + telex.file);
        common::SetAreaText(record.recipientName, recipient);
        record.state = lists::TransitState::Pending;
        records.push_back(record);
      }
    }
    ASSERT_TRUE(tests::WriteListRecords(lists::kInList, records));
  };
  int range_us = Measure(prepare, "gwy", {"deliver"}) * 5 / 4;
  int killed = 0;
  for (int i = 0; i < kKillsEach; ++i) {
    prepare();
    int delay = std::uniform_int_distribution<int>(0, range_us)(random_);
    if (RunAndKill("gwy", {"deliver"}, delay)) ++killed;
    ASSERT_NO_FATAL_FAILURE(Whole("gwy", {"deliver"})) << "after a kill at " << delay << " us";
    std::map<std::string, std::string> mailboxes;
    for (const auto& entry : fs::recursive_directory_iterator(Home("MAILBOX"))) {
      if (entry.is_regular_file()) {
        mailboxes[fs::relative(entry.path(), Home("MAILBOX")).string()] = pc::FakeMachine::ReadHostFile(entry.path());
      }
    }
    ASSERT_EQ(mailboxes, expected) << "after a kill at " << delay << " us";
    ASSERT_TRUE(pc::FakeMachine::HostFileExists(Home("TRANSITLIST/INLIST")));
    ASSERT_TRUE(Records(lists::kInList).empty()) << "after a kill at " << delay << " us";
    ASSERT_TRUE(fs::is_empty(Home("INCOMING"))) << "after a kill at " << delay << " us";
  }
  std::printf("gwy deliver: %d of %d runs killed before their end (range %d us)\n", killed, kKillsEach, range_us);
  EXPECT_GT(killed, 0);
}

// Killed preparing pass, then a whole one: each mail prepared once, its
// telex file whole.
TEST_F(KillAnywhereTest, PreparingPassKilledAnywhere) {
  const int kMails = 4;
  auto prepare = [&] {
    fs::remove_all(Home("OUTGOING"));
    fs::create_directory(Home("OUTGOING"));
    std::vector<lists::TransitRecord> records;
    for (int n = 1; n <= kMails; ++n) {
      std::string number = std::to_string(n);
      pc::FakeMachine::WriteHostFile(Home("MAIL/" + number + ".TXT"),
                                     "From: smith\r\nTo: R" + number + "\r\n====================\r\nMail " + number + "\r\n");
      lists::TransitRecord record = lists::BlankTransitRecord();
      common::SetAreaText(record.service, "TELEX");
      common::SetAreaText(record.bodyFiles, "MAIL\\" + number + ".TXT");
      common::SetAreaText(record.sender, "smith");
      common::SetAreaText(record.recipientName, "R" + number);
      common::SetAreaText(record.recipientAddress, "12345");
      record.triesLeft = 3;
      record.state = lists::TransitState::Pending;
      records.push_back(record);
    }
    ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, records));
  };
  int range_us = Measure(prepare, "kavlomar", {"/test"}) * 5 / 4;
  int killed = 0;
  for (int i = 0; i < kKillsEach; ++i) {
    prepare();
    int delay = std::uniform_int_distribution<int>(0, range_us)(random_);
    if (RunAndKill("kavlomar", {"/test"}, delay)) ++killed;
    ASSERT_NO_FATAL_FAILURE(Whole("kavlomar", {"/test"})) << "after a kill at " << delay << " us";
    std::vector<lists::TransitRecord> records = Records(lists::kOutList);
    ASSERT_EQ(records.size(), static_cast<size_t>(kMails)) << "after a kill at " << delay << " us";
    for (int n = 1; n <= kMails; ++n) {
      const lists::TransitRecord& record = records[n - 1];
      std::string number = std::to_string(n);
      ASSERT_EQ(common::AreaText(record.recipientName), "R" + number);
      ASSERT_EQ(record.triesLeft, 2) << "R" << n << " prepared once, after a kill at " << delay << " us";
      std::string telex(common::AreaText(record.telexFile));
      ASSERT_TRUE(common::StartsWith(telex, "OUTGOING\\TLX00" + number + ".")) << telex;
      std::string text = pc::FakeMachine::ReadHostFile(Home("OUTGOING/" + telex.substr(9)));
      ASSERT_NE(text.find("MAIL " + number + "\r\n"), std::string::npos) << telex << " after a kill at " << delay;
    }
  }
  std::printf("kavlomar /test: %d of %d runs killed before their end (range %d us)\n", killed, kKillsEach, range_us);
  EXPECT_GT(killed, 0);
}

// Killed queueing, then the caller's retry when its mail is not in the list:
// every mail queued is in the list once, with its whole text, and the mails
// queued before are untouched.
TEST_F(KillAnywhereTest, QueueKilledAnywhere) {
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, {}));
  auto queue_args = [](int i) {
    return std::vector<std::string>{"queue", "--from", "smith", "--to", "R" + std::to_string(i), "--address",
                                    "12345", "--text", "Mail " + std::to_string(i)};
  };
  int range_us = 0;
  {
    auto start = std::chrono::steady_clock::now();
    Whole("gwy", queue_args(0));
    range_us = static_cast<int>(
                   std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()) *
               5 / 4;
  }
  int killed = 0;
  for (int i = 1; i <= kKillsEach; ++i) {
    int delay = std::uniform_int_distribution<int>(0, range_us)(random_);
    if (RunAndKill("gwy", queue_args(i), delay)) ++killed;
    std::vector<lists::TransitRecord> records = Records(lists::kOutList);
    ASSERT_GE(records.size(), static_cast<size_t>(i)) << "a kill at " << delay << " us lost a mail";
    ASSERT_LE(records.size(), static_cast<size_t>(i + 1));
    if (records.size() == static_cast<size_t>(i)) Whole("gwy", queue_args(i));  // the caller tries again
    records = Records(lists::kOutList);
    ASSERT_EQ(records.size(), static_cast<size_t>(i + 1)) << "after a kill at " << delay << " us";
    std::set<std::string> files;
    for (int k = 0; k <= i; ++k) {
      const lists::TransitRecord& record = records[k];
      ASSERT_EQ(common::AreaText(record.recipientName), "R" + std::to_string(k));
      std::string file(common::AreaText(record.bodyFiles));
      ASSERT_TRUE(files.insert(file).second) << file << " named twice";
      std::string text = pc::FakeMachine::ReadHostFile(Home("MAIL/" + file.substr(5)));
      ASSERT_NE(text.find("To: R" + std::to_string(k) + "\r\n"), std::string::npos) << file;
      ASSERT_NE(text.find("Mail " + std::to_string(k) + "\r\n"), std::string::npos) << file;
    }
  }
  std::printf("gwy queue: %d of %d runs killed before their end (range %d us)\n", killed, kKillsEach, range_us);
  EXPECT_GT(killed, 0);
}

}  // namespace
