// The gateway PC's batch loop: the input is "GWY.BAT", which gwy run reads
// and runs for two turns (or 30 s of the virtual clock). Program lines
// never start a host program: the gateway's programs in BIN are fakes that
// end at once ("tool"), run a second ("slow"), end by a signal ("crash"),
// cannot be run ("fail", exit 127) or cannot be started ("nostart"). The
// watchdog alarm goes off a second after the start, with its vector at the
// reset entry, so that the first slow program resets the PC.
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_gateway.h"
#include "gateway/pc/alarm_watch.h"
#include "gateway/pc/batch_loop_run.h"
#include "pc/bios/rtc.h"
#include "pc/dos/dos_path.h"
#include "pc/host/event_wait.h"
#include "testing/fake_processes.h"
#include "testing/fake_rtc.h"

namespace {

pc::FakeProgram Behaviour(const pc::ProcessSpec& spec) {
  std::string name = spec.program.substr(spec.program.rfind('/') + 1);
  pc::FakeProgram program;
  if (name == "slow") program.run_ms = 1000;
  if (name == "crash") program.signal = SIGSEGV;
  if (name == "fail") program.exit_code = 127;
  if (name == "nostart") program.start_error = EACCES;
  return program;
}

// gwy run catches SIGINT and SIGTERM; afterwards they go back to the
// fuzzer's own handlers, and one that came during the run was meant for the
// fuzzer: it gets it now.
class KeepSignals {
 public:
  KeepSignals() {
    sigaction(SIGINT, nullptr, &int_);
    sigaction(SIGTERM, nullptr, &term_);
  }
  ~KeepSignals() {
    sigaction(SIGINT, &int_, nullptr);
    sigaction(SIGTERM, &term_, nullptr);
    if (pc::StopRequested()) raise(SIGTERM);
  }

 private:
  struct sigaction int_ = {};
  struct sigaction term_ = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InFakeGateway([&](pc::FakeMachine& machine) {
    pc::FakeProcesses processes;
    processes.behaviour = Behaviour;
    pc::FakeRealTimeClock rtc;
    machine.machine.processes = &processes;
    machine.machine.rtc = &rtc;

    std::string home;
    machine.files.GetCwd(&home);
    machine.env.values["KAVLO_RUNDIR"] = home + "/run";
    pc::MakeDirectory("run");
    pc::MakeDirectory("BIN");
    for (const char* program : {"tool", "slow", "crash", "fail", "nostart"}) {
      fuzz::PutFile(std::string("BIN/") + program, "");
    }
    pc::ClockRegs now;
    now.ah = pc::kReadClockTime;
    rtc.Int1A(&now);
    int alarm_s = (pc::FromBcd(now.ch) * 3600 + pc::FromBcd(now.cl) * 60 + pc::FromBcd(now.dh) + 1) % 86400;
    char alarm[16];
    std::snprintf(alarm, sizeof alarm, "%02d:%02d:%02d\n", alarm_s / 3600, alarm_s / 60 % 60, alarm_s % 60);
    fuzz::PutFile("run/ALARM", alarm);
    rtc.vectors[pc::kAlarmVector] = gateway::kResetEntry;
    fuzz::PutFile("GWY.BAT", data, size);

    gateway::GatewayRunOptions options;
    options.turns = 2;
    options.duration_s = 30;
    options.pause_ms = 200;
    KeepSignals signals;
    gateway::RunGateway(options);
    machine.machine.processes = nullptr;
    machine.machine.rtc = nullptr;
  });
  return 0;
}
