// Two programs that change OUTLIST at the same time: gwy queue appends a
// thousand mails while runs of kavlomar /test rewrite the list one after
// another. The list lock lets each change land whole; no queued mail is lost
// under a rewrite and none is there twice, however the runs fall.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/list_format.h"
#include "lists/list_lock.h"
#include "tests/live_gateway_testutil.h"

namespace {

constexpr int kMails = 1000;
constexpr int kMostTries = 30;  // per mail; only a list busy beyond the wait needs a second try

std::vector<lists::TransitRecord> Records(const std::string& bytes) {
  std::vector<lists::TransitRecord> records;
  for (size_t at = lists::kListHeaderBytes; at + sizeof(lists::TransitRecord) <= bytes.size();
       at += sizeof(lists::TransitRecord)) {
    lists::TransitRecord record;
    std::memcpy(&record, bytes.data() + at, sizeof record);
    records.push_back(record);
  }
  return records;
}

TEST(ListWritersProgramTest, AThousandMailsQueuedWhileTheServerRewritesTheListAreEachThereOnce) {
  tests::LiveGateway gw(120'000);
  gw.MakeHome();
  gw.SetUpAdmin();
  gw.SetUpService();
  const std::string stop = gw.base + "/stop";

  // The server's runs, one after another, in a process of their own until
  // the stop file appears. The exit status tells whether every run ended
  // well; the number of runs is written to the pipe.
  int runs_pipe[2];
  ASSERT_EQ(::pipe(runs_pipe), 0);
  std::fflush(nullptr);
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    int runs = 0;
    int status = 0;
    do {
      pc::ProcessResult r = gw.Run("kavlomar", {"/test"});
      ++runs;
      if (r.exit_code != 0) {
        std::fprintf(stderr, "kavlomar run %d ended with %d:\n%s%s\n", runs, r.exit_code, r.out.c_str(),
                     r.err.c_str());
        status = 1;
        break;
      }
    } while (!pc::FakeMachine::HostFileExists(stop));
    if (::write(runs_pipe[1], &runs, sizeof runs) != sizeof runs) status = 2;
    ::_exit(status);
  }

  std::set<int> numbers;
  int second_tries = 0;
  for (int i = 1; i <= kMails; ++i) {
    pc::ProcessResult r;
    for (int tries = 1; tries <= kMostTries; ++tries) {
      r = gw.Run("gwy", {"queue", "--from", "smith", "--to", "R" + std::to_string(i), "--address", "12345", "--text",
                         "Mail " + std::to_string(i)});
      if (r.exit_code != lists::kTempFailExit) break;
      ++second_tries;
    }
    ASSERT_EQ(r.exit_code, 0) << "mail " << i << ": " << r.err;
    numbers.insert(std::atoi(r.out.c_str()));
  }
  pc::FakeMachine::WriteHostFile(stop, "");
  int status = 0;
  ASSERT_EQ(::waitpid(server, &status, 0), server);
  int runs = 0;
  ASSERT_EQ(::read(runs_pipe[0], &runs, sizeof runs), static_cast<ssize_t>(sizeof runs));
  ::close(runs_pipe[0]);
  ::close(runs_pipe[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a server run failed (see above)";
  std::printf("%d server runs while %d mails were queued (%d tries again)\n", runs, kMails, second_tries);
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kMails)) << "every mail got a number of its own";

  // One more run prepares what the last ones left.
  tests::Expect(gw.Run("kavlomar", {"/test"}), "kavlomar /test");
  std::vector<lists::TransitRecord> records = Records(pc::FakeMachine::ReadHostFile(gw.home + "/TRANSITLIST/OUTLIST"));
  ASSERT_EQ(records.size(), static_cast<size_t>(kMails));
  std::map<std::string, int> seen;
  for (const lists::TransitRecord& record : records) {
    std::string name(common::AreaText(record.recipientName));
    ++seen[name];
    EXPECT_EQ(record.state, lists::TransitState::Pending) << name;
    EXPECT_EQ(record.triesLeft, 2) << name << ": prepared once";
    EXPECT_FALSE(common::AreaText(record.telexFile).empty()) << name;
  }
  for (int i = 1; i <= kMails; ++i) EXPECT_EQ(seen["R" + std::to_string(i)], 1) << "R" << i;
}

}  // namespace
