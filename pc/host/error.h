// The text of the PC's system error numbers (the DOS C runtime's errno).
//
// Every PC operation answers a Status (pc/host/status.h) that carries its
// error number; host errno values become PC error numbers only through
// FromHostErrno.
#pragma once

#include <string>

#include "pc/host/status.h"

namespace pc {

// The system's standard text for an error number ("Unknown error" when the
// number is out of range), as the host's strerror gives it.
std::string ErrorText(int error_number);

}  // namespace pc
