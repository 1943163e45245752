#include "pc/host/status.h"

#include <cerrno>

#include "pc/host/error.h"

namespace pc {

Status Status::Error(int error_number, std::string_view operation, std::string_view what) {
  Status status;
  status.error_number_ = error_number != 0 ? error_number : EIO;
  status.operation_ = std::string(operation);
  status.what_ = std::string(what);
  return status;
}

Status Status::Refused(std::string_view message, int error_number) {
  Status status = Error(error_number != 0 ? error_number : EINVAL, "", message);
  status.told_whole_ = true;
  return status;
}

std::string Status::ToString() const {
  if (ok()) return "ok";
  if (told_whole_) return what_;
  return what_ + ": " + ErrorText(error_number_);
}

Status FromHostErrno(int host_errno, std::string_view operation, std::string_view what) {
  // The PC's error numbers are the host's: the mapping is the identity, but
  // it is made here and nowhere else.
  return Status::Error(host_errno, operation, what);
}

}  // namespace pc
