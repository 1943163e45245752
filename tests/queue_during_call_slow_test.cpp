// Mail handed over by a mail server while a telex is on the line, in real
// time: telexsim paced at the line's 50 baud behind the resident driver, a
// server run calling, and 30 mails piped into `gwy queue --mail` during the
// call. Each is queued at once (exit 0), none deferred, and the call's
// outcome and every mail are in OUTLIST afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/list_format.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/fake_processes.h"
#include "tests/live_gateway_testutil.h"

namespace {

using tests::Expect;
using tests::WaitFor;

constexpr int kMails = 30;

std::vector<lists::TransitRecord> OutList(const std::string& home) {
  std::string bytes = pc::FakeMachine::ReadHostFile(home + "/TRANSITLIST/OUTLIST");
  std::vector<lists::TransitRecord> records;
  for (size_t at = lists::kListHeaderBytes; at + lists::kTransitRecordBytes <= bytes.size();
       at += lists::kTransitRecordBytes) {
    lists::TransitRecord record;
    std::memcpy(&record, bytes.data() + at, sizeof record);
    records.push_back(record);
  }
  return records;
}

TEST(QueueDuringCallSlowTest, MailPipedDuringACallIsQueuedAtOnce) {
  tests::LiveGateway gw(10 * 60'000);
  gw.MakeHome();
  gw.SetUpAdmin();
  gw.SetUpService();
  ASSERT_EQ(gw.fake.files.MakeDir(gw.outbox).error_number(), 0);
  ASSERT_NO_FATAL_FAILURE(gw.Start({"--outbox", gw.outbox, "--paced", "--quiet"}));
  gw.LoadDriver();
  Expect(gw.Run("gwy", {"queue", "--from", "smith", "--to", "jones", "--address", "123456 ALPHA CH", "--text",
                        "PLEASE SEND TWO BOXES OF THE USUAL PARTS BY FRIDAY."}),
         "gwy queue");

  // The run prepares the telex and calls at once; the record on the line is
  // noted beside the list while the call is up.
  pc::ProcessSpec run = gw.Spec("kavlomar", gw.home);
  run.args = {"/b"};
  int pid = -1;
  ASSERT_TRUE(gw.fake.machine.processes->Start(run, &pid).ok());
  const std::string on_the_line = gw.home + "/TRANSITLIST/OUTSEND.REC";
  ASSERT_TRUE(WaitFor([&] { return pc::FakeMachine::HostFileExists(on_the_line); }, tests::kWaitMs))
      << "the call did not start";

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kMails; ++i) {
    pc::ProcessSpec queue = gw.Spec("gwy", gw.home);
    queue.args = {"queue", "--mail", "--sender", "smith@lan", "--recipient", "123456@lan"};
    queue.stdin_data = "From: smith@lan\r\nTo: 123456@lan\r\nSubject: Mail " + std::to_string(i) +
                       "\r\n\r\nText of mail " + std::to_string(i) + ".\r\n";
    pc::ProcessResult result;
    ASSERT_TRUE(gw.fake.machine.processes->Run(queue, &result).ok());
    EXPECT_EQ(result.exit_code, 0) << "mail " << i << ": " << result.out << result.err;
  }
  double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(pc::FakeMachine::HostFileExists(on_the_line)) << "the call was still up after " << took_s << " s";

  pc::ProcessResult ended;
  ASSERT_EQ(pc::WaitedNow(gw.fake.machine.processes, pid, 10 * 60'000, &ended), 0);
  EXPECT_EQ(ended.exit_code, 0) << ended.out;
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(on_the_line));

  std::vector<lists::TransitRecord> records = OutList(gw.home);
  ASSERT_EQ(records.size(), 1u + kMails);
  EXPECT_EQ(records[0].state, lists::TransitState::Sent) << common::AreaText(records[0].notice);
  std::set<int> numbers;
  for (const lists::TransitRecord& record : records) numbers.insert(record.recordNumber);
  EXPECT_EQ(numbers.size(), records.size()) << "every record has a number of its own";
  for (size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i].state, lists::TransitState::Pending) << i;
    EXPECT_EQ(common::AreaText(records[i].telexFile), "") << i;
  }
  EXPECT_EQ(gw.OutboxFiles().size(), 1u);
}

}  // namespace
