#include "installer/file_transfer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/error.h"
#include "testing/installer/installer_bed.h"

namespace installer {
namespace {

constexpr int kHighlight = 0x71;

class FileTransferTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    MakeGateway();
  }
  // Files f1..fn of one disk.
  std::vector<DiskFile> Files(int disk, int count) {
    std::vector<DiskFile> files;
    for (int i = 1; i <= count; ++i) {
      std::string name = "d" + std::to_string(disk) + "f" + std::to_string(i);
      files.push_back(SourceFile(disk, name, "content of " + name));
    }
    return files;
  }
  // How many cells of the bar are drawn in the highlight attribute.
  static int BarFilled(const Shot& shot) {
    int filled = 0;
    for (int column = 20; column < 60; ++column) {
      if (shot.Text(15, column, 1) == "\xB0" && shot.Attr(15, column) == kHighlight) ++filled;
    }
    return filled;
  }
  // The fill of the bar in every picture that shows the file counter.
  std::vector<int> BarSteps() {
    std::vector<int> steps;
    for (const Shot& shot : shots_) {
      if (shot.Text(20, 3, 15) == "Installing file" && (steps.empty() || steps.back() != BarFilled(shot))) {
        steps.push_back(BarFilled(shot));
      }
    }
    return steps;
  }
  void Transfer() { TransferInstallFiles(inst_); LoadShots(); }
};

TEST_F(FileTransferTest, OneDiskAdvancesTheBarByFortyOverTheFileCount) {
  MakeDisks(Files(1, 3));
  Transfer();
  EXPECT_EQ(BarSteps(), (std::vector<int>{13, 26, 39, 40}));
  EXPECT_NE(Find(20, 3, "Installing file 3 of 3"), nullptr);
  EXPECT_FALSE(Saw("Please place installation disk"));
  const Shot* bar = Find(15, 20, std::string(40, '\xB0'), kHighlight);
  ASSERT_NE(bar, nullptr);  // filled at the end of the disk
  EXPECT_EQ(screen_.Text(15, 20, 40), std::string(40, ' '));  // erased at the end
  EXPECT_EQ(screen_.CellAt(15, 59).attr, 0x17);
  for (int i = 1; i <= 3; ++i) {
    std::string name = "d1f" + std::to_string(i);
    EXPECT_EQ(Read("GWY/" + name), "content of " + name);
  }
  EXPECT_FALSE(Exists("GWY/INSTHAS.DAT"));
}

TEST_F(FileTransferTest, MoreThanFortyFilesFillTheBarOnlyAtTheEnd) {
  MakeDisks(Files(1, 41));
  Transfer();
  EXPECT_EQ(BarSteps(), (std::vector<int>{0, 40}));
  EXPECT_NE(Find(15, 20, std::string(40, '\xB0'), kHighlight), nullptr);
  EXPECT_EQ(Read("GWY/d1f41"), "content of d1f41");
}

TEST_F(FileTransferTest, SecondDiskIsAskedForUntilItsFlagIsThere) {
  std::vector<DiskFile> files = Files(1, 2);
  for (const DiskFile& f : Files(2, 2)) files.push_back(f);
  MakeDisks(files);
  // A key with disk 1 still in: wrong disk; then disk 2 goes in.
  Keys("x {insert A " + DiskFolder(2) + "}y");
  Transfer();
  EXPECT_NE(Find(5, 15, "     Please place installation disk #2 into A:", 0x1F), nullptr);
  EXPECT_NE(Find(19, 3, "Wrong disk", kHighlight), nullptr);
  EXPECT_NE(Find(24, 26, "PRESS SPACE BAR TO CONTINUE"), nullptr);
  EXPECT_NE(Find(20, 3, "Installing file 3 of 4"), nullptr);
  EXPECT_EQ(BarSteps(), (std::vector<int>{20, 40, 20, 40}));
  EXPECT_EQ(Read("GWY/d2f2"), "content of d2f2");
  EXPECT_EQ(keyboard_.remaining(), 0u);
}

TEST_F(FileTransferTest, ControlCAtTheDiskPromptLeavesTheListCopy) {
  std::vector<DiskFile> files = Files(1, 1);
  files.push_back(Files(2, 1)[0]);
  MakeDisks(files);
  Keys("{ctrl-c}");
  RunToEnd([this] { TransferInstallFiles(inst_); });
  EXPECT_EQ(Read("GWY/d1f1"), "content of d1f1");
  EXPECT_FALSE(Exists("GWY/d2f1"));
  EXPECT_TRUE(Exists("GWY/INSTHAS.DAT"));
}

TEST_F(FileTransferTest, ListLinesOfTheInstallDisk) {
  MakeDisks(Files(1, 2));
  Write("SRC/extra", "extra");
  Write("GWY/d1f2", "old content");  // replaced
  Write("DISKS/disk1/INSTHAS.DAT",
        "1 A:\\d1f1 GWY\\d1f1\n"          // a line feed only
        "1 A:\\d1f2\r\n"                  // two fields: reported and skipped
        "\r\n"                            // blank: skipped
        "1 A:\\d1f2 GWY\\d1f2\r\n"
        "1 A:\\d1f1 ..\\..\\..\\up\r\n"   // ".." stays on the drive
        "12 A:\\d1f1 GWY\\twelve\r\n"     // disk 12 ends the transfer
        "1 A:\\d1f1 GWY\\after");
  Transfer();
  EXPECT_EQ(Read("GWY/d1f1"), "content of d1f1");
  EXPECT_EQ(Read("GWY/d1f2"), "content of d1f2");
  EXPECT_EQ(Read("up"), "content of d1f1");
  EXPECT_FALSE(Exists("GWY/twelve"));
  EXPECT_FALSE(Exists("GWY/after"));
  EXPECT_NE(Find(19, 3, "INSTHAS.DAT line skipped: 1 A:\\d1f2"), nullptr);
  EXPECT_NE(Find(20, 3, "Installing file 3 of 7"), nullptr);
  EXPECT_FALSE(Saw("Installing file 4"));
  EXPECT_FALSE(Exists("GWY/INSTHAS.DAT"));
}

TEST_F(FileTransferTest, ListCopyGetsALineFeedOnEveryLine) {
  MakeDisks({});
  Write("DISKS/disk1/INSTHAS.DAT", "5 A:\\x GWY\\x");
  // Disk 5 is asked for; the test ends there and looks at the copy.
  Keys("{ctrl-c}");
  RunToEnd([this] { TransferInstallFiles(inst_); });
  EXPECT_EQ(Read("GWY/INSTHAS.DAT"), "5 A:\\x GWY\\x\r\n");
  EXPECT_NE(Find(5, 15, "     Please place installation disk #5 into A:"), nullptr);
}

TEST_F(FileTransferTest, TransferFailures) {
  struct Case {
    const char* name;
    const char* list;
    pc::HostOp op;  // a fault, with kSync meaning none
    int nth;
    const char* message;
    int row;
    int column;
  } cases[] = {
      {"source missing", "1 A:\\nothing GWY\\x\r\n", pc::HostOp::kSync, 0,
       "Can't open input file! Install cancelled.", 19, 3},
      {"destination folder missing", "1 A:\\d1f1 NODIR\\x\r\n", pc::HostOp::kSync, 0,
       "Can't open output file. Install cancelled.", 19, 3},
      // Writes: the list copy, then the file.
      {"write fails", "1 A:\\d1f1 GWY\\x\r\n", pc::HostOp::kWrite, 2,
       " C:\\GWY\\x can't be installed. ", 1, 0},
      {"list copy cannot be written", "1 A:\\d1f1 GWY\\x\r\n", pc::HostOp::kWrite, 1,
       " Data file C:\\GWY\\INSTHAS.DAT error.  ", 1, 0},
  };
  for (const Case& c : cases) {
    MakeDisks(Files(1, 1));
    Write("DISKS/disk1/INSTHAS.DAT", c.list);
    Keys(" ");
    RunToEnd([this, &c] {
      if (c.op != pc::HostOp::kSync) fake_.files.FailNth(c.op, c.nth, ENOSPC);
      TransferInstallFiles(inst_);
    });
    EXPECT_NE(Find(c.row, c.column, c.message), nullptr) << c.name;
    EXPECT_NE(Find(24, 26, " PRESS ANY KEY TO EXIT "), nullptr) << c.name;
  }
}

TEST_F(FileTransferTest, CopyInstallFileGivesTheErrorNumber) {
  pc::MakeDirectory("C:\\SRC").IgnoreError();
  Write("SRC/big", std::string(2500, 'b'));
  EXPECT_TRUE(CopyInstallFile(inst_, "C:\\SRC\\big", "C:\\GWY\\copy").ok());
  EXPECT_EQ(Read("GWY/copy"), std::string(2500, 'b'));
  // Each read fails in turn, for as many reads as the copy makes: the
  // error number is the read's, and the partial copy stays.
  Write("SRC/big", std::string(200000, 'b'));
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(testing::Message() << "failing read " << nth);
    fake_.files.FailNth(pc::HostOp::kRead, nth, EIO);
    pc::Status result = CopyInstallFile(inst_, "C:\\SRC\\big", "C:\\GWY\\copy");
    fake_.files.FailAll(pc::HostOp::kRead, 0);
    if (result.ok()) {
      EXPECT_GT(nth, 2);
      EXPECT_EQ(Read("GWY/copy"), std::string(200000, 'b'));
      break;
    }
    EXPECT_EQ(result.error_number(), EIO);
    EXPECT_EQ(Read("GWY/copy"), std::string(Read("GWY/copy").size(), 'b'));
    EXPECT_LE(Read("GWY/copy").size(), 200000u);
    ASSERT_LT(nth, 1000);
  }
}

// The source is read beside other readers (another install from the same
// disk set) but not while someone writes it; the destination is written alone.
TEST_F(FileTransferTest, CopyInstallFileSharesTheSourceWithReadersOnly) {
  pc::MakeDirectory("C:\\SRC").IgnoreError();
  Write("SRC/a", "new");
  pc::DosFile reader;
  ASSERT_TRUE(reader.Open("C:\\SRC\\a", "rb").ok());
  ASSERT_TRUE(reader.Lock(false).ok());
  EXPECT_TRUE(CopyInstallFile(inst_, "C:\\SRC\\a", "C:\\GWY\\copy").ok());
  EXPECT_EQ(Read("GWY/copy"), "new");
  ASSERT_TRUE(reader.Close().ok());

  pc::DosFile writer;
  ASSERT_TRUE(writer.Open("C:\\SRC\\a", "r+b").ok());
  ASSERT_TRUE(writer.Lock(true).ok());
  Keys(" ");
  RunToEnd([this] { CopyInstallFile(inst_, "C:\\SRC\\a", "C:\\GWY\\other").IgnoreError(); });
  ASSERT_TRUE(writer.Close().ok());
  EXPECT_NE(Find(19, 3, "Can't open input file! Install cancelled."), nullptr);
}

TEST_F(FileTransferTest, CopyInstallFileHoldsTheDestinationAlone) {
  pc::MakeDirectory("C:\\SRC").IgnoreError();
  Write("SRC/a", "new");
  Write("GWY/held", "someone else's");
  pc::DosFile other;
  ASSERT_TRUE(other.Open("C:\\GWY\\held", "rb").ok());
  ASSERT_TRUE(other.Lock(false).ok());
  Keys(" ");
  RunToEnd([this] { CopyInstallFile(inst_, "C:\\SRC\\a", "C:\\GWY\\held").IgnoreError(); });
  ASSERT_TRUE(other.Close().ok());
  EXPECT_NE(Find(19, 3, "Can't open output file. Install cancelled."), nullptr);
  EXPECT_EQ(Read("GWY/held"), "someone else's");  // not emptied
}

TEST_F(FileTransferTest, ParsesListLines) {
  struct Case {
    const char* line;
    int disk;
    int fields;
    const char* source;
    const char* dest;
  } cases[] = {
      {"1 A:\\X GWY\\X", 1, 3, "A:\\X", "GWY\\X"},
      {"  2\tA:\\Y   GWY\\Y  ", 2, 3, "A:\\Y", "GWY\\Y"},
      {"10 A:\\Z GWY\\Z extra", 10, 4, "A:\\Z", "GWY\\Z"},
      {"3x A:\\Q GWY\\Q", 3, 3, "A:\\Q", "GWY\\Q"},
      {"A:\\Q GWY\\Q", 0, 2, "GWY\\Q", ""},
      {"", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    ListLine parsed = ParseListLine(c.line);
    EXPECT_EQ(parsed.disk, c.disk) << c.line;
    EXPECT_EQ(parsed.fields, c.fields) << c.line;
    EXPECT_EQ(parsed.source, c.source) << c.line;
    EXPECT_EQ(parsed.dest, c.dest) << c.line;
  }
}

}  // namespace
}  // namespace installer
