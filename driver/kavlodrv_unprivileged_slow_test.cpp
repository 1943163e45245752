// kavlodrv run as an unprivileged user, as on a gateway whose programs do
// not run as root: the user "nobody" owns the gateway home, its lock and
// state directories, and the pty that plays the adapter's port. Root's
// privileges hide whether the port is given back (a privileged user opens an
// exclusive device all the same), so only such a run shows it. Needs root to
// change users; skipped otherwise.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver_core.h"
#include "driver_link/driver_link.h"
#include "pc/bios/resident.h"
#include "pc/bios/serial_port.h"
#include "pc/bios/serial_port_pty.h"
#include "pc/bios/soft_interrupts.h"
#include "pc/host/clock.h"
#include "pc/host/error.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"
#include "testing/fake_serial_ports.h"

namespace driver {
namespace {

std::string Padded(const std::string& text) {
  std::string line = "KAVLODRV - " + text;
  if (line.size() < 11 + 68) line.resize(11 + 68, ' ');
  return line + "\n";
}

class UnprivilegedDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing users needs root";
    const struct passwd* user = ::getpwnam("nobody");
    const struct group* group = ::getgrnam("nogroup");
    if (user == nullptr || group == nullptr) GTEST_SKIP() << "no user nobody or group nogroup";
    uid_ = user->pw_uid;
    gid_ = group->gr_gid;
    pc::ProcessSpec probe;
    probe.program = "setpriv";
    probe.args = {"--version"};
    pc::ProcessResult probed;
    if (!pc::RunProcess(probe, &probed).ok() || probed.exit_code != 0) GTEST_SKIP() << "no setpriv";

    home_ = fake_.EnterTempDir();
    lock_dir_ = home_ + "/lock";
    run_dir_ = home_ + "/run";
    ASSERT_TRUE(com1_.Open().ok());
    std::filesystem::create_directory(lock_dir_);
    std::filesystem::create_directory(home_ + "/SETUP");
    std::filesystem::copy_file(KAVLO_SOURCE_DIR "/data/kavlodrv.msg", home_ + "/kavlodrv.msg");
    // A copy the user can run wherever the build lies.
    std::filesystem::copy_file(KAVLO_BIN_DIR "/kavlodrv", home_ + "/kavlodrv");
    for (const std::string& path : {home_, lock_dir_, home_ + "/SETUP", home_ + "/kavlodrv.msg",
                                    home_ + "/kavlodrv", com1_.device_path()}) {
      ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0) << path;
    }
    ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
    fake_.env.values["KAVLO_RUNDIR"] = run_dir_;
    fake_.env.values["KAVLO_LOCKDIR"] = lock_dir_;
    fake_.env.values["KAVLO_COM1"] = com1_.device_path();
    fake_.env.values["KAVLO_COM2"] = home_ + "/no-com2";
    ready_ = true;
  }
  void TearDown() override {
    if (ready_) AsUser([] { return pc::StopResident(driver_link::kSocketName, 5000).ok() ? 0 : 1; });
  }

  // kavlodrv run by setpriv as the user.
  pc::ProcessResult Run(const std::vector<std::string>& args) {
    pc::ProcessSpec spec;
    spec.program = "setpriv";
    spec.args = {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups",
                 home_ + "/kavlodrv"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = home_;
    for (const char* name : {"KAVLO_RUNDIR", "KAVLO_LOCKDIR", "KAVLO_COM1", "KAVLO_COM2"}) {
      spec.env.emplace_back(name, fake_.env.values[name]);
    }
    spec.timeout_ms = 20'000;
    pc::ProcessResult result;
    EXPECT_TRUE(pc::RunProcess(spec, &result).ok());
    return result;
  }

  // Runs `work` in a child process of the user (the state directory is
  // the user's own, so only the user reaches the resident): its result.
  int AsUser(const std::function<int()>& work) {
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
          ::setresuid(uid_, uid_, uid_) != 0) {
        ::_exit(99);
      }
      ::_exit(work());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // A character sent through the resident as the user reaches the line.
  void ExpectServes(char ch) {
    int put = AsUser([ch] {
      pc::InterruptRegs regs;
      regs.buffer = static_cast<uint8_t>(ch);
      return pc::PosixSoftInterrupts(driver_link::kSocketName)->Call(kPutVector, &regs).ok() && regs.ax == 0 ? 0 : 1;
    });
    EXPECT_EQ(put, 0);
    EXPECT_EQ(com1_.Read(100), std::string(1, ch));
  }

  void ExpectInstalled() {
    pc::ProcessResult result = Run({"/1"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, Padded("Driver installed on COM1, port status 60B0"));
    EXPECT_EQ(pc::ExclusiveUse(com1_), 1);
  }

  void ExpectGivenBack() {
    EXPECT_EQ(pc::ExclusiveUse(com1_), 0);
    EXPECT_FALSE(pc::FakeMachine::HostFileExists(pc::LockFilePath(lock_dir_, com1_.device_path())));
  }

  pc::FakeMachine fake_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool ready_ = false;
  std::string home_;
  std::string lock_dir_;
  std::string run_dir_;
  pc::PtyLine com1_;
};

TEST_F(UnprivilegedDriverTest, StartStopStartOnTheSamePort) {
  ASSERT_NO_FATAL_FAILURE(ExpectInstalled());
  ExpectServes('A');
  ASSERT_EQ(AsUser([] { return pc::StopResident(driver_link::kSocketName, 5000).ok() ? 0 : 1; }), 0);
  ExpectGivenBack();

  ASSERT_NO_FATAL_FAILURE(ExpectInstalled());
  ExpectServes('B');
  int pid = std::stoi(pc::FakeMachine::ReadHostFile(run_dir_ + "/kavlodrv.pid"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  for (int i = 0; i < 1000 && pc::FakeMachine::HostFileExists(run_dir_ + "/kavlodrv.pid"); ++i) {
    pc::PosixClock()->DelayMs(5);
  }
  ExpectGivenBack();

  // A failed start after the port was taken (the resident cannot write its
  // pid file) gives it back as well.
  std::filesystem::create_directory(run_dir_ + "/kavlodrv.pid.new");
  EXPECT_EQ(Run({"/1"}).exit_code, 255);
  std::filesystem::remove(run_dir_ + "/kavlodrv.pid.new");
  ExpectGivenBack();

  ASSERT_NO_FATAL_FAILURE(ExpectInstalled());
  ExpectServes('C');
}

TEST_F(UnprivilegedDriverTest, LockFilesOfOtherUsers) {
  // This test runs as root: a live process of another user, which the
  // user's driver cannot signal.
  std::string lock = pc::LockFilePath(lock_dir_, com1_.device_path());
  pc::FakeMachine::WriteHostFile(lock, std::to_string(::getpid()) + "\n");
  std::string own_name = pc::FakeMachine::ReadHostFile("/proc/self/comm");
  own_name.erase(own_name.find('\n'));
  pc::ProcessResult result = Run({"/1"});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, Padded("COM1 (" + com1_.device_path() + ") is held by another program, process " +
                               std::to_string(::getpid()) + " (" + own_name + ")"));
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(lock), std::to_string(::getpid()) + "\n");
  ASSERT_TRUE(std::filesystem::remove(lock));

  // A stale lock file of another user in a shared lock directory (sticky,
  // as /var/lock is), which the user may not remove: reported as such, not
  // as a busy port.
  std::string shared = home_ + "/shared-lock";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  std::string stale = pc::LockFilePath(shared, com1_.device_path());
  pc::FakeMachine::WriteHostFile(stale, std::to_string(ended) + "\n");
  fake_.env.values["KAVLO_LOCKDIR"] = shared;
  result = Run({"/1"});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, Padded("Cannot open COM1 (" + com1_.device_path() + "): Operation not permitted"));
  // Once it is gone, the user's driver takes the port.
  ASSERT_TRUE(std::filesystem::remove(stale));
  ASSERT_NO_FATAL_FAILURE(ExpectInstalled());
  ExpectServes('D');
}

}  // namespace
}  // namespace driver
