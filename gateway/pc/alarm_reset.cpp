#include "gateway/pc/alarm_reset.h"

#include <cerrno>
#include <csignal>
#include <string>

#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/bios/resident.h"
#include "pc/bios/rtc.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/host/process.h"
#include "pc/host/run_dir.h"
#include "pc/machine.h"

namespace gateway {
namespace {

constexpr int kLookMs = 50;
// How long a killed resident may take to end. The kernel ends a killed
// process at once unless it is stuck in the kernel (a device that does not
// answer); past this the port is reported as still held.
constexpr int kKilledEndMs = 5000;

bool HostFileExists(const std::string& path) {
  pc::HostStat st;
  return !path.empty() && pc::M().files->Stat(path, &st).ok();
}

// The process id in the resident's pid file, or 0 when there is none.
int ResidentPid(const std::string& pid_path) {
  pc::HostFile file(pc::M().files);
  if (!file.Open(pid_path, pc::OpenFlag::kRead).ok()) return 0;
  char text[16] = {};
  size_t got = 0;
  pc::M().files->Read(file.handle(), text, sizeof text - 1, &got).IgnoreError();
  file.Close().IgnoreError();
  int pid = 0;
  for (size_t i = 0; i < got && text[i] >= '0' && text[i] <= '9' && pid < 10'000'000; ++i) {
    pid = pid * 10 + (text[i] - '0');
  }
  return pid;
}

// Waits up to `timeout_ms` for `path` to disappear; true when it has.
bool WaitGone(const std::string& path, int timeout_ms) {
  for (int waited_ms = 0; HostFileExists(path); waited_ms += kLookMs) {
    if (waited_ms >= timeout_ms) return false;
    pc::M().clock->DelayMs(kLookMs);
  }
  return true;
}

// Waits up to `timeout_ms` on the PC's clock for process `pid` to have ended
// (gone, or a zombie: its files and the port are given back either way).
// True when it has.
bool WaitEnded(int pid, int timeout_ms) {
  for (int waited_ms = 0;; waited_ms += kLookMs) {
    bool ended = false;
    pc::Status told = pc::M().processes->Ended(pid, &ended);
    if (told.ok() && ended) return true;
    if (!told.ok() || waited_ms >= timeout_ms) return false;
    pc::M().clock->DelayMs(kLookMs);
  }
}

}  // namespace

int EndResidentDriver(int timeout_ms) {
  std::string pid_path;
  if (pc::Status status = pc::RunDirFile(driver_link::kPidFileName, &pid_path); !status.ok()) {
    pc::ErrF("gwy: the PC's state directory cannot be used: %s\n", pc::ErrorText(status.error_number()).c_str());
    return -1;
  }
  // The resident gives up its port and removes its socket, then its pid file.
  if (pc::StopResident(driver_link::kSocketName, timeout_ms).ok() && WaitGone(pid_path, timeout_ms)) return 0;

  int pid = ResidentPid(pid_path);
  if (pid <= 0) {
    pc::ErrF("gwy: the resident driver does not end, and %s names no process\n", pid_path.c_str());
    return -1;
  }
  if (pc::Status killed = pc::M().processes->Kill(pid, SIGKILL); !killed.ok() && killed.error_number() != ESRCH) {
    pc::ErrF("gwy: the resident driver (process %d) cannot be ended: %s\n", pid,
             pc::ErrorText(killed.error_number()).c_str());
    return -1;
  }
  // Until the kernel has ended it, the killed resident still holds the port:
  // the next boot's driver would find it taken.
  if (!WaitEnded(pid, kKilledEndMs)) {
    pc::ErrF("gwy: the resident driver (process %d) was killed but has not ended after %d s\n", pid,
             kKilledEndMs / 1000);
    return -1;
  }
  // A killed resident leaves its socket and pid file behind.
  pc::M().files->Remove(pid_path).IgnoreError();
  std::string socket_path;
  pc::InterruptSocketPath(driver_link::kSocketName, &socket_path).IgnoreError();  // empty: nothing to remove
  if (!socket_path.empty()) pc::M().files->Remove(socket_path).IgnoreError();
  return 0;
}

int ClearVectorTable() {
  pc::RealTimeClock* rtc = pc::M().rtc;
  if (rtc == nullptr) return 0;
  for (int vector = 0; vector < 256; ++vector) {
    if (pc::Status cleared = rtc->SetVector(static_cast<uint8_t>(vector), pc::FarPointer{}); !cleared.ok()) {
      pc::ErrF("gwy: the interrupt vector table cannot be cleared: %s\n", pc::ErrorText(cleared.error_number()).c_str());
      return -1;
    }
  }
  return 0;
}

int ClearPcMemory() {
  int resident = EndResidentDriver(3000);
  int vectors = ClearVectorTable();
  return resident == 0 && vectors == 0 ? 0 : -1;
}

}  // namespace gateway
