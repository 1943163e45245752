// The resident program: the process that stays after its start, as a DOS
// terminate-and-stay-resident program stays in memory, and serves the
// interrupt socket (pc/bios/interrupt_socket.h) and its port's device.
//
// The resident waits on the socket and the device at once without a time
// limit, so an idle resident uses no processor time; only while its device
// is gone does it wake for the handler's retries. Requests are answered one
// at a time and never while the handler takes in device input, so a handler
// never runs in the middle of another.
//
// The resident's socket and its pid file lie in the state directory under
// the names its caller gives. To stop the resident from outside:
// StopResident(), or SIGTERM to the process named in the pid file. Either
// way it ends cleanly: socket and pid file removed, port given up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/bios/interrupt_socket.h"
#include "pc/host/status.h"

namespace pc {

class ResidentHandler {
 public:
  virtual ~ResidentHandler() = default;
  // The descriptor to wait on for device input (SerialPort::WaitHandle),
  // or -1 while there is none.
  virtual int DeviceHandle() = 0;
  // The device became readable, or (`hangup`) reported a hangup or an error.
  virtual void DeviceReady(bool hangup) = 0;
  // Milliseconds until Retry is due, or -1 when none is.
  virtual int RetryDelayMs() = 0;
  virtual void Retry() = 0;
  // Answers a request in place. Stop requests never reach the handler.
  virtual void Answer(ResidentMessage* message) = 0;
  // For a request that waits for device input: how long the resident may
  // hold it before answering, in ms (0: answer at once, the default). A
  // held request is answered (Answer) as soon as InputReady() is true or
  // its time has passed; the other clients are served meanwhile.
  virtual int HoldMs(const ResidentMessage&) { return 0; }
  virtual bool InputReady() { return true; }
  // Answers a request that came on connection `client` (a number the
  // resident gives no other connection); by default as Answer.
  virtual void AnswerFrom(uint64_t client, ResidentMessage* message) {
    (void)client;
    Answer(message);
  }
  // Connection `client` has closed (its program ended or let it go).
  virtual void ClientGone(uint64_t client) { (void)client; }
  // In the resident process, once, before it serves (work that must follow
  // the fork, such as taking over the port's lock file). A failure ends the
  // resident before it serves.
  virtual Status Started() { return Status::Ok(); }
  // In the resident process, once, when it stops serving.
  virtual void Stopped() {}
};

// A listening interrupt socket and its loop.
class ResidentServer {
 public:
  ResidentServer() = default;
  // Closes every connection; removes the socket file when it listened.
  ~ResidentServer();
  ResidentServer(const ResidentServer&) = delete;
  ResidentServer& operator=(const ResidentServer&) = delete;

  // Listens on `socket_path` (mode 0600), replacing a socket file that no
  // resident answers on: EADDRINUSE when a resident answers there.
  Status Listen(const std::string& socket_path);
  // Serves until a stop request, or with `on_signals` until SIGTERM or
  // SIGINT. Ok when stopped; a failure when the wait failed.
  // REQUIRES: Listen succeeded.
  Status Serve(ResidentHandler* handler, bool on_signals);
  // Closes the listening socket without removing its file (for the process
  // that handed the socket to its resident child).
  void Abandon();
  // A file that Serve removes with the socket when it stops (the pid file).
  void RemoveOnStop(const std::string& path) { pid_path_ = path; }

 private:
  struct Client;
  static bool ServeClient(ResidentHandler* handler, Client* client, bool* stop);
  static bool ReleaseHeld(ResidentHandler* handler, Client* client, int64_t now_ms);
  int listener_ = -1;
  std::string path_;
  std::string pid_path_;
};

// Becomes resident: listens on the interrupt socket `socket_name` of the
// state directory, then forks. The child starts a new session, points its
// standard streams at /dev/null, writes the pid file `pid_name` of the state
// directory, calls handler->Started() and serves until it is stopped; then
// it calls handler->Stopped(), removes the socket and the pid file and ends
// with exit code 0 (it never returns). This process returns 0 once the
// child serves, or the failure when it could not start one.
Status BecomeResident(ResidentHandler* handler, const std::string& socket_name, const std::string& pid_name);

// Stops the resident that answers on the interrupt socket `socket_name` and
// waits up to `timeout_ms` until it has ended. Ok when it has, or when none
// answered; ETIMEDOUT when it has not ended in time.
Status StopResident(const std::string& socket_name, int timeout_ms);

// Processor time (user and system) that process `pid` has used so far, for
// measuring an idle resident.
Status ProcessCpuMs(int pid, int64_t* cpu_ms);

// The processor that process `pid` (0: this process) last ran on, for
// reporting where a measurement ran.
Status ProcessLastCpu(int pid, int* cpu);

// Keeps process `pid` (0: this process) on the processors `cpus`, for
// measuring two programs on the same placement.
Status PinProcess(int pid, const std::vector<int>& cpus);

// The processors this process may run on, in `*cpus`.
Status AllowedCpus(std::vector<int>* cpus);

}  // namespace pc
