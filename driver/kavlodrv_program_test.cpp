// kavlodrv as the batch file runs it: in a gateway directory with its
// catalogue and a setup file, on a pty as COM1 (and one as COM2), with a
// private state directory. Every test stops the resident it started.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "driver/driver_core.h"
#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/bios/resident.h"
#include "pc/bios/serial_port.h"
#include "pc/bios/serial_port_pty.h"
#include "pc/host/clock.h"
#include "pc/host/error.h"
#include "pc/host/process.h"
#include "setup/setup_records.h"
#include "testing/fake_machine.h"
#include "testing/fake_serial_ports.h"
#include "testing/status_testing.h"
#include "testing/test_bytes.h"
#include "testing/test_home.h"

namespace driver {
namespace {

constexpr const char* kProgram = KAVLO_BIN_DIR "/kavlodrv";
// How long a test waits for the resident or a program before it fails: far
// more than any of them takes, so that a loaded machine only makes it slower.
constexpr int kWaitMs = 30'000;

// Asks `done` every 5 ms until it answers true or `limit_ms` of real time
// have passed; its last answer.
bool WaitUntil(const std::function<bool()>& done, int limit_ms = kWaitMs) {
  int64_t end_ms = pc::PosixClock()->MonotonicMs() + limit_ms;
  while (!done()) {
    if (pc::PosixClock()->MonotonicMs() >= end_ms) return done();
    pc::PosixClock()->DelayMs(5);
  }
  return true;
}

// True when process `pid` has ended: gone, or a zombie that nobody has
// reaped yet. Until then it holds what it held, even with its socket closed.
bool ProcessEnded(int pid) {
  std::string stat = pc::FakeMachine::ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
  size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
}

// What the driver sent down `line`: waits for `count` characters, then
// takes whatever else comes within 100 ms.
std::string Received(pc::PtyLine& line, size_t count) {
  std::string got;
  WaitUntil([&] {
    got += line.Read(0);
    return got.size() >= count;
  });
  return got + line.Read(100);
}

// A console line: the text padded to 68 columns (a longer one is kept whole).
std::string Padded(const std::string& text) { return tests::ConsoleLineText("KAVLODRV", text); }

class KavlodrvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fake_.EnterTempDir();
    run_dir_ = home_ + "/run";
    ASSERT_TRUE(com1_.Open().ok());
    ASSERT_TRUE(com2_.Open().ok());
    fake_.env.values["KAVLO_RUNDIR"] = run_dir_;
    fake_.env.values["KAVLO_LOCKDIR"] = home_;
    fake_.env.values["KAVLO_COM1"] = com1_.device_path();
    fake_.env.values["KAVLO_COM2"] = com2_.device_path();
    tests::TestHome home;
    home.folders = {"SETUP"};
    home.dataFiles = {"kavlodrv.msg"};
    ASSERT_TRUE(home.Build(home_));
  }
  void TearDown() override { EXPECT_TRUE(pc::IsOk(pc::StopResident(driver_link::kSocketName, kWaitMs))); }

  // Writes SETUP\ADM.GWS with `port` as the adapter port and a pattern in
  // every other byte of the record.
  void WriteAdminFile(const std::string& port) {
    setup::AdminRecord record;
    for (size_t i = 0; i < sizeof record; ++i) reinterpret_cast<char*>(&record)[i] = static_cast<char>('a' + i % 26);
    std::memset(record.complementaryModemPort, 'x', sizeof record.complementaryModemPort);
    std::memcpy(record.complementaryModemPort, port.c_str(), port.size() + 1);
    tests::TestHome home;
    home.admin = record;
    ASSERT_TRUE(home.Build(home_));
  }

  pc::ProcessResult Run(std::vector<std::string> args) {
    pc::ProcessSpec spec;
    spec.program = kProgram;
    spec.args = std::move(args);
    spec.cwd = home_;
    for (const char* name : {"KAVLO_RUNDIR", "KAVLO_LOCKDIR", "KAVLO_COM1", "KAVLO_COM2"}) {
      spec.env.emplace_back(name, fake_.env.values[name]);
    }
    spec.timeout_ms = kWaitMs;
    pc::ProcessResult result;
    EXPECT_TRUE(pc::RunProcess(spec, &result).ok());
    return result;
  }

  // Runs kavlodrv with `args`; a failure unless it ends with exit code 0.
  void Load(std::vector<std::string> args) {
    pc::ProcessResult result = Run(std::move(args));
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  }

  // The answer to a status request: the driver's state and the resident's pid.
  struct StatusAnswer : driver_link::DriverStatus {
    uint32_t pid = 0;
  };
  StatusAnswer Status() {
    pc::ResidentMessage m = driver_link::RequestMessage(driver_link::Request::kStatus);
    EXPECT_TRUE(pc::IsOk(pc::ResidentRequest(driver_link::kSocketName, &m)));
    StatusAnswer answer;
    static_cast<driver_link::DriverStatus&>(answer) = driver_link::StatusOf(m);
    answer.pid = m.pid;
    return answer;
  }

  // Waits until the resident holds `count` characters.
  void WaitForWaiting(int count) {
    WaitUntil([&] { return Status().waiting == count; });
    ASSERT_EQ(Status().waiting, count);
  }

  uint8_t Get() {
    pc::InterruptRegs regs;
    EXPECT_TRUE(pc::IsOk(pc::PosixSoftInterrupts(driver_link::kSocketName)->Call(kGetVector, &regs)));
    return regs.buffer;
  }

  pc::InterruptRegs Put(uint8_t ch, uint16_t cx = 0) {
    pc::InterruptRegs regs;
    regs.buffer = ch;
    regs.cx = cx;
    EXPECT_TRUE(pc::IsOk(pc::PosixSoftInterrupts(driver_link::kSocketName)->Call(kPutVector, &regs)));
    return regs;
  }

  std::string Vector(uint8_t v) {
    std::string table = pc::FakeMachine::ReadHostFile(run_dir_ + "/IVT");
    table.resize(1024, '\0');
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X:%02X%02X", static_cast<uint8_t>(table[4 * v + 3]),
                  static_cast<uint8_t>(table[4 * v + 2]), static_cast<uint8_t>(table[4 * v + 1]),
                  static_cast<uint8_t>(table[4 * v]));
    return text;
  }

  pc::FakeMachine fake_;
  std::string home_;
  std::string run_dir_;
  pc::PtyLine com1_;
  pc::PtyLine com2_;
};

TEST_F(KavlodrvTest, InstallsServesAndASecondStartKeepsTheRing) {
  WriteAdminFile("COM1");
  pc::ProcessResult first = Run({});
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(first.err, "KAVLODRV - Version 2.3 " + std::string(common::kProductNotice) + "\n");
  EXPECT_EQ(first.out, Padded("Driver installed on COM1, port status 60B0"));
  EXPECT_TRUE(pc::FakeMachine::HostFileExists(run_dir_ + "/kavlodrv.pid"));
  EXPECT_EQ(Vector(0x0C), "0F00:0010");
  EXPECT_EQ(Vector(0xF1), "0F00:0068");
  EXPECT_EQ(Vector(0xF2), "0F00:00A4");

  // The adapter's characters are in the ring; a put goes out on the line.
  ASSERT_TRUE(com1_.Write("AB").ok());
  WaitForWaiting(2);
  EXPECT_EQ(Get(), 'A');
  EXPECT_EQ(Put('Z').ax, 0);
  EXPECT_EQ(Received(com1_, 1), "Z");
  ASSERT_TRUE(com1_.Write("\x13" "C").ok());
  WaitForWaiting(2);

  pc::ProcessResult second = Run({"/b"});
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(second.err, "KAVLODRV - Version 2.3\n");
  EXPECT_EQ(second.out, Padded("Driver already installed"));
  StatusAnswer m = Status();
  EXPECT_EQ(m.waiting, 2);
  EXPECT_EQ(m.flowState, kXoff);
  EXPECT_EQ(m.attentionFlag, 1);  // C came during XOFF
  EXPECT_EQ(Get(), 'B');
  EXPECT_EQ(Get(), 'C');
  EXPECT_EQ(Get(), 0);
}

TEST_F(KavlodrvTest, TraceOfAnInstallAndOfASecondStart) {
  pc::ProcessResult first = Run({"/d", "/v", "/1"});
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(first.out,
            "Debug trace on\n"
            "Verbose mode on\n"
            "Port COM1 initialised, status 60B0, mask 9F00\n"
            "Receive interrupt vector 0C\n"
            "UART register base 3F0\n"
            "Data register 3F8, line status register 3FD\n"
            "Ring buffer at 0F40:0106, 20000 bytes\n"
            "Vector 0C set to 0F00:0010 (receive)\n"
            "Vector F1 set to 0F00:0068\n"
            "Vector F2 set to 0F00:00A4\n" +
                Padded("Driver installed on COM1, port status 60B0") + "Staying resident, 56000 bytes\n");
  // A full ring: the characters beyond 19999 are counted as lost.
  ASSERT_TRUE(com1_.Write(std::string(kRingBytes + 4, 'a')).ok());
  WaitForWaiting(kRingBytes - 1);
  pc::ProcessResult second = Run({"/d", "/1"});
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(second.out,
            "Debug trace on\n"
            "Port COM1 initialised, status 60B0, mask 9F00\n"
            "Receive interrupt vector 0C\n"
            "UART register base 3F0\n"
            "Data register 3F8, line status register 3FD\n"
            "Ring buffer at 0F40:0106, 20000 bytes\n" +
                Padded("Driver already installed") + "Handlers already in place\n" +
                "Resident on COM1: 19999 waiting, flow XON, attention 0, 5 lost on a full ring\n");
}

TEST_F(KavlodrvTest, LaterPortOptionWinsAndIsStoredInTheSetup) {
  WriteAdminFile("COM1 and more text");
  std::string before = pc::FakeMachine::ReadHostFile(home_ + "/SETUP/ADM.GWS");
  pc::ProcessResult result = Run({"/1", "/2"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.out, Padded("Driver installed on COM2, port status 60B0"));
  EXPECT_EQ(Status().port, 2);
  EXPECT_EQ(Vector(0x0B), "0F00:0010");
  std::string after = pc::FakeMachine::ReadHostFile(home_ + "/SETUP/ADM.GWS");
  std::string expected = before;
  expected.replace(setup::kHeaderSize + 1070, 5, std::string("COM2\0", 5));
  EXPECT_EQ(after, expected);
  EXPECT_EQ(Put('2').ax, 0);
  EXPECT_EQ(Received(com2_, 1), "2");
}

TEST_F(KavlodrvTest, NoUsablePortInTheSetup) {
  struct Case {
    const char* port;  // nullptr: no administration file
    const char* reason;
  };
  const Case cases[] = {
      {nullptr, "Complementary modem port not defined.\n"},
      {"", "Complementary modem port not defined.\n"},
      {"COM", "Bad complementary modem port.\n"},
      {"COMX", "Bad complementary modem port.\n"},
      {"COM0", "Bad complementary modem port.\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(home_ + "/SETUP/ADM.GWS");
    if (c.port != nullptr) WriteAdminFile(c.port);
    pc::ProcessResult plain = Run({});
    EXPECT_EQ(plain.exit_code, 255) << (c.port ? c.port : "no file");
    EXPECT_EQ(plain.out, Padded("No usable adapter port in the setup")) << (c.port ? c.port : "no file");
    pc::ProcessResult traced = Run({"/d"});
    EXPECT_EQ(traced.out, std::string("Debug trace on\n") + c.reason + Padded("No usable adapter port in the setup"))
        << (c.port ? c.port : "no file");
  }
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(run_dir_ + "/kavlodrv.sock"));
}

TEST_F(KavlodrvTest, SetupPortNumbersChooseThePort) {
  const struct {
    const char* text;
    int port;
  } cases[] = {{"COM1", 1}, {"COM2", 2}, {"COM3", 2}, {"com1", 1}};
  for (const auto& c : cases) {
    WriteAdminFile(c.text);
    pc::ProcessResult result = Run({});
    EXPECT_EQ(result.exit_code, 0) << c.text << result.out;
    EXPECT_EQ(Status().port, c.port) << c.text;
    ASSERT_TRUE(pc::StopResident(driver_link::kSocketName, kWaitMs).ok());
  }
}

TEST_F(KavlodrvTest, MissingCatalogue) {
  std::filesystem::remove(home_ + "/kavlodrv.msg");
  pc::ProcessResult result = Run({"/1"});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, "Cannot open message file < kavlodrv.msg >\n");
  EXPECT_EQ(result.err, "");
}

// ", process <pid> (<name>)": the holder that the lock file names.
std::string HolderClause(int pid, const std::string& name) {
  return ", process " + std::to_string(pid) + " (" + name + ")";
}

TEST_F(KavlodrvTest, PortHeldByAnotherProgram) {
  std::unique_ptr<pc::SerialPort> held;
  ASSERT_TRUE(pc::IsOk(pc::PosixSerialPorts()->Open(1, &held)));
  pc::ProcessResult result = Run({"/1"});
  EXPECT_EQ(result.exit_code, 255);
  std::string own_name = pc::FakeMachine::ReadHostFile("/proc/self/comm");
  own_name.erase(own_name.find('\n'));
  EXPECT_EQ(result.out, Padded("COM1 (" + com1_.device_path() + ") is held by another program" +
                               HolderClause(::getpid(), own_name)));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(run_dir_ + "/kavlodrv.sock"));
  held.reset();
  // Another resident driver on the same device, with a state of its own.
  EXPECT_NO_FATAL_FAILURE(Load({"/1"}));
  int resident_pid = static_cast<int>(Status().pid);
  std::string own_run_dir = run_dir_;
  fake_.env.values["KAVLO_RUNDIR"] = home_ + "/other";
  result = Run({"/1"});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, Padded("COM1 (" + com1_.device_path() + ") is held by another program" +
                               HolderClause(resident_pid, "kavlodrv")));
  fake_.env.values["KAVLO_RUNDIR"] = own_run_dir;
}

TEST_F(KavlodrvTest, MissingDevice) {
  fake_.env.values["KAVLO_COM2"] = home_ + "/no-such-device";
  pc::ProcessResult result = Run({"/2"});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, Padded("Cannot open COM2 (" + home_ + "/no-such-device): No such file or directory"));
}

TEST_F(KavlodrvTest, TableOfAResidentThatEndedDoesNotCount) {
  ASSERT_NO_FATAL_FAILURE(Load({"/1"}));
  StatusAnswer m = Status();
  ASSERT_EQ(::kill(static_cast<pid_t>(m.pid), SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return ProcessEnded(static_cast<int>(m.pid)); }));
  pc::ResidentMessage gone = driver_link::RequestMessage(driver_link::Request::kStatus);
  EXPECT_FALSE(pc::ResidentRequest(driver_link::kSocketName, &gone).ok());
  EXPECT_EQ(Vector(0xF1), "0F00:0068");
  // A resident killed outright cannot end its exclusive use of the device. A
  // serial port's ends with its last close; a pty keeps it while its other
  // side stays open, and then only root may open it. The adapter's line is
  // made anew, as a real port would be after the kill.
  pc::PtyLine line;
  ASSERT_TRUE(line.Open().ok());
  fake_.env.values["KAVLO_COM1"] = line.device_path();
  pc::ProcessResult result = Run({"/1"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(result.out, Padded("Driver installed on COM1, port status 60B0"));
  EXPECT_NE(Status().pid, m.pid);
}

TEST_F(KavlodrvTest, AnotherPortReplacesTheResident) {
  ASSERT_NO_FATAL_FAILURE(Load({"/1"}));
  StatusAnswer old = Status();
  pc::ProcessResult result = Run({"/2"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(result.out, Padded("Driver installed on COM2, port status 60B0"));
  EXPECT_EQ(Status().port, 2);
  EXPECT_NE(Status().pid, old.pid);
  // COM1 is free again.
  EXPECT_EQ(pc::OpenError(pc::PosixSerialPorts(), 1), 0);
}

TEST_F(KavlodrvTest, TermSignalEndsTheResidentCleanly) {
  ASSERT_NO_FATAL_FAILURE(Load({"/1"}));
  std::string pid_text = pc::FakeMachine::ReadHostFile(run_dir_ + "/kavlodrv.pid");
  int pid = std::stoi(pid_text);
  EXPECT_EQ(Status().pid, static_cast<uint32_t>(pid));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The socket goes first, the pid file last.
  WaitUntil([&] { return !pc::FakeMachine::HostFileExists(run_dir_ + "/kavlodrv.pid"); });
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(run_dir_ + "/kavlodrv.sock"));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(run_dir_ + "/kavlodrv.pid"));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(pc::LockFilePath(home_, com1_.device_path())));
  pc::InterruptRegs regs;
  EXPECT_FALSE(pc::PosixSoftInterrupts(driver_link::kSocketName)->Call(kGetVector, &regs).ok());
}

TEST_F(KavlodrvTest, GoneDeviceIsServedAsNotReadyAndReopenedWhenBack) {
  // COM1 is a link that this test points, as a device that is unplugged and
  // plugged in again comes and goes under its name. A pty that is given up
  // goes to whichever program asks next, so the link goes before the pty
  // hangs up and comes back pointing at a new one: the driver never reaches
  // a pty that is not this test's.
  std::string link = home_ + "/com1";
  std::filesystem::create_symlink(com1_.device_path(), link);
  fake_.env.values["KAVLO_COM1"] = link;
  ASSERT_NO_FATAL_FAILURE(Load({"/1"}));
  ASSERT_TRUE(com1_.Write("R").ok());
  WaitForWaiting(1);
  std::filesystem::remove(link);
  com1_.Hangup();
  EXPECT_TRUE(WaitUntil([&] { return Status().deviceOpen == 0; }));
  EXPECT_EQ(Put('T').ax, kPutError);
  EXPECT_EQ(Get(), 'R');
  // A second start while the device is gone: installed, the port comes later.
  pc::ProcessResult result = Run({"/1"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("Driver already installed"), std::string::npos) << result.out;
  EXPECT_EQ(Status().deviceOpen, 0);
  ASSERT_TRUE(com1_.Open().ok());
  std::filesystem::create_symlink(com1_.device_path(), link);
  EXPECT_TRUE(WaitUntil([&] { return Status().deviceOpen == 1; }));
  EXPECT_EQ(Put('U').ax, 0);
  EXPECT_EQ(Received(com1_, 1), "U");
}

}  // namespace
}  // namespace driver

namespace driver {
namespace {

TEST_F(KavlodrvTest, UnusableStateDirectoryIsReportedAndNothingStays) {
  pc::FakeMachine::WriteHostFile(home_ + "/plain", "");
  fake_.env.values["KAVLO_RUNDIR"] = home_ + "/plain";
  pc::ProcessResult result = Run({"/1"});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, Padded("Cannot stay resident: Not a directory"));
  // The port is free again.
  EXPECT_EQ(pc::OpenError(pc::PosixSerialPorts(), 1), 0);
  fake_.env.values["KAVLO_RUNDIR"] = run_dir_;
}

// Whatever way the driver ends, the device is no longer exclusive (which
// would keep every unprivileged user out of it, the driver's next start
// included) and its lock file is gone.
TEST_F(KavlodrvTest, EveryWayOutGivesThePortBack) {
  // COM1 is a link to the pty, so that a new pty can take the place of the old.
  std::string link = home_ + "/com1";
  std::filesystem::create_symlink(com1_.device_path(), link);
  fake_.env.values["KAVLO_COM1"] = link;
  auto given_back = [&](const char* way) {
    EXPECT_EQ(pc::ExclusiveUse(com1_), 0) << way;
    EXPECT_FALSE(pc::FakeMachine::HostFileExists(pc::LockFilePath(home_, com1_.device_path()))) << way;
  };
  auto install = [&]() {
    pc::ProcessResult result = Run({"/1"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_EQ(pc::ExclusiveUse(com1_), 1);
    ASSERT_TRUE(pc::FakeMachine::HostFileExists(pc::LockFilePath(home_, com1_.device_path())));
  };

  install();
  ASSERT_TRUE(pc::StopResident(driver_link::kSocketName, 5000).ok());
  given_back("stop request");

  install();
  int pid = static_cast<int>(Status().pid);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  for (int i = 0; i < 1000 && pc::FakeMachine::HostFileExists(run_dir_ + "/kavlodrv.pid"); ++i) {
    pc::PosixClock()->DelayMs(5);
  }
  ASSERT_FALSE(pc::FakeMachine::HostFileExists(run_dir_ + "/kavlodrv.pid"));
  given_back("SIGTERM");

  // Failed starts after the port was taken: before the resident forks (no
  // state directory), and in the resident (its pid file cannot be written).
  pc::FakeMachine::WriteHostFile(home_ + "/plain", "");
  fake_.env.values["KAVLO_RUNDIR"] = home_ + "/plain";
  EXPECT_EQ(Run({"/1"}).exit_code, 255);
  fake_.env.values["KAVLO_RUNDIR"] = run_dir_;
  given_back("no state directory");
  std::filesystem::create_directory(run_dir_ + "/kavlodrv.pid.new");
  pc::ProcessResult failed = Run({"/1"});
  EXPECT_EQ(failed.exit_code, 255);
  EXPECT_NE(failed.out.find("Cannot stay resident"), std::string::npos) << failed.out;
  std::filesystem::remove(run_dir_ + "/kavlodrv.pid.new");
  given_back("no pid file");

  // The device goes away and comes back as another pty.
  install();
  std::string gone_lock = pc::LockFilePath(home_, com1_.device_path());
  com1_.Hangup();
  for (int i = 0; i < 1000 && Status().deviceOpen != 0; ++i) pc::PosixClock()->DelayMs(5);
  ASSERT_EQ(Status().deviceOpen, 0);
  EXPECT_FALSE(pc::FakeMachine::HostFileExists(gone_lock));
  ASSERT_TRUE(com1_.Open().ok());
  std::filesystem::remove(link);
  std::filesystem::create_symlink(com1_.device_path(), link);
  for (int i = 0; i < 1000 && Status().deviceOpen == 0; ++i) pc::PosixClock()->DelayMs(5);
  ASSERT_EQ(Status().deviceOpen, 1);
  EXPECT_EQ(pc::ExclusiveUse(com1_), 1);
  ASSERT_TRUE(pc::StopResident(driver_link::kSocketName, 5000).ok());
  given_back("device back, then stop request");
}

}  // namespace
}  // namespace driver
