// Where the running program's own file lies on the host, so that a tool can
// find the files delivered beside it (the build's data folder).
#pragma once

#include <string>

#include "pc/host/status.h"

namespace pc {

// The host directory that holds the running program's file, without a
// trailing slash, in *dir; empty when the host cannot tell (a failure) or
// the path names no directory.
Status ProgramDir(std::string* dir);

}  // namespace pc
