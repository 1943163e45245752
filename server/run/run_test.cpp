#include "server/run/run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/message_catalogue.h"
#include "common/text_area.h"
#include "pc/bios/rtc.h"
#include "pc/dos/dos_path.h"
#include "server/core/run_settings.h"
#include "server/core/server_messages.h"
#include "server/run/options.h"
#include "setup/setup_records.h"
#include "setup/setup_store.h"
#include "testing/fake_machine.h"
#include "testing/fake_rtc.h"
#include "testing/test_bytes.h"
#include "testing/test_home.h"

namespace server {
namespace {

using Service = tests::ServiceTexts;

// A gateway home whose setup is complete unless a test changes it, and a
// catalogue whose entry k reads "E<k>" (the XON/XOFF notices take a number).
class RunTest : public ::testing::Test {
 public:
  void SetUp() override {
    common::ResetConsoleState();
    setup::ResetAdminCache();
    SetDefaultFlags();
    ResetRunSettings();
    fake_.EnterTempDir();
    fake_.machine.rtc = &rtc_;
    tests::TestHome home;
    home.folders = {"SETUP"};
    ASSERT_TRUE(home.Build());
    Defaults();
    std::string catalogue;
    for (int k = 0; k < common::kServerEntryCount; ++k) {
      catalogue.append("E").append(std::to_string(k));
      if (k == kXonXoffNoticeEntry || k == kXonXoffVerboseNoticeEntry) catalogue.append(" %d\\n");
      catalogue.append("\n");
    }
    pc::FakeMachine::WriteHostFile("kavlomar.msg", catalogue);
    ASSERT_EQ(common::LoadCatalogue("kavlomar.msg", &common::Catalogue(), common::kServerEntryCount), 0);
    common::SetBanner("Version 2.3", "KAVLOMAR", "");
  }
  void Defaults() {
    admin_ = tests::AdminRecordOf(
        {.adminName = "Postmaster", .defaultDomain = "HARBOUR", .complementaryModemPort = "COM1"});
    services_ = {{"TELEX", "HASLER", "4711 KAVLO", "45", "IMMEDIATE"}};
    pc::DeleteFile("SETUP\\SCH.GWS").IgnoreError();
  }
  void TearDown() override {
    common::ResetConsoleState();
    setup::ResetAdminCache();
  }

  void WriteSetup() {
    tests::TestHome home;
    home.admin = admin_;
    home.services.emplace();
    for (const Service& s : services_) home.services->push_back(tests::ServiceRecordOf(s));
    ASSERT_TRUE(home.Build());
    setup::ResetAdminCache();
  }
  // A HASLER schedule with one single entry every day at `start`.
  void WriteSchedule(const char* start) {
    setup::ScheduleRecord r;
    std::memset(&r, 0, sizeof r);
    common::SetAreaText(r.scheduleName, setup::kTelexDriverName);
    const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int i = 0; i < 7; ++i) {
      common::SetAreaText(r.entries[i].day, days[i]);
      common::SetAreaText(r.entries[i].startTime, start);
    }
    tests::TestHome home;
    home.schedules = {r};
    ASSERT_TRUE(home.Build());
  }
  TelexStatus Collect() {
    WriteSetup();
    return CollectSetup("TELEX");
  }
  // The passes, each noting its call in `calls_`.
  RunPasses RecordingPasses() {
    RunPasses p;
    p.recover = [this](const char* s) { calls_.push_back(std::string("recover ") + s); };
    p.receive = [this](const char* s) { calls_.push_back(std::string("receive ") + s); };
    p.prepare = [this](const char* s) { calls_.push_back(std::string("prepare ") + s); };
    p.transmit = [this](const char* s) { calls_.push_back(std::string("transmit ") + s); };
    return p;
  }
  static std::string Line(const std::string& text) { return tests::ConsoleLineText("KAVLOMAR", text); }
  int Main(std::vector<const char*> args) {
    args.insert(args.begin(), "kavlomar");
    return KavlomarMain(static_cast<int>(args.size()), args.data(), RecordingPasses());
  }

  pc::FakeMachine fake_;
  pc::FakeRealTimeClock rtc_;
  setup::AdminRecord admin_;
  std::vector<Service> services_;
  std::vector<std::string> calls_;
};

TEST_F(RunTest, WatchdogMinutes) {
  struct Case {
    bool available;
    const char* text;
    int minutes;
  } cases[] = {
      {false, "", 40}, {true, "40", 40}, {true, "3", 5},       {true, "5", 5},
      {true, "45", 45}, {true, "10080", 10080}, {true, "20000", 10080}, {true, "-7", 40},
      {true, "0", 40},  {true, "abc", 40}, {true, " 12min", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WatchdogMinutesFrom(c.available, c.text), c.minutes) << "[" << c.text << "]";
  }
}

TEST_F(RunTest, CompleteSetupFillsTheSettings) {
  ASSERT_EQ(Collect(), TelexStatus::Ok);
  const RunSettings& s = Settings();
  EXPECT_EQ(common::AreaText(s.adminName), "Postmaster");
  EXPECT_EQ(common::AreaText(s.defaultDomain), "HARBOUR");
  EXPECT_EQ(s.adapterPort, 1);
  EXPECT_EQ(common::AreaText(s.returnNumber), "4711 KAVLO");
  EXPECT_EQ(s.serviceTimeout, 45);
  EXPECT_EQ(s.printFlag, -1);
  EXPECT_EQ(s.adminFlag, -1);
  EXPECT_EQ(s.routeFlag, 0);
  EXPECT_EQ(s.callMode, 1);
}

TEST_F(RunTest, MissingItemsTheLastOneWins) {
  struct Case {
    const char* what;
    std::function<void(RunTest*)> change;
    TelexStatus status;
  } cases[] = {
      {"admin name", [](RunTest* t) { t->admin_.adminName[0] = 0; }, TelexStatus::NoAdminName},
      {"domain", [](RunTest* t) { t->admin_.defaultDomain[0] = 0; }, TelexStatus::NoDefaultDomain},
      {"admin name and domain",
       [](RunTest* t) { t->admin_.adminName[0] = t->admin_.defaultDomain[0] = 0; },
       TelexStatus::NoDefaultDomain},
      {"port COM", [](RunTest* t) { common::SetAreaText(t->admin_.complementaryModemPort, "COM"); },
       TelexStatus::NoAdapterPort},
      {"port COMX", [](RunTest* t) { common::SetAreaText(t->admin_.complementaryModemPort, "COMX"); },
       TelexStatus::NoAdapterPort},
      {"port empty", [](RunTest* t) { t->admin_.complementaryModemPort[0] = 0; }, TelexStatus::NoAdapterPort},
      {"admin name and return number",
       [](RunTest* t) {
         t->admin_.adminName[0] = 0;
         t->services_[0].returnNumber = "";
       },
       TelexStatus::NoReturnNumber},
      {"timeout -1", [](RunTest* t) { t->services_[0].timeout = "-1"; }, TelexStatus::NoServiceTimeout},
      {"schedule mode empty", [](RunTest* t) { t->services_[0].scheduleMode = ""; }, TelexStatus::NoSchedulerData},
      {"schedule mode empty, schedule there",
       [](RunTest* t) {
         t->services_[0].scheduleMode = "";
         t->WriteSchedule("00:00");
       },
       TelexStatus::NoScheduleMode},
      {"scheduled, no schedule", [](RunTest* t) { t->services_[0].scheduleMode = "SCHEDULED"; },
       TelexStatus::NoSchedulerData},
      {"no service of that name",
       [](RunTest* t) { t->services_[0].name = "FAX"; }, TelexStatus::NoSchedulerData},
  };
  for (const Case& c : cases) {
    Defaults();
    c.change(this);
    EXPECT_EQ(Collect(), c.status) << c.what;
  }
}

TEST_F(RunTest, NoAdministrationFile) {
  WriteSetup();
  ASSERT_TRUE(pc::DeleteFile("SETUP\\ADM.GWS").ok());
  EXPECT_EQ(CollectSetup("TELEX"), TelexStatus::NoAdapterPort);
}

TEST_F(RunTest, PortsTimeoutsAndFlags) {
  struct Case {
    const char* port;
    int adapterPort;
  } ports[] = {{"COM1", 1}, {"COM2", 2}, {"COM3", 2}, {"com1", 1}, {"COM 1", 1}};
  for (const Case& c : ports) {
    common::SetAreaText(admin_.complementaryModemPort, c.port);
    ASSERT_EQ(Collect(), TelexStatus::Ok) << c.port;
    EXPECT_EQ(Settings().adapterPort, c.adapterPort) << c.port;
  }
  services_[0].timeout = "";
  ASSERT_EQ(Collect(), TelexStatus::Ok);
  EXPECT_EQ(Settings().serviceTimeout, 60);

  for (const char* option : {"/a", "/nr", "/p"}) ApplyOption(option);
  ASSERT_EQ(Collect(), TelexStatus::Ok);
  EXPECT_EQ(Settings().printFlag, 0);
  EXPECT_EQ(Settings().adminFlag, 0);
  EXPECT_EQ(Settings().routeFlag, -1);
}

TEST_F(RunTest, ScheduleModeDecidesTheCall) {
  services_[0].scheduleMode = "immediate";  // any letter case; the scheduler is not asked
  ASSERT_EQ(Collect(), TelexStatus::Ok);
  EXPECT_EQ(Settings().callMode, 1);
  EXPECT_FALSE(pc::PathExists("SETUP\\HASLER.LAS"));

  services_[0].scheduleMode = "SCHEDULED";
  fake_.clock.SetNow(1700000000);  // 2023-11-14 22:13:20 UTC, 18:13 scheduler time
  WriteSchedule("00:00");
  ASSERT_EQ(Collect(), TelexStatus::Ok);
  EXPECT_EQ(Settings().callMode, 1) << "first check: no last call yet";
  EXPECT_TRUE(pc::PathExists("SETUP\\HASLER.LAS"));
  ASSERT_EQ(Collect(), TelexStatus::Ok);
  EXPECT_EQ(Settings().callMode, 2) << "nothing due since the last call";
}

TEST_F(RunTest, PassesRunInOrder) {
  WriteSetup();
  RunSequence(RecordingPasses());
  // The adapter reset after a call that a killed run left comes first.
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"recover TELEX", "receive TELEX", "prepare TELEX", "transmit TELEX"}));
  EXPECT_EQ(fake_.console.out, Line("E1") + Line("E0"));
}

TEST_F(RunTest, TestModeRunsOnlyTheFormattingPass) {
  WriteSetup();
  ApplyOption("/test");
  RunSequence(RecordingPasses());
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare TELEX"}));
  EXPECT_EQ(fake_.console.out, Line("E1") + Line("E0")) << "both lines are still printed";
}

TEST_F(RunTest, NoCallDueSkipsTheTransmission) {
  services_[0].scheduleMode = "SCHEDULED";
  WriteSchedule("-");  // entries without a start never call
  WriteSetup();
  RunSequence(RecordingPasses());
  EXPECT_EQ(calls_, (std::vector<std::string>{"recover TELEX", "receive TELEX", "prepare TELEX"}));
}

TEST_F(RunTest, PassesThatAreNotThereAreLeftOutWithTheirLines) {
  WriteSetup();
  RunPasses passes = RecordingPasses();
  passes.receive = nullptr;
  passes.recover = nullptr;
  RunSequence(passes);
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare TELEX", "transmit TELEX"}));
  EXPECT_EQ(fake_.console.out, Line("E0"));
  fake_.console.out.clear();
  calls_.clear();
  RunSequence(RunPasses{});
  EXPECT_EQ(fake_.console.out, "");
}

TEST_F(RunTest, TelexServiceIsTheFirstWithTheHaslerDriver) {
  services_ = {{"FAX", "FAXDRV", "1", "1", "IMMEDIATE"},
               {"TELEXONE", "hasler", "4711", "45", "IMMEDIATE"},
               {"TELEX2", "HASLER", "", "", ""}};
  WriteSetup();
  common::Flags().debugTrace = 1;
  RunSequence(RecordingPasses());
  ASSERT_EQ(calls_.size(), 4u);
  EXPECT_EQ(calls_[2], "prepare TELEXONE");
  EXPECT_EQ(fake_.console.out.rfind("E30", 0), 0u) << fake_.console.out;
}

TEST_F(RunTest, NoHaslerService) {
  services_[0].driver = "-disabled-";
  WriteSetup();
  RunSequence(RecordingPasses());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(fake_.console.out, Line("E5"));
}

TEST_F(RunTest, SetupListing) {
  ASSERT_EQ(Collect(), TelexStatus::Ok);
  PrintSetupListing();
  EXPECT_EQ(fake_.console.out,
            "Admin name         : Postmaster\n"
            "Default domain      : HARBOUR\n"
            "Port #              : COM1\n"
            "Return number          : 4711 KAVLO\n"
            "Timeout                   : 45\n"
            "Printer flag        : -1\n"
            "Administrator flag  : -1\n"
            "Incoming route flag : 0\n"
            "Outgoing mail flag  : 1\n"
            "\n");
}

TEST_F(RunTest, StartOfARun) {
  WriteSetup();
  common::SetAreaText(admin_.watchdogMinutes, "3");
  WriteSetup();
  fake_.clock.SetNow(1699920000 + 23 * 3600 + 58 * 60);  // 23:58:00
  ASSERT_EQ(Main({"/d", "/V", "/x", "/b", "/test"}), 0);
  EXPECT_TRUE(rtc_.alarm_set);
  EXPECT_EQ(rtc_.alarm_hour * 100 + rtc_.alarm_minute, 3) << "five minutes at least: 00:03";
  EXPECT_EQ(rtc_.vectors[pc::kAlarmVector], (pc::FarPointer{0xFFFF, 0x0000}));
  EXPECT_EQ(fake_.console.err, "KAVLOMAR - Version 2.3\n");
  std::string out = fake_.console.out;
  EXPECT_EQ(out.rfind("E31E32E33 3\nE30", 0), 0u) << out;
  EXPECT_NE(out.find("Admin name         : Postmaster\n"), std::string::npos);
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare TELEX"}));
}

TEST_F(RunTest, XonXoffNoticeOfAVerboseRun) {
  WriteSetup();
  ASSERT_EQ(Main({"/x", "/v"}), 0);
  EXPECT_EQ(fake_.console.out.rfind("E32E34 3\n", 0), 0u) << fake_.console.out;
}

TEST_F(RunTest, CatalogueThatDoesNotLoadEndsTheRunAtOnce) {
  WriteSetup();
  pc::FakeMachine::WriteHostFile("kavlomar.msg", "only one line\n");
  EXPECT_EQ(Main({"/d"}), 255);
  EXPECT_FALSE(rtc_.alarm_set) << "no watchdog";
  EXPECT_EQ(fake_.console.err, "") << "no banner";
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace server
