#include "pc/dos/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <string>
#include <vector>

#include "pc/dos/dos_file.h"
#include "testing/fake_machine.h"
#include "testing/faulty_host_files.h"
#include "testing/power_cut_sweep.h"

namespace pc {
namespace {

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fake_.EnterTempDir();
    ::mkdir("GWY", 0777);
    ::mkdir("GWY/SETUP", 0777);
    ::mkdir("GWY/Setup", 0777);  // a second case-insensitive match
    ::mkdir("GWY/TRANSITLIST", 0777);
    FakeMachine::WriteHostFile("GWY/SETUP/ADM.GWS", "x");
    FakeMachine::WriteHostFile("GWY/Setup/Adm.gws", "y");
    ::mkdir("Mixed", 0777);
    FakeMachine::WriteHostFile("Mixed/File.Txt", "m");
  }
  FakeMachine fake_;
  std::string root_;
};

TEST_F(DosPathTest, ResolvesComponentsWithoutRegardToCase) {
  struct Case {
    const char* dos;
    const char* host;  // relative to the drive root
  } cases[] = {
      {"C:\\GWY\\SETUP\\ADM.GWS", "/GWY/SETUP/ADM.GWS"},      // exact match wins
      {"c:\\gwy\\setup\\adm.gws", "/GWY/SETUP/ADM.GWS"},      // "SETUP" sorts before "Setup"
      {"C:\\GWY\\Setup\\Adm.gws", "/GWY/Setup/Adm.gws"},
      {"C:\\mixed\\FILE.TXT", "/Mixed/File.Txt"},
      {"C:\\mixed\\new\\NEW.TXT", "/Mixed/new/NEW.TXT"},      // not there yet: as written
      {"C:\\..\\..\\GWY", "/GWY"},                           // never above the root
      {"C:\\GWY\\.\\SETUP\\..\\TRANSITLIST", "/GWY/TRANSITLIST"},
      {"C:/GWY/SETUP", "/GWY/SETUP"},
      {"C:", ""},
  };
  // The second time round the folders' listings are the ones kept.
  for (int round = 1; round <= 2; ++round) {
    for (const Case& c : cases) {
      std::string host;
      ASSERT_TRUE(ResolvePath(c.dos, &host).ok()) << c.dos;
      EXPECT_EQ(host, c.host[0] ? root_ + c.host : root_) << c.dos << " round " << round;
    }
  }
}

// A folder is listed once for the names looked up in it; the program's own
// creates, renames and removals keep its listing true, and a change by
// another program has it listed again.
TEST_F(DosPathTest, FolderListingIsKeptAndKeptTrue) {
  auto resolve = [&](const char* dos) {
    std::string host;
    EXPECT_TRUE(ResolvePath(dos, &host).ok()) << dos;
    return host.substr(root_.size());
  };
  EXPECT_EQ(resolve("C:\\mixed\\NEW1.TXT"), "/Mixed/NEW1.TXT");
  fake_.files.FailAll(HostOp::kListDir, EIO);  // from now on a listing shows
  EXPECT_EQ(resolve("C:\\mixed\\NEW2.TXT"), "/Mixed/NEW2.TXT");
  EXPECT_EQ(resolve("C:\\mixed\\file.txt"), "/Mixed/File.Txt");

  DosFile made;
  ASSERT_TRUE(made.Open("C:\\mixed\\Made.txt", "w").ok());
  ASSERT_TRUE(made.Close().ok());
  EXPECT_EQ(resolve("C:\\MIXED\\MADE.TXT"), "/Mixed/Made.txt");
  ASSERT_TRUE(RenameFile("C:\\mixed\\MADE.TXT", "C:\\mixed\\Moved.txt").ok());
  EXPECT_EQ(resolve("C:\\mixed\\made.txt"), "/Mixed/made.txt");
  EXPECT_EQ(resolve("C:\\mixed\\MOVED.TXT"), "/Mixed/Moved.txt");
  ASSERT_TRUE(DeleteFile("C:\\mixed\\moved.txt").ok());
  EXPECT_EQ(resolve("C:\\mixed\\MOVED.TXT"), "/Mixed/MOVED.TXT");
  ASSERT_TRUE(MakeDirectory("C:\\mixed\\Sub").ok());
  EXPECT_EQ(resolve("C:\\mixed\\SUB"), "/Mixed/Sub");

  FakeMachine::WriteHostFile("Mixed/Other.Txt", "o");  // another program
  EXPECT_EQ(resolve("C:\\mixed\\OTHER.TXT"), "/Mixed/OTHER.TXT") << "listed again, and that failed";
  fake_.files.FailAll(HostOp::kListDir, 0);
  EXPECT_EQ(resolve("C:\\mixed\\OTHER.TXT"), "/Mixed/Other.Txt");
}

// A folder listed whole is the listing that later lookups use: names that
// do not exist yet are found missing without listing it again, and the
// program's own changes show in the next listing.
TEST_F(DosPathTest, ListFolderSharesTheKeptListing) {
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder("C:\\mixed", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"File.Txt"});
  fake_.files.FailAll(HostOp::kListDir, EIO);
  std::string host;
  ASSERT_TRUE(ResolvePath("C:\\mixed\\file.txt", &host).ok());
  EXPECT_EQ(host, root_ + "/Mixed/File.Txt");
  EXPECT_FALSE(PathExists("C:\\mixed\\1.TLX"));
  ASSERT_TRUE(MakeDirectory("C:\\mixed\\Sub").ok());
  ASSERT_TRUE(ListFolder("C:\\MIXED", &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"File.Txt", "Sub"}));
  fake_.files.FailAll(HostOp::kListDir, 0);
  EXPECT_EQ(ListFolder("C:\\nothing", &names).error_number(), ENOENT) << "a folder that is not there";
}

// In a large folder without a kept listing, a short name is matched by
// looking up its spellings, which gives what a listing would.
TEST_F(DosPathTest, ShortNamesInALargeFolderAreMatchedWithoutAListing) {
  ::mkdir("Big", 0777);
  for (int i = 0; i < 4000; ++i) FakeMachine::WriteHostFile("Big/OLDTELEX." + std::to_string(i), "");
  FakeMachine::WriteHostFile("Big/TLX001.001", "1");
  FakeMachine::WriteHostFile("Big/tlx002.001", "2");
  FakeMachine::WriteHostFile("Big/Tlx002.001", "2");
  fake_.files.FailAll(HostOp::kListDir, EIO);  // a listing would be told by a name left as written
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"C:\\Big\\tlx001.001", "/Big/TLX001.001"},
      {"C:\\Big\\TLX002.001", "/Big/Tlx002.001"},  // the first spelling in sorted order
      {"C:\\Big\\TLX003.001", "/Big/TLX003.001"},  // none: as written
      {"C:\\Big\\oldtelex.7", "/Big/oldtelex.7"},  // too many letters: listed (and that failed)
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_TRUE(ResolvePath(c.dos, &host).ok()) << c.dos;
    EXPECT_EQ(host, root_ + c.host) << c.dos;
  }
  fake_.files.FailAll(HostOp::kListDir, 0);
  std::string host;
  ASSERT_TRUE(ResolvePath("C:\\Big\\oldtelex.7", &host).ok());
  EXPECT_EQ(host, root_ + "/Big/OLDTELEX.7");
}

TEST_F(DosPathTest, RelativePathsUseTheCurrentDirectory) {
  ASSERT_TRUE(ChangeDirectory("C:\\gwy").ok());
  std::string dos;
  ASSERT_TRUE(CurrentDirectory(&dos).ok());
  EXPECT_EQ(dos, "C:\\GWY");
  std::string host;
  ASSERT_TRUE(ResolvePath("setup\\ADM.GWS", &host).ok());
  EXPECT_EQ(host, root_ + "/GWY/SETUP/ADM.GWS");
  ASSERT_TRUE(ResolvePath("..\\..\\..\\Mixed", &host).ok());
  EXPECT_EQ(host, root_ + "/Mixed");
  ASSERT_TRUE(ResolvePath("\\GWY", &host).ok());  // rooted on the current drive
  EXPECT_EQ(host, root_ + "/GWY");
  EXPECT_TRUE(PathExists("SETUP"));
  EXPECT_TRUE(IsDirectory("setup"));
  EXPECT_FALSE(FindFile("SETUP").ok());  // a directory is not a normal file
  EXPECT_TRUE(FindFile("setup\\adm.gws").ok());
  EXPECT_EQ(CurrentDrive(), 'C');
}

TEST_F(DosPathTest, DriveMapNamesTheDrives) {
  ::mkdir("floppy", 0777);
  FakeMachine::WriteHostFile("floppy/INSTHAS.DAT", "list");
  fake_.env.values["KAVLO_DRIVE_A"] = root_ + "/floppy/";
  std::string host;
  ASSERT_TRUE(ResolvePath("a:\\insthas.dat", &host).ok());
  EXPECT_EQ(host, root_ + "/floppy/INSTHAS.DAT");
  ASSERT_TRUE(ResolvePath("A:..\\..\\INSTHAS.DAT", &host).ok());  // relative on another drive
  EXPECT_EQ(host, root_ + "/floppy/INSTHAS.DAT");
  EXPECT_EQ(ResolvePath("B:\\X", &host).error_number(), ENODEV);
  EXPECT_FALSE(PathExists("Q:\\"));
  EXPECT_EQ(DriveFreeSpace('Q'), 0u);  // not mapped: no space
  EXPECT_GT(DriveFreeSpace('a'), 0u);
}

TEST_F(DosPathTest, HostPathsFindTheDriveThatHoldsThem) {
  fake_.env.values["KAVLO_DRIVE_C"] = root_ + "/c";
  fake_.env.values["KAVLO_DRIVE_A"] = root_ + "/c/floppy";
  struct Case {
    std::string host;
    int error_number;
    std::string dos;
  };
  const Case cases[] = {
      {root_ + "/c", 0, "C:\\"},
      {root_ + "/c/mail/new/", 0, "C:\\mail\\new"},
      {root_ + "/c/floppy/x", 0, "A:\\x"},  // the longest root wins
      {root_ + "/cc/mail", EXDEV, ""},       // a name that only begins like the root
      {"/var/mail", EXDEV, ""},              // on no drive: not another folder inside C
      {"relative/mail", EXDEV, ""},
      {root_ + "/c/mail/../../etc", EINVAL, ""},
  };
  for (const Case& c : cases) {
    std::string dos = "untouched";
    Status status = DosPathOfHost(c.host, &dos);
    EXPECT_EQ(status.error_number(), c.error_number) << c.host;
    EXPECT_EQ(dos, c.error_number == 0 ? c.dos : "untouched") << c.host;
  }
  fake_.env.values.erase("KAVLO_DRIVE_C");  // drive C is the host's root
  std::string dos;
  ASSERT_TRUE(DosPathOfHost("/var/mail", &dos).ok());
  EXPECT_EQ(dos, "C:\\var\\mail");
}

TEST_F(DosPathTest, LongHostPathsAreNeverCut) {
  std::string dos = "C:";
  std::string rel;
  for (int i = 0; i < 30; ++i) {
    std::string part = "directory_with_a_long_name_" + std::to_string(i);
    rel += "/" + part;
    ::mkdir((root_ + rel).c_str(), 0777);
    dos += "\\" + part;
  }
  FakeMachine::WriteHostFile(root_ + rel + "/F.TXT", "deep");
  std::string host;
  ASSERT_TRUE(ResolvePath(dos + "\\f.txt", &host).ok());
  EXPECT_EQ(host, root_ + rel + "/F.TXT");
  EXPECT_GT(host.size(), 800u);
  EXPECT_TRUE(PathExists(dos + "\\F.TXT"));
}

TEST_F(DosPathTest, FileOperationsReportErrors) {
  EXPECT_EQ(DeleteFile("NOPE.TXT").error_number(), ENOENT);
  FakeMachine::WriteHostFile("A.TXT", "1");
  FakeMachine::WriteHostFile("B.TXT", "2");
  EXPECT_TRUE(RenameFile("a.txt", "b.txt").ok());  // replaces B.TXT in one step
  EXPECT_EQ(FakeMachine::ReadHostFile("B.TXT"), "1");
  EXPECT_FALSE(PathExists("A.TXT"));
  EXPECT_TRUE(SetFileTime("B.TXT", 1'000'000'000).ok());
  int64_t mtime = 0;
  EXPECT_TRUE(FileTime("b.txt", &mtime).ok());
  EXPECT_EQ(mtime, 1'000'000'000);
  int64_t size = 0;
  EXPECT_TRUE(FileSize("B.TXT", &size).ok());
  EXPECT_EQ(size, 1);
  EXPECT_EQ(JoinDosPath("C:\\GWY", "SETUP"), "C:\\GWY\\SETUP");
  EXPECT_EQ(JoinDosPath("C:\\", "GWY"), "C:\\GWY");
}

TEST_F(DosPathTest, NoCurrentDirectoryMeansNoRelativePaths) {
  fake_.files.FailAll(HostOp::kGetCwd, ENOENT);
  std::string host;
  // Never against "/" by mistake.
  EXPECT_EQ(ResolvePath("GWY\\SETUP", &host).error_number(), ENOENT);
  ASSERT_TRUE(ResolvePath("C:\\GWY", &host).ok());  // a full path needs no current directory
  EXPECT_EQ(host, root_ + "/GWY");
  fake_.files.FailAll(HostOp::kGetCwd, 0);
}

// Free space is saturated to 32 bits: a large disk never wraps to a small number.
class HugeDisk : public FaultyHostFiles {
 public:
  using FaultyHostFiles::FaultyHostFiles;
  Status FreeSpace(const std::string&, uint64_t* bytes) override {
    *bytes = bytes_;
    return Status::Ok();
  }
  uint64_t bytes_ = 0;
};

TEST_F(DosPathTest, FreeSpaceSaturatesTo32Bits) {
  HugeDisk disk(PosixHostFiles());
  fake_.machine.files = &disk;
  struct Case {
    uint64_t host;
    uint32_t dos;
  } cases[] = {{0, 0},
               {499'999, 499'999},
               {0xFFFFFFFFull, 0xFFFFFFFFu},
               {0x100000000ull, 0xFFFFFFFFu},
               {0x100001000ull, 0xFFFFFFFFu},  // would wrap to 4096
               {5'000'000'000'000ull, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    disk.bytes_ = c.host;
    EXPECT_EQ(DriveFreeSpace('C'), c.dos) << c.host;
  }
  fake_.machine.files = &fake_.files;
}

// A new file reaches the disk with its data synced and then its folder: a
// power cut after the folder's sync keeps it, one before may lose it whole
// but never leaves a part of it.
TEST(DosPathPowerCutTest, SyncFolderOfKeepsANewFile) {
  FakeMachine fake;
  fake.EnterTempDir();
  int last_cut = 0;
  PowerCutSweep sweep;
  sweep.prepare = [] { ::mkdir("INCOMING", 0700); };
  sweep.work = [] {
    DosFile file;
    if (!file.Open("INCOMING\\T1.TXT", "wb").ok()) return;
    file.Write("telex", 5);
    file.Flush(/*to_disk=*/true).IgnoreError();
    file.Close().IgnoreError();
    SyncFolderOf("INCOMING\\T1.TXT").IgnoreError();
  };
  sweep.recover = [] {};
  sweep.check = [&](int cut) {
    std::string text = FakeMachine::ReadHostFile("INCOMING/T1.TXT");
    bool there = FakeMachine::HostFileExists("INCOMING/T1.TXT");
    EXPECT_TRUE(!there || text == "telex") << "cut " << cut << ": \"" << text << "\"";
    if (cut == 0) {
      EXPECT_TRUE(there);
    }
    if (cut != 0) last_cut = cut;
  };
  int ops = RunPowerCutSweep(&fake, sweep);
  EXPECT_EQ(last_cut, ops);
}

}  // namespace
}  // namespace pc
