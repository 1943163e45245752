// What the commands that look at a list cost at its size: `gwy status` and
// `gwy showrecs` over an OUTLIST of N records, against `dd` reading the same
// list (bs=64k, into /dev/null), run in turns with them, and the most memory
// each command held (its peak resident set).
//
//   gwy status --peek       the whole look; its OUTLIST read once
//   gwy showrecs OUTLIST    every record as a table, into /dev/null
//   gwy mailq               a line a record, into /dev/null
//
// Goals: within 2x of dd at the largest size (status and showrecs; mailq's
// time is shown without one), and a peak resident set of a few MB (at most
// 16 MB) whatever the size. BENCH_QUICK=1 takes 10,000
// records and fewer runs, and shows the goals without enforcing them;
// otherwise the program exits with 1 when a goal is missed. Exit code 2: the
// bench could not run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/goal_table.h"
#include "common/text_area.h"
#include "lists/list_format.h"
#include "testing/fake_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMostTimes = 2.0;
constexpr double kMostMemoryMb = 16;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "list_commands_bench: %s\n", what.c_str());
  std::exit(2);
}

struct Measured {
  double seconds = 0;
  double peak_mb = 0;
};

// Runs `command` through /bin/sh in `cwd` (exec'd, so that the peak is the
// command's own); fails the bench when it does not exit 0 or 1.
Measured Run(const std::string& cwd, const std::string& command) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) Fail("wait4 failed");
  Measured m;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) Fail("\"" + command + "\" failed");
  return m;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Count(int n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

// OUTLIST of `records` records: Sent, Pending, Delayed and Failed in turn.
void WriteList(const std::string& path, int records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  setup::GatewayFileHeader header = lists::MakeListHeader();
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  std::vector<lists::TransitRecord> block(1024, lists::BlankTransitRecord());
  for (int i = 0; i < records;) {
    size_t n = 0;
    for (; n < block.size() && i < records; ++n, ++i) {
      lists::TransitRecord& r = block[n];
      r = lists::BlankTransitRecord();
      r.recordNumber = static_cast<uint16_t>(i + 1);
      r.state = i % 4 == 0 ? lists::TransitState::Sent
                : i % 4 == 3 ? lists::TransitState::Failed
                             : lists::TransitState::Pending;
      r.triesLeft = 2;
      if (i % 4 == 2) r.notBefore = 2'000'000'000;
      common::SetAreaText(r.service, "TELEX");
      common::SetAreaText(r.bodyFiles, "MAIL\\" + std::to_string(i % 30000 + 1) + ".FLT");
      if (i % 4 != 1) common::SetAreaText(r.telexFile, "OUTGOING\\TLX001.000");
      common::SetAreaText(r.sender, "SMITH");
      common::SetAreaText(r.recipientName, "JONES");
      common::SetAreaText(r.recipientAddress, "123456 ALPHA CH");
      common::SetAreaText(r.notice, "Telex mail sent at 3 Jan 27 00:00:00\nDELIVERED TO 123456 ALPHA CH\n");
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(n * sizeof(lists::TransitRecord)));
  }
  if (!out) Fail("cannot write " + path);
}

}  // namespace

int main() {
  const bool quick = bench::Quick();
  const int records = quick ? 10'000 : 1'000'000;
  const int runs = quick ? 3 : 5;
  pc::FakeMachine fake;
  std::string base = fake.EnterTempDir();
  const std::string bin = KAVLO_BIN_DIR;
  const std::string home = base + "/GWY";
  const std::string env = "KAVLO_RUNDIR=" + Quoted(base + "/run") + " KAVLO_LOCKDIR=" + Quoted(base) +
                          " KAVLO_DATA_DIR=" + Quoted(std::string(KAVLO_BUILD_DIR) + "/data") + " ";
  Run(base, "env " + env + Quoted(bin + "/gwy") + " init " + Quoted(home) + " > /dev/null");
  WriteList(home + "/TRANSITLIST/OUTLIST", records);

  const std::string gwy = "env " + env + Quoted(bin + "/gwy") + " -C " + Quoted(home);
  const std::string dd = "dd if=TRANSITLIST/OUTLIST of=/dev/null bs=64k status=none";
  struct Command {
    const char* what;
    std::string line;
    std::vector<double> seconds;
    std::vector<double> dd_seconds;
    double peak_mb = 0;
    bool time_goal = true;
  };
  std::vector<Command> commands = {
      {"gwy status", gwy + " status --peek > /dev/null", {}, {}, 0, true},
      {"gwy showrecs OUTLIST", gwy + " showrecs TRANSITLIST/OUTLIST > /dev/null", {}, {}, 0, true},
      {"gwy mailq", gwy + " mailq > /dev/null", {}, {}, 0, false},
  };
  Run(home, dd);  // the list in the page cache, as after the write
  for (int i = 0; i < runs; ++i) {
    for (Command& c : commands) {
      Measured m = Run(home, c.line);
      c.seconds.push_back(m.seconds);
      c.peak_mb = std::max(c.peak_mb, m.peak_mb);
      c.dd_seconds.push_back(Run(home, dd).seconds);
    }
  }
  bool met = true;
  for (const Command& c : commands) {
    double took = bench::Median(c.seconds);
    double reference = bench::Median(c.dd_seconds);
    char note[96];
    std::snprintf(note, sizeof note, "%.3f s vs %.3f s", took, reference);
    bench::Row time{std::string(c.what) + ", " + Count(records) + " records",
                    "dd reading the list",
                    // (At 10,000 records the program's start is most of it: the goal is 1M's.)
                    c.time_goal && !quick ? bench::Goal::kAtMost : bench::Goal::kNone,
                    kMostTimes,
                    reference > 0 ? took / reference : 0,
                    "x",
                    note};
    bench::Row memory{std::string(c.what) + ", " + Count(records) + " records",
                      "peak resident set",
                      bench::Goal::kAtMost,
                      kMostMemoryMb,
                      c.peak_mb,
                      "MB",
                      ""};
    met = bench::Print(time) && met;
    met = bench::Print(memory) && met;
  }
  return quick || met ? 0 : 1;
}
