#include "tests/live_gateway_testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "driver_link/driver_link.h"
#include "pc/bios/resident.h"
#include "pc/host/clock.h"
#include "pc/host/host_files.h"
#include "testing/fake_processes.h"

namespace tests {

void Expect(const pc::ProcessResult& result, const std::string& what) {
  ASSERT_EQ(result.exit_code, 0) << what << "\n" << result.out << result.err;
}

bool WaitFor(const std::function<bool()>& done, int limit_ms) {
  for (int waited_ms = 0; waited_ms < limit_ms; waited_ms += 50) {
    if (done()) return true;
    pc::PosixClock()->DelayMs(50);
  }
  return done();
}

LiveGateway::LiveGateway(const std::string& bin_dir, const std::string& build_dir, int timeout_ms)
    : bin_dir_(bin_dir), timeout_ms_(timeout_ms) {
  base = fake.EnterTempDir();
  home = base + "/gateway";
  line = base + "/adapter-line";
  outbox = base + "/outbox";
  inbox = base + "/inbox";
  run_dir = base + "/run";
  env_ = {{"KAVLO_RUNDIR", run_dir},
          {"KAVLO_LOCKDIR", base},
          {"KAVLO_COM1", line},
          {"KAVLO_DATA_DIR", build_dir + "/data"}};
}

LiveGateway::~LiveGateway() {
  if (driver_loaded_) {
    // The stop request goes from this process: it finds the resident
    // through the same settings as the programs did.
    for (const auto& [name, value] : env_) fake.env.values[name] = value;
    EXPECT_TRUE(pc::StopResident(driver_link::kSocketName, kWaitMs).ok());
  }
  if (telexsim_pid_ > 0) {
    fake.machine.processes->Kill(telexsim_pid_, SIGTERM).IgnoreError();  // the wait tells whether it ended
    pc::ProcessResult ended;
    EXPECT_EQ(pc::WaitedNow(fake.machine.processes, telexsim_pid_, kWaitMs, &ended), 0);
  }
}

void LiveGateway::SetEnv(const std::string& name, const std::string& value) {
  for (auto& setting : env_) {
    if (setting.first == name) {
      setting.second = value;
      return;
    }
  }
  env_.emplace_back(name, value);
}

void LiveGateway::MakeHome() { Expect(Run("gwy", {"init", home}, base), "gwy init"); }

void LiveGateway::SetUpAdmin(const std::vector<std::string>& options) {
  std::vector<std::string> args = {"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1"};
  args.insert(args.end(), options.begin(), options.end());
  Expect(Run("gwy", args), "gwy setup admin");
}

void LiveGateway::SetUpService() {
  Expect(Run("gwy", {"setup", "service", "TELEX", "--driver", "HASLER", "--return-number", "99999", "--mode",
                     "IMMEDIATE"}),
         "gwy setup service");
}

void LiveGateway::Start(const std::vector<std::string>& args) {
  pc::ProcessSpec sim = Spec("telexsim", base);
  sim.args = {"--link", line};
  sim.args.insert(sim.args.end(), args.begin(), args.end());
  ASSERT_TRUE(fake.machine.processes->Start(sim, &telexsim_pid_).ok());
  pc::HostStat stat;
  ASSERT_TRUE(WaitFor([&] { return fake.files.Stat(line, &stat).ok(); }, kWaitMs)) << "no pty link";
}

void LiveGateway::LoadDriver() {
  driver_loaded_ = true;
  Expect(Run("kavlodrv", {"/1"}), "kavlodrv");
}

pc::ProcessResult LiveGateway::Run(const std::string& program, std::vector<std::string> args,
                                   const std::string& cwd) {
  pc::ProcessSpec spec = Spec(program, cwd.empty() ? home : cwd);
  spec.args = std::move(args);
  pc::ProcessResult result;
  EXPECT_TRUE(fake.machine.processes->Run(spec, &result).ok()) << program;
  return result;
}

std::vector<std::string> LiveGateway::OutboxFiles() {
  std::vector<std::string> names;
  fake.files.ListDir(outbox, &names).IgnoreError();
  return names;
}

pc::ProcessSpec LiveGateway::Spec(const std::string& program, const std::string& cwd) const {
  pc::ProcessSpec spec;
  spec.program = bin_dir_ + "/" + program;
  spec.cwd = cwd;
  spec.env = env_;
  spec.timeout_ms = timeout_ms_;
  return spec;
}

pid_t LiveGateway::StartInHome(const std::string& program, const std::vector<std::string>& args) const {
  pc::ProcessSpec spec = Spec(program, home);
  std::vector<std::string> words = {spec.program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(home.c_str()) != 0) ::_exit(127);
    for (const auto& [name, value] : spec.env) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("TZ", "UTC0", 1);
    ::execv(words[0].c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace tests
