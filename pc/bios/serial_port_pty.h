// The far end of a serial line for tests, benchmarks and simulations: a
// pseudo-terminal whose slave side is the device that a port opens
// (KAVLO_COM1=<device_path()>), and whose master side this object holds.
#pragma once

#include <string>
#include <string_view>

#include "pc/host/status.h"

namespace pc {

class PtyLine {
 public:
  PtyLine() = default;
  ~PtyLine();  // hangs up
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // Makes a new pseudo-terminal.
  Status Open();
  // The slave side's path, for KAVLO_COM1 or KAVLO_COM2.
  const std::string& device_path() const { return device_path_; }
  // Sends `bytes` down the line to the device (waiting while its input
  // is full).
  Status Write(std::string_view bytes);
  // What the device sent: reads until nothing has come for `quiet_ms`.
  std::string Read(int quiet_ms);
  // Closes the master side: the device sees a hangup.
  void Hangup();
  // Whether the device is set for exclusive use, which its holder must
  // clear when it gives the port up, in *exclusive. The device is opened
  // for the question; where that is refused for exclusive use (any but a
  // privileged user), the answer is true.
  Status Exclusive(bool* exclusive) const;
  // The master side's descriptor, -1 after Hangup.
  int master_fd() const { return master_; }

 private:
  int master_ = -1;
  std::string device_path_;
};

}  // namespace pc
