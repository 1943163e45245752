#include "testing/fake_processes.h"

#include <cerrno>
#include <csignal>

#include "pc/host/clock.h"
#include <string>
#include "pc/machine.h"

namespace pc {

FakeProgram FakeProcesses::BehaviourOf(const ProcessSpec& spec) const {
  return behaviour ? behaviour(spec) : FakeProgram{};
}

void FakeProcesses::Finish(const Running& running, ProcessResult* result) {
  *result = ProcessResult{};
  result->ended = true;
  int signal = running.killed_by != 0 ? running.killed_by : running.program.signal;
  result->signal = signal;
  result->exit_code = signal != 0 ? -1 : running.program.exit_code;
}

Status FakeProcesses::Run(const ProcessSpec& spec, ProcessResult* result) {
  started.push_back(spec);
  FakeProgram program = BehaviourOf(spec);
  if (program.start_error != 0) return Status::Error(program.start_error, "start", spec.program);
  bool limited = spec.timeout_ms > 0;
  if (program.run_ms < 0 && !limited) return Status::Error(EDEADLK, "wait", spec.program);
  Running running{program, program.run_ms};
  if (limited && (program.run_ms < 0 || program.run_ms > spec.timeout_ms)) {
    M().clock->DelayMs(spec.timeout_ms);
    running.killed_by = SIGKILL;
    Finish(running, result);
    result->timed_out = true;
    return Status::Ok();
  }
  M().clock->DelayMs(program.run_ms);
  Finish(running, result);
  return Status::Ok();
}

Status FakeProcesses::Start(const ProcessSpec& spec, int* pid) {
  started.push_back(spec);
  FakeProgram program = BehaviourOf(spec);
  if (program.start_error != 0) return Status::Error(program.start_error, "start", spec.program);
  *pid = ++next_pid_;
  running_[*pid] = Running{program, program.run_ms};
  return Status::Ok();
}

Status FakeProcesses::Wait(int pid, int timeout_ms, ProcessResult* result) {
  const std::string what = "process " + std::to_string(pid);
  auto found = running_.find(pid);
  if (found == running_.end()) return Status::Error(ECHILD, "wait", what);
  Running& running = found->second;
  if (!running.ended) {
    if (running.left_ms < 0 || (timeout_ms >= 0 && running.left_ms > timeout_ms)) {
      if (timeout_ms < 0) return Status::Error(EDEADLK, "wait", what);
      M().clock->DelayMs(timeout_ms);
      if (running.left_ms > 0) running.left_ms -= timeout_ms;
      *result = ProcessResult{};
      return Status::Ok();
    }
    M().clock->DelayMs(running.left_ms);
  }
  Finish(running, result);
  running_.erase(found);
  return Status::Ok();
}

Status FakeProcesses::Kill(int pid, int signal_number, bool) {
  auto found = running_.find(pid);
  if (found == running_.end()) return Status::Error(ESRCH, "kill", "process " + std::to_string(pid));
  // An ended program not yet waited for can still be signalled, to no effect.
  if (signal_number == 0 || found->second.ended) return Status::Ok();
  kills.emplace_back(pid, signal_number);
  found->second.ended = true;
  found->second.killed_by = signal_number;
  return Status::Ok();
}

Status FakeProcesses::Ended(int pid, bool* ended) {
  auto found = running_.find(pid);
  *ended = found == running_.end() || found->second.ended;
  return Status::Ok();
}

}  // namespace pc
