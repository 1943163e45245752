#include "pc/bios/printer.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "pc/host/status.h"
#include "testing/fake_machine.h"

namespace pc {
namespace {

// Prints `text` as one job; the first failing step's result.
Status PrintJob(Printer* printer, std::string_view text) {
  if (Status status = printer->Begin(); !status.ok()) return status;
  if (Status status = printer->Write(text); !status.ok()) {
    printer->Cancel();
    return status;
  }
  return printer->End();
}

TEST(PrinterSettingTest, NamesFileOrProgramWithArguments) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  fake.env.values["KAVLO_RUNDIR"] = dir + "/run";
  struct Case {
    std::string setting;
    bool is_program;
    std::string path;
    std::vector<std::string> args;
  } cases[] = {
      {"", false, dir + "/run/PRN", {}},
      {"/var/spool/out.prn", false, "/var/spool/out.prn", {}},
      {"printout with blank.txt", false, "printout with blank.txt", {}},
      {"|lpr", true, "lpr", {}},
      {"|lpr -P  office", true, "lpr", {"-P", "office"}},
      {"| \ttee\ta b ", true, "tee", {"a", "b"}},
  };
  for (const Case& c : cases) {
    PrinterTarget target;
    ASSERT_TRUE(ParsePrinterSetting(c.setting, &target).ok()) << "setting: " << c.setting;
    EXPECT_EQ(target.is_program, c.is_program) << "setting: " << c.setting;
    EXPECT_EQ(target.path, c.path) << "setting: " << c.setting;
    EXPECT_EQ(target.args, c.args) << "setting: " << c.setting;
  }
  for (const char* bad : {"|", "|  \t"}) {
    PrinterTarget target;
    EXPECT_EQ(ParsePrinterSetting(bad, &target).error_number(), EINVAL) << "setting: " << bad;
  }
}

TEST(PosixPrinterTest, FilePrinterAppendsEveryJob) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  fake.env.values["KAVLO_PRN"] = dir + "/printout";
  FakeMachine::WriteHostFile(dir + "/printout", "earlier\n");
  ASSERT_TRUE(PrintJob(PosixPrinter(), "first\r\f").ok());
  ASSERT_TRUE(PrintJob(PosixPrinter(), "second\r\f").ok());
  EXPECT_EQ(FakeMachine::ReadHostFile(dir + "/printout"), "earlier\nfirst\r\fsecond\r\f");
}

TEST(PosixPrinterTest, WithoutSettingPrintsIntoPrnOfTheStateDirectory) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  fake.env.values["KAVLO_RUNDIR"] = dir + "/run";
  ASSERT_TRUE(PrintJob(PosixPrinter(), "job\f").ok());
  EXPECT_EQ(FakeMachine::ReadHostFile(dir + "/run/PRN"), "job\f");
}

TEST(PosixPrinterTest, ProgramGetsTheJobOnItsInputWithoutAShell) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  // A shell would run tee, then remove "keep"; started directly, tee writes
  // both a file whose name holds the semicolon and "keep".
  fake.env.values["KAVLO_PRN"] = "|tee " + dir + "/out;rm " + dir + "/keep";
  FakeMachine::WriteHostFile(dir + "/keep", "x");
  Printer* printer = PosixPrinter();
  ASSERT_TRUE(printer->Begin().ok());
  ASSERT_TRUE(printer->Write("line one\r").ok());
  ASSERT_TRUE(printer->Write("line two\r\f").ok());
  EXPECT_FALSE(FakeMachine::HostFileExists(dir + "/out;rm")) << "the program starts when the job ends";
  ASSERT_TRUE(printer->End().ok());
  EXPECT_EQ(FakeMachine::ReadHostFile(dir + "/out;rm"), "line one\rline two\r\f");
  EXPECT_EQ(FakeMachine::ReadHostFile(dir + "/keep"), "line one\rline two\r\f");
}

TEST(PosixPrinterTest, CancelledProgramJobIsNeverHandedOver) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  fake.env.values["KAVLO_PRN"] = "|tee " + dir + "/out";
  Printer* printer = PosixPrinter();
  ASSERT_TRUE(printer->Begin().ok());
  ASSERT_TRUE(printer->Write("half a job").ok());
  printer->Cancel();
  EXPECT_FALSE(FakeMachine::HostFileExists(dir + "/out"));
  ASSERT_TRUE(PrintJob(printer, "next job").ok());
  EXPECT_EQ(FakeMachine::ReadHostFile(dir + "/out"), "next job");
}

TEST(PosixPrinterTest, FailuresCarryTheSystemErrorNumber) {
  FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  struct Case {
    std::string setting;
    int error;
  } cases[] = {
      {"|false", EIO},
      {"|/nonexistent/printer", ENOENT},
      {dir + "/no/such/dir/printout", ENOENT},
      {"|", EINVAL},
  };
  for (const Case& c : cases) {
    fake.env.values["KAVLO_PRN"] = c.setting;
    EXPECT_EQ(PrintJob(PosixPrinter(), "text").error_number(), c.error) << "setting: " << c.setting;
  }

  fake.env.values["KAVLO_PRN"] = dir + "/printout";
  Printer* printer = PosixPrinter();
  ASSERT_TRUE(printer->Begin().ok());
  fake.files.FailNth(HostOp::kWrite, 1, ENOSPC);
  EXPECT_EQ(printer->Write("text").error_number(), ENOSPC);
  printer->Cancel();
}

}  // namespace
}  // namespace pc
