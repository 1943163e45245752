#include "pc/host/host_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testing/fake_machine.h"
#include "testing/faulty_host_files.h"

namespace pc {
namespace {

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fake_.EnterTempDir(); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  FakeMachine fake_;
  std::string dir_;
  FaultyHostFiles files_{PosixHostFiles()};
};

TEST_F(HostFilesTest, ReadFileWholeReadsToTheEndUpToTheMost) {
  const std::string big(150000, 'x');  // more than one read
  struct Case {
    const char* name;
    std::string bytes;
    size_t most;
    int error;
  } cases[] = {
      {"empty", "", 10, 0},
      {"big", big, big.size(), 0},
      {"over", big, big.size() - 1, EFBIG},
      {"small", "abc", 2, EFBIG},
  };
  for (const Case& c : cases) {
    FakeMachine::WriteHostFile(Path(c.name), c.bytes);
    std::string got = "stale";
    Status s = ReadFileWhole(&files_, Path(c.name), c.most, &got);
    EXPECT_EQ(s.error_number(), c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(got, c.bytes) << c.name;
    } else {
      EXPECT_GT(got.size(), c.most) << c.name << ": what was read stays";
    }
  }
  std::string got = "stale";
  EXPECT_EQ(ReadFileWhole(&files_, Path("missing"), 10, &got).error_number(), ENOENT);
  EXPECT_EQ(got, "");
}

TEST_F(HostFilesTest, ReadFileWholeClosesAfterEveryFailureAndTellsAFailedClose) {
  FakeMachine::WriteHostFile(Path("f"), std::string(100000, 'y'));
  std::string got;
  files_.FailNth(HostOp::kRead, 2, EIO);
  int before = files_.operations();
  EXPECT_EQ(ReadFileWhole(&files_, Path("f"), 1u << 20, &got).error_number(), EIO);
  EXPECT_EQ(files_.operations() - before, 4) << "open, two reads, close";
  files_.FailNth(HostOp::kClose, 1, EBADF);
  EXPECT_EQ(ReadFileWhole(&files_, Path("f"), 1u << 20, &got).error_number(), EBADF);
}

TEST_F(HostFilesTest, AHostFileClosesWhenItGoesAndOnce) {
  FakeMachine::WriteHostFile(Path("f"), "z");
  int before = files_.operations();
  {
    HostFile file(&files_);
    ASSERT_TRUE(file.Open(Path("f"), OpenFlag::kRead).ok());
    EXPECT_GE(file.handle(), 0);
  }
  EXPECT_EQ(files_.operations() - before, 2) << "open and the close when it went";
  before = files_.operations();
  {
    HostFile file(&files_);
    ASSERT_TRUE(file.Open(Path("f"), OpenFlag::kRead).ok());
    EXPECT_TRUE(file.Close().ok());
    EXPECT_EQ(file.handle(), -1);
    EXPECT_TRUE(file.Close().ok());
  }
  EXPECT_EQ(files_.operations() - before, 2) << "a closed file is not closed again";
  HostFile never(&files_);
  EXPECT_EQ(never.handle(), -1);
}

}  // namespace
}  // namespace pc
