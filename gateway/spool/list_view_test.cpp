#include "gateway/spool/list_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "pc/host/clock.h"
#include "testing/fake_machine.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

std::string LocalText(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm = {};
  ::localtime_r(&tt, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The table's retry times are the local times of the host's clock, around a
// change to summer time, in a zone half an hour off and in one whose offset
// is no whole quarter hour, each record's time as the C library gives it.
TEST(ListViewTest, RetryTimesAreLocalTimesAroundAChangeOfTheZonesOffset) {
  pc::FakeMachine fake;
  fake.machine.clock = pc::PosixClock();
  fake.EnterTempDir();
  tests::TestHome home;
  home.folders = {"TRANSITLIST"};
  ASSERT_TRUE(home.Build());
  const int64_t change = 1679792400;  // 2023-03-26 01:00:00 UTC: summer time begins in central Europe
  const std::vector<int64_t> times = {change - 901, change - 1, change, change + 1, change + 899,
                                      change + 900, change + 3601, change + 86400 * 40 + 17};
  std::vector<lists::TransitRecord> records;
  for (int64_t t : times) {
    lists::TransitRecord r = lists::BlankTransitRecord();
    r.state = lists::TransitState::Pending;
    r.notBefore = static_cast<int32_t>(t);
    common::SetAreaText(r.service, "TELEX");
    records.push_back(r);
  }
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, records));
  for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "IST-5:30", "LMT-0:19:32", "UTC0"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    fake.console.out.clear();
    ASSERT_EQ(ShowRecords("TRANSITLIST\\OUTLIST", false), CommandStatus::kDone) << fake.console.err;
    size_t at = 0;
    for (int64_t t : times) {
      size_t found = fake.console.out.find("Pending          0  " + LocalText(t), at);
      EXPECT_NE(found, std::string::npos) << LocalText(t) << " for " << t << "\n" << fake.console.out;
      if (found != std::string::npos) at = found;
    }
  }
}

// A record's row as people see it: texts as they are, every other byte as
// \xNN wherever it stands (also far into a long text), the notice's lines
// one under another without their carriage returns, and the columns padded.
TEST(ListViewTest, ARowShowsEveryByteAndTheNoticesLines) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  tests::TestHome home;
  home.folders = {"TRANSITLIST"};
  ASSERT_TRUE(home.Build());
  lists::TransitRecord r = lists::BlankTransitRecord();
  r.recordNumber = 65535;
  r.triesLeft = -3;
  r.state = static_cast<lists::TransitState>(7);
  common::SetAreaText(r.service, "TEL\x01X");
  common::SetAreaText(r.sender, "SMITH AND SONS LIMITED OF\x7F");
  common::SetAreaText(r.recipientName, "  JONES  ");
  common::SetAreaText(r.recipientAddress, "123456 ALPHA CH");
  common::SetAreaText(r.bodyFiles, "MAIL\\12.FLT,MAIL\\12.A01,MAIL\\12.A\xFF" "2");
  common::SetAreaText(r.notice, "First line\r\nSecond\tline\n\nFourth line, long enough for eight at once\n\n");
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, {r}));
  ASSERT_EQ(ShowRecords("TRANSITLIST\\OUTLIST", false), CommandStatus::kDone) << fake.console.err;
  EXPECT_EQ(fake.console.out,
            "TRANSITLIST\\OUTLIST: 1 record\n"
            "   #   Rec  Service   State        Tries  Not before           Sender               Recipient            "
            "Address\n"
            "   1 65535  TEL\\x01X  Unknown(7)      -3  -                    SMITH AND SONS LIMITED OF\\x7F JONES    "
            "            123456 ALPHA CH\n"
            "             files:      MAIL\\12.FLT,MAIL\\12.A01,MAIL\\12.A\\xFF2\n"
            "             telex file: \n"
            "             notice:     First line\n"
            "                         Second\\x09line\n"
            "                         \n"
            "                         Fourth line, long enough for eight at once\n");
}

}  // namespace
}  // namespace gateway
