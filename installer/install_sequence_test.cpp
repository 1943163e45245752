#include "installer/install_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "installer/batch_edit.h"
#include "installer/file_transfer.h"
#include "pc/dos/dos_path.h"
#include "testing/fake_console.h"
#include "testing/installer/installer_bed.h"

namespace installer {
namespace {

constexpr int kHighlight = 0x71;
constexpr int kNormal = 0x0F;

class InstallSequenceTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    MakeGateway();
    MakeDisks({SourceFile(1, "kavlodrv", "driver program"), SourceFile(1, "kavlomar.msg", "catalogue"),
               SourceFile(2, "kavlomar", "server program"), SourceFile(2, "LANGUAGE", "CP437.TBL\r\n")});
  }
  // RETURN, Y, space after the introduction, disk 2 when asked, space at the end.
  std::string FullInstallKeys() {
    return "{ret}y {insert A " + DiskFolder(2) + "}  ";
  }
};

TEST_F(InstallSequenceTest, ReturnAtOnceInstallsFromAToCAndEndsWithStatusOne) {
  space_.free_bytes = 500000;  // exactly enough
  Keys(FullInstallKeys());
  RunInstaller();

  // The drive screen with its defaults, the cursor on the destination letter.
  ASSERT_NE(Find(0, 0, " Veltrax Gateway Brimwire Installation", kHighlight), nullptr);
  EXPECT_NE(Find(8, 24, "INSTALL FROM DRIVE           A:"), nullptr);
  EXPECT_NE(Find(9, 24, "INSTALL TO LOCAL HARD DRIVE ", kHighlight), nullptr);
  EXPECT_NE(Find(9, 52, " C:", kNormal), nullptr);
  EXPECT_NE(Find(20, 5, "To change use \x19 \x18, enter drive letter and press RETURN."), nullptr);
  EXPECT_NE(Find(23, 5, " Install from drive A: to local drive C: ", kNormal), nullptr);
  EXPECT_NE(Find(23, 48, "selected", kHighlight), nullptr);
  EXPECT_NE(Find(23, 58, " Y/N ", kNormal), nullptr);
  // The introduction, the checks, the edits and merges on the message line.
  EXPECT_NE(Find(19, 5, "This program will add HASLER telex services."), nullptr);
  EXPECT_NE(Find(24, 26, "PRESS SPACE BAR TO CONTINUE", kHighlight), nullptr);
  for (const char* message :
       {"Checking for a previous installation...", "Changing C:\\GWY\\GWY.BAT batch file ...",
        "Changing C:\\GWY\\GWY.DAT batch file ...", "Adding Telex drives...", "Adding Telex services..."}) {
    EXPECT_NE(Find(19, 3, message, kHighlight), nullptr) << message;
  }
  // The disk prompt, the counter going on from disk 1, the success screen.
  EXPECT_NE(Find(5, 15, "     Please place installation disk #2 into A:", 0x1F), nullptr);
  EXPECT_NE(Find(6, 15, "    Press the space bar when drive is ready.", 0x1F), nullptr);
  EXPECT_NE(Find(20, 3, "Installing file 3 of 4"), nullptr);
  const Shot* success = Find(11, 21, " Successfull installation completed ", kHighlight);
  ASSERT_NE(success, nullptr);
  EXPECT_TRUE(success->Shows(9, 4, "\xDA\xC4\xC4"));
  EXPECT_TRUE(success->Shows(13, 25, " Run C:\\MARINDEL\\SETUP.EXE "));
  EXPECT_TRUE(success->Shows(14, 15, " Make back-up copies of the original diskettes "));
  EXPECT_TRUE(success->Shows(24, 26, "PRESS SPACE BAR TO CONTINUE"));
  // At the end the screen is cleared in the attribute of the start.
  EXPECT_TRUE(shots_.back().Shows(0, 0, std::string(80, ' '), 0x07));

  // Every file afterwards.
  EXPECT_EQ(Read("GWY/GWY.BAT"),
            "@echo off\r\nkavlodrv\r\n:startup\r\n:start\r\nrem the gateway's programs\r\n"
            "    kavlomar /b\r\ngoto start\r\n");
  EXPECT_EQ(Read("GWY/GWY.DAT"), Read("GWY/GWY.BAT"));
  EXPECT_EQ(Read("GWY/GWY.OLD"), Read("GWY/DAT.OLD"));
  EXPECT_EQ(Read("GWY/GWY.OLD").substr(0, 11), "@echo off\r\n");
  std::string drivers = Read("GWY/SETUP/DRV.GWS");
  EXPECT_EQ(drivers.size(), 246u + 2 * 244u);
  EXPECT_EQ(drivers.substr(246 + 244 + 2, 7), std::string("HASLER\0", 7));
  EXPECT_EQ(Read("GWY/SETUP/DRV.OLD").size(), 246u + 244u);
  std::string services = Read("GWY/SETUP/SRV.GWS");
  ASSERT_EQ(services.size(), 246u + 2 * 1684u);
  EXPECT_EQ(services.substr(246 + 1684 + 2, 6), std::string("TELEX\0", 6));
  EXPECT_EQ(Read("GWY/kavlodrv"), "driver program");
  EXPECT_EQ(Read("GWY/kavlomar.msg"), "catalogue");
  EXPECT_EQ(Read("GWY/kavlomar"), "server program");
  EXPECT_EQ(Read("GWY/LANGUAGE"), "CP437.TBL\r\n");
  EXPECT_FALSE(Exists("GWY/INSTHAS.DAT"));  // the list copy is gone
  int64_t batch_time = 0;
  ASSERT_TRUE(pc::FileTime("C:\\GWY\\GWY.BAT", &batch_time).ok());
  std::string info = Read("GWY/GWYINFO.DAT");
  uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | static_cast<uint8_t>(info[440 + i]);
  EXPECT_EQ(stored, static_cast<uint32_t>(batch_time));
}

TEST_F(InstallSequenceTest, SecondRunAddsNothingAgain) {
  Keys(FullInstallKeys());
  RunInstaller();
  std::string bat = Read("GWY/GWY.BAT");
  std::string drivers = Read("GWY/SETUP/DRV.GWS");
  std::string services = Read("GWY/SETUP/SRV.GWS");
  fake_.env.values["KAVLO_DRIVE_A"] = DiskFolder(1);
  Keys(FullInstallKeys());
  RunInstaller();
  EXPECT_EQ(Read("GWY/GWY.BAT"), bat);
  EXPECT_EQ(Read("GWY/SETUP/DRV.GWS"), drivers);
  EXPECT_EQ(Read("GWY/SETUP/SRV.GWS"), services);
}

TEST_F(InstallSequenceTest, TypedDestinationLetterIsKeptAsTyped) {
  fake_.env.values["KAVLO_DRIVE_D"] = root_;
  fake_.env.values["KAVLO_DRIVE_C"] = root_ + "/SRC";  // no gateway on C
  Keys("d{ret}y {insert A " + DiskFolder(2) + "}  ");
  RunInstaller();
  EXPECT_NE(Find(9, 53, "d", kNormal), nullptr);
  EXPECT_NE(Find(23, 5, " Install from drive A: to local drive d: "), nullptr);
  EXPECT_NE(Find(19, 3, "Changing d:\\GWY\\GWY.BAT batch file ..."), nullptr);
  EXPECT_NE(Find(13, 25, " Run d:\\MARINDEL\\SETUP.EXE "), nullptr);
  EXPECT_EQ(Read("GWY/kavlomar"), "server program");
}

TEST_F(InstallSequenceTest, InvalidLetterIsRefusedAndTheScreenStays) {
  Keys("{up}1{ret} {f5}{ctrl-c}");
  RunInstaller();
  const Shot* refused = Find(23, 3, " Invalid drive specification. ", kNormal);
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(refused->Shows(8, 53, "1"));
  EXPECT_TRUE(refused->Shows(24, 26, "PRESS SPACE BAR TO CONTINUE"));
  EXPECT_EQ(bells(), 2);  // the refusal and the unknown extended key F5
  EXPECT_FALSE(Saw(" Install from drive"));
  EXPECT_EQ(Read("GWY/GWY.OLD"), "");
}

TEST_F(InstallSequenceTest, AnswerNGoesBackToTheDrives) {
  Keys("{ret}xn{ctrl-c}");
  RunInstaller();
  EXPECT_EQ(bells(), 1);  // x is not an answer
  EXPECT_FALSE(Exists("GWY/GWY.OLD"));
  // After N the prompt line is blanked again.
  EXPECT_TRUE(shots_[shots_.size() - 2].Shows(23, 1, std::string(75, ' '), kHighlight));
}

struct CheckCase {
  const char* name;
  void (*damage)(InstallSequenceTest* t);
  const char* message;
  bool exit_prompt;
};

const CheckCase kCheckCases[] = {
    {"499999 bytes free", [](InstallSequenceTest* t) { t->space_.free_bytes = 499999; },
     "Insufficient disk space! Install cancelled.", true},
    {"no GWY", [](InstallSequenceTest* t) { t->fake_.env.values["KAVLO_DRIVE_C"] = t->Host("SRC"); },
     "Destination directory doesn't exist! Install cancelled.", true},
    {"no driver template", [](InstallSequenceTest*) { pc::DeleteFile("A:\\GWY\\SETUP\\DRV.HAS").IgnoreError(); },
     "Data for Telex driver not found. Install cancelled.", true},
    {"no list", [](InstallSequenceTest*) { pc::DeleteFile("A:\\INSTHAS.DAT").IgnoreError(); },
     "Install disk defective. Install cancelled.", true},
    {"GWY without SETUP",
     [](InstallSequenceTest* t) {
       pc::DeleteFile("C:\\GWY\\SETUP\\DRV.GWS").IgnoreError();
       pc::DeleteFile("C:\\GWY\\SETUP\\SRV.GWS").IgnoreError();
       t->fake_.files.Remove(t->Host("GWY/SETUP")).IgnoreError();
     },
     "DRV.GWS file not found. Install cancelled.", true},
    {"no service template", [](InstallSequenceTest*) { pc::DeleteFile("A:\\GWY\\SETUP\\SRV.HAS").IgnoreError(); },
     "Data for TELEX service not found. Install cancelled.", false},
    {"no SRV.GWS", [](InstallSequenceTest*) { pc::DeleteFile("C:\\GWY\\SETUP\\SRV.GWS").IgnoreError(); },
     "SRV.GWS file not found. Install cancelled.", true},
};

class DestinationCheckTest : public InstallSequenceTest,
                             public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DestinationCheckTest, FailureEndsWithItsMessage) {
  const CheckCase& c = GetParam();
  c.damage(this);
  Keys("{ret}y  ");
  RunInstaller();
  EXPECT_NE(Find(19, 3, c.message, kHighlight), nullptr) << c.name;
  EXPECT_EQ(Saw(" PRESS ANY KEY TO EXIT "), c.exit_prompt) << c.name;
  EXPECT_FALSE(Exists("GWY/GWY.OLD")) << c.name;  // nothing was changed
}

INSTANTIATE_TEST_SUITE_P(Checks, DestinationCheckTest, ::testing::ValuesIn(kCheckCases));

TEST_F(InstallSequenceTest, UnknownDestinationDriveHasNoSpace) {
  Keys("e{ret}y  ");
  RunInstaller();
  EXPECT_NE(Find(19, 3, "Insufficient disk space! Install cancelled."), nullptr);
}

TEST_F(InstallSequenceTest, ControlCAndControlBreakEndAtOnce) {
  for (const char* keys : {"{ctrl-c}", "{ret}y{ctrl-c}", "{break}", "{ret}y{break}"}) {
    SCOPED_TRACE(keys);
    Keys(keys);
    RunInstaller();
    EXPECT_TRUE(shots_.back().Shows(0, 0, std::string(80, ' '), 0x07));
    EXPECT_FALSE(Exists("GWY/GWY.OLD"));
  }
}

// A console that tells, when the program ends, where the DOS prompt stands.
class WhereConsole : public pc::CaptureConsole {
 public:
  [[noreturn]] void Exit(int code) override {
    std::string dir;
    pc::CurrentDirectory(&dir).IgnoreError();
    err += "current directory " + dir + "\n";
    pc::CaptureConsole::Exit(code);
  }
};

TEST_F(InstallSequenceTest, SuccessLeavesThePromptInTheGatewayDirectory) {
  WhereConsole console;
  fake_.machine.console = &console;
  Keys(" ");
  EXPECT_EXIT(ShowSuccess(inst_), ::testing::ExitedWithCode(1), "current directory C:\\\\GWY\n");
}

TEST_F(InstallSequenceTest, DiskErrorAsksForARetry) {
  Keys("r");
  pc::CriticalError error;
  error.drive = 0;
  EXPECT_EQ(HandleDiskError(inst_, error), pc::CriticalAction::kRetry);
  EXPECT_EQ(screen_.CellAt(10, 12).attr, 0x10);  // cleared in the background colour

  pc::CriticalError device;
  device.disk = false;
  EXPECT_EQ(HandleDiskError(inst_, device), pc::CriticalAction::kFail);
  EXPECT_EQ(screen_.Text(10, 12, 12), "device error");
  EXPECT_EQ(screen_.CellAt(10, 12).attr, kNormal);
  EXPECT_EQ(screen_.CellAt(9, 10).ch, 0xDA);
}

TEST_F(InstallSequenceTest, MediaErrorDuringACopyReachesTheHandler) {
  Keys("r");
  pc::CriticalErrorGuard guard(
      [this](const pc::CriticalError& e) { return HandleDiskError(inst_, e); });
  Write("SRC/big", std::string(5000, 'b'));
  fake_.files.FailNth(pc::HostOp::kRead, 2, EIO);
  EXPECT_TRUE(CopyInstallFile(inst_, "C:\\SRC\\big", "C:\\GWY\\big").ok());
  EXPECT_EQ(Read("GWY/big"), std::string(5000, 'b'));
  LoadShots();
  EXPECT_NE(Find(10, 12, "Disk error on drive C. Retry (r)? ", kNormal), nullptr);
}

TEST_F(InstallSequenceTest, RefusedRetryEndsTheInstallation) {
  Keys("x");
  pc::CriticalError error;
  error.drive = 1;
  RunToEnd([this, error] { HandleDiskError(inst_, error); });
  const Shot* box = Find(10, 12, "Disk error on drive B. Retry (r)? ", kNormal);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->Shows(9, 10, "\xDA\xC4", kHighlight));
}

}  // namespace
}  // namespace installer
