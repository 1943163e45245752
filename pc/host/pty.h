// A pseudo-terminal for a program that plays a device on a serial line (the
// simulated adapter): the program holds the master side; another program
// opens the slave side's path as its serial device.
//
// Both sides pass bytes unchanged (raw mode, no echo, no XON/XOFF handling
// by the kernel). The program keeps the slave side open too, so that the
// line does not hang up while the other program closes and reopens it, and
// so that it can see how much of what it wrote the other side has not read.
// Whether another program has the slave side open is seen by watching its
// opens and closes; the other side discarding its unread input (tcflush, as
// a serial driver does when it starts) is seen through the master's packet
// mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/host/status.h"

namespace pc {

class PtyDevice {
 public:
  PtyDevice() = default;
  ~PtyDevice();  // Close()
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // Makes a new pseudo-terminal.
  Status Open();
  // Makes `link_path` a symbolic link to the slave side. An existing
  // symbolic link there is replaced; anything else there is left alone and
  // answers EEXIST.
  Status MakeLink(const std::string& link_path);
  // The slave side's path ("/dev/pts/7").
  const std::string& slave_path() const { return slave_path_; }
  // A descriptor for waiting: readable when the other side sent something,
  // discarded its input, or opened or closed the slave side. -1 when closed.
  int fd() const { return wait_fd_; }

  // Takes what the other side sent, without waiting: ok with *got (0 when
  // nothing waits). Notices of discarded input are counted on the way
  // (Discards).
  Status Read(uint8_t* buf, size_t count, size_t* got);
  // Writes some kilobytes of `count` bytes at most, and only once the
  // other side has read everything written before; never waits. Ok with
  // *put (0 while the other side has unread bytes).
  Status Write(const uint8_t* buf, size_t count, size_t* put);

  // True while another program has the slave side open.
  bool OtherSideOpen();
  // Bytes written that the other side has not read yet: 0 exactly when it
  // read everything (a count above 0 may be short of the truth while bytes
  // are on their way).
  Status Unread(size_t* count);
  // How often the other side discarded its unread input, as seen by Read.
  uint64_t Discards() const { return discards_; }

  // Closes both sides and removes the link made by MakeLink.
  void Close();

 private:
  void TakeOpenNotices();

  int master_ = -1;
  int slave_ = -1;
  int watch_fd_ = -1;  // opens and closes of the slave side's path
  int wait_fd_ = -1;   // the master and the watch together
  int others_open_ = 0;
  bool others_unknown_ = false;  // notices were lost: assume it is open
  uint64_t discards_ = 0;
  std::string slave_path_;
  std::string link_path_;
};

}  // namespace pc
