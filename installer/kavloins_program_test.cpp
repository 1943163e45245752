// Runs the built kavloins headless with the project's install disk set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pc/dos/dos_path.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/test_home.h"

namespace {

const std::string kBin = KAVLO_BIN_DIR;
const std::string kBuiltDisks = std::string(KAVLO_BUILD_DIR) + "/install";

class KavloinsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fake_.EnterTempDir();
    // A copy of the disk set for this test alone (a test holds its files).
    disks_ = root_ + "/disks";
    std::filesystem::copy(kBuiltDisks, disks_, std::filesystem::copy_options::recursive);
    // A gateway with its batch loop and setup files that hold no records yet.
    tests::TestHome home;
    home.batchLoop = "@echo off\r\n:startup\r\n:start\r\ngoto start\r\n";
    home.gatewayInfo = std::string(444, '\0');
    home.drivers.emplace();
    home.services.emplace();
    ASSERT_TRUE(home.Build("GWY"));
  }
  pc::ProcessResult Run(const std::vector<std::string>& args) {
    pc::ProcessSpec spec;
    spec.program = kBin + "/kavloins";
    spec.args = args;
    spec.env = {{"KAVLO_DRIVE_A", disks_ + "/disk1"}, {"KAVLO_DRIVE_C", root_}, {"KAVLO_VIDEO_MODE", ""},
                {"KAVLO_RUNDIR", root_ + "/run"}, {"KAVLO_LOCKDIR", root_}};
    spec.timeout_ms = 30000;
    pc::ProcessResult result;
    EXPECT_TRUE(pc::RunProcess(spec, &result).ok());
    return result;
  }
  pc::FakeMachine fake_;
  std::string root_;
  std::string disks_;
};

TEST_F(KavloinsProgramTest, HeadlessInstallFromTheProjectsDiskSet) {
  pc::ProcessResult r = Run({"--headless", "--screens", "--keys",
                             "{ret}y {insert A " + disks_ + "/disk2}  "});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find("Please place installation disk #2 into A:"), std::string::npos);
  EXPECT_NE(r.out.find("│                 Successfull installation completed                 │"),
            std::string::npos)
      << r.out;
  // Every file of the list is in the gateway directory, as it was on its disk.
  std::string list = pc::FakeMachine::ReadHostFile(kBuiltDisks + "/disk1/INSTHAS.DAT");
  size_t start = 0;
  int files = 0;
  while (start < list.size()) {
    size_t end = list.find("\r\n", start);
    std::string line = list.substr(start, end - start);
    start = end + 2;
    int disk = line[0] - '0';
    std::string name = line.substr(line.rfind('\\') + 1);
    std::string installed = pc::FakeMachine::ReadHostFile(root_ + "/GWY/" + name);
    EXPECT_EQ(installed, pc::FakeMachine::ReadHostFile(kBuiltDisks + "/disk" + std::to_string(disk) + "/" + name))
        << name;
    EXPECT_FALSE(installed.empty()) << name;
    ++files;
  }
  EXPECT_GE(files, 4);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("GWY/GWY.BAT"),
            "@echo off\r\nkavlodrv\r\n:startup\r\n:start\r\n    kavlomar /b\r\ngoto start\r\n");
  // The templates' records behind the gateway's own headers.
  for (const char* name : {"DRV", "SRV"}) {
    std::string merged = pc::FakeMachine::ReadHostFile(std::string("GWY/SETUP/") + name + ".GWS");
    std::string tpl = pc::FakeMachine::ReadHostFile(kBuiltDisks + "/disk1/GWY/SETUP/" + name + ".HAS");
    EXPECT_TRUE(merged.size() > 246 && merged.substr(246) == tpl.substr(246)) << name;
  }
}

// Installs from one disk set at once (packaged gateways share one): while
// another install reads every file of the set, this one copies them all.
TEST_F(KavloinsProgramTest, AnotherInstallReadingTheDiskSetDoesNotStopThisOne) {
  std::vector<int> held;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(disks_)) {
    if (!entry.is_regular_file()) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << entry.path();
    held.push_back(fd);
    ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0) << entry.path();
  }
  ASSERT_GE(held.size(), 4u);
  pc::ProcessResult r = Run({"--headless", "--screens", "--keys", "{ret}y {insert A " + disks_ + "/disk2}  "});
  for (int fd : held) ::close(fd);
  EXPECT_EQ(r.out.find("Can't open input file!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Successfull installation completed"), std::string::npos) << r.out;
}

TEST_F(KavloinsProgramTest, CellsShowTheAttributesUnderEachRow) {
  pc::ProcessResult r = Run({"--headless", "--cells", "--keys", "{ctrl-c}"});
  EXPECT_EQ(r.exit_code, 1);
  // The banner row, then its attributes: the highlight of the colour mode.
  EXPECT_EQ(r.out.substr(0, 11), "--- screen\n");
  size_t attributes = r.out.find('\n', 11) + 1;
  std::string highlight;
  for (int i = 0; i < 80; ++i) highlight += "71";
  EXPECT_EQ(r.out.substr(attributes, 160), highlight);
}

TEST_F(KavloinsProgramTest, UsedUpKeysEndTheRunAndBadSwitchesAreRefused) {
  pc::ProcessResult used_up = Run({"--headless", "--keys", "{ret}"});
  EXPECT_EQ(used_up.exit_code, 1);
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(root_ + "/GWY/GWY.OLD"));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"/x"}, "kavloins: unknown argument /x"},
      {{"--keys", "y"}, "need --headless"},
      {{"--headless", "--keys", "{nokey}"}, "kavloins: bad key script: unknown key {nokey}"},
  };
  for (const Case& c : cases) {
    pc::ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
