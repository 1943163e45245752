// gwy run as a program: the gateway home it makes, setup edits that keep
// every other byte, queued mail and the list display.
#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "pc/host/process.h"
#include "setup/setup_records.h"
#include "testing/fake_machine.h"
#include "testing/test_bytes.h"
#include "testing/test_home.h"

namespace {

using tests::Bytes;

// Runs the built gwy program as a child process on a gateway home in a temporary folder, and
// checks its exit codes, its two output streams and the bytes it leaves on disk. A test that needs
// a home calls Init first, then runs commands through InHome, which names the home and passes the
// rest to Gwy. Tests that feed a mail on standard input fill in their own process spec instead.
// Between commands, Read, Write and OutList work on the home's files by host path, while the pc::
// calls reach the same folder as C:\GWY.
class GwyProgramTest : public ::testing::Test {
 protected:
  // The temporary folder doubles as drive C: of the test process, so what gwy makes at root_/GWY
  // is looked up further down as C:\GWY. Changing the name GWY here would break those DOS paths,
  // which are written out in full.
  void SetUp() override {
    root_ = fake_.EnterTempDir();
    home_ = root_ + "/GWY";
    data_ = std::string(KAVLO_BUILD_DIR) + "/data";
  }
  pc::ProcessResult Gwy(const std::vector<std::string>& args) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/gwy";
    spec.args = args;
    spec.cwd = root_;
    // TZ is fixed at UTC because showrecs prints times as text: 1700000000 has to come out as
    // 2023-11-14 22:13:20 whatever zone the machine is in. The run and lock folders are placed
    // under the test's own folder.
    spec.env = {{"TZ", "UTC0"}, {"KAVLO_DRIVE_C", ""}, {"KAVLO_DATA_DIR", ""},
                {"KAVLO_RUNDIR", root_ + "/run"}, {"KAVLO_LOCKDIR", root_}};
    spec.timeout_ms = 30000;
    pc::ProcessResult result;
    // An ASSERT macro cannot stand here, since it returns without a value and this method returns
    // a result. When the program cannot be started the failure is recorded and the caller goes on
    // with whatever the result holds.
    EXPECT_TRUE(pc::RunProcess(spec, &result).ok());
    return result;
  }
  // gwy in the gateway home.
  pc::ProcessResult InHome(std::vector<std::string> args) {
    // The home goes in front of the command word, where gwy's usage line puts -C. The arguments
    // are taken by value so that this insertion leaves the caller's own list alone.
    args.insert(args.begin(), {"-C", home_});
    return Gwy(args);
  }
  // A failed assertion leaves only this helper: the test is marked as failed but runs on without a
  // home, so the first message in the log is the one to read.
  void Init() {
    pc::ProcessResult r = Gwy({"init", home_, "--data", data_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string Read(const std::string& name) { return pc::FakeMachine::ReadHostFile(home_ + "/" + name); }
  void Write(const std::string& name, const std::string& bytes) {
    pc::FakeMachine::WriteHostFile(home_ + "/" + name, bytes);
  }
  std::vector<lists::TransitRecord> OutList() {
    std::string bytes = Read("TRANSITLIST/OUTLIST");
    std::vector<lists::TransitRecord> records;
    // Steps over the header and then record by record, and stops where a whole record no longer
    // fits. A file of 4714 bytes gives records at 246 and 2480 and then ends; an empty file or one
    // that is cut short inside its first record gives an empty list.
    for (size_t at = setup::kHeaderSize; at + sizeof(lists::TransitRecord) <= bytes.size();
         at += sizeof(lists::TransitRecord)) {
      lists::TransitRecord r;
      // The bytes are copied into a real record because an offset inside a string need not be
      // aligned for the record type.
      std::memcpy(&r, bytes.data() + at, sizeof r);
      records.push_back(r);
    }
    return records;
  }

  pc::FakeMachine fake_;
  std::string root_, home_, data_;
};

TEST_F(GwyProgramTest, InitMakesAGatewayHome) {
  pc::ProcessResult made = Gwy({"init", home_, "--data", data_});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The whole report is compared, so a change to its wording, the order of the folders or the
  // housekeeping line has to be made here as well.
  EXPECT_EQ(made.out, "gwy: made the gateway home " + home_ +
                          ":\n"
                          "  folders: SETUP TRANSITLIST INCOMING OUTGOING LOG MAIL\n"
                          "  setup files: SETUP\\ADM.GWS, SRV.GWS, DRV.GWS and SCH.GWS, empty\n"
                          "  the batch loop GWY.BAT with its companion GWY.DAT (its housekeeping line: gwy purge "
                          "--daily --older-than 30), GWYINFO.DAT\n"
                          "  from " +
                          data_ + ": kavlomar.msg kavlodrv.msg LANGUAGE CP437.TBL\n");
  for (const char* dir : {"SETUP", "TRANSITLIST", "INCOMING", "OUTGOING", "LOG", "MAIL"}) {
    EXPECT_TRUE(pc::IsDirectory(std::string("C:\\GWY\\") + dir)) << dir;
  }
  // The batch file is expected with DOS line ends, and GWY.DAT as an exact copy of GWY.BAT, so one
  // text serves for both checks.
  const std::string loop =
      "@echo off\r\n"
      "rem The gateway's batch loop: its programs run in turn, again and again.\r\n"
      ":startup\r\n"
      ":start\r\n"
      "rem The gateway's own programs run here.\r\n"
      "rem Housekeeping, once a day: finished mail older than 30 days to the archive.\r\n"
      "gwy purge --daily --older-than 30\r\n"
      "goto start\r\n";
  EXPECT_EQ(Read("GWY.BAT"), loop);
  EXPECT_EQ(Read("GWY.DAT"), loop);

  std::string info = Read("GWYINFO.DAT");
  // The size is asserted before the cut at 440, because substr throws when its start lies beyond
  // the end of the string.
  ASSERT_EQ(info.size(), 444u);
  int64_t batch_time = 0;
  ASSERT_TRUE(pc::FileTime("C:\\GWY\\GWY.BAT", &batch_time).ok());
  uint32_t t = static_cast<uint32_t>(batch_time);
  // The last four bytes hold the file time of GWY.BAT, lowest byte first: a time of 1700000000 is
  // 0x6553F100 and would be stored as 00 F1 53 65. The string is built from a list of characters
  // so that a zero byte counts as part of it.
  EXPECT_EQ(info.substr(440), std::string({static_cast<char>(t), static_cast<char>(t >> 8),
                                           static_cast<char>(t >> 16), static_cast<char>(t >> 24)}));

  using setup::SetupKind;
  using tests::SetupHeaderBytes;
  // Only the administration file starts out with a record, 1150 zero bytes behind its header. The
  // other three are a header and nothing more, so a new home has no service, driver or schedule.
  EXPECT_EQ(Read("SETUP/ADM.GWS"), SetupHeaderBytes(SetupKind::kAdministration) + std::string(1150, '\0'));
  EXPECT_EQ(Read("SETUP/SRV.GWS"), SetupHeaderBytes(SetupKind::kService));
  EXPECT_EQ(Read("SETUP/DRV.GWS"), SetupHeaderBytes(SetupKind::kDriver));
  EXPECT_EQ(Read("SETUP/SCH.GWS"), SetupHeaderBytes(SetupKind::kSchedule));
  // The fifteen bytes are the fourteen letters of the word and its closing zero. The length is
  // given because a plain literal would stop at that zero.
  EXPECT_EQ(Read("SETUP/ADM.GWS").substr(86, 15), std::string("Administration\0", 15));

  for (const char* file : {"kavlomar.msg", "kavlodrv.msg", "LANGUAGE"}) {
    std::string delivered = pc::FakeMachine::ReadHostFile(data_ + "/" + file);
    ASSERT_FALSE(delivered.empty()) << file;
    EXPECT_EQ(Read(file), delivered) << file;
  }
  std::string language = Read("LANGUAGE");
  // The name of the table file is not fixed in the test: it is the first word of LANGUAGE, up to a
  // space or a line end. That file must have come along from the data folder unchanged.
  std::string table = language.substr(0, language.find_first_of(" \r\n"));
  EXPECT_EQ(Read(table), pc::FakeMachine::ReadHostFile(data_ + "/" + table)) << table;
}

TEST_F(GwyProgramTest, InitRefusesAHomeThatExistsAndAFolderWithoutCatalogues) {
  Init();
  std::string before = Read("SETUP/ADM.GWS");
  pc::ProcessResult r = Gwy({"init", home_, "--data", data_});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("already holds a gateway home"), std::string::npos) << r.err;
  EXPECT_EQ(Read("SETUP/ADM.GWS"), before);

  // The temporary folder exists but has no message files, so init must find this out before it
  // makes anything; the missing C:\OTHER shows that it did.
  r = Gwy({"init", root_ + "/OTHER", "--data", root_});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("has no kavlomar.msg"), std::string::npos) << r.err;
  EXPECT_FALSE(pc::PathExists("C:\\OTHER"));

  // A home whose folder is missing names that folder, and makes nothing.
  r = Gwy({"init", root_ + "/srv/kavlo/GWY", "--data", data_});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "gwy: cannot make the gateway home " + root_ + "/srv/kavlo/GWY: the folder " + root_ +
                       "/srv/kavlo does not exist (make it first: mkdir -p " + root_ + "/srv/kavlo)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(pc::PathExists("C:\\srv"));
}

TEST_F(GwyProgramTest, SetupEditsChangeOnlyTheTextsTheySet) {
  Init();
  // A service record whose every byte is 0xA5 but for its name.
  setup::ServiceRecord s;
  // Filling the record with a byte that no text uses makes every stray write visible: an area that
  // gwy cleared, padded or rewrote in full would differ from the original, where zeros could hide
  // it.
  std::memset(&s, 0xA5, sizeof s);
  std::memcpy(s.serviceName, "TELEX\0", 6);
  setup::GatewayFileHeader h = setup::MakeSetupHeader(setup::SetupKind::kService, "SETUP\\SRV.GWS");
  h.kindWordA = 0x7777;  // a header this system never checks
  std::string original = Bytes(h) + Bytes(s);
  Write("SETUP/SRV.GWS", original);

  // The service is named in lower case on purpose. It has to find the record TELEX, and the name
  // in the file has to keep its capitals, since the expected bytes change only in the two areas
  // set here.
  pc::ProcessResult r = InHome({"setup", "service", "telex", "--timeout", "45", "--mode", "IMMEDIATE"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected = original;
  // The offsets are the header's 246 bytes plus the place within the record, so the timeout starts
  // at byte 808. Three bytes change, the two digits and their closing zero; the rest of the area
  // keeps its 0xA5, and the odd header word must survive too.
  expected.replace(246 + 562, 3, std::string("45\0", 3));
  expected.replace(246 + 722, 10, std::string("IMMEDIATE\0", 10));
  EXPECT_EQ(Read("SETUP/SRV.GWS"), expected);

  ASSERT_EQ(InHome({"setup", "service", "TELEX", "--name", "TLX"}).exit_code, 0);
  // The name area starts two bytes into the record. Its bytes T E L E X 0 become T L X 0 X 0: the
  // new name ends at the first zero, and the last two bytes are left over from the old one.
  expected.replace(246 + 2, 4, std::string("TLX\0", 4));
  EXPECT_EQ(Read("SETUP/SRV.GWS"), expected) << "renamed; the old name's last bytes stay";

  // The administration record the same way.
  setup::AdminRecord a;
  std::memset(&a, 0x5A, sizeof a);
  std::string admin = Bytes(setup::MakeSetupHeader(setup::SetupKind::kAdministration, "SETUP\\ADM.GWS")) + Bytes(a);
  Write("SETUP/ADM.GWS", admin);
  ASSERT_EQ(InHome({"setup", "admin", "--port", "COM2"}).exit_code, 0);
  admin.replace(246 + 1070, 5, std::string("COM2\0", 5));
  EXPECT_EQ(Read("SETUP/ADM.GWS"), admin);
}

TEST_F(GwyProgramTest, SetupRefusesWhatWouldLoseBytes) {
  Init();
  // A hundred bytes after the header are less than one service record. Appending a record behind
  // them would put it out of step with the record size, so gwy has to refuse and leave the file as
  // it is.
  std::string partial = Read("SETUP/SRV.GWS") + std::string(100, 'x');
  Write("SETUP/SRV.GWS", partial);
  pc::ProcessResult r = InHome({"setup", "service", "TELEX", "--driver", "HASLER"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ends in a partial record of 100 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(Read("SETUP/SRV.GWS"), partial);

  std::string before = Read("SETUP/ADM.GWS");
  // A text area also holds the closing zero, so eighty letters need 81 bytes and are one too many
  // for an area of 80; the longest name that fits has 79. The text must be refused whole and not
  // cut.
  r = InHome({"setup", "admin", "--name", std::string(80, 'N')});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("does not fit its 80-byte text area"), std::string::npos) << r.err;
  EXPECT_EQ(Read("SETUP/ADM.GWS"), before);

  // Ten bytes are not even a header. The file must stay at those ten bytes, with no new header
  // written over them.
  Write("SETUP/DRV.GWS", std::string(10, '\0'));
  r = InHome({"setup", "driver", "HASLER"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Read("SETUP/DRV.GWS"), std::string(10, '\0'));
}

TEST_F(GwyProgramTest, SetupShowAndSchedules) {
  Init();
  ASSERT_EQ(InHome({"setup", "admin", "--name", "Postmaster", "--port", "COM1"}).exit_code, 0);
  ASSERT_EQ(InHome({"setup", "driver", "HASLER"}).exit_code, 0);
  // Driver names are matched without regard to case, so this adds no second driver. The check on
  // the listing below confirms it: HASLER is followed directly by the Schedules heading.
  ASSERT_EQ(InHome({"setup", "driver", "hasler"}).out, "") << "already there";
  ASSERT_EQ(InHome({"setup", "service", "TELEX", "--driver", "HASLER", "--return-number", "4711"}).exit_code, 0);
  // An entry is split at its commas, and fields left off at the end are shown as a dash. So
  // "Mon,09:00" is listed with two dashes, while "tue,8:00,17:00,30" fills all four columns and
  // keeps the spelling it was typed in.
  ASSERT_EQ(InHome({"setup", "schedule", "HASLER", "--entry", "Mon,09:00", "--entry", "tue,8:00,17:00,30"}).exit_code, 0);
  pc::ProcessResult r = InHome({"setup", "show"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("    admin name:       Postmaster\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  TELEX\n    driver:           HASLER\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Drivers (SETUP\\DRV.GWS)\n  HASLER\nSchedules"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  HASLER\n    1  Mon   09:00 -     -\n    2  tue   8:00  17:00 30\n"), std::string::npos)
      << r.out;

  std::string sch = Read("SETUP/SCH.GWS");
  // Both entries belong to one schedule, so the file is one header and one record, 473 bytes. The
  // size is asserted first because the copy below reads 227 bytes from offset 246.
  ASSERT_EQ(sch.size(), 246u + 227u);
  setup::ScheduleRecord rec;
  std::memcpy(&rec, sch.data() + 246, sizeof rec);
  EXPECT_EQ(common::AreaText(rec.scheduleName), "HASLER");
  EXPECT_EQ(common::AreaText(rec.entries[1].intervalMinutes), "30");
  // Two entries were given, so the third slot is the first unused one, and its day starts with a
  // zero byte.
  EXPECT_EQ(rec.entries[2].day[0], '\0');

  // --clear drops the two entries from before. Without it the nine new ones would come on top of
  // them, eleven in a record that has room for nine.
  std::vector<std::string> nine = {"setup", "schedule", "HASLER", "--clear"};
  for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {"--entry", "Wed,10:00"});
  ASSERT_EQ(InHome(nine).exit_code, 0);
  r = InHome({"setup", "schedule", "HASLER", "--entry", "Thu,10:00"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("already has nine entries"), std::string::npos);
  EXPECT_EQ(InHome({"setup", "schedule", "HASLER", "--entry", "Thu,10:00,-,-,x"}).exit_code, 1);
  EXPECT_EQ(InHome({"setup", "schedule", "HASLER", "--entry", "Thursday,10:00"}).exit_code, 1) << "6 bytes";
}

TEST_F(GwyProgramTest, QueueWritesTheMailAndAPendingRecord) {
  Init();
  ASSERT_EQ(InHome({"setup", "service", "TELEX", "--driver", "HASLER"}).exit_code, 0);
  pc::FakeMachine::WriteHostFile(root_ + "/note.txt", "first line\r\nsecond line");
  // The attachment holds a zero byte, a line end, the DOS end-of-file character 0x1A and 0xFF, so
  // that handling it as text anywhere on the way would show. The length 6 is given because the
  // literal would otherwise end at its first byte.
  pc::FakeMachine::WriteHostFile(root_ + "/data.bin", std::string("\x00\x01\r\n\x1a\xff", 6));
  // No --service is given: the record still has to name TELEX, which gwy finds as the service
  // whose driver is HASLER. That is why the setup command has to come first.
  pc::ProcessResult r = InHome({"queue", "--from", "John Smith", "--to", "Mary Jones", "--address", "12345 ABCD",
                                "--subject", "Hello", "--text-file", root_ + "/note.txt", "--attach",
                                root_ + "/data.bin", "--tries", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The number printed is the record's number in the list and also names the files in MAIL: 1.TXT
  // for the text and 1.A01 for the first attachment. The note has no line end of its own after its
  // last line, so one is added.
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(Read("MAIL/1.TXT"),
            "From: John Smith\r\nTo: Mary Jones\r\nSubject: Hello\r\n====================\r\n"
            "first line\r\nsecond line\r\n");
  EXPECT_EQ(Read("MAIL/1.A01"), std::string("\x00\x01\r\n\x1a\xff", 6));

  ASSERT_EQ(InHome({"queue", "--from", "A", "--to", "B", "--address", "999", "--text", "hi"}).out, "2\n");
  std::string list = Read("TRANSITLIST/OUTLIST");
  ASSERT_EQ(list.size(), 246u + 2 * 2234u);
  EXPECT_EQ(list.substr(0, 246), Bytes(lists::MakeListHeader()));
  std::vector<lists::TransitRecord> records = OutList();
  // The expected record starts from a blank one and sets just the fields that queue fills.
  // Comparing all its bytes also proves that the other fields, such as the notice and the telex
  // file, stay blank.
  lists::TransitRecord expected = lists::BlankTransitRecord();
  expected.recordNumber = 1;
  expected.triesLeft = 4;
  expected.state = lists::TransitState::Pending;
  common::SetAreaText(expected.service, "TELEX");
  common::SetAreaText(expected.bodyFiles, "MAIL\\1.TXT,MAIL\\1.A01");
  common::SetAreaText(expected.sender, "John Smith");
  common::SetAreaText(expected.recipientName, "Mary Jones");
  common::SetAreaText(expected.recipientAddress, "12345 ABCD");
  EXPECT_EQ(Bytes(records[0]), Bytes(expected));
  EXPECT_EQ(records[1].recordNumber, 2);
  EXPECT_EQ(records[1].triesLeft, 3) << "the default";
  EXPECT_EQ(common::AreaText(records[1].bodyFiles), "MAIL\\2.TXT");
}

TEST_F(GwyProgramTest, QueueRefusalsLeaveNothingBehind) {
  Init();
  // The codes keep two kinds of refusal apart: 2 for a command line that is wrong in itself, such
  // as a missing --from or an address that is too long, and 1 for a sound one that cannot be
  // carried out, such as a missing attachment.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {{"queue", "--to", "B", "--address", "1"}, 2, "queue needs --from"},
      {{"queue", "--from", "A", "--to", "B", "--address", "1"}, 1, "no service with driver HASLER"},
      {{"queue", "--from", "A", "--to", "B", "--address", std::string(80, '9'), "--service", "TELEX"}, 2,
       "address"},
      {{"queue", "--from", "A", "--to", "B", "--address", "1", "--service", "TELEX", "--tries", "x"}, 2,
       "--tries"},
      {{"queue", "--from", "A", "--to", "B", "--address", "1", "--service", "TELEX", "--attach",
        root_ + "/missing.bin"},
       1, "missing.bin"},
      {{"queue", "--from", "A", "--bogus", "1"}, 2, "unknown option --bogus"},
  };
  // The cases run one after another in the same home, so the two checks after the loop speak for
  // all of them: none may leave a text file or even start the list.
  for (const Case& c : cases) {
    pc::ProcessResult r = InHome(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(pc::PathExists("C:\\GWY\\MAIL\\1.TXT"));
  EXPECT_FALSE(pc::PathExists("C:\\GWY\\TRANSITLIST\\OUTLIST"));
}

TEST_F(GwyProgramTest, ShowRecordsAsATableAndAsJson) {
  Init();
  // The record number 7 differs from its place in the list, so the table and the JSON show which
  // of the two each column holds: "#" and "index" count from 1, while "Rec" and "recordNumber"
  // come from the record.
  lists::TransitRecord r = lists::BlankTransitRecord();
  r.recordNumber = 7;
  r.triesLeft = 2;
  r.state = lists::TransitState::Rejected;
  r.notBefore = 1700000000;  // 2023-11-14 22:13:20 UTC
  common::SetAreaText(r.service, "TELEX");
  common::SetAreaText(r.sender, "John \"J\" Smith");
  common::SetAreaText(r.recipientName, "Mary");
  common::SetAreaText(r.recipientAddress, "12345 ABCD");
  common::SetAreaText(r.bodyFiles, "MAIL\\1.FLT");
  common::SetAreaText(r.telexFile, "OUTGOING\\TLX001.000");
  common::SetAreaText(r.notice, "Line one\nLine \x81two\n");
  // Ten stray bytes follow the only record. They must not be shown as a record or make the command
  // fail: the exit code stays 0, and the note about them goes to the error stream, clear of the
  // table.
  Write("TRANSITLIST/OUTLIST", Bytes(lists::MakeListHeader()) + Bytes(r) + std::string(10, 'x'));

  pc::ProcessResult table = InHome({"showrecs", "TRANSITLIST\\OUTLIST"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out,
            "TRANSITLIST\\OUTLIST: 1 record\n"
            "   #   Rec  Service   State        Tries  Not before           Sender               Recipient            Address\n"
            "   1     7  TELEX     Rejected         2  2023-11-14 22:13:20  John \"J\" Smith       Mary                 12345 ABCD\n"
            "             files:      MAIL\\1.FLT\n"
            "             telex file: OUTGOING\\TLX001.000\n"
            "             notice:     Line one\n"
            "                         Line \\x81two\n");
  EXPECT_NE(table.err.find("a partial record of 10 bytes at the end is not shown"), std::string::npos);

  pc::ProcessResult json = InHome({"showrecs", "TRANSITLIST/OUTLIST", "--json"});
  ASSERT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out,
            "[\n  {\"index\": 1, \"recordNumber\": 7, \"service\": \"TELEX\", \"state\": \"Rejected\", "
            "\"stateValue\": 3, \"triesLeft\": 2, \"notBefore\": 1700000000, \"notBeforeText\": "
            "\"2023-11-14 22:13:20\", \"sender\": \"John \\\"J\\\" Smith\", \"recipientName\": \"Mary\", "
            "\"recipientAddress\": \"12345 ABCD\", \"bodyFiles\": \"MAIL\\\\1.FLT\", \"telexFile\": "
            "\"OUTGOING\\\\TLX001.000\", \"notice\": \"Line one\\nLine \\u0081two\\n\"}\n]\n");
}

TEST_F(GwyProgramTest, ShowRecordsRefusesWhatIsNotAList) {
  Init();
  pc::ProcessResult r = InHome({"showrecs", "TRANSITLIST\\INLIST"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no such list file"), std::string::npos);
  EXPECT_FALSE(pc::PathExists("C:\\GWY\\TRANSITLIST\\INLIST")) << "showing a list never makes one";

  // A hundred bytes are the start of a header but not a whole one, so the file is refused as
  // damaged.
  Write("TRANSITLIST/INLIST", std::string(100, '\0'));
  r = InHome({"showrecs", "TRANSITLIST\\INLIST"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("header shorter than 246 bytes"), std::string::npos) << r.err;

  // An empty file, unlike one of a hundred bytes, counts as a list without records: exit code 0
  // and an empty JSON array.
  Write("TRANSITLIST/INLIST", "");
  r = InHome({"showrecs", "TRANSITLIST\\INLIST", "--json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[\n]\n");
}

// The tools that read or change a list refuse one they cannot read, say
// why, and leave it as it was; queueing mends a cut header as appending does.
// A header of another version is no reason to refuse: the gateway's own
// programs may write one.
TEST_F(GwyProgramTest, ListsThatAreDamagedOrOfAnotherVersion) {
  Init();
  lists::TransitRecord r = lists::BlankTransitRecord();
  r.state = lists::TransitState::Pending;
  common::SetAreaText(r.service, "TELEX");
  common::SetAreaText(r.bodyFiles, "INCOMING\\TLX000.001");
  common::SetAreaText(r.recipientName, "JONES");
  // The record names this file as its body, so deliver has something to put into the mailbox once
  // the list can be read.
  Write("INCOMING/TLX000.001", "telex\r\n");
  const std::string good = Bytes(lists::MakeListHeader()) + Bytes(r);
  const std::string cut = good.substr(0, 100);
  Write("TRANSITLIST/INLIST", cut);
  Write("TRANSITLIST/OUTLIST", cut);

  pc::ProcessResult show = InHome({"showrecs", "TRANSITLIST\\INLIST"});
  EXPECT_EQ(show.exit_code, 1);
  EXPECT_EQ(show.err, "gwy: TRANSITLIST\\INLIST: header shorter than 246 bytes\n");
  pc::ProcessResult deliver = InHome({"deliver"});
  EXPECT_EQ(deliver.exit_code, 1);
  EXPECT_EQ(deliver.err, "gwy: TRANSITLIST\\INLIST: header shorter than 246 bytes\n");
  // Deliver must stop before it changes anything: the list keeps its hundred bytes, nobody's
  // mailbox is filled, and no temporary copy of the list is left behind.
  EXPECT_EQ(Read("TRANSITLIST/INLIST"), cut);
  EXPECT_FALSE(pc::PathExists("C:\\GWY\\MAILBOX\\JONES\\1.TLX"));
  EXPECT_FALSE(pc::PathExists("C:\\GWY\\TRANSITLIST\\INLIST.TMP"));
  // The setup of a new home has no service record, so the service has to be named on the command
  // line. The cut header is replaced by a whole one, and the new record is the only one in the
  // list.
  pc::ProcessResult queue = InHome({"queue", "--from", "A", "--to", "B", "--address", "1", "--service", "TELEX"});
  EXPECT_EQ(queue.exit_code, 0) << queue.err;
  EXPECT_EQ(OutList().size(), 1u);
  // The lists are replaced below but the MAIL folder is not. Without this removal the next queue
  // command would meet the text file that this one left behind.
  ASSERT_TRUE(fake_.files.Remove(home_ + "/MAIL/1.TXT").ok());

  std::string version9 = good;
  // Byte 80 lies in the header and holds its version, as the message below confirms: it reports 9
  // where this system writes 2. Nothing else in the file differs from the good list.
  version9[80] = 9;
  Write("TRANSITLIST/INLIST", version9);
  Write("TRANSITLIST/OUTLIST", version9);
  show = InHome({"showrecs", "TRANSITLIST/INLIST"});
  EXPECT_EQ(show.exit_code, 0);
  EXPECT_NE(show.out.find("TRANSITLIST/INLIST: 1 record\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("INCOMING\\TLX000.001"), std::string::npos) << show.out;
  EXPECT_EQ(show.err,
            "gwy: TRANSITLIST/INLIST: header version 9 (this system writes version 2); the records are shown as "
            "they are\n");
  queue = InHome({"queue", "--from", "A", "--to", "B", "--address", "1", "--service", "TELEX"});
  EXPECT_EQ(queue.exit_code, 0) << queue.err;
  // The old file is 2480 bytes, the header and one record. Those bytes have to be the same after
  // queueing, version 9 included, with the new record behind them.
  EXPECT_EQ(Read("TRANSITLIST/OUTLIST").substr(0, good.size()), version9) << "appended after, header kept";
  EXPECT_EQ(OutList().size(), 2u);
  deliver = InHome({"deliver"});
  EXPECT_EQ(deliver.exit_code, 0) << deliver.err;
  EXPECT_TRUE(pc::PathExists("C:\\GWY\\MAILBOX\\JONES\\1.TLX"));
}

TEST_F(GwyProgramTest, HelpAndBadCommandLines) {
  pc::ProcessResult r = Gwy({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  // rfind with position 0 tries only the very start of the text, so this asks whether the help
  // begins with the usage line.
  EXPECT_EQ(r.out.rfind("Usage: gwy [-C DIR] [--config FILE] COMMAND", 0), 0u);
  for (const char* command : {"init", "setup", "queue", "showrecs", "status", "mailq", "cancel", "requeue", "retry",
                              "purge", "run", "deliver"}) {
    // The line break and two spaces in front tie each name to the start of a line in the command
    // list, so the word turning up inside a description is not enough.
    EXPECT_NE(r.out.find(std::string("\n  ") + command), std::string::npos) << command;
  }
  // An option's value that reads like a request is the value: the mail is queued.
  Init();
  ASSERT_EQ(InHome({"setup", "service", "TELEX", "--driver", "HASLER"}).exit_code, 0);
  r = InHome({"queue", "--from", "A", "--to", "B", "--address", "999", "--subject", "/?", "--text", "--help"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(Read("MAIL/1.TXT"), "From: A\r\nTo: B\r\nSubject: /?\r\n====================\r\n--help\r\n");
  EXPECT_EQ(Gwy({"frobnicate"}).exit_code, 2);
  EXPECT_EQ(Gwy({}).exit_code, 2);
  EXPECT_EQ(Gwy({"setup", "colour"}).exit_code, 2);
  // A folder that does not exist is an ordinary failure here, code 1. The same mistake in front of
  // queue --mail answers 75, as the next test shows.
  EXPECT_EQ(Gwy({"-C", root_ + "/nowhere", "setup", "show"}).exit_code, 1);
}

// What a pipe transport runs: every fault of the gateway's own makes the
// mail server try again (75); only the command line itself answers 64.
TEST_F(GwyProgramTest, QueueMailAnswers75ForEveryFaultOfTheGateway) {
  Init();
  // Runs queue --mail with one fixed sound message. The caller supplies only what stands before
  // the command word, so a failure can come only from those options or from the home they name.
  auto queue = [&](std::vector<std::string> before) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/gwy";
    spec.args = std::move(before);
    for (const char* arg : {"queue", "--mail", "--sender", "a@b", "--recipient", "123456"}) spec.args.push_back(arg);
    spec.cwd = root_;
    spec.env = {{"KAVLO_DRIVE_C", ""}, {"KAVLO_RUNDIR", root_ + "/run"}, {"KAVLO_LOCKDIR", root_}};
    spec.stdin_data = "From: a@b\r\nTo: x@y\r\n\r\nHallo\r\n";
    spec.timeout_ms = 30000;
    pc::ProcessResult result;
    EXPECT_TRUE(pc::RunProcess(spec, &result).ok());
    return result;
  };
  pc::FakeMachine::WriteHostFile(root_ + "/bad.conf", "KAVLO_NO_SUCH=1\n");
  struct Case {
    const char* what;
    std::vector<std::string> before;
  };
  const Case cases[] = {
      {"-C naming no home", {"-C", root_ + "/nowhere"}},
      {"a folder that is no home", {"-C", root_}},
      {"an unknown setting in --config", {"--config", root_ + "/bad.conf", "-C", home_}},
      {"a --config that is missing", {"--config", root_ + "/missing.conf", "-C", home_}},
      {"a setup without the telex service", {"-C", home_}},  // gwy init's setup has none
  };
  for (const Case& c : cases) {
    pc::ProcessResult r = queue(c.before);
    EXPECT_EQ(r.exit_code, 75) << c.what << ": " << r.err;
    EXPECT_FALSE(r.err.empty()) << c.what;
  }
  // These options stand after the command word, unlike the --config cases above. The first is
  // unknown and the second lacks its value, so the fault lies in the command line itself and not
  // in a file it names.
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--bogus", "x"}, {"--config"}}) {
    std::vector<std::string> args = {"-C", home_, "queue", "--mail", "--sender", "a@b"};
    args.insert(args.end(), wrong.begin(), wrong.end());
    pc::ProcessResult usage = Gwy(args);
    EXPECT_EQ(usage.exit_code, 64) << wrong[0] << ": " << usage.err;
  }
}

// The libraries a built program names for the loader to map at its start.
std::string NeededLibraries(const std::string& program) {
  pc::ProcessSpec spec;
  spec.program = "readelf";
  spec.args = {"--dynamic", program};
  spec.timeout_ms = 30000;
  pc::ProcessResult result;
  EXPECT_TRUE(pc::RunProcess(spec, &result).ok()) << "readelf cannot be started";
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::string needed;
  size_t at = 0;
  // Collects the rest of each line that carries the NEEDED tag, then searches on from that line's
  // end so that none is found twice. Should the last line have no line end, substr takes what
  // remains and the next search finds nothing, which ends the loop.
  while ((at = result.out.find("(NEEDED)", at)) != std::string::npos) {
    size_t end = result.out.find('\n', at);
    needed += result.out.substr(at, end - at) + "\n";
    at = end;
  }
  return needed;
}

// gwy starts without the mail libraries: only gwy-mail, which gwy hands
// queue --mail to, loads GMime at its start, and ICU and libxml2 only when
// a mail needs them.
TEST_F(GwyProgramTest, OnlyTheMailProgramLoadsTheMailLibraries) {
  const std::string gwy = NeededLibraries(std::string(KAVLO_BIN_DIR) + "/gwy");
  const std::string mail = NeededLibraries(std::string(KAVLO_BIN_DIR) + "/gwy-mail");
  // The names are beginnings, so libicu covers each of ICU's libraries. The loader's entries list
  // only what a program itself was linked with: a library that another one pulls in, or that is
  // opened while running, does not appear.
  for (const char* library : {"libgmime", "libicu", "libxml2", "libglib"}) {
    EXPECT_EQ(gwy.find(library), std::string::npos) << library << " in gwy:\n" << gwy;
  }
  EXPECT_NE(mail.find("libgmime"), std::string::npos) << "libgmime not in gwy-mail:\n" << mail;
  for (const char* library : {"libicu", "libxml2"}) {
    EXPECT_EQ(mail.find(library), std::string::npos) << library << " in gwy-mail:\n" << mail;
  }
}

// ICU and libxml2 are loaded when a mail first needs them: a mail that
// needs them is queued with their work done, and where one cannot be
// loaded, only a mail that needs it fails, as a fault of the gateway (75,
// the library named), and nothing of it is queued.
TEST_F(GwyProgramTest, QueueMailLoadsIcuAndLibxml2WhenAMailNeedsThem) {
  Init();
  ASSERT_EQ(InHome({"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1"}).exit_code, 0);
  ASSERT_EQ(InHome({"setup", "service", "TELEX", "--driver", "HASLER", "--mode", "IMMEDIATE"}).exit_code, 0);
  // A folder whose libraries of these names cannot be loaded.
  const std::string broken = root_ + "/broken-libs";
  ASSERT_EQ(::mkdir(broken.c_str(), 0755), 0);
  for (const char* name : {"libicui18n.so." U_ICU_VERSION_SHORT, "libxml2.so.2"}) {
    pc::FakeMachine::WriteHostFile(broken + "/" + name, "not a library");
  }
  const std::string head = "From: ann@lan.example\r\nTo: 123456@telex\r\nSubject: Hi\r\n";
  const std::string plain = head + "\r\nHallo\r\n";
  // Typographic quotes: only ICU gives them a form.
  const std::string quoted = head + "Content-Type: text/plain; charset=utf-8\r\n\r\n\xE2\x80\x9CHallo\xE2\x80\x9D\r\n";
  const std::string html = head + "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Hallo&nbsp;Welt</p>\r\n";
  struct Case {
    const char* what;
    const std::string* message;
    bool broken;
    int exit_code;
    const char* text;  // what the mail's text file ends with
    const char* err;   // what the message names
  };
  const Case cases[] = {
      {"plain text", &plain, false, 0, "====================\nHallo\n", ""},
      {"quotes, through ICU", &quoted, false, 0, "====================\n\"Hallo\"\n", ""},
      {"HTML, through libxml2", &html, false, 0, "====================\nHallo Welt\n", ""},
      {"plain text, neither loadable", &plain, true, 0, "====================\nHallo\n", ""},
      {"quotes, ICU not loadable", &quoted, true, 75, nullptr, "libicui18n.so."},
      {"HTML, libxml2 not loadable", &html, true, 75, nullptr, "libxml2.so.2"},
  };
  // Counts the mails that should have been queued so far. As all cases share one home, it is the
  // expected length of the list and also the number of the newest text file; the fourth success,
  // for example, is in MAIL/4.TXT.
  size_t queued = 0;
  for (const Case& c : cases) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/gwy";
    spec.args = {"-C", home_, "queue", "--mail", "--sender", "ann@lan.example", "--recipient", "123456"};
    spec.cwd = root_;
    spec.env = {{"KAVLO_DRIVE_C", ""}, {"KAVLO_RUNDIR", root_ + "/run"}, {"KAVLO_LOCKDIR", root_}};
    // The loader searches this folder ahead of the system's default ones, so it meets the unusable
    // files first. Plain text must still go through, which shows that neither library is touched
    // unless a mail calls for it.
    if (c.broken) spec.env.push_back({"LD_LIBRARY_PATH", broken});
    spec.stdin_data = *c.message;
    spec.timeout_ms = 30000;
    pc::ProcessResult r;
    ASSERT_TRUE(pc::RunProcess(spec, &r).ok());
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.err;
    // An empty text is found in any string, so for the cases that succeed this check always holds;
    // it counts only where a library has to be named.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    if (c.exit_code != 0) {
      // The list must be as long as before the failed mail, so that when the mail server tries
      // again the message is not queued a second time.
      EXPECT_EQ(OutList().size(), queued) << c.what;
      continue;
    }
    ++queued;
    ASSERT_EQ(OutList().size(), queued) << c.what;
    std::string text = Read("MAIL/" + std::to_string(queued) + ".TXT");
    const std::string want = c.text;
    // The text file holds DOS line ends.
    std::string dos;
    for (char ch : want) dos += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    // Only the end of the file is compared, since the lines above the rule depend on the mail's
    // header. The sizes are checked first: with a shorter text the subtraction would wrap round to
    // a huge position and compare would throw.
    EXPECT_TRUE(text.size() >= dos.size() && text.compare(text.size() - dos.size(), dos.size(), dos) == 0)
        << c.what << ": " << text;
  }
}

// gwy finds the mail program beside itself (a build) or under lib/kavlo of
// its prefix (installed); without one, queue --mail is a fault of the
// gateway (75) that names what is missing, and the message is not lost to a
// bounce.
TEST_F(GwyProgramTest, QueueMailFindsTheMailProgramWhereItIsInstalled) {
  Init();
  ASSERT_EQ(InHome({"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1"}).exit_code, 0);
  ASSERT_EQ(InHome({"setup", "service", "TELEX", "--driver", "HASLER", "--mode", "IMMEDIATE"}).exit_code, 0);
  struct Case {
    const char* what;
    const char* mail_program;  // under the prefix; null for none
    int exit_code;
    const char* out;
    const char* err;
  };
  // The home is shared while the prefixes are not, so the numbers printed run on from 1 to 2, and
  // a mail program put in place for one case cannot be found by the next.
  const Case cases[] = {
      {"installed", "lib/kavlo/gwy-mail", 0, "1\n", ""},
      {"beside gwy", "bin/gwy-mail", 0, "2\n", ""},
      {"missing", nullptr, 75, "", "gwy: cannot start "},
  };
  for (const Case& c : cases) {
    const std::string prefix = root_ + "/prefix-" + c.what;
    // mkdir makes one level at a time, so the prefix itself, the empty entry, comes first and lib
    // before lib/kavlo.
    for (const char* dir : {"", "/bin", "/lib", "/lib/kavlo"}) ASSERT_EQ(::mkdir((prefix + dir).c_str(), 0755), 0);
    // gwy looks for the mail program starting from its own place, so each prefix needs a real copy
    // of it. Run from the build folder it would find the gwy-mail that lies there, and the missing
    // case could not be shown.
    pc::FakeMachine::WriteHostFile(prefix + "/bin/gwy",
                                   pc::FakeMachine::ReadHostFile(std::string(KAVLO_BIN_DIR) + "/gwy"));
    ASSERT_EQ(::chmod((prefix + "/bin/gwy").c_str(), 0755), 0);
    if (c.mail_program != nullptr) {
      const std::string path = prefix + "/" + c.mail_program;
      pc::FakeMachine::WriteHostFile(path, pc::FakeMachine::ReadHostFile(std::string(KAVLO_BIN_DIR) + "/gwy-mail"));
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    pc::ProcessSpec spec;
    spec.program = prefix + "/bin/gwy";
    spec.args = {"-C", home_, "queue", "--mail", "--sender", "ann@lan.example", "--recipient", "123456"};
    spec.cwd = root_;
    spec.env = {{"KAVLO_DRIVE_C", ""}, {"KAVLO_RUNDIR", root_ + "/run"}, {"KAVLO_LOCKDIR", root_}};
    spec.stdin_data = "From: ann@lan.example\r\nTo: 123456@telex\r\nSubject: Hi\r\n\r\nHallo\r\n";
    spec.timeout_ms = 30000;
    pc::ProcessResult r;
    ASSERT_TRUE(pc::RunProcess(spec, &r).ok());
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    // Only the beginning is compared, because what follows "cannot start" depends on the temporary
    // folder. For the two cases that succeed the expected beginning is empty and the check always
    // holds.
    EXPECT_EQ(r.err.substr(0, std::strlen(c.err)), c.err) << c.what << ": " << r.err;
    if (c.mail_program == nullptr) {
      EXPECT_NE(r.err.find("gwy-mail"), std::string::npos) << r.err;
    }
  }
  // Two cases succeeded and the third found no mail program, so exactly two records show that the
  // failed one added nothing.
  EXPECT_EQ(OutList().size(), 2u);
}

}  // namespace
