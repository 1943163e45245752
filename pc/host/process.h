// Host programs started by the PC: the printer program, the gateway's batch
// loop, and tests that run the built programs.
//
// Programs are started directly with their arguments, never through a shell.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pc/host/status.h"

namespace pc {

struct ProcessSpec {
  std::string program;            // a path, or a name looked up on PATH
  std::vector<std::string> args;  // the arguments after the program name
  std::string cwd;                // host directory to run in; empty = the current one
  // Environment settings added to (or replacing those of) this process's own;
  // an empty value removes the setting.
  std::vector<std::pair<std::string, std::string>> env;
  std::string stdin_data;         // given on standard input, then closed
  bool capture_output = true;     // false: output goes to this process's streams
  int timeout_ms = 0;             // 0 = no limit; on expiry the program is killed
  bool new_session = false;       // a session of its own (a daemon-like child)
  // Start and Run: the program is killed (SIGKILL) when this process ends,
  // however it ends, so that no program outlives the one that started it.
  bool end_with_parent = false;
  // Start only: the program's standard output and error go to one pipe, in
  // the order the program writes them, and every Wait hands over what came
  // through it since the last Wait (as `out`). When the program has ended,
  // what is left in the pipe is read without waiting and it is closed: a
  // program it left behind that still writes to it gets a broken pipe.
  bool pipe_output = false;
};

struct ProcessResult {
  bool ended = false;   // the program has ended (Run, and Wait when it ended)
  int exit_code = -1;   // exit status, or -1 when ended by a signal
  int signal = 0;       // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Runs a program to its end. Ok when it ran (whatever its exit status);
  // a failure when it could not be started.
  virtual Status Run(const ProcessSpec& spec, ProcessResult* result) = 0;
  // Starts a program without waiting (output not captured; standard input
  // from `stdin_data` is not supported here: it reads /dev/null).
  virtual Status Start(const ProcessSpec& spec, int* pid) = 0;
  // Waits up to `timeout_ms` (-1 = no limit) for a started program. Ok with
  // result->ended when it ended (result filled), ok without it while it
  // still runs. For a program started with pipe_output, `out` of the
  // result holds what it wrote since the last Wait, either way.
  virtual Status Wait(int pid, int timeout_ms, ProcessResult* result) = 0;
  // Sends `signal_number` to the program (or, with `group`, its process group).
  virtual Status Kill(int pid, int signal_number, bool group = false) = 0;
  // Whether process `pid` (any process, not only a started one) has ended,
  // in *ended: true when there is no such process or it is a zombie (ended,
  // not yet collected by its parent), false while it still exists
  // otherwise; a failure when that cannot be told.
  virtual Status Ended(int pid, bool* ended) = 0;
};

Processes* PosixProcesses();

// This process's id.
int ProcessId();

// The name the host gives process `pid` (its program's file name, cut to
// 15 characters); empty when there is no such process.
std::string ProcessName(int pid);
// The current directory of process `pid` as a host path; empty when it
// cannot be told.
std::string ProcessDirectory(int pid);

// Replaces this process by `program` (a path) with `argv` as its whole
// argument list, argv[0] included: the same process id, standard streams,
// environment and parent, so that its exit code and signals are this
// process's own. Returns only when that failed, with the failure.
Status ReplaceProcess(const std::string& program, const std::vector<std::string>& argv);

// Runs a program through the current machine's processes.
Status RunProcess(const ProcessSpec& spec, ProcessResult* result);

}  // namespace pc
