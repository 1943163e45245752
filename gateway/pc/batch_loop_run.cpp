#include "gateway/pc/batch_loop_run.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "gateway/common/home.h"
#include "gateway/pc/alarm_reset.h"
#include "gateway/pc/alarm_watch.h"
#include "gateway/pc/batch_loop.h"
#include "gateway/pc/console_lines.h"
#include "gateway/pc/log_rotation.h"
#include "gateway/pc/run_record.h"
#include "pc/bios/rtc_rate.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "pc/host/error.h"
#include "pc/host/event_wait.h"
#include "pc/host/host_files.h"
#include "pc/host/process.h"
#include "pc/host/program_dir.h"
#include "pc/host/run_dir.h"
#include "pc/machine.h"

namespace gateway {
namespace {

constexpr const char* kBatchFile = "GWY.BAT";
constexpr int kLookMs = 100;          // how often the clock and a running program are looked at
constexpr int kStopGraceMs = 3000;    // a program told to stop gets this long before it is killed
constexpr int kResetCommandLimitMs = 60'000;
constexpr const char* kSystemPrograms[] = {"kavlomar", "kavlodrv", "kavloins", "gwy", "telexsim"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// A program's name in lower case without ".exe" or ".com".
std::string Stem(std::string_view name) {
  std::string stem = Lowered(name);
  if (stem.size() > 4 && (stem.ends_with(".exe") || stem.ends_with(".com"))) stem.resize(stem.size() - 4);
  return stem;
}

// A whole number from 0 to `max`; -1 otherwise.
int64_t ReadCount(const std::string& text, int64_t max) {
  uint64_t value = 0;
  if (text.size() > 12 || max < 0 || !common::ReadDecimal(text, static_cast<uint64_t>(max), &value)) return -1;
  return static_cast<int64_t>(value);
}

// Seconds with up to three decimals ("2", "0.5") as milliseconds, at most
// `max_s` seconds; -1 otherwise.
int64_t ReadSecondsAsMs(const std::string& text, int64_t max_s) {
  size_t dot = text.find('.');
  int64_t whole = ReadCount(text.substr(0, dot), max_s);
  if (whole < 0) return -1;
  int64_t ms = whole * 1000;
  if (dot != std::string::npos) {
    std::string fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3) return -1;
    while (fraction.size() < 3) fraction.push_back('0');
    int64_t part = ReadCount(fraction, 999);
    if (part < 0) return -1;
    ms += part;
  }
  return ms <= max_s * 1000 ? ms : -1;
}

void Status(const std::string& text) { pc::Out("GWY      - " + text + "\n"); }

bool IsRegularFile(const std::string& path) {
  pc::HostStat st;
  return pc::M().files->Stat(path, &st).ok() && !st.is_directory;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Why the loop stopped.
enum class StopReason { kNone, kTurns, kDuration, kRequest };

// The real-time clock's rate (KAVLO_RTC_RATE), 1 when it runs as the wall clock.
int RtcRate() {
  int rate = pc::ParseRtcRate(pc::GetSetting("KAVLO_RTC_RATE").c_str());
  return rate < 1 ? 1 : rate;
}

// A program's output on its way to the PC's console. On a terminal it goes
// there directly; in a log or a pipe, both of its streams come through one
// pipe, in the order written, as whole lines (gateway/pc/console_lines.h) on
// gwy's standard output: one console, as the PC has.
class ProgramConsole {
 public:
  explicit ProgramConsole(bool whole_lines) : whole_lines_(whole_lines) {}
  bool whole_lines() const { return whole_lines_; }
  void Take(const pc::ProcessResult& result) {
    if (!whole_lines_) return;
    std::string lines = lines_.Feed(result.out);
    if (!lines.empty()) pc::Out(lines);
  }
  // The program has ended: its line under way is shown as it stands.
  void End() {
    if (!whole_lines_) return;
    std::string line = lines_.Finish();
    if (!line.empty()) pc::Out(line);
  }

 private:
  bool whole_lines_;
  WholeLines lines_;
};

// The boot, its programs and the alarm watch, for the batch interpreter.
class GatewayPc : public BatchHost {
 public:
  GatewayPc(const GatewayRunOptions& options, std::string home)
      : options_(options),
        home_(std::move(home)),
        start_ms_(pc::M().clock->MonotonicMs()),
        console_(!pc::M().console->OutIsTerminal()),
        trace_limits_(TraceLimitsFromSettings()) {
    record_.pid = pc::ProcessId();
    record_.home = home_;
    record_.started_s = pc::M().clock->Now();
  }

  void StartWatch() { watch_.Start(); }
  const std::string& alarm_text() const { return alarm_text_; }
  StopReason stop_reason() const { return stop_reason_; }
  RunRecord& record() { return record_; }

  // Keeps the run record up to date; a failure is told once.
  void SaveRecord() {
    pc::Status status = WriteRunRecord(record_);
    if (status.ok() || record_failed_) return;
    record_failed_ = true;
    pc::ErrF("gwy: the run record %s cannot be written: %s (gwy status will not see this run)\n", kRunRecordName,
             pc::ErrorText(status.error_number()).c_str());
  }

  Flow BeforeLine() override { return Look(true); }

  Flow EndOfTurn(int turns) override {
    record_.turns = turns;
    SaveRecord();
    // A turn boundary: no program of the loop runs, so the trace log can move.
    RotateTraceLog(trace_limits_);
    if (options_.turns > 0 && turns >= options_.turns) {
      stop_reason_ = StopReason::kTurns;
      return Flow::kStop;
    }
    for (int waited_ms = 0; waited_ms < options_.pause_ms; waited_ms += kLookMs) {
      Flow flow = Look(true);
      if (flow != Flow::kGoOn) return flow;
      int left_ms = options_.pause_ms - waited_ms;
      pc::M().clock->DelayMs(left_ms < kLookMs ? left_ms : kLookMs);
    }
    return Flow::kGoOn;
  }

  Flow RunProgram(const std::string& name, const std::vector<std::string>& args, std::string* problem) override {
    pc::ProcessSpec spec;
    if (FindProgram(name, home_, &spec.program) != 0) {
      *problem = "Bad command or file name: " + name;
      return Flow::kGoOn;
    }
    spec.args = args;
    spec.capture_output = false;
    spec.pipe_output = console_.whole_lines();
    // A group of its own, so that a reset ends the program with everything it
    // started; and no program outlives gwy run, however gwy run ends.
    spec.new_session = true;
    spec.end_with_parent = true;
    // Err puts out what standard output holds first, so that the program's
    // lines come after the loop's own.
    pc::Err("");
    int pid = -1;
    if (pc::Status started = pc::M().processes->Start(spec, &pid); !started.ok()) {
      *problem = name + " cannot be started: " + pc::ErrorText(started.error_number());
      return Flow::kGoOn;
    }
    bool server = Stem(name) == "kavlomar";
    if (server) ServerStarts(pid);
    const int64_t started_ms = pc::M().clock->MonotonicMs();
    const bool limited = !server && options_.program_limit_s > 0;
    for (;;) {
      pc::ProcessResult result;
      pc::Status waited = pc::M().processes->Wait(pid, kLookMs, &result);
      console_.Take(result);
      if (waited.ok() && result.ended) {
        console_.End();
        if (server) ServerEnds(result, Flow::kGoOn);
        if (result.signal != 0) *problem = name + " ended by signal " + std::to_string(result.signal);
        if (result.exit_code == 127) *problem = name + " could not be run (exit code 127)";
        return Flow::kGoOn;
      }
      if (!waited.ok()) {
        console_.End();
        *problem = name + ": " + pc::ErrorText(waited.error_number());
        return Flow::kGoOn;
      }
      // A program that hangs (a mail server that never answers) would hold
      // every later turn: it is ended at its limit and the loop goes on.
      if (limited && pc::M().clock->MonotonicMs() - started_ms >= int64_t{options_.program_limit_s} * 1000) {
        EndProgram(pid, kStopGraceMs, &result);
        console_.End();
        *problem = name + " ran longer than " + std::to_string(options_.program_limit_s) +
                   " s and was ended (KAVLO_PROGRAM_LIMIT_S)";
        return Flow::kGoOn;
      }
      // Only a stop request or the alarm end a running program; the time
      // limit of the run waits for it to end.
      Flow flow = Look(false);
      if (flow == Flow::kReset || flow == Flow::kStop) {
        EndProgram(pid, flow == Flow::kReset ? 0 : kStopGraceMs, &result);
        console_.End();
        if (server) ServerEnds(result, flow);
        return flow;
      }
    }
  }

 private:
  void ServerStarts(int pid) {
    ++record_.server_runs;
    record_.server_pid = pid;
    record_.server_start_s = pc::M().clock->Now();
    record_.server_end_s = 0;
    record_.server_exit = 0;
    record_.server_signal = 0;
    record_.server_reset = false;
    record_.server_stopped = false;
    SaveRecord();
  }

  void ServerEnds(const pc::ProcessResult& result, Flow flow) {
    record_.server_end_s = pc::M().clock->Now();
    record_.server_exit = result.exit_code;
    record_.server_signal = result.signal;
    record_.server_reset = flow == Flow::kReset;
    record_.server_stopped = flow == Flow::kStop;
    SaveRecord();
  }

  // A stop request, the time limit (when `timed`) and the alarm.
  Flow Look(bool timed) {
    if (pc::StopRequested()) {
      stop_reason_ = StopReason::kRequest;
      return Flow::kStop;
    }
    if (watch_.Poll(&alarm_text_)) return Flow::kReset;
    if (timed && options_.duration_s > 0 &&
        pc::M().clock->MonotonicMs() - start_ms_ >= static_cast<int64_t>(options_.duration_s) * 1000) {
      stop_reason_ = StopReason::kDuration;
      return Flow::kStop;
    }
    return Flow::kGoOn;
  }

  // Ends a program's process group: SIGTERM and `grace_ms` to end, then
  // SIGKILL. `*result` gets how it ended; what it wrote meanwhile goes to
  // the console.
  void EndProgram(int pid, int grace_ms, pc::ProcessResult* result) {
    pc::Processes* processes = pc::M().processes;
    // Before the program has made its group, only the program itself can be reached.
    auto signal = [&](int number) {
      if (!processes->Kill(pid, number, true).ok()) processes->Kill(pid, number, false).IgnoreError();
    };
    if (grace_ms > 0) {
      signal(SIGTERM);
      pc::Status waited = processes->Wait(pid, grace_ms, result);
      console_.Take(*result);
      if (waited.ok() && result->ended) return;
    }
    signal(SIGKILL);
    processes->Wait(pid, -1, result).IgnoreError();  // killed: it ends, or there is nothing to wait for
    console_.Take(*result);
  }

  const GatewayRunOptions& options_;
  std::string home_;
  int64_t start_ms_;
  AlarmWatch watch_;
  std::string alarm_text_;
  StopReason stop_reason_ = StopReason::kNone;
  ProgramConsole console_;
  TraceLimits trace_limits_;
  RunRecord record_;
  bool record_failed_ = false;
};

// The line that tells why the loop stopped.
std::string StopLine(StopReason reason, const GatewayRunOptions& options, int turns, int restarts) {
  std::string turn_text = std::to_string(turns) + (turns == 1 ? " turn" : " turns");
  std::string restart_text;
  if (restarts > 0) {
    restart_text = ", " + std::to_string(restarts) + (restarts == 1 ? " watchdog restart" : " watchdog restarts");
  }
  switch (reason) {
    case StopReason::kTurns:
      return "The loop stopped: its " + turn_text + " are done" + restart_text;
    case StopReason::kDuration:
      return "The loop stopped: its time of " + std::to_string(options.duration_s) + " seconds is up (" +
             turn_text + " ended" + restart_text + ")";
    case StopReason::kRequest:
    case StopReason::kNone:
      break;
  }
  return "The loop stopped on request after " + turn_text + restart_text;
}

// Runs the reset command; true when it ran and exited with 0.
bool RunResetCommand(const std::string& command) {
  std::vector<std::string> words = SplitArguments(command);
  if (words.empty()) return false;
  pc::ProcessSpec spec;
  spec.program = words[0];
  spec.args.assign(words.begin() + 1, words.end());
  spec.capture_output = false;
  spec.timeout_ms = kResetCommandLimitMs;
  pc::ProcessResult result;
  pc::Err("");  // our lines first
  if (pc::Status ran = pc::M().processes->Run(spec, &result); !ran.ok()) {
    pc::ErrF("gwy: the reset command %s cannot be started: %s\n", words[0].c_str(),
             pc::ErrorText(ran.error_number()).c_str());
    return false;
  }
  if (result.exit_code != 0) {
    pc::ErrF("gwy: the reset command %s failed (%s %d)\n", words[0].c_str(),
             result.signal != 0 ? "signal" : "exit code", result.signal != 0 ? result.signal : result.exit_code);
    return false;
  }
  return true;
}

// A server run that an earlier gwy run left running (that gwy run was
// killed) would take the line beside this PC's runs: it is ended, its
// whole group, before the first boot.
void EndLeftServerRun() {
  RunRecord left;
  if (ReadRunRecord(&left) != 0 || left.server_end_s != 0 || left.server_pid <= 0 ||
      left.pid == pc::ProcessId()) {
    return;
  }
  pc::Processes* processes = pc::M().processes;
  const int pid = left.server_pid;
  // Ended, or cannot be told: either way nothing to end.
  auto gone = [&] {
    bool ended = false;
    return !processes->Ended(pid, &ended).ok() || ended;
  };
  // Only the server of this gateway: a process number may have been given again.
  if (gone() || pc::ProcessName(pid) != "kavlomar" || pc::ProcessDirectory(pid) != left.home) return;
  Status("A server run of an earlier gwy run (process " + std::to_string(pid) + ") still runs: it is ended");
  for (int signal : {SIGTERM, SIGKILL}) {
    if (!processes->Kill(pid, signal, true).ok()) processes->Kill(pid, signal, false).IgnoreError();
    for (int waited_ms = 0; waited_ms < kStopGraceMs; waited_ms += kLookMs) {
      if (gone()) return;
      pc::M().clock->DelayMs(kLookMs);
    }
  }
}

void SwitchOff() {
  ClearPcMemory();
  Status("The gateway PC is switched off");
}

}  // namespace

const std::vector<OptionSpec> kRunOptions = {
    {"turns", true, false}, {"duration", true, false}, {"pause", true, false}, {"reset-command", true, false}};

int ReadRunOptions(const ParsedArgs& parsed, GatewayRunOptions* options) {
  *options = GatewayRunOptions{};
  if (parsed.words.size() > 1) {
    pc::Err("gwy: run takes at most one DIR\n");
    return -1;
  }
  if (!parsed.words.empty()) options->home = parsed.words[0];
  if (parsed.Has("turns")) {
    int64_t turns = ReadCount(parsed.Value("turns"), 1'000'000'000);
    if (turns < 1) {
      pc::ErrF("gwy: --turns takes a whole number from 1 on, not %s\n", parsed.Value("turns").c_str());
      return -1;
    }
    options->turns = static_cast<int>(turns);
  }
  if (parsed.Has("duration")) {
    int64_t duration_s = ReadCount(parsed.Value("duration"), 100'000'000);
    if (duration_s < 1) {
      pc::ErrF("gwy: --duration takes whole seconds from 1 on, not %s\n", parsed.Value("duration").c_str());
      return -1;
    }
    options->duration_s = static_cast<int>(duration_s);
  }
  if (parsed.Has("pause")) {
    int64_t pause_ms = ReadSecondsAsMs(parsed.Value("pause"), 3600);
    if (pause_ms < 0) {
      pc::ErrF("gwy: --pause takes seconds from 0 to 3600 (e.g. 0.5), not %s\n", parsed.Value("pause").c_str());
      return -1;
    }
    options->pause_ms = static_cast<int>(pause_ms);
  }
  if (parsed.Has("reset-command")) {
    options->reset_command = parsed.Value("reset-command");
    if (SplitArguments(options->reset_command).empty()) {
      pc::Err("gwy: --reset-command needs a command\n");
      return -1;
    }
  } else {
    options->reset_command = pc::GetSetting("KAVLO_RESET_COMMAND");
    if (!options->reset_command.empty() && SplitArguments(options->reset_command).empty()) {
      options->reset_command.clear();
    }
  }
  std::string limit = pc::GetSetting("KAVLO_PROGRAM_LIMIT_S");
  if (!limit.empty()) {
    uint64_t seconds = 0;
    if (limit.size() > 6 || !common::ReadDecimal(limit, 999999, &seconds)) {
      pc::ErrF("gwy: KAVLO_PROGRAM_LIMIT_S takes seconds (0: no limit), not %s\n", limit.c_str());
      return -1;
    }
    options->program_limit_s = static_cast<int>(seconds);
  }
  return 0;
}

int ReadRunArguments(const std::vector<std::string>& args, size_t first, GatewayRunOptions* options) {
  ParsedArgs from_setting;
  std::string setting = pc::GetSetting("KAVLO_RUN_OPTIONS");
  if (!setting.empty()) {
    if (ParseArgs(SplitArguments(setting), 0, kRunOptions, &from_setting) != 0) {
      pc::ErrF("gwy: in KAVLO_RUN_OPTIONS=%s\n", setting.c_str());
      return -1;
    }
    if (!from_setting.words.empty()) {
      pc::ErrF("gwy: KAVLO_RUN_OPTIONS takes options only, not %s\n", from_setting.words[0].c_str());
      return -1;
    }
  }
  ParsedArgs parsed;
  if (ParseArgs(args, first, kRunOptions, &parsed) != 0) return -1;
  for (const auto& [name, values] : from_setting.options) {
    if (!parsed.Has(name)) parsed.options[name] = values;
  }
  return ReadRunOptions(parsed, options);
}

int FindProgram(const std::string& name, const std::string& home, std::string* host_path) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return -1;
  std::string base = Stem(name);

  for (const char* program : kSystemPrograms) {
    if (base != program) continue;
    std::string dir;
    if (!pc::ProgramDir(&dir).ok() || dir.empty()) return -1;
    *host_path = JoinHost(dir, program);
    return IsRegularFile(*host_path) ? 0 : -1;
  }

  std::string path = pc::GetSetting("KAVLO_PATH", "BIN");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    if (dir.front() != '/') dir = JoinHost(home, dir);
    std::vector<std::string> names;
    if (!pc::M().files->ListDir(dir, &names).ok()) continue;
    // The name as written wins over one that differs in case.
    std::string found;
    for (const std::string& entry : names) {
      if (entry == name) {
        found = entry;
        break;
      }
      if (found.empty() && Stem(entry) == base) found = entry;
    }
    if (!found.empty() && IsRegularFile(JoinHost(dir, found))) {
      *host_path = JoinHost(dir, found);
      return 0;
    }
  }
  return -1;
}

CommandStatus RunGateway(const GatewayRunOptions& options) {
  if (!options.home.empty() && !EnterHome(options.home).ok()) return CommandStatus::kFailed;
  std::string home;
  if (pc::Status status = pc::M().files->GetCwd(&home); !status.ok()) {
    pc::ErrF("gwy: the current directory: %s\n", pc::ErrorText(status.error_number()).c_str());
    return CommandStatus::kFailed;
  }
  std::vector<std::string> lines;
  if (pc::Status status = ReadBatchFile(kBatchFile, &lines); !status.ok()) {
    pc::ErrF("gwy: %s/%s: %s\n", home.c_str(), kBatchFile, pc::ErrorText(status.error_number()).c_str());
    return CommandStatus::kFailed;
  }
  if (pc::Status caught = pc::CatchStopSignals(); !caught.ok()) {
    pc::ErrF("gwy: cannot catch SIGTERM and SIGINT: %s\n", pc::ErrorText(caught.error_number()).c_str());
    return CommandStatus::kFailed;
  }

  // One PC per state directory: a second gwy run would share its resident
  // driver and run the server beside the first one's runs.
  std::string lock_path;
  int lock = -1;
  if (pc::Status status = pc::RunDirFile(kPcLockName, &lock_path); !status.ok()) {
    pc::ErrF("gwy: the PC's state directory cannot be used: %s\n", pc::ErrorText(status.error_number()).c_str());
    return CommandStatus::kFailed;
  }
  if (pc::Status status = pc::M().files->Open(lock_path, pc::OpenFlag::kWrite | pc::OpenFlag::kCreate, &lock);
      !status.ok()) {
    pc::ErrF("gwy: %s: %s\n", lock_path.c_str(), pc::ErrorText(status.error_number()).c_str());
    return CommandStatus::kFailed;
  }
  if (pc::Status status = pc::M().files->Lock(lock, true); !status.ok()) {
    pc::M().files->Close(lock).IgnoreError();
    if (status.error_number() == EACCES) {
      std::string dir;
      pc::RunDir(&dir).IgnoreError();
      pc::ErrF("gwy: the gateway PC of %s is running already (another gwy run)\n", dir.c_str());
    } else {
      pc::ErrF("gwy: %s: %s\n", lock_path.c_str(), pc::ErrorText(status.error_number()).c_str());
    }
    return CommandStatus::kFailed;
  }

  EndLeftServerRun();
  GatewayPc pc_stand_in(options, home);
  RunRecord& record = pc_stand_in.record();
  auto switch_off = [&] {
    SwitchOff();
    record.stopped_s = pc::M().clock->Now();
    pc_stand_in.SaveRecord();
    pc::M().files->Close(lock).IgnoreError();
  };
  pc_stand_in.StartWatch();
  const int rtc_rate = RtcRate();
  int turns = 0;
  for (int boot = 1;; ++boot) {
    if (boot > 1) {
      // The boot reads its batch file again, as the PC would after a reset.
      pc::Status status = pc::M().files->ChDir(home);
      if (status.ok()) status = ReadBatchFile(kBatchFile, &lines);
      if (!status.ok()) {
        pc::ErrF("gwy: %s/%s: %s\n", home.c_str(), kBatchFile, pc::ErrorText(status.error_number()).c_str());
        switch_off();
        return CommandStatus::kFailed;
      }
    }
    record.boots = boot;
    pc_stand_in.SaveRecord();
    Status("Boot " + std::to_string(boot) + " of the gateway PC in " + home + ": " + kBatchFile);
    if (boot == 1 && rtc_rate > 1) {
      Status("The real-time clock runs " + std::to_string(rtc_rate) +
             " times as fast as the wall clock (KAVLO_RTC_RATE): its time of day, and the watchdog's alarm, "
             "are not the wall clock's");
    }
    Flow flow = RunBatch(lines, kBatchFile, &pc_stand_in, &turns);
    if (flow == Flow::kReset) {
      const std::string alarm = pc_stand_in.alarm_text();
      if (!options.reset_command.empty()) {
        Status("The watchdog alarm went off at " + alarm + "; running the reset command: " + options.reset_command);
        if (RunResetCommand(options.reset_command)) {
          switch_off();
          return CommandStatus::kResetCommandRan;
        }
        pc::Err("gwy: the PC resets itself instead\n");
      }
      ClearPcMemory();
      ++record.restarts;
      record.last_restart_s = pc::M().clock->Now();
      record.last_restart_alarm = alarm;
      pc_stand_in.SaveRecord();
      std::string clock_note;
      if (rtc_rate > 1) clock_note = " by the real-time clock, " + std::to_string(rtc_rate) + " times as fast";
      Status("The watchdog restarted the PC (alarm at " + alarm + clock_note + ")");
      continue;
    }
    if (flow == Flow::kGoOn) {
      Status(std::string(kBatchFile) + " has ended");
    } else {
      Status(StopLine(pc_stand_in.stop_reason(), options, turns, record.restarts));
    }
    break;
  }
  switch_off();
  return CommandStatus::kDone;
}

}  // namespace gateway
