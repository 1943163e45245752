#include "installer/batch_edit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "pc/dos/dos_path.h"
#include "testing/installer/installer_bed.h"
#include "testing/test_bytes.h"

namespace installer {
namespace {

using tests::Dos;

class BatchEditTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    MakeGateway();
  }
  // Edits GWY.BAT holding `before` (LF written as CR LF) and gives what it holds after.
  std::string Edit(const std::string& before) {
    Write("GWY/GWY.BAT", Dos(before));
    EditGatewayBatch(inst_, "C:\\GWY\\GWY.BAT", "C:\\GWY\\GWY.OLD");
    EXPECT_EQ(Read("GWY/GWY.OLD"), Dos(before));
    return Read("GWY/GWY.BAT");
  }
};

TEST_F(BatchEditTest, InsertsTheDriverAndServerLines) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"label and jump", ":startup\nrem x\ngoto start\n",
       "kavlodrv\n:startup\nrem x\n    kavlomar /b\ngoto start\n"},
      {"blanks do not count", "  : start up\n  goto   start\n",
       "kavlodrv\n  : start up\n    kavlomar /b\n  goto   start\n"},
      {"jump in capitals", ":startup\nGOTO START\n", "kavlodrv\n:startup\nGOTO START\n"},
      {"driver already loaded", "kavlodrv\n:startup\ngoto start\n",
       "kavlodrv\n:startup\n    kavlomar /b\ngoto start\n"},
      {"server on the jump line", ":startup\nkavlomar & goto start\n",
       "kavlodrv\n:startup\nkavlomar & goto start\n"},
      {"two jumps", ":startup\ngoto start\ngoto start\n",
       "kavlodrv\n:startup\n    kavlomar /b\ngoto start\n    kavlomar /b\ngoto start\n"},
      {"driver after the label does not stop it", ":startup\nkavlodrv\n:startup\n",
       "kavlodrv\n:startup\nkavlodrv\n:startup\n"},
      {"last line without line feed", ":startup\ngoto start",
       "kavlodrv\n:startup\n    kavlomar /b\ngoto start\n"},
      {"neither keyword", "@echo off\n\nrem\n", "@echo off\n\nrem\n"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Edit(c.before), Dos(c.after)) << c.name;
  }
}

TEST_F(BatchEditTest, SecondEditInsertsNothing) {
  std::string once = Edit(":startup\ngoto start\n");
  Write("GWY/GWY.BAT", once);
  EditGatewayBatch(inst_, "C:\\GWY\\GWY.BAT", "C:\\GWY\\GWY.OLD");
  EXPECT_EQ(Read("GWY/GWY.BAT"), once);
}

TEST_F(BatchEditTest, LongLinesComeOutWhole) {
  std::string long_line = "rem " + std::string(200, 'x');
  EXPECT_EQ(Edit(long_line + "\n"), Dos(long_line + "\n"));
  // A keyword in a later part of a long line: the inserted line goes before
  // the whole line instead of into the middle of it.
  std::string late = "rem " + std::string(150, 'y') + " goto start";
  EXPECT_EQ(Edit(late + "\n"), Dos("    kavlomar /b\n" + late + "\n"));
  // Exactly one part of 118 characters, and 118 followed by more.
  std::string part(118, 'p');
  EXPECT_EQ(Edit(part + "\n" + part + "q\n"), Dos(part + "\n" + part + "q\n"));
}

TEST_F(BatchEditTest, MissingFileEndsTheInstallation) {
  pc::DeleteFile("C:\\GWY\\GWY.BAT").IgnoreError();
  Keys(" ");
  RunToEnd([this] { EditGatewayBatch(inst_, "C:\\GWY\\GWY.BAT", "C:\\GWY\\GWY.OLD"); });
  EXPECT_NE(Find(19, 3, "C:\\GWY\\GWY.BAT not found", 0x71), nullptr);
  EXPECT_NE(Find(24, 26, " PRESS ANY KEY TO EXIT "), nullptr);
}

TEST_F(BatchEditTest, FailedBackupLeavesTheFileAlone) {
  std::string before = Read("GWY/GWY.BAT");
  Keys(" ");
  fake_.files.FailNth(pc::HostOp::kWrite, 1, ENOSPC);
  RunToEnd([this] { EditGatewayBatch(inst_, "C:\\GWY\\GWY.BAT", "C:\\GWY\\GWY.OLD"); });
  EXPECT_NE(Find(19, 3, "Error changing C:\\GWY\\GWY.BAT"), nullptr);
  EXPECT_EQ(Read("GWY/GWY.BAT"), before);
}

TEST_F(BatchEditTest, BackupThatCannotBeOpenedForReading) {
  Keys(" ");
  // Open calls: the source and the backup of the copy, then the backup again.
  fake_.files.FailNth(pc::HostOp::kOpen, 3, EACCES);
  RunToEnd([this] { EditGatewayBatch(inst_, "C:\\GWY\\GWY.BAT", "C:\\GWY\\GWY.OLD"); });
  EXPECT_NE(Find(19, 3, "Error changing C:\\GWY\\GWY.BAT"), nullptr);
}

TEST_F(BatchEditTest, BatchTimeGoesIntoBytes440To443) {
  ASSERT_TRUE(pc::SetFileTime("C:\\GWY\\GWY.BAT", 0x12345678).ok());
  std::string before = Read("GWY/GWYINFO.DAT");
  RecordBatchTime(inst_);
  std::string after = Read("GWY/GWYINFO.DAT");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 440), before.substr(0, 440));
  EXPECT_EQ(after.substr(440, 4), "\x78\x56\x34\x12");
  EXPECT_EQ(after.substr(444), "tail");
}

TEST_F(BatchEditTest, GatewayInfoProblems) {
  struct Case {
    const char* name;
    std::string info;  // empty: no file
    std::vector<std::string> messages;
  } cases[] = {
      {"missing", "",
       {"The file GWYINFO.DAT can not be opened.",
        "This file is created when running the Gateway install :Install cancelled."}},
      {"short", std::string(443, 'i'),
       {"The file GWYINFO.DAT is shorter than 444 bytes.",
        "This file is created when running the Gateway install :Install cancelled."}},
  };
  for (const Case& c : cases) {
    if (c.info.empty()) {
      pc::DeleteFile("C:\\GWY\\GWYINFO.DAT").IgnoreError();
    } else {
      Write("GWY/GWYINFO.DAT", c.info);
    }
    Keys(" ");
    RunToEnd([this] { RecordBatchTime(inst_); });
    for (const std::string& message : c.messages) {
      EXPECT_NE(Find(19, 3, message), nullptr) << c.name << ": " << message;
    }
    EXPECT_NE(Find(24, 26, " PRESS ANY KEY TO EXIT "), nullptr) << c.name;
    EXPECT_EQ(Read("GWY/GWYINFO.DAT"), c.info) << c.name;
  }
}

TEST_F(BatchEditTest, UnreadableBatchTimeIsReportedAndChangesNothing) {
  std::string before = Read("GWY/GWYINFO.DAT");
  pc::DeleteFile("C:\\GWY\\GWY.BAT").IgnoreError();
  RecordBatchTime(inst_);  // goes on
  LoadShots();
  EXPECT_NE(Find(19, 3, "Can't read the time of C:\\GWY\\GWY.BAT. GWYINFO.DAT not changed."), nullptr);
  EXPECT_EQ(Read("GWY/GWYINFO.DAT"), before);
}

}  // namespace
}  // namespace installer
