// How fast the server drives a telex line: kavlomar /b /d sends a queued
// telex through the resident driver to the simulated adapter (telexsim)
// paced at the telex line's 50 baud, where each text character is printed
// on the remote in 150 ms before the adapter's go-ahead for the next one
// comes. Every trace line of the run is stamped as it arrives (the server
// writes each at its line feed), so the bench sees when each go-ahead was
// taken:
//
//   paced telex, text phase   from the go-ahead of the first text character
//                             to that of the last, against the line's time
//                             for those characters (150 ms each): what the
//                             server adds to every character.
//   paced telex, per char     the median time from one go-ahead to the next.
//   paced telex, whole run    the run's wall time (for the record).
//
// BENCH_QUICK=1 takes one run and shows the goals without enforcing them;
// otherwise the program exits with 1 when a goal is missed. Exit code 2: the
// bench could not run.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/adapter_model.h"
#include "bench/goal_table.h"
#include "link/driver_link.h"
#include "pc/bios/resident.h"
#include "pc/host/clock.h"
#include "pc/host/host_files.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// The telex's text: one line of figures and letters, as an operator types it.
constexpr const char* kText = "PLEASE CONFIRM ORDER 4711 FOR 20 CRATES BY FRIDAY";
// The go-ahead the adapter gives after each character, as a trace line shows it.
constexpr const char* kGoAheadTrace = "(E) [0]";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "line_bench: %s\n", what.c_str());
  std::exit(2);
}

std::string Program(const std::string& name) { return std::string(KAVLO_BIN_DIR) + "/" + name; }
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class LineBench {
 public:
  LineBench() {
    fake_.machine.clock = pc::PosixClock();
    base_ = fake_.EnterTempDir();
    line_ = base_ + "/adapter-line";
    env_ = {{"KAVLO_RUNDIR", base_ + "/run"},
            {"KAVLO_LOCKDIR", base_},
            {"KAVLO_COM1", line_},
            {"KAVLO_DATA_DIR", KAVLO_BUILD_DIR "/data"}};
    for (const auto& [name, value] : env_) fake_.env.values[name] = value;
    home_ = base_ + "/home";
    Run(base_, Program("gwy"), {"init", home_});
    Run(home_, Program("gwy"), {"setup", "admin", "--name", "ADMIN", "--domain", "LAN", "--port", "COM1"});
    Run(home_, Program("gwy"),
        {"setup", "service", "TELEX", "--driver", "HASLER", "--return-number", "99999", "--mode", "IMMEDIATE"});
    pc::ProcessSpec sim = Spec("/bin/sh", base_);
    sim.args = {"-c", "exec " + Quoted(Program("telexsim")) + " --link " + Quoted(line_) +
                          " --quiet --paced --call-setup-ms 500 --verdict-ms 500 > telexsim.log 2>&1"};
    if (fake_.machine.processes->Start(sim, &telexsim_pid_) != 0) Fail("telexsim did not start");
    pc::HostStat stat;
    for (int i = 0; i < 100 && !fake_.files.Stat(line_, &stat).ok(); ++i) pc::PosixClock()->DelayMs(50);
    Run(home_, Program("kavlodrv"), {"/1"});
    driver_loaded_ = true;
  }
  ~LineBench() {
    if (driver_loaded_) pc::StopResident(driver_link::kSocketName, 5000);
    if (telexsim_pid_ > 0) {
      fake_.machine.processes->Kill(telexsim_pid_, SIGTERM);
      pc::ProcessResult ended;
      fake_.machine.processes->Wait(telexsim_pid_, 5000, &ended);
    }
  }

  struct Figures {
    double run_s = 0;
    double text_s = 0;     // first text go-ahead to the last
    int characters = 0;    // go-aheads in that time
    double median_char_s = 0;
  };

  // Queues the telex and runs the server once: it is prepared and sent.
  Figures SendOne() {
    Run(home_, Program("gwy"),
        {"queue", "--from", "smith", "--to", "jones", "--address", "123456 ALPHA CH", "--text", kText});
    Run(base_, "sync", {});
    const std::string stamp = "perl -MTime::HiRes=time -ne 'printf \"%.6f %s\", time, $_'";
    pc::ProcessSpec spec = Spec("/bin/sh", home_);
    spec.args = {"-c", Quoted(Program("kavlomar")) + " /b /d 2>&1 | " + stamp + " > TRACE.TXT"};
    pc::ProcessResult result;
    Clock::time_point start = Clock::now();
    if (fake_.machine.processes->Run(spec, &result) != 0 || result.exit_code != 0) Fail("kavlomar: " + result.err);
    Figures figures;
    figures.run_s = std::chrono::duration<double>(Clock::now() - start).count();
    std::string trace = pc::FakeMachine::ReadHostFile(home_ + "/TRACE.TXT");
    if (trace.find("Telex mail sent") == std::string::npos && trace.find("OK DELIVERED") == std::string::npos) {
      Fail("the telex was not sent:\n" + trace.substr(trace.size() > 2000 ? trace.size() - 2000 : 0));
    }
    // The go-aheads of the text: after the call's own (the first), up to ETX.
    std::vector<double> go_aheads;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("WaitChar <- ") != std::string::npos && line.find(kGoAheadTrace) != std::string::npos) {
        go_aheads.push_back(std::atof(line.c_str()));
      }
      if (line.find("WriteChar -> ") != std::string::npos && line.find("(3) [0]") != std::string::npos) break;
    }
    if (go_aheads.size() < 10) Fail("too few go-aheads in the trace");
    go_aheads.erase(go_aheads.begin());  // the call's go-ahead, before the text
    std::vector<double> steps;
    for (size_t i = 1; i < go_aheads.size(); ++i) steps.push_back(go_aheads[i] - go_aheads[i - 1]);
    figures.text_s = go_aheads.back() - go_aheads.front();
    figures.characters = static_cast<int>(steps.size());
    figures.median_char_s = bench::Median(steps);
    return figures;
  }

 private:
  void Run(const std::string& cwd, const std::string& program, const std::vector<std::string>& args) {
    pc::ProcessSpec spec = Spec(program, cwd);
    spec.args = args;
    pc::ProcessResult result;
    if (fake_.machine.processes->Run(spec, &result) != 0 || result.exit_code != 0) {
      Fail(program + " failed: " + result.out + result.err);
    }
  }
  pc::ProcessSpec Spec(const std::string& program, const std::string& cwd) {
    pc::ProcessSpec spec;
    spec.program = program;
    spec.cwd = cwd;
    spec.env = env_;
    return spec;
  }

  pc::FakeMachine fake_;
  std::string base_, line_, home_;
  std::vector<std::pair<std::string, std::string>> env_;
  int telexsim_pid_ = -1;
  bool driver_loaded_ = false;
};

}  // namespace

int main() {
  const bool quick = bench::Quick();
  const int runs = quick ? 1 : 2;
  const double char_s = adapter::kTelexCharMs / 1000.0;
  std::vector<double> text_ratio, per_char, run_s;
  int characters = 0;
  {
    LineBench bench;
    for (int i = 0; i < runs; ++i) {
      LineBench::Figures f = bench.SendOne();
      text_ratio.push_back(f.text_s / (f.characters * char_s));
      per_char.push_back(f.median_char_s);
      run_s.push_back(f.run_s);
      characters = f.characters;
    }
  }
  double ratio = bench::Median(text_ratio);
  char note[96];
  std::snprintf(note, sizeof note, "%d characters, %.3f s vs %.3f s", characters, ratio * characters * char_s,
                characters * char_s);
  bool met = bench::Print({"paced telex (50 baud), text phase", "the line's 150 ms a character", bench::Goal::kAtMost,
                           1.03, ratio, "x", note});
  std::snprintf(note, sizeof note, "median of the steps from one go-ahead to the next");
  bench::Print({"  per character", "-", bench::Goal::kNone, 0, 1000 * bench::Median(per_char), "ms", note});
  bench::Print({"  the whole run (kavlomar /b /d)", "-", bench::Goal::kNone, 0, bench::Median(run_s), "s",
                "reception, preparing, the call and the text"});
  return met || quick ? 0 : 1;
}
