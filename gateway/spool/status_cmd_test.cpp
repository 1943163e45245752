/*
 * Checks the status report against a made-up home in a temporary directory, with fake clocks and a
 * driver answer held in the fixture. Each test writes the files it is about (lists, run record,
 * trace log, schedule), calls Look and compares fields, then searches the text or JSON made from
 * the same report. The fixture starts with a complete setup and a driver that answers, so a test
 * changes just what it needs. Times are offsets from one fixed moment, so exact clock texts can be
 * expected.
 */
#include "gateway/spool/status_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "gateway/pc/alarm_watch.h"
#include "gateway/pc/batch_loop_run.h"
#include "gateway/pc/run_record.h"
#include "lists/list_format.h"
#include "pc/host/host_files.h"
#include "server/core/telex_status.h"
#include "server/line/trace_log.h"
#include "server/run/call_scheduler.h"
#include "testing/fake_machine.h"
#include "testing/fake_rtc.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

using lists::TransitRecord;
using lists::TransitState;

constexpr int64_t kNow = 1'700'000'000;  // Tue 2023-11-14 22:13:20 UTC

// Makes an outgoing record for the fixture's TELEX service. For a Pending record the other
// arguments decide how the look counts it: with an empty telex_file it is pending, with a file it
// is ready when not_before is 0 or past, and Delayed when not_before is still to come.
lists::TransitRecord Record(int number, lists::TransitState state, const char* telex_file, int32_t not_before,
                     const char* address = "123456") {
  lists::TransitRecord r = lists::BlankTransitRecord();
  r.recordNumber = static_cast<uint16_t>(number);
  r.state = state;
  r.triesLeft = 2;
  r.notBefore = not_before;
  common::SetAreaText(r.service, "TELEX");
  common::SetAreaText(r.bodyFiles, "MAIL\\" + std::to_string(number) + ".TXT");
  common::SetAreaText(r.telexFile, telex_file);
  common::SetAreaText(r.sender, "smith");
  common::SetAreaText(r.recipientAddress, address);
  return r;
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory becomes the current one, where GatherStatus looks for the home, so
    // this comes before Build. The state folder is put below it, which keeps the run record and
    // lock of a real gateway out of the tests.
    dir_ = fake_.EnterTempDir();
    fake_.env.values["KAVLO_RUNDIR"] = dir_ + "/run";
    fake_.machine.rtc = &rtc_;
    home_.folders = {"TRANSITLIST", "LOG", "INCOMING", "OUTGOING", "MAIL"};
    home_.admin = tests::AdminRecordOf(
        {.adminName = "ADMIN", .defaultDomain = "LAN", .complementaryModemPort = "COM1", .watchdogMinutes = "40"});
    home_.services = {tests::ServiceRecordOf(
        {.name = "TELEX", .driver = "HASLER", .returnNumber = "99999", .timeout = "60", .scheduleMode = "IMMEDIATE"})};
    home_.schedules = std::vector<setup::ScheduleRecord>{};
    ASSERT_TRUE(home_.Build());
    driver_.port = 1;
    driver_.deviceOpen = 1;
    driver_.flowState = 0x11;
    driver_.waiting = 3;
    driver_.overruns = 0;
  }

  // The probe reads the fixture's members when it is called, so changing resident_ or driver_
  // between two looks changes the second answer. When not resident it returns false and leaves
  // both outputs untouched.
  StatusReport Look() {
    return GatherStatus([this](driver_link::DriverStatus* status, int* pid) {
      if (!resident_) return false;
      *status = driver_;
      *pid = 777;
      return true;
    });
  }

  // The gwy run of this PC: its lock held (by this process) and its record.
  void PcRuns(int handle_holder[1]) {
    // The server's exit status is left at its default, which the report tells as "exit status 0".
    // With kNow at 22:13:20 the start is shown as 21:13:20 and the restart as 22:03:20.
    RunRecord record;
    record.pid = 4321;
    record.started_s = kNow - 3600;
    record.boots = 2;
    record.turns = 40;
    record.restarts = 1;
    record.last_restart_s = kNow - 600;
    record.last_restart_alarm = "21:59:00";
    record.server_runs = 40;
    record.server_start_s = kNow - 5;
    record.server_end_s = kNow - 4;
    ASSERT_TRUE(WriteRunRecord(record).ok());
    // The handle goes back to the caller instead of being closed here, so that the lock outlasts
    // this helper and the look finds the PC running. It is not the return value because ASSERT
    // macros need a function returning void.
    ASSERT_TRUE(fake_.files.Open(dir_ + "/run/" + kPcLockName, pc::OpenFlag::kWrite | pc::OpenFlag::kCreate,
                               &handle_holder[0]).ok());
    ASSERT_TRUE(fake_.files.Lock(handle_holder[0], true).ok());
  }

  pc::FakeMachine fake_{kNow};
  pc::FakeRealTimeClock rtc_;
  std::string dir_;
  tests::TestHome home_;
  driver_link::DriverStatus driver_;
  bool resident_ = true;
};

// Every part of the glance, from the files and the driver's answer.
TEST_F(StatusTest, TheQueueByStateTheDriverThePcAndTheReceivedTelexes) {
  // Four records are Pending, yet they fall into three counts: 1 has no telex file (pending), 2
  // has no retry time and 4 was due 10 seconds ago (both ready), and 3 is due in 75 seconds
  // (Delayed).
  ASSERT_TRUE(tests::WriteListRecords(
      lists::kOutList,
      {Record(1, lists::TransitState::Pending, "", 0), Record(2, lists::TransitState::Pending, "OUTGOING\\TLX002.000", 0),
       Record(3, lists::TransitState::Pending, "OUTGOING\\TLX003.000", kNow + 75, "222222"),
       Record(4, lists::TransitState::Pending, "OUTGOING\\TLX004.000", kNow - 10), Record(5, lists::TransitState::Sent, "x", 0),
       Record(6, lists::TransitState::Failed, "x", 0), Record(7, lists::TransitState::Rejected, "", 0),
       Record(8, lists::TransitState::Sent, "x", 0)}));
  lists::TransitRecord telex = lists::BlankTransitRecord();
  common::SetAreaText(telex.recipientName, " JONES");
  common::SetAreaText(telex.bodyFiles, "INCOMING\\TLX001.001");
  ASSERT_TRUE(tests::WriteListRecords(lists::kInList, {telex}));
  int lock[1] = {-1};
  // A failed ASSERT in a helper leaves only the helper; this wrapper stops the test too, which
  // would otherwise go on without the lock.
  ASSERT_NO_FATAL_FAILURE(PcRuns(lock));
  // The path is relative to the current directory, so this is the alarm file in the KAVLO_RUNDIR
  // folder. From 22:13:20 on the clock to 22:53:20 are 40 * 60 = 2400 seconds.
  pc::FakeMachine::WriteHostFile("run/ALARM", "22:53:20\n");
  // The alarm's time does not make the watchdog armed; its vector must also point at the reset
  // entry for watchdog_armed to be true.
  rtc_.vectors[0x4A] = kResetEntry;

  StatusReport r = Look();
  EXPECT_TRUE(r.pc_running);
  EXPECT_EQ(r.pc_pid, 4321);
  EXPECT_EQ(r.boots, 2);
  EXPECT_EQ(r.restarts, 1);
  EXPECT_EQ(r.last_restart_alarm, "21:59:00");
  EXPECT_TRUE(r.driver_resident);
  EXPECT_EQ(r.driver_pid, 777);
  EXPECT_EQ(r.driver.waiting, 3);
  EXPECT_EQ(r.device, "/dev/ttyS0");
  EXPECT_EQ(r.alarm, "22:53:20");
  EXPECT_EQ(r.rtc_time, "22:13:20");
  EXPECT_EQ(r.alarm_in_s, 40 * 60);
  EXPECT_TRUE(r.watchdog_armed);
  EXPECT_TRUE(r.server_ran);
  EXPECT_FALSE(r.server_failed);
  EXPECT_EQ(r.server_outcome, "exit status 0");
  EXPECT_EQ(r.pending, 1) << "not prepared yet";
  EXPECT_EQ(r.ready, 2) << "prepared, with a retry time passed or none";
  EXPECT_EQ(r.delayed, 1);
  ASSERT_EQ(r.delayed_records.size(), 1u);
  EXPECT_EQ(r.delayed_records[0].record_number, 3);
  EXPECT_EQ(r.delayed_records[0].address, "222222");
  EXPECT_EQ(r.delayed_records[0].next_try_s, kNow + 75);
  EXPECT_EQ(r.sent, 2);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.rejected, 1);
  EXPECT_TRUE(r.immediate);
  ASSERT_EQ(r.received.size(), 1u);
  EXPECT_EQ(r.received[0].recipient, "JONES") << "without the blank the record keeps";
  EXPECT_TRUE(r.setup_missing.empty());
  // The streamed part is evaluated only when the check fails, and then the list has a first line
  // to show.
  EXPECT_TRUE(r.attention.empty()) << r.attention[0];

  std::string text = StatusText(r);
  for (const char* part : {"Gateway PC         running (gwy run, process 4321) since 2023-11-14 21:13:20: boot 2, 40 turns\n",
                           "the watchdog restarted it 1 time, last at 2023-11-14 22:03:20 (alarm at 21:59:00)\n",
                           "Driver             resident (process 777) on COM1 (/dev/ttyS0), device present\n",
                           "3 characters waiting, none lost on a full ring; flow XON\n",
                           "Watchdog           alarm at 22:53:20; the real-time clock shows 22:13:20, 40 min 0 s before it\n",
                           "Outgoing mail      1 Pending, 2 ready, 1 Delayed, 2 Sent, 1 Failed, 1 Rejected\n",
                           "Delayed: record 3 to 222222, next try at 2023-11-14 22:14:35\n",
                           "Next call          IMMEDIATE: a ready telex goes at the next server run\n",
                           "INCOMING\\TLX001.001 for JONES\n", "Setup              complete\n", "All is well.\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  std::string json = StatusJson(r);
  for (const char* part : {"\"healthy\": true", "\"running\": true", "\"resident\": true", "\"delayed\": 1",
                           "{\"recordNumber\": 3, \"address\": \"222222\", \"nextTry\": 1700000075}",
                           "{\"recipient\": \"JONES\", \"file\": \"INCOMING\\\\TLX001.001\"}"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
  fake_.files.Close(lock[0]).IgnoreError();
}

// A long list is counted whole but named only in part, so that a look
// holds one record at a time; the first Delayed try is the earliest of all.
TEST_F(StatusTest, ALongListIsCountedWholeAndNamedInPart) {
  std::vector<lists::TransitRecord> records;
  // Retry times fall as numbers rise: record 1 is due at kNow + 999, record 20 at kNow + 980 and
  // record 30 at kNow + 970. The earliest lies beyond the 20 named records, so a minimum taken
  // over those alone would fail the check.
  for (int n = 1; n <= kShownRecords + 10; ++n) {
    records.push_back(Record(n, lists::TransitState::Pending, "OUTGOING\\TLX001.000", static_cast<int32_t>(kNow + 1000 - n)));
  }
  ASSERT_TRUE(tests::WriteListRecords(lists::kOutList, records));
  lists::TransitRecord telex = lists::BlankTransitRecord();
  common::SetAreaText(telex.bodyFiles, "INCOMING\\TLX001.001");
  ASSERT_TRUE(tests::WriteListRecords(lists::kInList, std::vector<lists::TransitRecord>(kShownRecords + 3, telex)));
  StatusReport r = Look();
  EXPECT_EQ(r.delayed, kShownRecords + 10);
  EXPECT_EQ(r.delayed_records.size(), static_cast<size_t>(kShownRecords));
  EXPECT_EQ(r.first_delayed_s, kNow + 1000 - (kShownRecords + 10)) << "the last record's, which is not named";
  EXPECT_EQ(r.received_count, kShownRecords + 3);
  EXPECT_EQ(r.received.size(), static_cast<size_t>(kShownRecords));
  std::string text = StatusText(r);
  EXPECT_NE(text.find("and 10 more Delayed (gwy mailq lists them all)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Received telexes   " + std::to_string(kShownRecords + 3) + " wait for delivery"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("and 3 more\n"), std::string::npos) << text;
  EXPECT_NE(StatusJson(r).find("\"firstDelayedTry\": " + std::to_string(kNow + 1000 - (kShownRecords + 10))),
            std::string::npos);
}

// What needs attention, each on its own; each makes the exit status 1.
TEST_F(StatusTest, WhatNeedsAttention) {
  // No run record is written before this look, nor any list or trace log by the test itself, and
  // still exactly two lines are expected: having no mail and no past outcomes is no cause for
  // attention.
  resident_ = false;
  StatusReport r = Look();
  EXPECT_FALSE(r.pc_running);
  EXPECT_FALSE(r.driver_resident);
  ASSERT_EQ(r.attention.size(), 2u);
  EXPECT_EQ(r.attention[0], "the gateway PC is not running (gwy run; state folder " + dir_ + "/run)");
  EXPECT_EQ(r.attention[1], "the driver is not resident (GWY.BAT loads it with its kavlodrv line when the PC boots)");
  EXPECT_NE(StatusText(r).find("Needs attention:\n  - the gateway PC is not running"), std::string::npos);

  resident_ = true;
  driver_.deviceOpen = 0;
  // This record comes without a held lock. The server ended with status 3, and the PC stopped at
  // kNow - 1, shown as 22:13:19; boots stays 0, hence "after 0 boots".
  RunRecord record;
  record.server_runs = 3;
  record.server_start_s = kNow - 10;
  record.server_end_s = kNow - 9;
  record.server_exit = 3;
  record.stopped_s = kNow - 1;
  ASSERT_TRUE(WriteRunRecord(record).ok());
  home_.services = {tests::ServiceRecordOf({.name = "TELEX", .driver = "HASLER", .timeout = "60"})};
  ASSERT_TRUE(home_.Build());
  // Five bytes, fewer than the 246 of a list header, so the look must tell a problem and not an
  // empty list. It is written after Build, so that building the home again cannot replace it.
  pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST", "short");
  r = Look();
  std::vector<std::string> expected = {
      "the gateway PC is not running (gwy run; state folder " + dir_ + "/run)",
      "the adapter's device /dev/ttyS0 is not there (the driver opens it when it comes back)",
      "the last server run failed: exit status 3",
      "the outgoing list cannot be read: header shorter than 246 bytes",
      "the setup is not complete (gwy setup check)",
  };
  EXPECT_EQ(r.attention, expected);
  EXPECT_EQ(r.setup_missing.size(), 3u) << "the return number, the schedule mode, and so the schedule";
  EXPECT_NE(StatusText(r).find("Gateway PC         not running; switched off at 2023-11-14 22:13:19 after 0 boots"),
            std::string::npos)
      << StatusText(r);
  EXPECT_NE(StatusText(r).find("\n                   state folder " + dir_ + "/run\n"), std::string::npos)
      << StatusText(r);
}

// The trace log's failures count until a look has seen them; then only
// those that come after it.
TEST_F(StatusTest, RecordsFailedSinceTheLastLook) {
  // Appends an outcome under a time of its own, whatever the fake clock shows, so entries can be
  // laid before or after a look.
  auto trace = [](int number, lists::TransitState state, server::TelexStatus code, int64_t at) {
    lists::TransitRecord r = Record(number, state, "OUTGOING\\TLX001.000", 0, "333333");
    server::ExitIfFatal(server::AppendTrace(r, code, at));
  };
  trace(1, lists::TransitState::Failed, server::TelexStatus::OutgoingCallFailure, kNow - 7200);
  trace(2, lists::TransitState::Sent, server::TelexStatus::Transmitted, kNow - 3600);
  // No earlier look is kept, so the whole log counts. The Failed entry at kNow - 7200 is shown as
  // 20:13:20, in JSON 1699992800; the Sent one appears among the outcomes only.
  StatusReport r = Look();
  ASSERT_EQ(r.failed_since_look.size(), 1u) << "no look yet: the log's failures";
  EXPECT_EQ(r.failed_since_look[0], "333333 at 14 Nov 23 20:13:20 (E102 OutgoingCallFailure)");
  EXPECT_NE(StatusText(r).find("failed since the log began:\n      333333 at 14 Nov 23 20:13:20"), std::string::npos);
  ASSERT_EQ(r.outcomes.size(), 2u);
  EXPECT_EQ(r.outcomes[1].state, "Sent");
  EXPECT_EQ(r.outcomes[1].code, "E300 Transmitted");
  std::string json = StatusJson(r);
  EXPECT_NE(json.find("{\"when\": 1699992800, \"whenText\": \"14 Nov 23 20:13:20\", \"address\": \"333333\""),
            std::string::npos)
      << "epoch seconds, the trace log's text beside\n" << json;
  EXPECT_NE(json.find("\"failedSinceLastLook\": [{\"when\": 1699992800,"), std::string::npos) << json;

  // Gathering a report does not move the mark by itself; without this call the next look would
  // name the same failure again.
  MarkLook(r.now_s);
  r = Look();
  EXPECT_TRUE(r.failed_since_look.empty());
  EXPECT_EQ(r.last_look_s, kNow);

  // The clock moves past both new entries, which lie 30 and 40 seconds after the marked look.
  // Rejected counts as a failure; Pending with NumberBusy does not, as that record still waits to
  // be sent.
  fake_.clock.SetNow(kNow + 60);
  trace(3, lists::TransitState::Rejected, server::TelexStatus::NoTelexNumber, kNow + 30);
  trace(4, lists::TransitState::Pending, server::TelexStatus::NumberBusy, kNow + 40);
  r = Look();
  ASSERT_EQ(r.failed_since_look.size(), 1u);
  EXPECT_NE(r.failed_since_look[0].find("E00E NoTelexNumber"), std::string::npos) << r.failed_since_look[0];
  EXPECT_NE(std::find(r.attention.begin(), r.attention.end(), "1 record failed since the last look"), r.attention.end());
}

// A scheduled service tells when its next call comes, without asking the
// scheduler (which would keep the call as made).
TEST_F(StatusTest, TheNextCallOfAScheduledService) {
  setup::ScheduleRecord schedule;
  std::memset(&schedule, 0, sizeof schedule);
  common::SetAreaText(schedule.scheduleName, "HASLER");
  common::SetAreaText(schedule.entries[0].day, "Wed");
  common::SetAreaText(schedule.entries[0].startTime, "09:00");
  home_.services = {tests::ServiceRecordOf(
      {.name = "TELEX", .driver = "HASLER", .returnNumber = "99999", .timeout = "60", .scheduleMode = "DAILY"})};
  home_.schedules = std::vector<setup::ScheduleRecord>{schedule};
  ASSERT_TRUE(home_.Build());
  // The last call this morning (without one, the first run calls at once).
  uint8_t last_call[server::kLastCallFileBytes];
  server::EncodeLastCall(kNow - 12 * 3600, last_call);
  // The length is given because the encoded bytes may include a zero, where a string made from the
  // pointer alone would end.
  const std::string last_call_file(reinterpret_cast<const char*>(last_call), sizeof last_call);
  pc::FakeMachine::WriteHostFile("SETUP/HASLER.LAS", last_call_file);
  // The next call expected below: from 22:13:20 to midnight are 6400 seconds, then 32400 to 09:00
  // and one more, so kNow + 38801. The call comes one second after the entry's time, not on it.
  StatusReport r = Look();
  EXPECT_FALSE(r.immediate);
  ASSERT_TRUE(r.next_call_known);
  // The entry's 09:00 is read in local time (this clock's is UTC), as the server's decision has it.
  EXPECT_EQ(r.next_call_s, kNow + (24 * 3600 - 22 * 3600 - 13 * 60 - 20) + 9 * 3600 + 1) << "Wednesday 09:00:01";
  EXPECT_NE(StatusText(r).find("Next call          scheduled (DAILY): the first server run from 2023-11-15 09:00:01 calls"),
            std::string::npos)
      << StatusText(r);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("SETUP/HASLER.LAS"), last_call_file) << "the last call stays";
  EXPECT_NE(StatusText(r).find("the last scheduled call was at 2023-11-14 10:13:20"), std::string::npos);
}

}  // namespace
}  // namespace gateway
