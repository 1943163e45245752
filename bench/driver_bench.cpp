// The resident driver's figures, on kavlodrv started as the gateway starts
// it, each against a reference of the same run:
//
//   get round trip      0xF1 requests through the socket to kavlodrv, each
//                       timed: p50, p99 and p99.9, and the p50 against a
//                       resident that does no work (the bare socket). The
//                       two are asked in turns, in short blocks, so that
//                       both see the same load, with the bench pinned to
//                       one processor and both residents to another, so
//                       that both have the same placement (a round trip
//                       within one processor is several times faster than
//                       one across two): the processors each last ran on
//                       are reported.
//   receive at 115,200  19,999 characters sent on the pty paced at the
//                       line's rate (8N2: 11 bits a character): none lost.
//   sustained receive   a stream far longer than the driver's ring sent on
//                       the pty as fast as it takes it while the characters
//                       are taken out with get requests, as the server
//                       does: the rate over the whole stream against the
//                       line's rate, and none lost.
//   idle CPU            processor time of the idle resident over a period
//                       (5 s, 1 s with BENCH_QUICK=1), against a resident
//                       that polls every millisecond.
//
// Rows of the goal table (bench/goal_table.h); with BENCH_QUICK=1 fewer
// requests and a shorter stream, and goals shown but not enforced;
// otherwise exit code 1 when a goal is missed. Exit code 2: the bench could
// not run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/goal_table.h"
#include "driver/driver_core.h"
#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/bios/resident.h"
#include "pc/bios/serial_port_pty.h"
#include "pc/host/clock.h"
#include "pc/host/environment.h"
#include "pc/host/error.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace {

constexpr double kLineRateCps = 115200.0 / 11.0;
constexpr int kRingCapacity = driver::kRingBytes - 1;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A resident with no device: answers every request at once, and with
// `poll_ms` > 0 wakes that often for nothing, as a polling driver does.
class ReferenceResident : public pc::ResidentHandler {
 public:
  explicit ReferenceResident(int poll_ms) : poll_ms_(poll_ms) {}
  int DeviceHandle() override { return -1; }
  void DeviceReady(bool) override {}
  int RetryDelayMs() override {
    if (poll_ms_ <= 0) return -1;
    int64_t left = next_ms_ - pc::M().clock->MonotonicMs();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  void Retry() override { next_ms_ = pc::M().clock->MonotonicMs() + poll_ms_; }
  void Answer(pc::ResidentMessage*) override {}

 private:
  int poll_ms_;
  int64_t next_ms_ = 0;
};

// The gateway directory, COM1 on a pty, kavlodrv resident on it, and the
// two reference residents, each in a state directory of its own.
class Bench {
 public:
  Bench() {
    fake_.machine.clock = pc::PosixClock();
    home_ = fake_.EnterTempDir();
    std::filesystem::copy_file(KAVLO_SOURCE_DIR "/data/kavlodrv.msg", home_ + "/kavlodrv.msg");
    if (pc::Status s = line_.Open(); !s.ok()) Fail("pty", s);
    UseRunDir("run");
    fake_.env.values["KAVLO_LOCKDIR"] = home_;
    fake_.env.values["KAVLO_COM1"] = line_.device_path();
    pc::ProcessSpec spec;
    spec.program = KAVLO_BIN_DIR "/kavlodrv";
    spec.args = {"/1"};
    spec.cwd = home_;
    for (const char* name : {"KAVLO_RUNDIR", "KAVLO_LOCKDIR", "KAVLO_COM1"}) {
      spec.env.emplace_back(name, fake_.env.values[name]);
    }
    pc::ProcessResult result;
    pc::Status ran = pc::RunProcess(spec, &result);
    if (!ran.ok() || result.exit_code != 0) Fail(("kavlodrv: " + result.out).c_str(), ran);
    driver_pid_ = static_cast<int>(Status().pid);
    UseRunDir("bare");
    ReferenceResident bare(0);
    if (pc::Status s = pc::BecomeResident(&bare, driver_link::kSocketName, driver_link::kPidFileName); !s.ok()) {
      Fail("reference resident", s);
    }
    UseRunDir("run");
  }
  ~Bench() {
    for (const char* dir : {"poller", "bare", "run"}) {
      UseRunDir(dir);
      pc::StopResident(driver_link::kSocketName, 5000).IgnoreError();
    }
  }

  void UseRunDir(const char* name) { fake_.env.values["KAVLO_RUNDIR"] = home_ + "/" + name; }

  pc::ResidentMessage Status() {
    pc::ResidentMessage m = driver_link::RequestMessage(driver_link::Request::kStatus);
    if (pc::Status s = pc::ResidentRequest(driver_link::kSocketName, &m); !s.ok()) Fail("status", s);
    return m;
  }
  // Waits until `count` characters are waiting (or nothing changes for a second).
  int WaitForWaiting(int count) {
    int waiting = -1;
    Clock::time_point changed = Clock::now();
    while (SecondsSince(changed) < 1.0) {
      int now = driver_link::StatusOf(Status()).waiting;
      if (now == count) return now;
      if (now != waiting) changed = Clock::now();
      waiting = now;
    }
    return waiting;
  }
  // A kept connection to the resident of state directory `name`.
  int Connect(const char* name) {
    UseRunDir(name);
    int fd = -1;
    std::string path;
    pc::Status s = pc::InterruptSocketPath(driver_link::kSocketName, &path);
    if (s.ok()) s = pc::ConnectInterruptSocket(path, &fd);
    if (!s.ok()) Fail("connect", s);
    UseRunDir("run");
    return fd;
  }

  [[noreturn]] static void Fail(const char* what, const pc::Status& failure = pc::Status()) {
    std::fprintf(stderr, "driver_bench: %s: %s\n", what, pc::ErrorText(failure.error_number()).c_str());
    std::exit(2);
  }

  pc::FakeMachine fake_;
  std::string home_;
  pc::PtyLine line_;
  int driver_pid_ = 0;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

// Times `count` get requests one by one on the kept connection `fd`, in
// microseconds each.
std::vector<double> TimedGets(int fd, int count) {
  std::vector<double> took_us;
  took_us.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    pc::ResidentMessage m;
    m.kind = static_cast<uint8_t>(pc::MessageKind::kInterrupt);
    m.vector = driver::kGetVector;
    Clock::time_point start = Clock::now();
    if (pc::Status s = pc::ExchangeMessage(fd, &m); !s.ok()) Bench::Fail("get", s);
    took_us.push_back(1e6 * SecondsSince(start));
  }
  return took_us;
}

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Takes every waiting character out of the ring; the number taken.
int Drain() {
  pc::SoftInterrupts* interrupts = pc::PosixSoftInterrupts(driver_link::kSocketName);
  pc::InterruptRegs regs;
  int taken = 0;
  while (interrupts->Call(driver::kGetVector, &regs).ok() && regs.buffer != 0) ++taken;
  return taken;
}

// The processors that the bench, the driver and the bare resident last ran
// on, as "bench 3, driver 5, bare 5".
std::string Placement(int driver_pid, int bare_pid) {
  int own = -1, driver = -1, bare = -1;
  // -1 where it cannot be told.
  pc::ProcessLastCpu(0, &own).IgnoreError();
  pc::ProcessLastCpu(driver_pid, &driver).IgnoreError();
  pc::ProcessLastCpu(bare_pid, &bare).IgnoreError();
  char text[64];
  std::snprintf(text, sizeof text, "bench %d, driver %d, bare %d", own, driver, bare);
  return text;
}

bool GetRoundTrips(Bench& bench, bool quick) {
  const int count = quick ? 20000 : 200000;
  constexpr int kBlock = 1000;
  // Both connections stay open, the driver's first: it holds the line.
  int driver_fd = bench.Connect("run");
  int bare_fd = bench.Connect("bare");
  bench.UseRunDir("bare");
  int bare_pid = static_cast<int>(bench.Status().pid);
  bench.UseRunDir("run");
  // The bench on one processor and both residents on another, so that the
  // two are measured on the same placement.
  std::vector<int> cpus;
  bool pinned = pc::AllowedCpus(&cpus).ok() && cpus.size() >= 2 && pc::PinProcess(0, {cpus[0]}).ok() &&
                pc::PinProcess(bench.driver_pid_, {cpus[1]}).ok() && pc::PinProcess(bare_pid, {cpus[1]}).ok();
  std::vector<double> driver_us;
  std::vector<double> bare_us;
  std::string placements;
  for (int done = 0; done < count; done += kBlock) {
    std::vector<double> d = TimedGets(driver_fd, kBlock);
    std::vector<double> b = TimedGets(bare_fd, kBlock);
    driver_us.insert(driver_us.end(), d.begin(), d.end());
    bare_us.insert(bare_us.end(), b.begin(), b.end());
    if (done == 0 || done + kBlock >= count) {
      placements += (placements.empty() ? (pinned ? "pinned: " : "not pinned: ") : "; at the end ") +
                    Placement(bench.driver_pid_, bare_pid);
    }
  }
  // Each connection lets go when done: the driver serves one holder at a time.
  ::close(driver_fd);
  ::close(bare_fd);
  if (pinned) {  // the other figures run where the system puts them
    pc::PinProcess(0, cpus).IgnoreError();
    pc::PinProcess(bench.driver_pid_, cpus).IgnoreError();
  }
  double p50 = Percentile(driver_us, 0.50);
  char note[96];
  std::snprintf(note, sizeof note, "%d requests in blocks of %d, in turns with the bare resident", count, kBlock);
  bool met = bench::Print({"driver get round trip, p50", "-", bench::Goal::kNone, 0, p50, "us", note});
  bench::Print({"  where they ran (last processor)", "-", bench::Goal::kNone, 0, 0, "", placements});
  double p99 = Percentile(driver_us, 0.99);
  met &= bench::Print({"driver get round trip, p99", "-", bench::Goal::kNone, 0, p99, "us", "(was 27-42 us)"});
  met &= bench::Print({"driver get round trip, p99.9", "-", bench::Goal::kNone, 0, Percentile(driver_us, 0.999),
                       "us", ""});
  // What the socket itself costs depends on the machine and its load; the
  // driver's own share of a round trip is what must stay small.
  double bare_p50 = Percentile(bare_us, 0.50);
  double bare_p99 = Percentile(bare_us, 0.99);
  std::snprintf(note, sizeof note, "%.1f us vs %.1f us", p50, bare_p50);
  met &= bench::Print({"driver get round trip, p50", "a resident doing no work (p50)", bench::Goal::kAtMost, 1.25,
                       p50 / bare_p50, "x", note});
  std::snprintf(note, sizeof note, "%.1f us vs %.1f us", p99, bare_p99);
  met &= bench::Print({"driver get round trip, p99", "a resident doing no work (p99)", bench::Goal::kAtMost, 1.25,
                       p99 / bare_p99, "x", note});
  return met;
}

bool ReceiveAtLineRate(Bench& bench) {
  std::string text(kRingCapacity, 'r');
  Clock::time_point start = Clock::now();
  const int kChunk = 105;  // 10 ms of the line
  for (int sent = 0; sent < kRingCapacity; sent += kChunk) {
    double due_s = sent / kLineRateCps;
    while (SecondsSince(start) < due_s) pc::M().clock->DelayMs(1);
    if (pc::Status s = bench.line_.Write(text.substr(static_cast<size_t>(sent), kChunk)); !s.ok()) Bench::Fail("write", s);
  }
  int waiting = bench.WaitForWaiting(kRingCapacity);
  pc::ResidentMessage m = bench.Status();
  double lost = kRingCapacity - waiting + static_cast<double>(driver_link::StatusOf(m).overruns);
  Drain();
  char note[64];
  std::snprintf(note, sizeof note, "%d characters", kRingCapacity);
  return bench::Print({"receive at 115,200 baud: characters lost", "the characters sent", bench::Goal::kAtMost, 0,
                       lost, "chars", note});
}

bool SustainedReceive(Bench& bench, bool quick) {
  const int total = quick ? 100000 : 1000000;
  const int kChunk = 2000;
  const int kInFlight = 8000;  // well inside the ring
  pc::ResidentMessage before = bench.Status();
  pc::SoftInterrupts* interrupts = pc::PosixSoftInterrupts(driver_link::kSocketName);
  std::string chunk(kChunk, 's');
  int sent = 0;
  int received = 0;
  Clock::time_point start = Clock::now();
  Clock::time_point last_char = start;
  while (received < total) {
    if (sent < total && sent - received <= kInFlight - kChunk) {
      if (pc::Status s = bench.line_.Write(chunk); !s.ok()) Bench::Fail("write", s);
      sent += kChunk;
    }
    pc::InterruptRegs regs;
    if (pc::Status s = interrupts->Call(driver::kGetVector, &regs); !s.ok()) Bench::Fail("get", s);
    if (regs.buffer != 0) {
      ++received;
      last_char = Clock::now();
    } else if (std::chrono::duration<double>(Clock::now() - last_char).count() > 2.0) {
      break;  // the rest is lost
    }
  }
  double took_s = std::chrono::duration<double>(last_char - start).count();
  pc::ResidentMessage after = bench.Status();
  double overruns = static_cast<double>(driver_link::StatusOf(after).overruns - driver_link::StatusOf(before).overruns);
  double cps = received / took_s;
  char note[96];
  std::snprintf(note, sizeof note, "%.0f chars/s over %d chars vs %.0f chars/s", cps, total, kLineRateCps);
  bool met = bench::Print({"sustained receive, taken out by gets", "the line's rate at 115,200 baud",
                           bench::Goal::kAtLeast, 1.0, cps / kLineRateCps, "x", note});
  met &= bench::Print({"sustained receive: characters lost", "the characters sent", bench::Goal::kAtMost, 0,
                       (total - received) + overruns, "chars", ""});
  return met;
}

bool IdleCpu(Bench& bench, bool quick) {
  const int period_s = quick ? 1 : 5;
  bench.UseRunDir("poller");
  ReferenceResident poller(1);
  if (pc::Status s = pc::BecomeResident(&poller, driver_link::kSocketName, driver_link::kPidFileName); !s.ok()) {
    Bench::Fail("polling resident", s);
  }
  pc::ResidentMessage m = driver_link::RequestMessage(driver_link::Request::kStatus);
  if (pc::Status s = pc::ResidentRequest(driver_link::kSocketName, &m); !s.ok()) Bench::Fail("polling resident status", s);
  int poller_pid = static_cast<int>(m.pid);
  bench.UseRunDir("run");
  int64_t driver_before = 0, driver_after = 0, poller_before = 0, poller_after = 0;
  // A time that cannot be read counts as 0.
  pc::ProcessCpuMs(bench.driver_pid_, &driver_before).IgnoreError();
  pc::ProcessCpuMs(poller_pid, &poller_before).IgnoreError();
  pc::M().clock->DelayMs(period_s * 1000);
  pc::ProcessCpuMs(bench.driver_pid_, &driver_after).IgnoreError();
  pc::ProcessCpuMs(poller_pid, &poller_after).IgnoreError();
  bench.UseRunDir("poller");
  pc::StopResident(driver_link::kSocketName, 5000).IgnoreError();
  bench.UseRunDir("run");
  double driver_ms = static_cast<double>(driver_after - driver_before);
  double poller_ms = static_cast<double>(poller_after - poller_before);
  char what[64];
  std::snprintf(what, sizeof what, "idle driver CPU over %d s", period_s);
  char note[64];
  std::snprintf(note, sizeof note, "a resident polling every ms: %.0f ms", poller_ms);
  // The processor time is counted in ticks of 10 ms: one tick is allowed.
  return bench::Print({what, "-", bench::Goal::kAtMost, 10, driver_ms, "ms", note});
}

}  // namespace

int main() {
  const bool quick = bench::Quick();
  bool met = true;
  {
    Bench& bench = TheBench();
    met &= GetRoundTrips(bench, quick);
    met &= ReceiveAtLineRate(bench);
    met &= SustainedReceive(bench, quick);
    met &= IdleCpu(bench, quick);
  }
  return met || quick ? 0 : 1;
}
