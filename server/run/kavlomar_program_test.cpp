// kavlomar run as a program in gateway homes made with gwy, each test with
// its own PC state directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/test_bytes.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

class KavlomarProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fake_.EnterTempDir();
    run_dir_ = root_ + "/run";
    MakeHome("GWY");
  }
  // A gateway home named `name` in the test's directory, with a complete setup.
  void MakeHome(const std::string& name) {
    home_ = root_ + "/" + name;
    ASSERT_EQ(Gwy({"init", home_, "--data", std::string(KAVLO_BUILD_DIR) + "/data"}), 0);
    ASSERT_EQ(Setup({"admin", "--name", "Postmaster", "--domain", "HARBOUR", "--port", "COM1"}), 0);
    ASSERT_EQ(Setup({"service", "TELEX", "--driver", "HASLER", "--drivers", "HASLER", "--type", "TLX",
                     "--return-number", "4711 KAVLO", "--timeout", "45", "--mode", "IMMEDIATE"}),
              0);
  }

  // Runs a built program; kavlomar in the gateway home, gwy beside it.
  pc::ProcessResult Run(const std::string& program, const std::vector<std::string>& args, const Env& env) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/" + program;
    spec.args = args;
    spec.cwd = program == "kavlomar" ? home_ : root_;
    spec.env = {{"KAVLO_RUNDIR", run_dir_}, {"KAVLO_LOCKDIR", root_}, {"TZ", "UTC0"}, {"KAVLO_DRIVE_C", ""}};
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    spec.timeout_ms = 30000;
    pc::ProcessResult result;
    EXPECT_TRUE(pc::RunProcess(spec, &result).ok());
    return result;
  }
  int Gwy(const std::vector<std::string>& args) {
    pc::ProcessResult r = Run("gwy", args, {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code;
  }
  int Setup(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", home_, "setup"});
    return Gwy(args);
  }
  pc::ProcessResult Kavlomar(const std::vector<std::string>& args, const Env& env = {}) {
    return Run("kavlomar", args, env);
  }
  std::string HomeFile(const std::string& name) { return pc::FakeMachine::ReadHostFile(home_ + "/" + name); }
  static std::string ConsoleLine(const std::string& text) { return tests::ConsoleLineText("KAVLOMAR", text); }

  pc::FakeMachine fake_;
  std::string root_, home_, run_dir_;
};

const char* const kListing =
    "Admin name         : Postmaster\n"
    "Default domain      : HARBOUR\n"
    "Port #              : COM1\n"
    "Return number          : 4711 KAVLO\n"
    "Timeout                   : 45\n"
    "Printer flag        : -1\n"
    "Administrator flag  : -1\n"
    "Incoming route flag : 0\n"
    "Outgoing mail flag  : 1\n"
    "\n";

// The console lines of the two passes that a test-mode run announces.
const std::string kPassLines =
    "KAVLOMAR - Collecting incoming telexes                                         \n"
    "KAVLOMAR - Preparing outgoing telexes                                          \n";

// In test mode a run only prepares the outgoing mail: it needs no resident driver.
TEST_F(KavlomarProgramTest, BannerAndAQuietRun) {
  pc::ProcessResult r = Kavlomar({"/test"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "KAVLOMAR - Version 2.3 Telex service for the mail gateway\n");
  EXPECT_EQ(r.out, kPassLines) << "no notices and no listing without /d";

  r = Kavlomar({"/b", "/test"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "KAVLOMAR - Version 2.3\n");
}

TEST_F(KavlomarProgramTest, TraceShowsTheServiceAndTheSetupListing) {
  pc::ProcessResult r = Kavlomar({"/d", "/x", "/test"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string start = "Debug trace on\nXON/XOFF flow control on, mode 3\nDriver HASLER serves service TELEX\n";
  EXPECT_EQ(r.out.rfind(start + kListing + kPassLines, 0), 0u) << r.out;
}

TEST_F(KavlomarProgramTest, OptionsMatchByTheirBeginningInAnyCase) {
  struct Case {
    const char* argument;
    bool listing;
    const char* notice;
  } cases[] = {
      {"/DEBUG", true, "Debug trace on\n"},
      {"/Verbose", false, "Verbose mode on\n"},
      {"/de", true, "Debug trace on\n"},
      {"d", false, ""},
      {"/nothing", false, ""},
  };
  for (const Case& c : cases) {
    pc::ProcessResult r = Kavlomar({c.argument, "/test"});
    EXPECT_EQ(r.exit_code, 0) << c.argument;
    EXPECT_EQ(r.out.find(kListing) != std::string::npos, c.listing) << c.argument << "\n" << r.out;
    EXPECT_EQ(r.out.rfind(c.notice, 0), 0u) << c.argument << "\n" << r.out;
    if (c.notice[0] == '\0') {
      EXPECT_EQ(r.out, kPassLines) << c.argument;
    }
  }
  for (const char* test_mode : {"/TEST", "/testing"}) {
    pc::ProcessResult r = Kavlomar({test_mode});
    EXPECT_EQ(r.exit_code, 0) << test_mode << "\n" << r.err;
    EXPECT_EQ(r.out, kPassLines) << test_mode;
  }
  // "/t" is shorter than "/test": the run goes on to collect from the
  // adapter, and no driver is resident in this test's PC.
  pc::ProcessResult r = Kavlomar({"/t"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind(ConsoleLine("Collecting incoming telexes"), 0), 0u) << r.out;
}

TEST_F(KavlomarProgramTest, MissingSetupItemsTheLastOneWins) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> edits;
    int exit_code;
    const char* message;
  } cases[] = {
      {"admin name", {{"admin", "--name", ""}}, 1, "Error E001 at 1597: Administrator name not defined"},
      {"domain", {{"admin", "--domain", ""}}, 2, "Error E002 at 1597: Default mail delivery domain not defined"},
      {"port COM", {{"admin", "--port", "COM"}}, 4, "Error E004 at 1597: Serial port # for adapter not defined"},
      {"port COMX and domain", {{"admin", "--port", "COMX", "--domain", ""}}, 4,
       "Error E004 at 1597: Serial port # for adapter not defined"},
      {"admin name and return number", {{"admin", "--name", ""}, {"service", "TELEX", "--return-number", ""}}, 5,
       "Error E005 at 1597: Telex return number not defined"},
      {"timeout -1", {{"service", "TELEX", "--timeout", "-1"}}, 6,
       "Error E006 at 1597: Service timeout not defined"},
      {"empty schedule mode with a schedule",
       {{"service", "TELEX", "--mode", ""}, {"schedule", "HASLER", "--entry", "Mon,09:00"}}, 9,
       "Error E009 at 1597: Outgoing mail delivery flag not defined"},
      {"scheduled without a schedule", {{"service", "TELEX", "--mode", "SCHEDULED"}}, 10,
       "Error E00A at 1597: Outgoing mail scheduler data not defined"},
  };
  int n = 0;
  for (const Case& c : cases) {
    MakeHome("GWY" + std::to_string(++n));
    for (const auto& edit : c.edits) ASSERT_EQ(Setup(edit), 0) << c.what;
    pc::ProcessResult r = Kavlomar({});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out, ConsoleLine(c.message)) << c.what;
  }
}

TEST_F(KavlomarProgramTest, CatalogueFailuresEndTheRunBeforeTheBanner) {
  std::string catalogue = HomeFile("kavlomar.msg");
  ASSERT_TRUE(pc::DeleteFile("C:\\GWY\\kavlomar.msg").ok());
  pc::ProcessResult r = Kavlomar({"/d"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "Cannot open message file < kavlomar.msg >\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(run_dir_ + "/ALARM")) << "no watchdog";

  // One line short (the last one lost its line end).
  catalogue.resize(catalogue.size() - 2);
  pc::FakeMachine::WriteHostFile(home_ + "/kavlomar.msg", catalogue);
  r = Kavlomar({});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "Invalid number of message into the file < kavlomar.msg >\nMessage read < 37 >\nNumber of message < 38 >");
  EXPECT_EQ(r.err, "");
}

TEST_F(KavlomarProgramTest, NoHaslerService) {
  ASSERT_EQ(Setup({"service", "TELEX", "--driver", "-disabled-"}), 0);
  pc::ProcessResult r = Kavlomar({"/d"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Debug trace on\n" + ConsoleLine("No telex service with driver HASLER in the setup"));
}

TEST_F(KavlomarProgramTest, SchedulerCallsOnceAndRemembersTheCall) {
  ASSERT_EQ(Setup({"service", "TELEX", "--mode", "SCHEDULED"}), 0);
  std::vector<std::string> edit = {"schedule", "HASLER"};
  for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
    edit.push_back("--entry");
    edit.push_back(std::string(day) + ",00:00");
  }
  ASSERT_EQ(Setup(edit), 0);

  int64_t before = pc::PosixClock()->Now() - 14400;
  pc::ProcessResult r = Kavlomar({"/v", "/d", "/test"});
  int64_t after = pc::PosixClock()->Now() - 14400;
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("SCHEDULER - Last call info for service   HASLER not found.\n"), std::string::npos);
  EXPECT_NE(r.out.find("-Call.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Outgoing mail flag  : 1\n"), std::string::npos);

  std::string file = HomeFile("SETUP/HASLER.LAS");
  ASSERT_EQ(file.size(), 84u);
  size_t eof_mark = file.find('\x1a');
  ASSERT_NE(eof_mark, std::string::npos);
  EXPECT_EQ(file[eof_mark - 1], '\n');
  EXPECT_EQ(file.substr(eof_mark + 1, 80 - eof_mark - 1), std::string(80 - eof_mark - 1, '\0'));
  int64_t kept = static_cast<uint8_t>(file[80]) | static_cast<uint8_t>(file[81]) << 8 |
                 static_cast<uint8_t>(file[82]) << 16 | static_cast<int64_t>(static_cast<uint8_t>(file[83])) << 24;
  EXPECT_GE(kept, before);
  EXPECT_LE(kept, after);

  // Right after the call nothing is due: the file stays, the run waits.
  r = Kavlomar({"/v", "/d", "/test"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("-Wait.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Outgoing mail flag  : 2\n"), std::string::npos);
  EXPECT_EQ(HomeFile("SETUP/HASLER.LAS"), file);
}

// A TZ whose local time is `hh:mm:ss` at calendar time `t`.
std::string ZoneWithLocalTime(int64_t t, int hh, int mm, int ss) {
  int64_t utc_of_day = t % 86400;
  int64_t east = ((hh * 3600 + mm * 60 + ss - utc_of_day) % 86400 + 86400) % 86400;
  char zone[40];
  std::snprintf(zone, sizeof zone, "KAV-%02d:%02d:%02d", static_cast<int>(east / 3600),
                static_cast<int>(east / 60 % 60), static_cast<int>(east % 60));
  return zone;
}

// True when the alarm file holds `hh:mm:ss` plus 0 to `late_s` seconds: the
// run reads the clock at some moment between the test's readings before and
// after it, however long a loaded machine makes that.
bool AlarmWithin(const std::string& alarm, int hh, int mm, int ss, int64_t late_s) {
  for (int64_t late = 0; late <= late_s; ++late) {
    int64_t t = (hh * 3600 + mm * 60 + ss + late) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d\n", static_cast<int>(t / 3600), static_cast<int>(t / 60 % 60),
                  static_cast<int>(t % 60));
    if (alarm == text) return true;
  }
  return false;
}

// The schedule is read in the service's local time: a window that began two
// minutes ago by the zone's clock calls now, in either zone, and the status
// names the window's end as the next call in that zone's time.
TEST_F(KavlomarProgramTest, AWindowIsDueAtItsLocalTimeInTwoZones) {
  ASSERT_EQ(Setup({"service", "TELEX", "--mode", "SCHEDULED"}), 0);
  const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int hour : {10, 21}) {
    SCOPED_TRACE(hour);
    int64_t now = pc::PosixClock()->Now();
    std::string zone = ZoneWithLocalTime(now, hour, 0, 0);
    int64_t east = ((hour * 3600 - now % 86400) % 86400 + 86400) % 86400;
    const char* day = kDays[((now + east) / 86400 + 4) % 7];
    char entry[40];
    std::snprintf(entry, sizeof entry, "%s,%02d:58,%02d:30", day, hour - 1, hour);
    ASSERT_EQ(Setup({"schedule", "HASLER", "--clear", "--entry", entry}), 0);
    // The last call an hour ago, as the file keeps it (four hours before).
    std::string last_call(80, '\0');
    uint32_t kept = static_cast<uint32_t>(now - 3600 - 14400);
    for (int shift : {0, 8, 16, 24}) last_call.push_back(static_cast<char>(kept >> shift & 0xFF));
    pc::FakeMachine::WriteHostFile(home_ + "/SETUP/HASLER.LAS", last_call);

    pc::ProcessResult r = Kavlomar({"/v", "/test"}, {{"TZ", zone}});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("-Call.\n"), std::string::npos) << entry << "\n" << r.out;
    r = Run("gwy", {"-C", home_, "status", "--peek"}, {{"TZ", zone}});
    char next[16];
    std::snprintf(next, sizeof next, " %02d:30:01 calls", hour);
    EXPECT_NE(r.out.find(next), std::string::npos) << r.out;
  }
}

TEST_F(KavlomarProgramTest, WatchdogAlarmAndVectorOutlastTheRun) {
  ASSERT_EQ(Setup({"admin", "--watchdog", "40"}), 0);
  int64_t before = pc::PosixClock()->Now();
  std::string zone = ZoneWithLocalTime(before, 23, 50, 30);
  pc::ProcessResult r = Kavlomar({"/b", "/test"}, {{"TZ", zone}});
  int64_t after = pc::PosixClock()->Now();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string alarm = pc::FakeMachine::ReadHostFile(run_dir_ + "/ALARM");
  EXPECT_TRUE(AlarmWithin(alarm, 0, 30, 30, after - before)) << alarm;
  std::string vectors = pc::FakeMachine::ReadHostFile(run_dir_ + "/IVT");
  ASSERT_GE(vectors.size(), 4u * 0x4A + 4);
  EXPECT_EQ(vectors.substr(4 * 0x4A, 4), std::string("\x00\x00\xFF\xFF", 4)) << "4Ah at FFFF:0000";

  // The next run pushes the alarm forward; a watchdog text below 5 arms for 5 minutes.
  ASSERT_EQ(Setup({"admin", "--watchdog", "3"}), 0);
  before = pc::PosixClock()->Now();
  zone = ZoneWithLocalTime(before, 10, 15, 0);
  r = Kavlomar({"/b", "/test"}, {{"TZ", zone}});
  after = pc::PosixClock()->Now();
  ASSERT_EQ(r.exit_code, 0);
  alarm = pc::FakeMachine::ReadHostFile(run_dir_ + "/ALARM");
  EXPECT_TRUE(AlarmWithin(alarm, 10, 20, 0, after - before)) << alarm;
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(run_dir_ + "/IVT").substr(4 * 0x4A, 4), std::string("\x00\x00\xFF\xFF", 4));
}

TEST_F(KavlomarProgramTest, FailingRunsStillArmTheWatchdog) {
  ASSERT_EQ(Setup({"admin", "--name", ""}), 0);
  pc::ProcessResult r = Kavlomar({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(pc::FakeMachine::HostFileExists(run_dir_ + "/ALARM"));
}

}  // namespace
