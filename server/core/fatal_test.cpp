#include "server/core/fatal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/console_output.h"
#include "common/text_area.h"
#include "pc/dos/dos_file.h"
#include "testing/fake_console.h"
#include "testing/fake_machine.h"

namespace server {
namespace {

// Shows, as the process ends, what went to standard output and what the
// speaker and the clock did, on the error stream where a death test sees it.
class ReportingConsole : public pc::CaptureConsole {
 public:
  ReportingConsole(pc::RecordingSpeaker* speaker, pc::VirtualClock* clock) : speaker_(speaker), clock_(clock) {}
  [[noreturn]] void Exit(int code) override {
    err += "[out]" + out + "[speaker]";
    for (const std::string& event : speaker_->events) err += event + ";";
    err += "[ms]" + std::to_string(clock_->NowMs() - start_ms);
    out.clear();
    CaptureConsole::Exit(code);
  }
  int64_t start_ms = 0;

 private:
  pc::RecordingSpeaker* speaker_;
  pc::VirtualClock* clock_;
};

// A regular expression for the death test that matches exactly `text`.
std::string Whole(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  pattern += '$';
  return pattern;
}

// What the process shows as it ends: the error stream's report, the console
// line, and the beep of 200 ms.
std::string Ending(const std::string& report, const std::string& line) {
  std::string text = report;
  text += "[out]KAVLOMAR - ";
  text += line;
  text.append(68 - line.size(), ' ');
  text += "\n[speaker]tone 500;silence;[ms]200";
  return text;
}

class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::ResetConsoleState();
    common::SetBanner("Version 2.3", "KAVLOMAR", "");
    common::MessageCatalogue& table = common::Catalogue();
    table.entryCount = 5;
    table.slots.assign(6, common::CatalogueEntry{});
    common::SetAreaText(table.slots[3].text, "Error %04X at %d: %s");
    common::SetAreaText(table.slots[4].text, "System error %d at %d");
    fake_.machine.console = &console_;
    console_.start_ms = fake_.clock.NowMs();
  }
  void TearDown() override { common::ResetConsoleState(); }

  pc::FakeMachine fake_;
  ReportingConsole console_{&fake_.speaker, &fake_.clock};
};

TEST_F(FatalTest, StatusEndsWithItsLowByteAfterLineAndBeep) {
  struct Case {
    TelexStatus status;
    FatalLocation location;
    int exit_code;
    const char* line;
  } cases[] = {
      {TelexStatus::NoAdapterPort, FatalLocation::kCheckSetup, 4,
       "Error E004 at 1597: Serial port # for adapter not defined"},
      {TelexStatus::NoSchedulerData, FatalLocation::kCheckSetup, 10,
       "Error E00A at 1597: Outgoing mail scheduler data not defined"},
      {TelexStatus::ResponseOverflow, FatalLocation::kDrainOverflow, 27,
       "Error E01B at 690: Warning! Code error (Please report to ZENTA Inc.)"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(FatalStatus(c.status, c.location), ::testing::ExitedWithCode(c.exit_code),
                Whole(Ending("", c.line)));
  }
}

TEST_F(FatalTest, SystemErrorReportsTheFileAndEndsWithTheErrorNumber) {
  EXPECT_EXIT(FatalSystemError("SETUP\\ADM.GWS", pc::Status::Error(ENOENT, "open", "SETUP\\ADM.GWS"),
                               FatalLocation::kFormatTelexOpen),
              ::testing::ExitedWithCode(ENOENT),
              Whole(Ending("SETUP\\ADM.GWS: No such file or directory\n", "System error 2 at 336")));
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// A step that fails while its file holds bytes not yet written, and hands
// the failure up with the file.
Fatal FailWithBytesBuffered(const char* name) {
  pc::DosFile file;
  if (!file.Open(name, "w").ok() || !file.Puts("not yet on the disk").ok()) return Fatal();
  return Fatal(name, pc::Status::Error(ENOSPC, "write", name), FatalLocation::kFormatBanner).Keep(file);
}

TEST_F(FatalTest, AFailureTakesTheStepsOpenFileAlongUnflushedToTheExit) {
  fake_.EnterTempDir();
  EXPECT_EXIT(ExitIfFatal(FailWithBytesBuffered("T.TXT")), ::testing::ExitedWithCode(ENOSPC),
              Whole(Ending("T.TXT: No space left on device\n", "System error 28 at 337")));
  // The run ended with the file as the failure found it: made, and empty.
  EXPECT_TRUE(pc::FakeMachine::HostFileExists("T.TXT"));
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("T.TXT"), "");
}

TEST_F(FatalTest, SystemErrorWithoutAnErrorNumberNeverExitsZero) {
  // A write cut short leaves no error number.
  EXPECT_EXIT(FatalSystemError("OUTGOING\\T.000", pc::Status::Ok(), FatalLocation::kSendTelexRead),
              ::testing::ExitedWithCode(EIO),
              Whole(Ending("OUTGOING\\T.000: Input/output error\n", "System error 5 at 771")));
}

}  // namespace
}  // namespace server
