// The checks of the destination (and of the install disk) before anything
// is changed.
#pragma once

#include "installer/install_screen.h"

namespace installer {

// The least free space on the destination drive, in bytes.
constexpr uint32_t kRequiredFreeBytes = 500000;

// Runs the checks in their order; returns when all pass. A failure shows its
// message and ends the installation (through the exit prompt, except for a
// missing service template, which ends it at once).
void CheckDestination(const Installer& inst);

}  // namespace installer
