// The drive selection screen: the user picks the source drive (the install
// disks) and the destination drive (the gateway's hard disk).
#pragma once

#include "installer/install_screen.h"

namespace installer {

// Shows the screen and reads keys until the user confirms two drive letters
// with Y; stores them, the drive numbers and the destination drive text in
// `inst`. Control-C ends the installation.
void SelectDrives(Installer& inst);

// The drive number of a letter (either case): 0 for A up to 25 for Z, or -1.
int DriveNumber(char letter);

}  // namespace installer
