// The PC's state directory: where the state that outlasts a program lives
// (the resident driver's socket and pid file, the interrupt vector table, the
// clock's alarm).
//
// The directory is KAVLO_RUNDIR when set, else $XDG_RUNTIME_DIR/kavlo, else
// /tmp/kavlo-<uid>. It is created with mode 0700 when missing, so that only
// the gateway's own user can reach what is kept there.
#pragma once

#include <string>

#include "pc/host/status.h"

namespace pc {

// The host path of the state directory in *path, created when missing. An
// existing path must be a directory (not a symbolic link) owned by this
// user: ENOTDIR or EACCES when it is not a usable one. *path is empty on
// failure.
Status RunDir(std::string* path);

// The host path of `name` inside the state directory in *path; empty when
// RunDir fails, with its status.
Status RunDirFile(const std::string& name, std::string* path);

}  // namespace pc
