#include "gateway/spool/trace_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/list_format.h"
#include "pc/dos/dos_path.h"
#include "server/core/telex_status.h"
#include "server/line/trace_log.h"
#include "testing/fake_machine.h"

namespace gateway {
namespace {

lists::TransitRecord Mail(const char* sender, const char* address, lists::TransitState state, int tries) {
  lists::TransitRecord record = lists::BlankTransitRecord();
  common::SetAreaText(record.sender, sender);
  common::SetAreaText(record.recipientAddress, address);
  common::SetAreaText(record.bodyFiles, "MAIL\\12.TXT");
  common::SetAreaText(record.telexFile, "OUTGOING\\TLX012.000");
  record.state = state;
  record.triesLeft = static_cast<int16_t>(tries);
  return record;
}

// The reader takes apart what the server's writer wrote.
TEST(TraceViewTest, TheEntriesTheServerWroteComeBackFieldByField) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  ASSERT_TRUE(pc::MakeDirectory("LOG").ok());
  server::ExitIfFatal(server::AppendTrace(Mail("smith@lan", "123456 ALPHA CH", lists::TransitState::Sent, 1),
                      server::TelexStatus::Transmitted, 707580309));  // Wed Jun  3 14:05:09 1992
  server::ExitIfFatal(server::AppendTrace(Mail("a.very.long.sender.name@example", "222222", lists::TransitState::Failed, -1),
                      server::TelexStatus::NumberBusy, 1700000000));  // Tue Nov 14 22:13:20 2023
  pc::FakeMachine::WriteHostFile("LOG/TRACE.LOG", pc::FakeMachine::ReadHostFile("LOG/TRACE.LOG") + "stray line\r\n");

  std::vector<TraceEntry> entries;
  ASSERT_EQ(ReadTraceLog(server::kTraceLog, &entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].when, " 3 Jun 92 14:05:09");
  EXPECT_EQ(entries[0].time_s, 707580309);
  EXPECT_EQ(entries[0].sender, "smith@lan");
  EXPECT_EQ(entries[0].address, "123456 ALPHA CH");
  EXPECT_EQ(entries[0].state, 0);
  EXPECT_EQ(entries[0].tries, 1);
  EXPECT_EQ(entries[0].code, server::Code(server::TelexStatus::Transmitted));
  EXPECT_EQ(entries[0].files, "MAIL\\12.TXT");
  EXPECT_EQ(entries[0].telex_file, "OUTGOING\\TLX012.000");
  EXPECT_EQ(entries[1].time_s, 1700000000);
  EXPECT_EQ(entries[1].sender, "a.very.long.sender.n") << "as the log keeps it";
  EXPECT_EQ(entries[1].state, 1);
  EXPECT_EQ(entries[1].tries, -1);
  EXPECT_EQ(entries[1].code, server::Code(server::TelexStatus::NumberBusy));

  EXPECT_EQ(ReadTraceLog("LOG\\TRACE.1", &entries), 1) << "no such log";
}

}  // namespace
}  // namespace gateway
