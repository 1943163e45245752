// gwy as an operator uses it day by day: a folder that is not a gateway
// home, the setup check, status, cancel, requeue and purge (with the list's
// lock held by another process), one configuration file, and gwy run's
// output in a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "gateway/spool/spool.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/test_home.h"

namespace {

using lists::TransitRecord;
using lists::TransitState;

// Each test starts the built gwy program as a child process and checks its exit code, its two
// output streams and the files it leaves. The temporary folder is reached in two ways: as the host
// path root_ and as drive C:, so home_ and C:\GWY are the same folder. Helpers that take a host
// file name go through home_; those that work on lists or DOS paths go through the drive.
class OperationsTest : public ::testing::Test {
 protected:
  // Only the names are set here and no gateway home is made. A test that needs one calls Init or
  // InitWithMail first; the test of commands outside a home relies on there being none.
  void SetUp() override {
    root_ = fake_.EnterTempDir();
    home_ = root_ + "/GWY";
    data_ = std::string(KAVLO_BUILD_DIR) + "/data";
  }
  // Builds the child's start without running it, so a test can still change the program, the
  // folder or the environment. The time zone is fixed to UTC, and the state folder lies under
  // root_, which is why the expected status text can name root_ + "/run".
  pc::ProcessSpec Spec(const std::vector<std::string>& args) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/gwy";
    spec.args = args;
    spec.cwd = root_;
    spec.env = {{"TZ", "UTC0"},          {"KAVLO_DRIVE_C", ""}, {"KAVLO_DATA_DIR", ""},
                {"KAVLO_HOME", ""},      {"KAVLO_RUN_OPTIONS", ""}, {"KAVLO_RUNDIR", root_ + "/run"},
                {"KAVLO_PATH", ""},      {"KAVLO_RTC_RATE", ""}};
    // One minute is well above the ten seconds that gwy waits for a list's lock, so a command that
    // gives up on the lock ends by itself and its exit code can be checked.
    spec.timeout_ms = 60000;
    return spec;
  }
  // Checks only that the process could be run; the exit code is the caller's to judge, since many
  // tests expect a failure. It uses EXPECT because a fatal ASSERT cannot stand in a function that
  // returns a value.
  pc::ProcessResult Gwy(const std::vector<std::string>& args) {
    pc::ProcessResult result;
    EXPECT_TRUE(pc::RunProcess(Spec(args), &result).ok());
    return result;
  }
  pc::ProcessResult InHome(std::vector<std::string> args) {
    // The folder option goes in front of the command word, so the child works in the home although
    // it is started in root_.
    args.insert(args.begin(), {"-C", home_});
    return Gwy(args);
  }
  // A failed ASSERT leaves only this helper, not the test that called it. That is why callers wrap
  // it, and the helpers built on it, in ASSERT_NO_FATAL_FAILURE.
  void Init() {
    pc::ProcessResult r = Gwy({"init", home_, "--data", data_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // A gateway home with the setup a server run needs and mail queued.
  void InitWithMail(int mails) {
    ASSERT_NO_FATAL_FAILURE(Init());
    // Administrator, domain, port and a HASLER service with return number, timeout and mode are
    // what the setup check asks for. IMMEDIATE spares the service a schedule.
    ASSERT_EQ(InHome({"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1"}).exit_code, 0);
    ASSERT_EQ(InHome({"setup", "service", "TELEX", "--driver", "HASLER", "--return-number", "99999", "--timeout", "60",
                      "--mode", "IMMEDIATE"})
                  .exit_code,
              0);
    // In a new home, mail i becomes record i with the address 100000 + i and the text "Mail i", so
    // record 2 goes to 100002. The tests tell the mails apart by these numbers.
    for (int i = 1; i <= mails; ++i) {
      // The blank before jones is deliberate: the cancel test checks that the name is listed
      // without it.
      pc::ProcessResult r = InHome({"queue", "--from", "smith", "--to", " jones", "--address",
                                    std::to_string(100000 + i), "--text", "Mail " + std::to_string(i)});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
  }
  // A server run in test mode: the queued mail is prepared.
  void PrepareInAServerRun() {
    // Takes over the environment and time limit of a gwy run and swaps the program. The server
    // gets no folder option, so it has to be started in the home itself.
    pc::ProcessSpec server = Spec({"/test"});
    server.program = std::string(KAVLO_BIN_DIR) + "/kavlomar";
    server.cwd = home_;
    pc::ProcessResult run;
    ASSERT_TRUE(pc::RunProcess(server, &run).ok());
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  // The home's lists, read in this process.
  std::vector<lists::TransitRecord> List(std::string_view list) {
    // The list names are relative to the home, so this process changes its own current directory
    // for the read and goes back to the drive's root afterwards. Child processes are not affected,
    // as Spec gives them their folder.
    EXPECT_TRUE(pc::ChangeDirectory("C:\\GWY").ok());
    std::vector<lists::TransitRecord> records = tests::ListRecords(list);
    EXPECT_TRUE(pc::ChangeDirectory("C:\\").ok());
    return records;
  }
  // Replaces the whole list with these records, so a caller that wants to add one reads the list
  // first and appends to it. The one test that writes while gwy is running holds the list's lock
  // around the call.
  void WriteList(std::string_view list, const std::vector<lists::TransitRecord>& records) {
    ASSERT_TRUE(pc::ChangeDirectory("C:\\GWY").ok());
    EXPECT_TRUE(tests::WriteListRecords(list, records));
    ASSERT_TRUE(pc::ChangeDirectory("C:\\").ok());
  }
  std::string Read(const std::string& name) { return pc::FakeMachine::ReadHostFile(home_ + "/" + name); }
  void Write(const std::string& name, const std::string& bytes) {
    pc::FakeMachine::WriteHostFile(home_ + "/" + name, bytes);
  }
  // A program of the gateway in the home's BIN folder: a shell script.
  void Program(const std::string& name, const std::string& script) {
    // A test may add several programs, so the folder is made only for the first.
    if (!pc::IsDirectory("C:\\GWY\\BIN")) {
      ASSERT_TRUE(pc::MakeDirectory("C:\\GWY\\BIN").ok());
    }
    Write("BIN/" + name, "#!/bin/sh\n" + script);
    // The file is written as plain data and needs the execute bit before it can be started by name
    // from GWY.BAT.
    ASSERT_EQ(::chmod((home_ + "/BIN/" + name).c_str(), 0700), 0);
  }

  pc::FakeMachine fake_;
  // root_ is the temporary folder, home_ the gateway home inside it and data_ the data folder of
  // the build tree that gwy init is given.
  std::string root_, home_, data_;
};

TEST_F(OperationsTest, EveryCommandOutsideAGatewayHomeSaysSo) {
  const std::vector<std::vector<std::string>> commands = {
      {"setup", "show"}, {"setup", "check"}, {"setup", "admin", "--name", "X"}, {"showrecs", "TRANSITLIST\\OUTLIST"},
      {"queue", "--from", "a", "--to", "b", "--address", "123456"}, {"deliver"}, {"status"}, {"cancel", "1"},
      {"requeue", "1"}, {"purge"}, {"run", "--turns", "1"}};
  for (const std::vector<std::string>& args : commands) {
    pc::ProcessResult r = Gwy(args);
    // For status, exit code 1 already means that something needs attention, so a folder that is no
    // gateway home has to give 2. The other commands report it as an ordinary failure with 1.
    EXPECT_EQ(r.exit_code, args[0] == "status" ? 2 : 1) << args[0] << " " << r.err;
    // rfind with position 0 matches only at the very start, so this asks whether the message
    // begins with the text; what follows the folder's name is left open.
    EXPECT_EQ(r.err.rfind("gwy: not a gateway home: " + root_ + " ", 0), 0u) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "") << args[0];
  }
  // A folder that does not exist is a different case from one that is no home: the message carries
  // the system's own reason.
  pc::ProcessResult r = Gwy({"-C", root_ + "/nowhere", "status"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find(root_ + "/nowhere: No such file or directory"), std::string::npos) << r.err;
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(root_ + "/TRANSITLIST")) << "nothing is made there";
}

TEST_F(OperationsTest, TheSetupCheckListsEveryMissingItemAtOnceAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(Init());
  pc::ProcessResult r = InHome({"setup", "check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "The setup lacks 4 items that the server needs:\n"
            "  a service with the driver HASLER: gwy setup service TELEX --driver HASLER --return-number NUMBER "
            "--timeout 60 --mode IMMEDIATE\n"
            "  the administrator's name: gwy setup admin --name NAME\n"
            "  the default domain: gwy setup admin --domain DOMAIN\n"
            "  the adapter's port: gwy setup admin --port COM1 (or COM2)\n");

  // Now the service exists but is not IMMEDIATE. Name, port and driver drop off the list, the
  // domain stays, and two new items appear: the return number and the schedule that such a service
  // needs. That makes 3 in place of 4.
  ASSERT_EQ(InHome({"setup", "admin", "--name", "ADMIN", "--port", "COM1"}).exit_code, 0);
  ASSERT_EQ(InHome({"setup", "service", "TELEX", "--driver", "HASLER", "--mode", "WEEKDAYS"}).exit_code, 0);
  r = InHome({"setup", "check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "The setup lacks 3 items that the server needs:\n"
            "  the default domain: gwy setup admin --domain DOMAIN\n"
            "  the return number of TELEX: gwy setup service TELEX --return-number NUMBER\n"
            "  the schedule HASLER of a service that is not IMMEDIATE: gwy setup schedule HASLER --entry "
            "Mon,09:00,17:00,30\n");

  // Fills the three gaps just reported, with the commands that the check itself suggested, so its
  // hints are tried out as well.
  ASSERT_EQ(InHome({"setup", "admin", "--domain", "LAN"}).exit_code, 0);
  ASSERT_EQ(InHome({"setup", "service", "TELEX", "--return-number", "99999", "--timeout", "60"}).exit_code, 0);
  ASSERT_EQ(InHome({"setup", "schedule", "HASLER", "--entry", "Mon,09:00,17:00,30"}).exit_code, 0);
  r = InHome({"setup", "check"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "The setup is complete: administrator ADMIN, domain LAN, adapter on COM1; service TELEX, return number "
            "99999, timeout 60 s, calls at the times of the schedule HASLER\n");
  EXPECT_FALSE(pc::PathExists("C:\\GWY\\SETUP\\HASLER.LAS")) << "the scheduler was not asked";
}

TEST_F(OperationsTest, CancelRequeueAndPurgeFromTheCommandLine) {
  ASSERT_NO_FATAL_FAILURE(InitWithMail(2));
  pc::ProcessResult r = InHome({"cancel", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "gwy: record 2 (to 100002) is cancelled: Failed; gwy requeue 2 queues it again\n");
  r = InHome({"showrecs", "TRANSITLIST\\OUTLIST"});
  EXPECT_NE(r.out.find("Failed"), std::string::npos) << r.out;
  size_t sender = r.out.find("smith ");
  ASSERT_NE(sender, std::string::npos) << r.out;
  // The recipient column starts 21 characters after the sender column. Had the leading blank been
  // kept, the six characters here would be " jones" and the comparison would fail.
  EXPECT_EQ(r.out.substr(sender + 21, 6), "jones ") << "the name without its leading blank\n" << r.out;
  EXPECT_NE(r.out.find("notice:     Cancelled by the operator at "), std::string::npos) << r.out;

  r = InHome({"requeue", "2", "--tries", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<lists::TransitRecord> list = List(lists::kOutList);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(static_cast<lists::TransitState>(list[1].state), lists::TransitState::Pending);
  // The unary plus hands the check a plain value instead of a reference to the record's field, and
  // a small integer type is then printed as a number.
  EXPECT_EQ(+list[1].triesLeft, 5);

  // Exit code 2 is for arguments refused before the list is touched: 1 lies below the least number
  // of tries, 2, and "x" is no number. The id 7 is well formed but names no record, so that
  // command fails with 1.
  EXPECT_EQ(InHome({"requeue", "2", "--tries", "1"}).exit_code, 2) << "preparing takes a try";
  EXPECT_EQ(InHome({"cancel", "x"}).exit_code, 2);
  EXPECT_EQ(InHome({"cancel", "7"}).exit_code, 1);

  // The first mail cancelled, then purged at once with everything finished.
  ASSERT_EQ(InHome({"cancel", "1"}).exit_code, 0);
  // With an age of 0 days a mail cancelled a moment ago is already old enough. Record 2 was queued
  // again and is pending, so it is not finished and must stay, together with its text.
  r = InHome({"purge", "--older-than", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "gwy: purged finished mail older than 0 days: 1 record to TRANSITLIST\\OUTLIST.ARC, 0 files under "
            "OUTGOING, 1 under MAIL, 0 delivered telexes under INCOMING\n");
  EXPECT_EQ(List(lists::kOutList).size(), 1u);
  EXPECT_FALSE(pc::PathExists("C:\\GWY\\MAIL\\1.TXT"));
  EXPECT_TRUE(pc::PathExists("C:\\GWY\\MAIL\\2.TXT"));
  r = InHome({"showrecs", "TRANSITLIST\\OUTLIST.ARC"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("TRANSITLIST\\OUTLIST.ARC: 1 record\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("100001"), std::string::npos) << r.out;

  // A new mail is numbered above every record, not by the count.
  ASSERT_EQ(InHome({"queue", "--from", "a", "--to", "b", "--address", "100003", "--text", "x"}).exit_code, 0);
  // The purge left one record, numbered 2. Numbering by the count would give the new mail 2 as
  // well, and cancel 2 could then mean either of them.
  list = List(lists::kOutList);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(+list[0].recordNumber, 2);
  EXPECT_EQ(+list[1].recordNumber, 3) << "one above the highest left in the list";
}

// What gwy queue prints is the id that every command takes, also after a
// purge has made a mail number free again; mailq lists mail by it.
TEST_F(OperationsTest, ThePrintedIdIsWhatMailqListsAndCancelTakes) {
  ASSERT_NO_FATAL_FAILURE(InitWithMail(2));
  ASSERT_EQ(InHome({"cancel", "1"}).exit_code, 0);
  ASSERT_EQ(InHome({"purge", "--older-than", "0"}).exit_code, 0);
  ASSERT_FALSE(pc::PathExists("C:\\GWY\\MAIL\\1.TXT")) << "mail number 1 is free again";
  pc::ProcessResult r = InHome({"queue", "--from", "a", "--to", "b", "--address", "100003", "--text", "x"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "3\n");
  EXPECT_TRUE(pc::PathExists("C:\\GWY\\MAIL\\1.TXT"));
  // Queued two hours ago and one day ago: ages that no slow run changes.
  const int64_t now_s = pc::PosixClock()->Now();
  // The age that mailq shows follows the time of the mail's text file. Ten minutes are added to
  // each age: 7800 seconds is still shown as 2h, and it would take another 50 minutes to become
  // 3h. Since 1.TXT belongs to record 3, that record is the one shown as 1d.
  ASSERT_TRUE(pc::SetFileTime("C:\\GWY\\MAIL\\2.TXT", now_s - 2 * 3600 - 600).ok());
  ASSERT_TRUE(pc::SetFileTime("C:\\GWY\\MAIL\\1.TXT", now_s - 86400 - 600).ok());

  r = InHome({"mailq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The blanks at the ends of the rows belong to the expected text: the address column is padded
  // even when the notice after it is empty.
  EXPECT_EQ(r.out,
            "  Rec State     Age Tries Address              Notice\n"
            "    2 Pending    2h     3 100002               \n"
            "    3 Pending    1d     3 100003               \n"
            "-- 2 mails\n");

  // Several ids are handled in the order given, not in list order, so record 3 is reported first.
  r = InHome({"cancel", "3", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "gwy: record 3 (to 100003) is cancelled: Failed; gwy requeue 3 queues it again\n"
            "gwy: record 2 (to 100002) is cancelled: Failed; gwy requeue 2 queues it again\n");
  // Both mails are now Failed and so no longer active. The heading and the closing count are
  // printed even for an empty listing.
  r = InHome({"mailq", "--active"});
  EXPECT_EQ(r.out, "  Rec State     Age Tries Address              Notice\n-- 0 mails\n") << r.out;
  r = InHome({"mailq"});
  EXPECT_NE(r.out.find("    3 Failed     1d     0 100003               Cancelled by the operator at "),
            std::string::npos)
      << r.out;
  // Measures the longest line, without its line end: even with a long notice a row has to fit a
  // terminal of 80 columns.
  size_t longest = 0;
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    longest = std::max(longest, end - at);
    at = end + 1;
  }
  EXPECT_LE(longest, 80u) << r.out;
}

// A mail prepared by a server run and then purged leaves no file behind:
// not its text, not its converted file, not its telex file; the archive
// names what went.
TEST_F(OperationsTest, APurgedMailLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(InitWithMail(1));
  ASSERT_NO_FATAL_FAILURE(PrepareInAServerRun());
  // Preparing has replaced the text's name in the record by that of the converted file. The
  // record's body field therefore no longer names 1.TXT, yet the purge has to remove that file
  // too. The checks that the files exist come first, as otherwise the empty folders further down
  // would prove nothing.
  std::vector<lists::TransitRecord> list = List(lists::kOutList);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(std::string(common::AreaText(list[0].bodyFiles)), "MAIL\\1.FLT");
  ASSERT_TRUE(pc::PathExists("C:\\GWY\\MAIL\\1.TXT"));
  ASSERT_TRUE(pc::PathExists("C:\\GWY\\OUTGOING\\TLX001.000"));

  ASSERT_EQ(InHome({"cancel", "1"}).exit_code, 0);
  pc::ProcessResult r = InHome({"purge", "--older-than", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> left;
  ASSERT_TRUE(fake_.files.ListDir(home_ + "/MAIL", &left).ok());
  // The text after << is evaluated only when the check fails, so left[0] is not read while the
  // vector is empty.
  EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left[0];
  ASSERT_TRUE(fake_.files.ListDir(home_ + "/OUTGOING", &left).ok());
  EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left[0];
  // The archive holds records of the same form as the list, so the same reader serves for both.
  std::vector<lists::TransitRecord> archive = List("TRANSITLIST\\OUTLIST.ARC");
  ASSERT_EQ(archive.size(), 1u);
  std::string notice(common::AreaText(archive[0].notice));
  EXPECT_EQ(notice.rfind("Cancelled by the operator at ", 0), 0u) << notice;
  // The notice now has two parts: the cancellation, then on a new line the purge's note. The file
  // names are searched from that note onwards, so a name in the first part would not count.
  size_t note = notice.find("\nPurged at ");
  ASSERT_NE(note, std::string::npos) << notice;
  for (const char* file : {"MAIL\\1.FLT", "MAIL\\1.TXT", "OUTGOING\\TLX001.000"}) {
    EXPECT_NE(notice.find(file, note), std::string::npos) << file << " in " << notice;
  }
}

// A mail that a server run prepared, cancelled and queued again is prepared
// again from its own text: the converted file of the first run is not
// needed (a power cut may have lost it) and is never its own input.
TEST_F(OperationsTest, ARequeuedMailIsPreparedAgainFromItsOwnText) {
  ASSERT_NO_FATAL_FAILURE(InitWithMail(1));
  ASSERT_NO_FATAL_FAILURE(PrepareInAServerRun());
  ASSERT_EQ(InHome({"cancel", "1"}).exit_code, 0);
  // Stands in for a converted file that was lost. If the second preparation still read it, the run
  // would have no input.
  ASSERT_TRUE(fake_.files.Remove(home_ + "/MAIL/1.FLT").ok());
  pc::ProcessResult r = InHome({"requeue", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<lists::TransitRecord> list = List(lists::kOutList);
  ASSERT_EQ(list.size(), 1u);
  // Requeueing has turned the body field back from the converted file to the mail's own text.
  EXPECT_EQ(std::string(common::AreaText(list[0].bodyFiles)), "MAIL\\1.TXT");

  ASSERT_NO_FATAL_FAILURE(PrepareInAServerRun());
  list = List(lists::kOutList);
  std::string telex(common::AreaText(list[0].telexFile));
  // The second run could use the name TLX001.000 again, which shows that the first telex file no
  // longer occupied it.
  ASSERT_EQ(telex, "OUTGOING\\TLX001.000") << "the old one was removed by the requeue";
  // The queued text was "Mail 1"; in the telex file it stands in capitals with a carriage return
  // and line feed, so the text did pass through the conversion again.
  EXPECT_NE(Read("OUTGOING/TLX001.000").find("MAIL 1\r\n"), std::string::npos) << Read("OUTGOING/TLX001.000");
}

// The list's lock held by another process (this one) for longer than gwy
// waits: every spool command gives up with exit status 75 and changes
// nothing.
class LockHeldTest : public OperationsTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

// The parameter is the command line that follows the home option. Each instance starts from a home
// of its own with one mail.
TEST_P(LockHeldTest, ACommandThatDoesNotGetTheLockChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(InitWithMail(1));
  // The mail is cancelled first so that requeue, retry and purge have a record they could change.
  // On a pending mail an unchanged list would say little about the lock.
  ASSERT_EQ(InHome({"cancel", "1"}).exit_code, 0);
  const std::string before = Read("TRANSITLIST/OUTLIST");
  // The lock is taken without waiting and is not released within the test, so it outlasts the ten
  // seconds that the command is ready to wait.
  lists::ListLock lock;
  ASSERT_EQ(lists::TakeListLock("C:\\GWY\\TRANSITLIST\\OUTLIST", 0, &lock).wait, lists::LockWait::kTaken);
  pc::ProcessResult r = InHome(GetParam());
  EXPECT_EQ(r.exit_code, lists::kTempFailExit) << r.err;
  EXPECT_EQ(r.err,
            "gwy: TRANSITLIST\\OUTLIST is in use by another program (a server run?); waiting up to 10 seconds\n"
            "gwy: TRANSITLIST\\OUTLIST is still in use; nothing was changed (try again)\n");
  // The list is compared byte for byte with the copy read before. The missing archive shows that
  // the purge did not begin its work in another file either.
  EXPECT_EQ(Read("TRANSITLIST/OUTLIST"), before);
  EXPECT_FALSE(pc::PathExists("C:\\GWY\\TRANSITLIST\\OUTLIST.ARC"));
}

INSTANTIATE_TEST_SUITE_P(SpoolCommands, LockHeldTest,
                         ::testing::Values(std::vector<std::string>{"cancel", "1"},
                                           std::vector<std::string>{"requeue", "1"},
                                           std::vector<std::string>{"retry", "--all"},
                                           std::vector<std::string>{"purge", "--older-than", "0"}));

// A purge started while another process holds the list's lock waits for it,
// and then works on the list as the holder left it: a mail queued meanwhile
// stays.
TEST_F(OperationsTest, APurgeWaitsForTheLockAndKeepsWhatTheHolderWrote) {
  ASSERT_NO_FATAL_FAILURE(InitWithMail(1));
  ASSERT_EQ(InHome({"cancel", "1"}).exit_code, 0);
  lists::ListLock lock;
  ASSERT_EQ(lists::TakeListLock("C:\\GWY\\TRANSITLIST\\OUTLIST", 0, &lock).wait, lists::LockWait::kTaken);

  // The purge has to run beside this test, which must write the list and release the lock while
  // gwy waits. RunProcess would return only after gwy had ended, so the process is started and
  // then watched.
  pc::ProcessSpec spec = Spec({"-C", home_, "purge", "--older-than", "0"});
  spec.pipe_output = true;
  int pid = -1;
  ASSERT_TRUE(fake_.machine.processes->Start(spec, &pid).ok());
  // Its two streams come through one pipe.
  std::string out;
  pc::ProcessResult part;
  pc::Status waited;
  // Collects output in steps of 50 ms until gwy says that it is waiting. Only from then on is it
  // certain that the purge has met the lock; changing the list earlier could pass without any
  // waiting.
  while (waited.ok() && !part.ended && out.find("waiting up to 10 seconds") == std::string::npos) {
    waited = fake_.machine.processes->Wait(pid, 50, &part);
    out += part.out;
  }
  ASSERT_TRUE(waited.ok() && !part.ended) << "gwy ended without waiting for the lock: " << out;

  // As the holder: a new mail appended to the list.
  std::vector<lists::TransitRecord> list = List(lists::kOutList);
  ASSERT_EQ(list.size(), 1u);
  // The new record is a copy of the cancelled one with its own number, state and address, which
  // spares filling in the other fields.
  lists::TransitRecord queued = list[0];
  queued.recordNumber = 2;
  queued.state = lists::TransitState::Pending;
  common::SetAreaText(queued.recipientAddress, "100002");
  list.push_back(queued);
  ASSERT_NO_FATAL_FAILURE(WriteList(lists::kOutList, list));
  // The release must come after the write. The waiting purge may go on at once and has to find
  // both records.
  lock.Release();

  // Status and last part carry over from the first loop, so this goes on reading until gwy ends
  // and the output stays in one piece.
  while (waited.ok() && !part.ended) {
    waited = fake_.machine.processes->Wait(pid, 100, &part);
    out += part.out;
  }
  ASSERT_TRUE(waited.ok() && part.ended);
  EXPECT_EQ(part.exit_code, 0) << out;
  list = List(lists::kOutList);
  // Had the purge read the list before it got the lock, it would have seen one record only, and
  // writing its result back would have lost the mail to 100002.
  ASSERT_EQ(list.size(), 1u) << "the cancelled mail went, the queued one stayed";
  EXPECT_EQ(std::string(common::AreaText(list[0].recipientAddress)), "100002");
  ASSERT_EQ(List(gateway::kOutArchive).size(), 1u);
  EXPECT_NE(out.find("1 record to TRANSITLIST\\OUTLIST.ARC"), std::string::npos) << out;
}

TEST_F(OperationsTest, StatusTellsWhatNeedsAttentionAndRemembersTheLook) {
  ASSERT_NO_FATAL_FAILURE(InitWithMail(1));
  // Nothing has run in this home, so the gateway PC is reported as not running. That alone needs
  // attention and gives exit code 1, although setup and mail are in order.
  pc::ProcessResult r = InHome({"status", "--peek"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Gateway PC         not running (no gwy run has run with the state folder " + root_ + "/run)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Driver             not resident (the port's device: /dev/ttyS0)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Outgoing mail      1 Pending, 0 ready, 0 Delayed, 0 Sent, 0 Failed, 0 Rejected\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Setup              complete\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Needs attention:\n  - the gateway PC is not running (gwy run; state folder " + root_ + "/run)\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(pc::PathExists("C:\\GWY\\LOG\\STATUS.LAS")) << "a peek leaves no mark";

  // Without --peek the same look leaves its mark, the file that was just shown to be absent.
  r = InHome({"status", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\"healthy\": false"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"pending\": 1,"), std::string::npos) << r.out;
  EXPECT_TRUE(pc::PathExists("C:\\GWY\\LOG\\STATUS.LAS")) << "the look is remembered";
  // The JSON is JSON.
  pc::ProcessSpec check;
  check.program = "python3";
  check.args = {"-c", "import json,sys; d=json.load(sys.stdin); print(d['outgoing']['pending'])"};
  check.stdin_data = r.out;
  pc::ProcessResult parsed;
  // A machine without python3 skips this check and does not fail it: either the start fails or the
  // exit code is 127, the usual one for a program that was not found.
  if (pc::RunProcess(check, &parsed).ok() && parsed.exit_code != 127) {
    EXPECT_EQ(parsed.out, "1\n") << parsed.err;
  }
}

// One file for the unit and the operator: the home, gwy run's options and
// the settings of the programs it runs come from it; a file that breaks a
// rule is refused with its line numbers and nothing runs.
TEST_F(OperationsTest, TheConfigurationFileServesEveryCommand) {
  ASSERT_NO_FATAL_FAILURE(Init());
  // The script overwrites its line with carriage returns, as a progress display does, and its last
  // text ends without a line feed. Of "step one", "step two" and the printer line only the last
  // may remain in a pipe.
  Program("show", "printf 'step one\\rstep two\\rprinter: %s\\n' \"$KAVLO_PRN\"\nprintf 'left at the end\\r'\n");
  // The batch file loops without end. What stops it is --turns 2 from the run options in the
  // configuration file, so the closing message also proves that those options were read.
  Write("GWY.BAT", "@echo off\r\n:start\r\nshow\r\ngoto start\r\n");
  pc::FakeMachine::WriteHostFile(root_ + "/main.conf",
                                 "# the gateway main\n"
                                 "KAVLO_HOME=" + home_ + "\n"
                                 "KAVLO_PRN='|lpr -P telex'\n"
                                 "KAVLO_RUN_OPTIONS=\"--turns 2 --pause 0\"\n");
  pc::ProcessResult r = Gwy({"--config", root_ + "/main.conf", "run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("GWY      - Boot 1 of the gateway PC in " + home_ + ": GWY.BAT\n"), std::string::npos) << r.out;
  // In a pipe: each line once, in its final state.
  EXPECT_NE(r.out.find("\nprinter: |lpr -P telex\nleft at the end\nprinter: |lpr -P telex\nleft at the end\n"
                       "GWY      - The loop stopped: its 2 turns are done\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;

  // The option stood before the command above and stands after it here; both places are accepted.
  // This status also sees the state that the run before it left behind.
  r = Gwy({"status", "--peek", "--config", root_ + "/main.conf"});
  EXPECT_NE(r.out.find("Gateway " + home_ + " at "), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("switched off at "), std::string::npos) << r.out;

  // Each line breaks a different rule: an unquoted bar and an unknown name. Both must be reported
  // in one go, followed by the refusal of the whole file.
  pc::FakeMachine::WriteHostFile(root_ + "/bad.conf", "KAVLO_PRN=|lpr -P telex\nKAVLO_PORT=COM1\n");
  r = Gwy({"--config", root_ + "/bad.conf", "run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "gwy: " + root_ + "/bad.conf line 1: \"|\" outside quotes (quote the value: NAME='...')\n" +
                       "gwy: " + root_ + "/bad.conf line 2: KAVLO_PORT is not a setting of the gateway (see the KAVLO_* settings in gwy(1))\n" +
                       "gwy: the configuration " + root_ + "/bad.conf is not used\n");
  EXPECT_EQ(r.out, "") << "nothing ran";
}

// A program of the loop that never ends (a mail server's sendmail waiting
// for ever) is ended at its limit, and the loop goes on to its next turn.
TEST_F(OperationsTest, TheLoopEndsAProgramAtItsTimeLimit) {
  ASSERT_NO_FATAL_FAILURE(Init());
  // With exec, sleep takes the place of the shell, so ending the program ends the sleep too and no
  // child is left running.
  Program("hang", "exec sleep 600\n");
  Write("GWY.BAT", ":start\r\nhang\r\necho turn done\r\ngoto start\r\n");
  pc::ProcessSpec spec = Spec({"run", home_, "--turns", "2", "--pause", "0"});
  // With a limit of one second, two turns take about two seconds, far below the 60 seconds of
  // Spec, while the sleep alone would exceed them.
  spec.env.emplace_back("KAVLO_PROGRAM_LIMIT_S", "1");
  pc::ProcessResult run;
  ASSERT_TRUE(pc::RunProcess(spec, &run).ok());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string all = run.out + run.err;
  size_t first = all.find("hang ran longer than 1 s and was ended (KAVLO_PROGRAM_LIMIT_S)");
  ASSERT_NE(first, std::string::npos) << all;
  // The search starts one character past the first message, so only a second one, from the second
  // turn, can satisfy it.
  EXPECT_NE(all.find("ran longer than 1 s", first + 1), std::string::npos) << "both turns went on\n" << all;
}

TEST_F(OperationsTest, TheSetupCheckWarnsOfWhatCannotWorkUnderTheUnit) {
  ASSERT_NO_FATAL_FAILURE(Init());
  Write("GWY.BAT", ":start\r\n    kavlomar /b\r\n    gwy deliver --smtp\r\n    gwy notify --sendmail\r\ngoto start\r\n");
  pc::ProcessSpec spec = Spec({"-C", home_, "setup", "check"});
  spec.env.emplace_back("KAVLO_RESET_COMMAND", "sudo /sbin/reboot");
  pc::ProcessResult check;
  ASSERT_TRUE(pc::RunProcess(spec, &check).ok());
  EXPECT_NE(check.out.find("Under the systemd unit these cannot work:\n"
                           "  GWY.BAT line 4: --sendmail cannot work under the unit"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(check.out.find("line 3"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("KAVLO_RESET_COMMAND \"sudo /sbin/reboot\" cannot work under the unit"), std::string::npos)
      << check.out;
}

}  // namespace
