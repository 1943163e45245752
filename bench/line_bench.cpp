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
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/adapter_model.h"
#include "bench/bench_gateway.h"
#include "bench/goal_table.h"
#include "testing/fake_machine.h"

namespace {

// The telex's text: one line of figures and letters, as an operator types it.
constexpr const char* kText = "PLEASE CONFIRM ORDER 4711 FOR 20 CRATES BY FRIDAY";
// The go-ahead the adapter gives after each character, as a trace line shows it.
constexpr const char* kGoAheadTrace = "(E) [0]";

class LineBench : public bench::BenchGateway {
 public:
  LineBench() : BenchGateway("line_bench") {
    home_ = MakeHome("home");
    StartAdapter(home_, "--paced --call-setup-ms 500 --verdict-ms 500");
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
    SyncAll();
    const std::string stamp = "perl -MTime::HiRes=time -ne 'printf \"%.6f %s\", time, $_'";
    Figures figures;
    figures.run_s = Timed(home_, bench::Quoted(Program("kavlomar")) + " /b /d 2>&1 | " + stamp + " > TRACE.TXT");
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
  std::string home_;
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
