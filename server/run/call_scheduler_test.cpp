#include "server/run/call_scheduler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/text_area.h"
#include "pc/dos/dos_path.h"
#include "testing/fake_machine.h"
#include "testing/test_bytes.h"
#include "testing/test_home.h"

namespace server {
namespace {

// Week 2800 starts on Thursday 2023-08-31 00:00.
constexpr uint32_t kWeek0 = 2800u * kWeekS;
enum Day { Thu, Fri, Sat, Sun, Mon, Tue, Wed };

// A wall time (and, on the test's UTC clock, the calendar time): `week`
// weeks after week 2800, on `day` at hh:mm.
uint32_t At(int week, Day day, int hh, int mm) {
  return kWeek0 + static_cast<uint32_t>(week) * kWeekS + static_cast<uint32_t>(day) * 86400u +
         static_cast<uint32_t>(hh * 3600 + mm * 60);
}

// "day start end interval", with "-" for an empty text.
setup::ScheduleEntry Entry(const char* day, const char* start, const char* end, const char* interval) {
  setup::ScheduleEntry e;
  std::memset(&e, 0, sizeof e);
  auto set = [](char (&area)[6], const char* text) {
    if (std::strcmp(text, "-") != 0) common::SetAreaText(area, text);
  };
  set(e.day, day);
  set(e.startTime, start);
  set(e.endTime, end);
  set(e.intervalMinutes, interval);
  return e;
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::ResetConsoleState();
    fake_.EnterTempDir();
    tests::TestHome home;
    home.folders = {"SETUP"};
    ASSERT_TRUE(home.Build());
  }
  void TearDown() override { common::ResetConsoleState(); }

  CallDecision Decide1(const setup::ScheduleEntry& e, uint32_t last, uint32_t now) {
    return Decide(&e, 1, last, now);
  }

  // "SETUP\SCH.GWS" with a header and the given records.
  void WriteScheduleFile(const std::vector<setup::ScheduleRecord>& records) {
    tests::TestHome home;
    home.schedules = records;
    ASSERT_TRUE(home.Build());
  }
  static setup::ScheduleRecord Record(const char* name, std::vector<setup::ScheduleEntry> entries) {
    setup::ScheduleRecord r;
    std::memset(&r, 0, sizeof r);
    r.reserved0 = 0x4242;
    common::SetAreaText(r.scheduleName, name);
    for (size_t i = 0; i < entries.size(); ++i) r.entries[i] = entries[i];
    return r;
  }
  // Puts the clock at calendar time `t`.
  void Now(int64_t t) { fake_.clock.SetNow(t); }
  void WriteLastCall(int64_t t) {
    uint8_t bytes[kLastCallFileBytes];
    EncodeLastCall(t, bytes);
    pc::FakeMachine::WriteHostFile("SETUP/HASLER.LAS", tests::Bytes(bytes));
  }

  pc::FakeMachine fake_;
};

TEST_F(SchedulerTest, EntryValues) {
  struct Case {
    setup::ScheduleEntry entry;
    int day;
    int32_t start, end, interval;
  } cases[] = {
      {Entry("Mon", "09:00", "-", "-"), Mon, 4 * 86400 + 9 * 3600, -1, -1},
      {Entry("monday", "9:5", "17:30", "30"), Mon, 4 * 86400 + 9 * 3600 + 300, 4 * 86400 + 63000, 1800},
      {Entry("THURS", "0:0", "-", "0"), Thu, 0, -1, -1},
      {Entry("Wed", "0900", "x", "abc"), Wed, -2, -2, -1},   // two numbers are needed
      {Entry("Sun", "25:99", "-", "-"), Sun, 3 * 86400 + 25 * 3600 + 99 * 60, -1, -1},  // no range check
      {Entry("Mo", "01:00", "-", "-"), -1, 3600 - 86400, -1, -1},  // no day: one day less
      {Entry("Fri", "123:45", "-", "-"), Fri, -2, -1, -1},   // "12" then "3": no colon
      {Entry("Sat", " 8:30", "-", "5x"), Sat, 2 * 86400 + 8 * 3600 + 1800, -1, 300},
  };
  for (const Case& c : cases) {
    EntryValues v = ReadEntry(c.entry);
    std::string what = std::string(common::AreaText(c.entry.day)) + " " +
                       std::string(common::AreaText(c.entry.startTime));
    EXPECT_EQ(v.day, c.day) << what;
    EXPECT_EQ(v.start, c.start) << what;
    EXPECT_EQ(v.end, c.end) << what;
    EXPECT_EQ(v.interval, c.interval) << what;
  }
}

// The next call is the first moment the decision calls, without a run
// between: the status of a gateway tells it before it comes.
TEST_F(SchedulerTest, TheNextCallIsTheFirstMomentTheDecisionCalls) {
  struct Case {
    const char* name;
    std::vector<setup::ScheduleEntry> entries;
    uint32_t last, now;
    bool found;
    uint32_t when;
  };
  const Case cases[] = {
      {"a start later today", {Entry("Mon", "09:00", "-", "-")}, At(0, Fri, 10, 0), At(0, Mon, 8, 0), true,
       At(0, Mon, 9, 0) + 1},
      {"due already", {Entry("Mon", "09:00", "-", "-")}, At(0, Fri, 10, 0), At(0, Mon, 9, 30), true,
       At(0, Mon, 9, 30)},
      {"after this week's call, next week", {Entry("Mon", "09:00", "-", "-")}, At(0, Mon, 9, 1), At(0, Mon, 9, 30),
       true, At(1, Mon, 9, 0) + 1},
      {"the earlier of two entries", {Entry("Wed", "12:00", "-", "-"), Entry("Tue", "08:00", "17:00", "-")},
       At(0, Mon, 10, 0), At(0, Mon, 11, 0), true, At(0, Tue, 8, 0) + 1},
      {"an interval inside its window", {Entry("Wed", "08:00", "18:00", "30")}, At(0, Wed, 9, 0),
       At(0, Wed, 9, 10), true, At(0, Wed, 9, 30) + 1},
      {"nothing within the horizon", {Entry("Mon", "09:00", "-", "-")}, At(0, Mon, 9, 1), At(0, Mon, 9, 30), false,
       0},
  };
  for (const Case& c : cases) {
    int64_t when = 0;
    uint32_t horizon = c.found ? 8 * 86400 : 3 * 86400;
    ASSERT_EQ(NextCallDue(c.entries.data(), static_cast<int>(c.entries.size()), c.last, c.now, horizon, &when),
              c.found)
        << c.name;
    if (c.found) {
      EXPECT_EQ(when, static_cast<int64_t>(c.when)) << c.name;
    }
  }
}

TEST_F(SchedulerTest, DayTextsNeedTheirWholeFirstThreeLetters) {
  setup::ScheduleEntry e = Entry("Mon", "-", "-", "-");
  std::memcpy(e.day, "MONDAY", 6);  // fills the area: no terminator
  EXPECT_EQ(ReadEntry(e).day, Mon);
}

TEST_F(SchedulerTest, Decisions) {
  struct Case {
    const char* what;
    setup::ScheduleEntry entry;
    uint32_t last, now;
    CallDecision expected;
  } cases[] = {
      {"single: start passed since Friday's call", Entry("Mon", "09:00", "-", "-"),
       At(0, Fri, 10, 0), At(0, Mon, 9, 5), CallDecision::kCallNow},
      {"single: start not reached", Entry("Mon", "09:00", "-", "-"),
       At(0, Fri, 10, 0), At(0, Mon, 8, 55), CallDecision::kWait},
      {"window: first check after start", Entry("Tue", "08:00", "17:00", "-"),
       At(0, Mon, 12, 0), At(0, Tue, 8, 1), CallDecision::kCallNow},
      {"window: between start and end", Entry("Tue", "08:00", "17:00", "-"),
       At(0, Tue, 8, 1), At(0, Tue, 12, 0), CallDecision::kWait},
      {"window: first check after end", Entry("Tue", "08:00", "17:00", "-"),
       At(0, Tue, 8, 1), At(0, Tue, 17, 1), CallDecision::kCallNow},
      {"window: after the end call", Entry("Tue", "08:00", "17:00", "-"),
       At(0, Tue, 17, 1), At(0, Tue, 20, 0), CallDecision::kWait},
      {"interval: passed since the last call", Entry("Wed", "08:00", "18:00", "30"),
       At(0, Wed, 8, 20), At(0, Wed, 9, 0), CallDecision::kCallNow},
      {"interval: not yet passed", Entry("Wed", "08:00", "18:00", "30"),
       At(0, Wed, 8, 45), At(0, Wed, 9, 0), CallDecision::kWait},
      {"interval: last call in an earlier week", Entry("Wed", "08:00", "18:00", "30"),
       At(-1, Wed, 8, 45), At(0, Wed, 8, 10), CallDecision::kCallNow},
      {"interval: outside the window", Entry("Wed", "08:00", "18:00", "30"),
       At(-1, Wed, 8, 45), At(0, Wed, 18, 30), CallDecision::kWait},
      {"interval: never on another day", Entry("Wed", "00:00", "99:00", "30"),
       At(-1, Wed, 8, 45), At(0, Thu, 9, 0), CallDecision::kWait},
      {"clock set back: the last call counts as none", Entry("Mon", "09:00", "-", "-"),
       At(1, Mon, 10, 0), At(0, Fri, 8, 0), CallDecision::kCallNow},
      // One weekday for every entry: a moment already passed on the last
      // call's weekday belongs to the next week.
      {"same weekday: start before the last call, next week", Entry("Mon", "09:00", "-", "-"),
       At(0, Mon, 9, 5), At(1, Mon, 9, 10), CallDecision::kCallNow},
      {"same weekday: next week, not reached yet", Entry("Mon", "09:00", "-", "-"),
       At(0, Mon, 9, 5), At(1, Mon, 8, 50), CallDecision::kWait},
      {"same weekday: start after the last call stays this week", Entry("Mon", "09:00", "-", "-"),
       At(0, Mon, 8, 0), At(0, Mon, 9, 1), CallDecision::kCallNow},
      {"same weekday: end still ahead this week", Entry("Tue", "08:00", "17:00", "-"),
       At(0, Tue, 12, 0), At(0, Tue, 17, 1), CallDecision::kCallNow},
      {"same weekday: start moved, end kept", Entry("Tue", "08:00", "17:00", "-"),
       At(0, Tue, 12, 0), At(0, Tue, 16, 0), CallDecision::kWait},
      {"same weekday: both moved", Entry("Tue", "08:00", "17:00", "-"),
       At(0, Tue, 17, 1), At(1, Tue, 8, 1), CallDecision::kCallNow},
      {"same weekday: exactly at the last call moves too", Entry("Tue", "08:00", "-", "-"),
       At(0, Tue, 8, 0), At(0, Tue, 9, 0), CallDecision::kWait},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decide1(c.entry, c.last, c.now), c.expected) << c.what;
  }
}

TEST_F(SchedulerTest, EntriesEndAtTheFirstEmptyDay) {
  setup::ScheduleEntry entries[3] = {Entry("Tue", "23:00", "-", "-"), Entry("-", "-", "-", "-"),
                                     Entry("Mon", "09:00", "-", "-")};
  EXPECT_EQ(Decide(entries, 3, At(0, Fri, 10, 0), At(0, Mon, 9, 5)), CallDecision::kWait);
  EXPECT_EQ(Decide(entries + 1, 2, 0, At(0, Mon, 9, 5)), CallDecision::kWait);
  EXPECT_EQ(Decide(entries + 2, 1, At(0, Fri, 10, 0), At(0, Mon, 9, 5)), CallDecision::kCallNow);
}

// The entries are read in local time: the window Sat 22:58-23:33 is due at
// 23:00 local time whatever the zone, the weekday included (the last call an
// hour before). The next call the status shows is the same moment.
TEST_F(SchedulerTest, AWindowIsDueAtItsLocalTimeInEveryZone) {
  WriteScheduleFile({Record("HASLER", {Entry("Sat", "22:58", "23:33", "-")})});
  for (int east_h : {0, 9, -5}) {
    SCOPED_TRACE("UTC offset " + std::to_string(east_h) + " h");
    const int64_t east = east_h * 3600;
    fake_.clock = pc::VirtualClock(0, static_cast<int>(east));
    const int64_t at_2300 = At(0, Sat, 23, 0) - east;  // the calendar time of Sat 23:00 local
    WriteLastCall(at_2300 - 3600);
    Now(at_2300);
    CallDecision decision = CallDecision::kWait;
    ASSERT_EQ(CheckSchedule("HASLER", &decision), 0);
    EXPECT_EQ(decision, CallDecision::kCallNow);
    std::string file = pc::FakeMachine::ReadHostFile("SETUP/HASLER.LAS");
    EXPECT_EQ(file.substr(0, 25), "Sat Sep 02 23:00:00 2023\n");
    int64_t kept = 0;
    ASSERT_TRUE(ReadLastCallTime("HASLER", &kept));
    EXPECT_EQ(kept, at_2300);
    Now(at_2300 + 600);
    ASSERT_EQ(CheckSchedule("HASLER", &decision), 0);
    EXPECT_EQ(decision, CallDecision::kWait) << "called once at the start";

    int64_t when = 0;
    setup::ScheduleEntry window = Entry("Sat", "22:58", "23:33", "-");
    ASSERT_TRUE(NextCallDue(&window, 1, at_2300 - 3600, at_2300 - 3600, 86400, &when));
    EXPECT_EQ(when, at_2300 - 120 + 1) << "the first second after 22:58 local";
  }
}

// A last-call file written by an earlier version holds the same instant: a
// call made at 23:00 is not made again ten minutes later.
TEST_F(SchedulerTest, AnOlderLastCallFileNamesTheSameInstant) {
  WriteScheduleFile({Record("HASLER", {Entry("Sat", "22:58", "23:33", "-")})});
  const int64_t at_2300 = At(0, Sat, 23, 0);
  std::string old_file = "Sat Sep 02 19:00:00 2023\n\x1a";  // its text was four hours behind
  old_file.append(80 - old_file.size(), '\0');
  uint32_t kept = static_cast<uint32_t>(at_2300 - 14400);
  for (int shift : {0, 8, 16, 24}) old_file.push_back(static_cast<char>(kept >> shift & 0xFF));
  pc::FakeMachine::WriteHostFile("SETUP/HASLER.LAS", old_file);
  Now(at_2300 + 600);
  CallDecision decision = CallDecision::kCallNow;
  ASSERT_EQ(CheckSchedule("HASLER", &decision), 0);
  EXPECT_EQ(decision, CallDecision::kWait);
  Now(At(0, Sat, 23, 34));
  ASSERT_EQ(CheckSchedule("HASLER", &decision), 0);
  EXPECT_EQ(decision, CallDecision::kCallNow) << "the end of the window";
}

// Local time that jumps: summer time starts (02:00 becomes 03:00) and ends
// (03:00 becomes 02:00 again) on a clock whose offset changes at an instant.
class ShiftingClock : public pc::VirtualClock {
 public:
  ShiftingClock(int64_t change_at, int before_s, int after_s) : change_at_(change_at), before_(before_s), after_(after_s) {}
  pc::LocalTime Local(int64_t t) override {
    return pc::VirtualClock(0, t < change_at_ ? before_ : after_).Local(t);
  }

 private:
  int64_t change_at_;
  int before_, after_;
};

TEST_F(SchedulerTest, TheHourThatRepeatsWhenSummerTimeEndsCallsOnce) {
  setup::ScheduleEntry entry = Entry("Sun", "02:30", "-", "-");
  // Summer time (UTC+2) ends at 01:00 UTC, Sunday 03:00 local, which becomes 02:00.
  const int64_t change = At(0, Sun, 1, 0);
  ShiftingClock clock(change, 7200, 3600);
  pc::Clock* kept_clock = pc::M().clock;
  pc::M().clock = &clock;
  // The call at 02:40 summer time; at 02:10 winter time the wall clock shows
  // an earlier time than the last call's, and 02:30 has been called already.
  int64_t call = change - 20 * 60;
  EXPECT_EQ(DecideAt(&entry, 1, change - 3600, call), CallDecision::kCallNow);
  EXPECT_EQ(DecideAt(&entry, 1, call, change + 10 * 60), CallDecision::kWait);
  EXPECT_EQ(DecideAt(&entry, 1, call, change + 40 * 60), CallDecision::kWait);
  // A clock set back for real (the last call lies ahead) still counts as no last call.
  EXPECT_EQ(DecideAt(&entry, 1, change + 86400, change + 40 * 60), CallDecision::kCallNow);
  pc::M().clock = kept_clock;
}

TEST_F(SchedulerTest, VerboseAndTraceNotices) {
  common::Flags().verbose = 1;
  Decide1(Entry("Mon", "09:00", "-", "-"), At(0, Fri, 10, 0), At(0, Mon, 9, 5));
  EXPECT_EQ(fake_.console.out,
            "Last scheduled call 10:00 Fri 01/09/123  - Time 09:05 Mon 04/09/123  --Call.\n");
  fake_.console.out.clear();
  common::Flags().debugTrace = 1;
  common::Flags().verbose = 0;
  Decide1(Entry("Mon", "0900", "-", "-"), At(0, Fri, 10, 0), At(0, Mon, 9, 5));
  EXPECT_EQ(fake_.console.out, "Bad structure of schedule item.\n");
  fake_.console.out.clear();
  common::Flags().verbose = 1;
  common::Flags().debugTrace = 0;
  Decide1(Entry("Mon", "09:00", "-", "-"), At(0, Mon, 9, 5), At(0, Mon, 9, 6));
  EXPECT_EQ(fake_.console.out.substr(fake_.console.out.size() - 8), " -Wait.\n");
}

TEST_F(SchedulerTest, LastCallFileBytes) {
  uint8_t bytes[kLastCallFileBytes];
  int64_t t = At(0, Mon, 9, 5) + 7;  // Mon Sep 04 09:05:07 2023 UTC
  EncodeLastCall(t, bytes);
  std::string expected = "Mon Sep 04 09:05:07 2023\n\x1a";
  expected.append(80 - expected.size(), '\0');
  // The time as the file has always kept it: four hours before the call.
  EXPECT_EQ(t - kSchedulerTimeShiftS, 0x64F56583);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), expected + std::string("\x83\x65\xF5\x64", 4));
}

TEST_F(SchedulerTest, CallNowWritesTheLastCallFile) {
  WriteScheduleFile({Record("OTHER", {Entry("Tue", "00:00", "-", "-")}),
                     Record("hasler", {Entry("Mon", "09:00", "-", "-")})});
  WriteLastCall(At(0, Fri, 10, 0));
  Now(At(0, Mon, 9, 5));
  CallDecision decision = CallDecision::kWait;
  ASSERT_EQ(CheckSchedule("HASLER", &decision), 0);
  EXPECT_EQ(decision, CallDecision::kCallNow);
  std::string file = pc::FakeMachine::ReadHostFile("SETUP/HASLER.LAS");
  ASSERT_EQ(file.size(), kLastCallFileBytes);
  EXPECT_EQ(file.substr(0, 26), "Mon Sep 04 09:05:00 2023\n\x1a");
  uint32_t kept = static_cast<uint8_t>(file[80]) | static_cast<uint8_t>(file[81]) << 8 |
                  static_cast<uint8_t>(file[82]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(file[83])) << 24;
  EXPECT_EQ(kept, At(0, Mon, 9, 5) - kSchedulerTimeShiftS);

  // The next run finds the call remembered and waits; the file stays as it was.
  Now(At(0, Mon, 9, 30));
  ASSERT_EQ(CheckSchedule("HASLER", &decision), 0);
  EXPECT_EQ(decision, CallDecision::kWait);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("SETUP/HASLER.LAS"), file);
  EXPECT_EQ(fake_.console.out, "") << "no notices without verbose";
}

TEST_F(SchedulerTest, NoLastCallFileCallsAtOnce) {
  common::Flags().verbose = 1;
  WriteScheduleFile({Record("HASLER", {Entry("Sat", "03:00", "-", "-")})});
  Now(At(0, Fri, 10, 0));
  CallDecision decision = CallDecision::kWait;
  ASSERT_EQ(CheckSchedule("HASLER", &decision), 0);
  EXPECT_EQ(decision, CallDecision::kCallNow);
  EXPECT_EQ(fake_.console.out.rfind("SCHEDULER - Last call info for service   HASLER not found.\n", 0), 0u)
      << fake_.console.out;
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("SETUP/HASLER.LAS").size(), kLastCallFileBytes);

  // A file cut short counts as none as well.
  pc::FakeMachine::WriteHostFile("SETUP/HASLER.LAS", std::string(83, 'x'));
  fake_.console.out.clear();
  ASSERT_EQ(CheckSchedule("HASLER", &decision), 0);
  EXPECT_EQ(decision, CallDecision::kCallNow);
  EXPECT_NE(fake_.console.out.find("Last call info for service   HASLER not found."), std::string::npos);
}

TEST_F(SchedulerTest, MissingSchedule) {
  common::Flags().verbose = 1;
  const char* notice = "SCHEDULER - Schedule info for service   HASLER not found.\n";
  CallDecision decision = CallDecision::kWait;
  // No file; a file without a whole header; no record of the name.
  EXPECT_EQ(CheckSchedule("HASLER", &decision), -1);
  EXPECT_EQ(fake_.console.out, notice);
  pc::FakeMachine::WriteHostFile("SETUP/SCH.GWS", std::string(100, '\0'));
  fake_.console.out.clear();
  EXPECT_EQ(CheckSchedule("HASLER", &decision), -1);
  EXPECT_EQ(fake_.console.out, notice);
  pc::FakeMachine::WriteHostFile("SETUP/SCH.GWS", "");
  EXPECT_EQ(CheckSchedule("HASLER", &decision), -1);
  WriteScheduleFile({Record("HASLER2", {Entry("Mon", "09:00", "-", "-")})});
  fake_.console.out.clear();
  EXPECT_EQ(CheckSchedule("HASLER", &decision), -1);
  EXPECT_EQ(fake_.console.out, notice);
  // A record cut short at the end is not read.
  setup::ScheduleRecord r = Record("HASLER", {Entry("Mon", "09:00", "-", "-")});
  WriteScheduleFile({});
  std::string bytes = pc::FakeMachine::ReadHostFile("SETUP/SCH.GWS");
  bytes.append(tests::Bytes(r), 0, sizeof r - 1);
  pc::FakeMachine::WriteHostFile("SETUP/SCH.GWS", bytes);
  EXPECT_EQ(CheckSchedule("HASLER", &decision), -1);
  EXPECT_EQ(decision, CallDecision::kWait) << "the decision is not set";
}

TEST_F(SchedulerTest, LastCallFileThatCannotBeWritten) {
  common::Flags().verbose = 1;
  WriteScheduleFile({Record("HASLER", {Entry("Mon", "09:00", "-", "-")})});
  Now(At(0, Mon, 9, 5));
  CallDecision decision = CallDecision::kWait;
  struct Fault {
    pc::HostOp op;
    int nth;
  } faults[] = {{pc::HostOp::kOpen, 3}, {pc::HostOp::kWrite, 1}};  // opens: SCH.GWS, HASLER.LAS, then the write
  for (const Fault& f : faults) {
    fake_.console.out.clear();
    fake_.files.FailNth(f.op, f.nth, ENOSPC);
    EXPECT_EQ(CheckSchedule("HASLER", &decision), -2);
    EXPECT_EQ(decision, CallDecision::kCallNow);
    EXPECT_NE(fake_.console.out.find("SCHEDULER - Error saving last call info for service   HASLER.\n"),
              std::string::npos)
        << fake_.console.out;
  }
}

}  // namespace
}  // namespace server
