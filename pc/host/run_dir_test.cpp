#include "pc/host/run_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "testing/fake_machine.h"

namespace pc {
namespace {

// The state directory's path, empty when it cannot be used.
std::string Dir() {
  std::string path;
  RunDir(&path).IgnoreError();
  return path;
}

std::string DirFile(const std::string& name) {
  std::string path;
  RunDirFile(name, &path).IgnoreError();
  return path;
}

class RunDirTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = fake_.EnterTempDir(); }
  FakeMachine fake_;
  std::string home_;
};

TEST_F(RunDirTest, ChoosesTheSettingThenTheRuntimeDirectory) {
  fake_.env.values["XDG_RUNTIME_DIR"] = home_;
  EXPECT_EQ(Dir(), home_ + "/kavlo");
  fake_.env.values["KAVLO_RUNDIR"] = home_ + "/state";
  EXPECT_EQ(Dir(), home_ + "/state");
  EXPECT_EQ(DirFile("IVT"), home_ + "/state/IVT");
}

TEST_F(RunDirTest, FallsBackToATemporaryDirectoryOfTheUser) {
  fake_.env.values["XDG_RUNTIME_DIR"] = "";
  EXPECT_EQ(Dir(), "/tmp/kavlo-" + std::to_string(::getuid()));
}

TEST_F(RunDirTest, CreatesTheDirectoryPrivate) {
  fake_.env.values["KAVLO_RUNDIR"] = home_ + "/state";
  ASSERT_EQ(Dir(), home_ + "/state");
  struct stat st = {};
  ASSERT_EQ(::stat((home_ + "/state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RunDirTest, RefusesWhatIsNotADirectory) {
  FakeMachine::WriteHostFile(home_ + "/plain", "x");
  std::filesystem::create_directory(home_ + "/real");
  std::filesystem::create_directory_symlink(home_ + "/real", home_ + "/link");
  for (const char* name : {"/plain", "/link"}) {
    fake_.env.values["KAVLO_RUNDIR"] = home_ + name;
    std::string path = "x";
    EXPECT_EQ(RunDir(&path).error_number(), ENOTDIR) << name;
    EXPECT_EQ(path, "") << name;
    EXPECT_EQ(DirFile("IVT"), "") << name;
  }
  fake_.env.values["KAVLO_RUNDIR"] = home_ + "/missing/deeper";
  std::string path = "x";
  EXPECT_EQ(RunDir(&path).error_number(), ENOENT);
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace pc
