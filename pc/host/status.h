// pc::Status: the outcome of a PC operation, returned by value. Ok, or a
// failure that carries the PC's system error number (the errno of the PC's C
// runtime: the number a fatal report prints and a fatal exit ends with) and
// what failed: the operation ("open", "write", ...) and the file or other
// thing it was done on. Nobody keeps a failure anywhere else: it travels
// from where it happens to where it is reported.
//
// A host errno becomes a PC error number in one place only: FromHostErrno.
#pragma once

#include <string>
#include <string_view>

namespace pc {

class [[nodiscard]] Status {
 public:
  // Ok.
  Status() = default;
  static Status Ok() { return Status(); }

  // A failure with the system error number `error_number`; 0 (a failure that
  // left no number, such as a read cut short) becomes EIO, so that a failure
  // never reads as ok.
  static Status Error(int error_number, std::string_view operation, std::string_view what);
  // A failure that `message` tells whole (what was given is refused, a file
  // holds what it must not, a peer said no): ToString() answers `message`
  // as it is, and what() too. Its error number is `error_number` (0: EINVAL).
  static Status Refused(std::string_view message, int error_number = 0);

  bool ok() const { return error_number_ == 0; }
  // The system error number; 0 when ok.
  int error_number() const { return error_number_; }
  // The failed operation and the file (or device, or setting) it was done
  // on; empty when ok.
  const std::string& operation() const { return operation_; }
  const std::string& what() const { return what_; }
  // "<what>: <system error text>", the way the programs name a failure;
  // "ok" when ok.
  std::string ToString() const;

  // Marks a result that is deliberately not looked at (clean-up after an
  // earlier failure, which is the one reported).
  void IgnoreError() const {}

 private:
  int error_number_ = 0;
  std::string operation_;
  std::string what_;
  bool told_whole_ = false;  // Refused: what_ is the whole message
};

// The Status of a failed host call: the host's `host_errno` as the PC's
// system error number (EIO when the host left none).
Status FromHostErrno(int host_errno, std::string_view operation, std::string_view what);

}  // namespace pc
