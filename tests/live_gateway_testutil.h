// A live gateway for the real-time tests that span programs: a temporary
// base directory with a gateway home made by the built gwy, telexsim on a
// pty as the adapter, and (once loaded) the resident kavlodrv on the pty's
// other side. Every program runs as a process of its own, with settings
// that point it at the base directory and never at the host's own.
//
// Below `base`:
//   gateway/        the gateway home (`home`); programs run there by default
//   adapter-line    the pty link that telexsim makes, the driver's COM1 (`line`)
//   outbox/ inbox/  telexsim's folders (`outbox`, `inbox`), made by the test
//                   that hands them to telexsim
//   run/            the PC layer's state directory (`run_dir`)
//
// Usage:
//   LiveGateway gw;
//   gw.MakeHome();
//   gw.SetUpAdmin();
//   gw.SetUpService();
//   ASSERT_EQ(gw.fake.files.MakeDir(gw.outbox), 0);
//   ASSERT_NO_FATAL_FAILURE(gw.Start({"--outbox", gw.outbox, "--quiet"}));
//   gw.LoadDriver();
//   Expect(gw.Run("kavlomar", {"/b"}), "kavlomar");
// Its destructor stops the resident driver (when LoadDriver ran) and ends
// telexsim, checking that both went.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace tests {

// How long a test waits for a program's work (a link, a file, an ending)
// before it fails: far more than any of it takes, so that a loaded machine
// only makes the test slower.
constexpr int kWaitMs = 60'000;

// A test failure (fatal to the calling function) unless `result` ended with
// exit code 0; the message names `what` and shows the program's output.
void Expect(const pc::ProcessResult& result, const std::string& what);

// Polls `done` every 50 ms of real time for up to `limit_ms`, and asks it
// once more at the end. True as soon as it answers true.
bool WaitFor(const std::function<bool()>& done, int limit_ms);

class LiveGateway {
 public:
  // Makes and enters a new base directory and sets the programs'
  // environment (KAVLO_RUNDIR, KAVLO_LOCKDIR, KAVLO_COM1, and KAVLO_DATA_DIR
  // as the build's data folder); nothing runs yet. Programs are taken from
  // `bin_dir`; one that runs longer than `timeout_ms` is killed.
  LiveGateway(const std::string& bin_dir, const std::string& build_dir, int timeout_ms);
#if defined(KAVLO_BIN_DIR) && defined(KAVLO_BUILD_DIR)
  // The same with this build's programs.
  explicit LiveGateway(int timeout_ms = 60'000) : LiveGateway(KAVLO_BIN_DIR, KAVLO_BUILD_DIR, timeout_ms) {}
#endif
  // Stops the resident driver when LoadDriver ran, then ends telexsim when
  // it was started; a failure to do either is a test failure.
  ~LiveGateway();
  LiveGateway(const LiveGateway&) = delete;
  LiveGateway& operator=(const LiveGateway&) = delete;

  // Gives the programs run from now on `name`=`value` (an empty value
  // removes the setting), in place of an earlier value of `name`.
  void SetEnv(const std::string& name, const std::string& value);

  // gwy init of the home, run in the base directory.
  void MakeHome();
  // gwy setup admin: ADMIN of domain LAN on COM1, with `options` after those.
  void SetUpAdmin(const std::vector<std::string>& options = {});
  // gwy setup service: TELEX with the HASLER driver, return number 99999,
  // mode IMMEDIATE.
  void SetUpService();

  // Starts telexsim with "--link <line>" followed by `args`, and waits up to
  // kWaitMs for the link to appear. A fatal failure when either fails: call it
  // inside ASSERT_NO_FATAL_FAILURE.
  void Start(const std::vector<std::string>& args);
  // Runs "kavlodrv /1" in the home: the resident driver on COM1, stopped by
  // the destructor (even when this run reported a failure).
  void LoadDriver();

  // Runs a built program to its end in `cwd` (the home when empty) and
  // returns its result; a program that could not be started is a test failure.
  pc::ProcessResult Run(const std::string& program, std::vector<std::string> args, const std::string& cwd = "");

  // The names of the files in the outbox.
  std::vector<std::string> OutboxFiles();

  // How Run runs `program`, for a program the test starts itself.
  pc::ProcessSpec Spec(const std::string& program, const std::string& cwd) const;

  // Starts a built program in the home with the gateway's settings and
  // TZ=UTC0, its standard streams on /dev/null, and returns its pid without
  // waiting for it (-1 when it cannot be forked): for a test that stops it
  // itself and reaps it with waitpid.
  pid_t StartInHome(const std::string& program, const std::vector<std::string>& args) const;

  pc::FakeMachine fake;  // the test's own machine: real processes and files
  std::string base, home, line, outbox, inbox, run_dir;

 private:
  std::string bin_dir_;
  int timeout_ms_ = 0;
  std::vector<std::pair<std::string, std::string>> env_;
  int telexsim_pid_ = -1;
  bool driver_loaded_ = false;
};

}  // namespace tests
