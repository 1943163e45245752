// A gateway for whole-program benchmarks: a temporary folder with the
// state directory, gateway homes made with gwy, the simulated adapter
// (telexsim) on a pty behind the resident driver, and programs run in turns
// with their references through /bin/sh. Shared by the bench programs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "driver_link/driver_link.h"
#include "pc/bios/resident.h"
#include "pc/host/clock.h"
#include "pc/host/host_files.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace bench {

inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// 1234567 as "1,234,567".
inline std::string Count(int n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

class BenchGateway {
 public:
  // `name` begins every message of a benchmark that cannot run.
  explicit BenchGateway(const char* name) : name_(name) {
    fake_.machine.clock = pc::PosixClock();
    base_ = fake_.EnterTempDir();
    line_ = base_ + "/adapter-line";
    env_ = {{"KAVLO_RUNDIR", base_ + "/run"},
            {"KAVLO_LOCKDIR", base_},
            {"KAVLO_COM1", line_},
            {"KAVLO_DATA_DIR", KAVLO_BUILD_DIR "/data"}};
    for (const auto& [key, value] : env_) fake_.env.values[key] = value;
  }
  ~BenchGateway() {
    // Clean-up at the end of a bench: nothing to report if it fails.
    if (driver_loaded_) pc::StopResident(driver_link::kSocketName, 5000).IgnoreError();
    if (telexsim_pid_ > 0) {
      fake_.machine.processes->Kill(telexsim_pid_, SIGTERM).IgnoreError();
      pc::ProcessResult ended;
      fake_.machine.processes->Wait(telexsim_pid_, 5000, &ended).IgnoreError();
    }
  }
  BenchGateway(const BenchGateway&) = delete;
  BenchGateway& operator=(const BenchGateway&) = delete;

  // Ends the benchmark with exit code 2: it could not run.
  [[noreturn]] void Fail(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n", name_, what.c_str());
    std::exit(2);
  }

  // A gateway home with the telex service, an immediate schedule.
  std::string MakeHome(const std::string& name) {
    std::string home = base_ + "/" + name;
    Run(base_, Program("gwy"), {"init", home});
    Run(home, Program("gwy"), {"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1"});
    Run(home, Program("gwy"),
        {"setup", "service", "TELEX", "--driver", "HASLER", "--return-number", "99999", "--mode", "IMMEDIATE"});
    return home;
  }

  // The adapter on a pty, started with `options`, and the resident driver on it.
  void StartAdapter(const std::string& home, const std::string& options) {
    pc::ProcessSpec sim = Spec("/bin/sh", base_);
    sim.args = {"-c", "exec " + Quoted(Program("telexsim")) + " --link " + Quoted(line_) + " --quiet " + options +
                          " > telexsim.log 2>&1"};
    if (!fake_.machine.processes->Start(sim, &telexsim_pid_).ok()) Fail("telexsim did not start");
    pc::HostStat stat;
    for (int i = 0; i < 100 && !fake_.files.Stat(line_, &stat).ok(); ++i) pc::PosixClock()->DelayMs(50);
    Run(home, Program("kavlodrv"), {"/1"});
    driver_loaded_ = true;
  }

  // Runs `command` through the shell in `cwd`: the seconds it took.
  double Timed(const std::string& cwd, const std::string& command) {
    pc::ProcessSpec spec = Spec("/bin/sh", cwd);
    spec.args = {"-c", command};
    pc::ProcessResult result;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    if (!fake_.machine.processes->Run(spec, &result).ok()) Fail("cannot start " + command);
    double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.exit_code != 0) Fail(command + " in " + cwd + " failed: " + result.out + result.err);
    return took_s;
  }

  void Run(const std::string& cwd, const std::string& program, const std::vector<std::string>& args) {
    pc::ProcessSpec spec = Spec(program, cwd);
    spec.args = args;
    pc::ProcessResult result;
    if (!fake_.machine.processes->Run(spec, &result).ok() || result.exit_code != 0) {
      Fail(program + " failed: " + result.out + result.err);
    }
  }

  // Runs `program` with `args` in `cwd` (standard input from `input` when
  // given, output dropped): the most memory it held, in KiB.
  long MaxRssKb(const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "") {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
      int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
      int out = ::open("/dev/null", O_WRONLY);
      if (::chdir(cwd.c_str()) != 0 || in < 0 || out < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Fail(program + " did not run in " + cwd);
    }
    return usage.ru_maxrss;
  }

  static std::string BenchProgram(const std::string& name) { return std::string(KAVLO_BUILD_DIR) + "/bench/" + name; }
  static std::string Program(const std::string& name) { return std::string(KAVLO_BIN_DIR) + "/" + name; }
  static std::string Kavlomar(const std::string& options) {
    return "exec " + Quoted(Program("kavlomar")) + " " + options + " > RUN.LOG 2>&1";
  }

  // Makes what the OS still holds for the disk reach it, so that a run does
  // not pay for the writing of what came before it.
  void SyncAll() { Run(base_, "sync", {}); }

  const std::string& base() const { return base_; }
  pc::FakeMachine& fake() { return fake_; }

 private:
  pc::ProcessSpec Spec(const std::string& program, const std::string& cwd) {
    pc::ProcessSpec spec;
    spec.program = program;
    spec.cwd = cwd;
    spec.env = env_;
    return spec;
  }

  const char* name_;
  pc::FakeMachine fake_;
  std::string base_, line_;
  std::vector<std::pair<std::string, std::string>> env_;
  int telexsim_pid_ = -1;
  bool driver_loaded_ = false;
};

}  // namespace bench
