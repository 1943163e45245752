// The preparing pass of kavlomar run as a program ("/test") in gateway
// homes made with gwy, with mail queued by gwy: the telex files, the records
// written back, the refusals and the trace log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/helpers.h"
#include "common/text_area.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/test_bytes.h"

namespace server {
namespace {

constexpr size_t kHeaderBytes = 246;
constexpr const char* kBanner = "\r\n- COMPUTER MESSAGE. PLEASE DON'T INTERRUPT -\r\n\r\n";

using tests::Dos;

std::string Letters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

class PrepareOutgoingProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fake_.EnterTempDir();
    home_ = root_ + "/GWY";
    ASSERT_EQ(Gwy({"init", home_, "--data", std::string(KAVLO_BUILD_DIR) + "/data"}), 0);
    ASSERT_EQ(Gwy({"-C", home_, "setup", "admin", "--name", "Postmaster", "--domain", "HARBOUR", "--port", "COM1"}), 0);
    ASSERT_EQ(Gwy({"-C", home_, "setup", "service", "TELEX", "--driver", "HASLER", "--drivers", "HASLER", "--type",
                   "TLX", "--return-number", "4711 kavlo", "--timeout", "45", "--mode", "IMMEDIATE"}),
              0);
  }

  pc::ProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
    pc::ProcessSpec spec;
    spec.program = std::string(KAVLO_BIN_DIR) + "/" + program;
    spec.args = args;
    spec.cwd = program == "kavlomar" ? home_ : root_;
    spec.env = {{"KAVLO_RUNDIR", root_ + "/run"}, {"KAVLO_LOCKDIR", root_}, {"TZ", "UTC0"}, {"KAVLO_DRIVE_C", ""}};
    spec.timeout_ms = 30000;
    pc::ProcessResult result;
    EXPECT_TRUE(pc::RunProcess(spec, &result).ok());
    return result;
  }
  int Gwy(const std::vector<std::string>& args) {
    pc::ProcessResult r = Run("gwy", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code;
  }
  // Queues a mail with gwy; returns its id (the record number it prints).
  int Queue(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", home_, "queue"});
    pc::ProcessResult r = Run("gwy", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::atoi(r.out.c_str());
  }
  int QueueText(const std::string& address, const std::string& text) {
    return Queue({"--from", "smith", "--to", "jones", "--address", address, "--text", text});
  }
  // Runs "kavlomar /test" with `options`, noting the time around the run.
  pc::ProcessResult Prepare(std::vector<std::string> options = {}) {
    options.push_back("/test");
    start_s_ = pc::PosixClock()->Now();
    pc::ProcessResult r = Run("kavlomar", options);
    end_s_ = pc::PosixClock()->Now();
    return r;
  }

  std::string Home(const std::string& path) { return pc::FakeMachine::ReadHostFile(home_ + "/" + path); }
  void WriteHome(const std::string& path, const std::string& bytes) {
    pc::FakeMachine::WriteHostFile(home_ + "/" + path, bytes);
  }
  std::vector<lists::TransitRecord> Records() {
    std::string bytes = Home("TRANSITLIST/OUTLIST");
    std::vector<lists::TransitRecord> records;
    for (size_t at = kHeaderBytes; at + sizeof(lists::TransitRecord) <= bytes.size(); at += sizeof(lists::TransitRecord)) {
      lists::TransitRecord record{};
      std::memcpy(&record, bytes.data() + at, sizeof record);
      records.push_back(record);
    }
    return records;
  }
  void SetState(size_t index, lists::TransitState state) {
    std::string bytes = Home("TRANSITLIST/OUTLIST");
    size_t at = kHeaderBytes + index * sizeof(lists::TransitRecord) + offsetof(lists::TransitRecord, state);
    int16_t value = static_cast<int16_t>(state);
    std::memcpy(bytes.data() + at, &value, sizeof value);
    WriteHome("TRANSITLIST/OUTLIST", bytes);
  }

  // True when `actual` is `make(t)` for a second t of the last run.
  bool DuringRun(const std::string& actual, const std::function<std::string(const pc::LocalTime&)>& make) {
    pc::VirtualClock utc;
    for (int64_t t = start_s_; t <= end_s_; ++t) {
      if (actual == make(utc.Local(t))) return true;
    }
    return false;
  }
  static std::string DateLine(const pc::LocalTime& t) {
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    static const char* days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    char line[64];
    std::snprintf(line, sizeof line, "DATE: %s %s %02d, %04d - %02d:%02d:%02d\r\n", months[t.month - 1],
                  days[t.weekday], t.day, t.year, t.hour, t.minute, t.second);
    return line;
  }
  static std::string NoticeDate(const pc::LocalTime& t) {
    static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %d    %02d:%02d    ", t.day, months[t.month - 1], t.year, t.hour,
                  t.minute);
    return text;
  }

  // Checks a telex file: banner, the date line of the run, then `rest`.
  void ExpectTelex(const std::string& name, const std::string& rest) {
    std::string file = Home("OUTGOING/" + name);
    std::string banner(kBanner);
    ASSERT_EQ(file.substr(0, banner.size()), banner) << name;
    size_t date_end = file.find('\n', banner.size()) + 1;
    EXPECT_TRUE(DuringRun(file.substr(banner.size(), date_end - banner.size()), DateLine)) << file;
    EXPECT_EQ(file.substr(date_end), rest) << name;
  }
  // Checks a notice: `frame` (e.g. "rejected") with the run's date, then `detail`.
  void ExpectNotice(const lists::TransitRecord& record, const std::string& frame, const std::string& detail) {
    std::string notice(common::AreaText(record.notice));
    EXPECT_TRUE(DuringRun(notice, [&](const pc::LocalTime& t) {
      return "Telex mail " + frame + " at " + NoticeDate(t) + "\n" + detail;
    })) << notice;
  }

  pc::FakeMachine fake_;
  std::string root_, home_;
  int64_t start_s_ = 0, end_s_ = 0;
};

TEST_F(PrepareOutgoingProgramTest, TelexFilesOfPlainMailAndOfMailWithSubjectLines) {
  EXPECT_EQ(QueueText("123456", "Dear Sir,\nThe goods left today.\n"), 1);
  EXPECT_EQ(Queue({"--from", "smith", "--to", "jones", "--address", "123456", "--subject", "x", "--text", "y"}), 2);
  WriteHome("MAIL/2.TXT",
            Dos("From: smith\nSubj: first\nSubject: second\n" + std::string(20, '=') + "\nLine of text.\n"));
  pc::ProcessResult r = Prepare();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string header = "FROM: SMITH (4711 KAVLO)\r\nATTN: JONES\r\n";
  ExpectTelex("TLX001.000", header + "DEAR SIR,\r\nTHE GOODS LEFT TODAY.\r\n\r\n");
  ExpectTelex("TLX002.000", header + "SUBJECT: SECOND\r\nLINE OF TEXT.\r\n\r\n");

  EXPECT_EQ(Queue({"--from", "smith", "--to", "jones", "--address", "123456", "--subject", "x", "--text", "y"}), 3);
  WriteHome("MAIL/3.TXT", Home("MAIL/2.TXT"));
  r = Prepare({"/nh"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectTelex("TLX003.000", header + "LINE OF TEXT.\r\n\r\n");
}

TEST_F(PrepareOutgoingProgramTest, LongLinesAreWrapped) {
  const std::string l60 = Letters(60);
  QueueText("123456", Letters(67) + "\n" + l60 + " " + Letters(7) + "\nnext\n" + Letters(100) + "\nend\n" + l60 +
                          " " + Letters(10) + "\n\nnew paragraph\n");
  pc::ProcessResult r = Prepare();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectTelex("TLX001.000", "FROM: SMITH (4711 KAVLO)\r\nATTN: JONES\r\n" +
                                Dos(Letters(67) + "\n" + l60 + "\n" + Letters(7) + " NEXT\n" + Letters(68) + "\n" +
                                    Letters(100).substr(68) + " END\n" + l60 + "\n" + Letters(10) +
                                    " \nNEW PARAGRAPH\n\n"));
}

TEST_F(PrepareOutgoingProgramTest, SequenceNumbersOfOneMailNumber) {
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(QueueText("123456", "text\n"), run + 1) << "the record's id";
    ASSERT_TRUE(pc::FakeMachine::HostFileExists(home_ + "/MAIL/1.TXT"));
    ASSERT_EQ(Prepare().exit_code, 0);
    // The gateway's next mail gets the number 1 again.
    ASSERT_TRUE(fake_.files.Remove(home_ + "/MAIL/1.TXT").ok());
  }
  std::vector<lists::TransitRecord> records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(common::AreaText(records[0].telexFile), "OUTGOING\\TLX001.000");
  EXPECT_EQ(common::AreaText(records[1].telexFile), "OUTGOING\\TLX001.001");
  EXPECT_EQ(common::AreaText(records[2].telexFile), "OUTGOING\\TLX001.002");
}

TEST_F(PrepareOutgoingProgramTest, RecordsWrittenBackAndTheTraceEntry) {
  Queue({"--service", "FAX", "--from", "a@b", "--to", "c@d", "--address", "123456", "--text", "fax"});
  for (int i = 0; i < 3; ++i) QueueText("123456", "old\n");
  Queue({"--from", "smith@hq.example", "--to", "Jones@Sales@HQ", "--address", "123456 acme", "--tries", "3",
         "--text", "Hello\n"});
  SetState(1, lists::TransitState::Sent);
  SetState(2, lists::TransitState::Failed);
  SetState(3, lists::TransitState::Rejected);
  std::vector<lists::TransitRecord> before = Records();
  pc::ProcessResult r = Prepare();
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::vector<lists::TransitRecord> after = Records();
  ASSERT_EQ(after.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::memcmp(&after[i], &before[i], sizeof after[i]), 0) << "record " << i;
  }
  const lists::TransitRecord& mail = after[4];
  EXPECT_EQ(common::AreaText(mail.sender), "SMITH");
  EXPECT_EQ(common::AreaText(mail.recipientName), "JONES SALES@HQ");
  EXPECT_EQ(common::AreaText(mail.recipientAddress), "123456 ACME");
  EXPECT_EQ(common::AreaText(mail.bodyFiles), "MAIL\\5.FLT");
  EXPECT_EQ(common::AreaText(mail.telexFile), "OUTGOING\\TLX005.000");
  EXPECT_EQ(int{mail.triesLeft}, 2);
  EXPECT_EQ(lists::TransitState{mail.state}, lists::TransitState::Pending);
  EXPECT_EQ(int32_t{mail.notBefore}, 0);
  ExpectNotice(mail, "delayed", "Message ready for transmission");
  EXPECT_NE(r.out.find("KAVLOMAR - Telex from smith to Jones Sales@HQ"), std::string::npos) << r.out;

  EXPECT_TRUE(DuringRun(Home("LOG/TRACE.LOG"), [](const pc::LocalTime& t) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char start[32];
    std::snprintf(start, sizeof start, "%2d %s %02d %02d:%02d:%02d", t.day, months[t.month - 1], t.year % 100,
                  t.hour, t.minute, t.second);
    return std::string(start) +
           "  TELEX                 SMITH      123456 ACME  Status: 02 02\r\n"
           "                   E015  MAIL\\5.FLT                     OUTGOING\\TLX005.000\r\n\r\n";
  })) << Home("LOG/TRACE.LOG");
}

TEST_F(PrepareOutgoingProgramTest, RefusalsOfSingleMails) {
  struct Case {
    std::string address;
    std::string text;
    size_t total_bytes;  // text file and one attachment together; 0: no attachment
    bool text_file_lost;
    lists::TransitState state;
    std::string frame;
    std::string detail;
  } cases[] = {
      {"123456", "a", 9000, false, lists::TransitState::Pending, "delayed", "Message ready for transmission"},
      {"123456", "a", 9001, false, lists::TransitState::Rejected, "rejected",
       "Message oversized (max size allowed: 9000 bytes, attachment(s) included)"},
      {"1234", "a", 0, false, lists::TransitState::Rejected, "rejected",
       "Recipient address 1234 is too short (min allowed: 5 chars)"},
      {std::string(51, '1'), "a", 0, false, lists::TransitState::Rejected, "rejected",
       "Recipient address " + std::string(51, '1') + " is too long (max allowed: 50 chars)"},
      {"acme corp", "a", 0, false, lists::TransitState::Rejected, "rejected", "Telex number not found in address ACME CORP"},
      {"123456x acme", "a", 0, false, lists::TransitState::Rejected, "rejected",
       "Unallowed alphabetic character(s) in telex number 123456X ACME"},
      {"123456", "price: 5*3 ^2\n", 0, false, lists::TransitState::Rejected, "rejected",
       "Rejected characters in outgoing message"},
      {"123456", "a", 0, true, lists::TransitState::Failed, "failed", "Outgoing message file name error"},
  };
  pc::FakeMachine::WriteHostFile(root_ + "/attachment", "x");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--from", "smith", "--to", "jones", "--address", c.address, "--text", c.text};
    if (c.total_bytes != 0) args.insert(args.end(), {"--attach", root_ + "/attachment"});
    std::string number = std::to_string(Queue(args));
    if (c.total_bytes != 0) {
      size_t text_bytes = Home("MAIL/" + number + ".TXT").size();
      WriteHome("MAIL/" + number + ".A01", std::string(c.total_bytes - text_bytes, 'A'));
    }
    if (c.text_file_lost) {
      ASSERT_TRUE(fake_.files.Remove(home_ + "/MAIL/" + number + ".TXT").ok());
    }
  }
  pc::ProcessResult r = Prepare();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<lists::TransitRecord> records = Records();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(lists::TransitState{records[i].state}, c.state) << c.detail;
    EXPECT_EQ(int{records[i].triesLeft}, c.state == lists::TransitState::Failed ? 0 : c.state == lists::TransitState::Pending ? 2 : 3)
        << c.detail;
    EXPECT_EQ(records[i].telexFile[0] == '\0', c.state != lists::TransitState::Pending) << c.detail;
    ExpectNotice(records[i], c.frame, c.detail);
  }
  EXPECT_EQ(common::AreaText(records[6].bodyFiles), "MAIL\\7.RJC");
  EXPECT_EQ(Home("MAIL/7.RJC"),
            "FROM: SMITH\r\nTO: JONES\r\n====================\r\nPRICE: 5*3 ^2\r\n        ^  ^  \r\n\r\n");
}

TEST_F(PrepareOutgoingProgramTest, RefusalsForTheWholeRun) {
  const std::string language = Home("LANGUAGE");
  struct Case {
    const char* what;
    std::string language;
    std::string table;
    std::vector<std::string> options;
    lists::TransitState state;
    std::string frame;
    std::string detail;
  } cases[] = {
      {"no size limit", language, "", {"/l"}, lists::TransitState::Pending, "delayed", "Message ready for transmission"},
      {"LANGUAGE missing", "", "", {"/l"}, lists::TransitState::Rejected, "rejected", "Language file 'LANGUAGE' not found"},
      {"table missing", "NONE.TBL\r\n", "", {"/l"}, lists::TransitState::Rejected, "rejected", "Conversion table not found"},
      {"table corrupt", "BAD.TBL\r\n", "065 A A\r\n300 x X\r\n", {"/l"}, lists::TransitState::Rejected, "rejected",
       "Conversion table corrupted"},
  };
  // Every mail is larger than the size limit, which "/l" lifts.
  size_t index = 0;
  for (const Case& c : cases) {
    Queue({"--from", "smith", "--to", "jones", "--address", "123456", "--text", std::string(9001, 'a')});
    if (c.language.empty()) {
      ASSERT_TRUE(fake_.files.Remove(home_ + "/LANGUAGE").ok());
    } else {
      WriteHome("LANGUAGE", c.language);
    }
    if (!c.table.empty()) WriteHome("BAD.TBL", c.table);
    pc::ProcessResult r = Prepare(c.options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<lists::TransitRecord> records = Records();
    ASSERT_EQ(records.size(), index + 1);
    EXPECT_EQ(lists::TransitState{records[index].state}, c.state) << c.what;
    ExpectNotice(records[index], c.frame, c.detail);
    if (c.language == "NONE.TBL\r\n") {
      EXPECT_NE(r.err.find("NONE.TBL: No such file or directory\n"), std::string::npos) << r.err;
    }
    ++index;
  }
}

TEST_F(PrepareOutgoingProgramTest, MissingLogDirectoryEndsTheRunAndLeavesTheList) {
  QueueText("123456", "text\n");
  std::string list = Home("TRANSITLIST/OUTLIST");
  ASSERT_TRUE(pc::RenameFile("C:\\GWY\\LOG", "C:\\GWY\\NOLOG").ok());
  pc::ProcessResult r = Prepare();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("LOG\\TRACE.LOG: No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("KAVLOMAR - System error 2 at 1546"), std::string::npos) << r.out;
  EXPECT_EQ(Home("TRANSITLIST/OUTLIST"), list);
}

// A list that cannot be read ends the run the way a list that cannot be
// opened does, and the list is left as it was for the gateway to look at.
TEST_F(PrepareOutgoingProgramTest, ADamagedListEndsTheRunAndStaysAsItWas) {
  QueueText("123456", "text\n");
  const std::string cut = Home("TRANSITLIST/OUTLIST").substr(0, 100);
  std::string dos_list = "C:" + home_ + "/TRANSITLIST/OUTLIST";
  for (char& c : dos_list) c = c == '/' ? '\\' : c;
  WriteHome("TRANSITLIST/OUTLIST", cut);
  pc::ProcessResult r = Prepare();
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.out.find("KAVLOMAR - Gateway Error: Bad Header file " + dos_list + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KAVLOMAR - System error 5 at 216"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("TRANSITLIST\\OUTLIST: Input/output error\n"), std::string::npos) << r.err;
  EXPECT_EQ(Home("TRANSITLIST/OUTLIST"), cut);
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(home_ + "/OUTGOING/TLX001.000"));
}

// The gateway's own programs may write another header version: a run takes
// the list as it is, prepares its mail, keeps every record, and writes its
// rewrite with version 2; a queue after it appends to the list as it is.
TEST_F(PrepareOutgoingProgramTest, AListOfAnotherHeaderVersionIsWorkedOnAndKeepsItsRecords) {
  QueueText("123456", "first\n");
  QueueText("654321", "second\n");
  std::string version9 = Home("TRANSITLIST/OUTLIST");
  version9[80] = 9;
  WriteHome("TRANSITLIST/OUTLIST", version9);
  QueueText("111111", "third\n");
  EXPECT_EQ(Home("TRANSITLIST/OUTLIST")[80], 9) << "an append keeps the header it finds";

  pc::ProcessResult r = Prepare();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Gateway Error"), std::string::npos) << r.out;
  std::string list = Home("TRANSITLIST/OUTLIST");
  ASSERT_GE(list.size(), kHeaderBytes);
  EXPECT_EQ(list[80], 2) << "the rewrite's header";
  std::vector<lists::TransitRecord> records = Records();
  ASSERT_EQ(records.size(), 3u);
  const char* addresses[] = {"123456", "654321", "111111"};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(common::AreaText(records[i].recipientAddress), addresses[i]);
    EXPECT_TRUE(common::StartsWith(common::AreaText(records[i].telexFile), "OUTGOING\\TLX")) << i;
  }
}

}  // namespace
}  // namespace server
