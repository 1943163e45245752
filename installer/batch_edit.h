// The edit of the gateway's batch files, which makes the batch loop load the
// resident driver and run the server, and the record of the batch file's
// time in "GWYINFO.DAT".
#pragma once

#include <string_view>

#include "installer/install_screen.h"

namespace installer {

// Edits one batch file: copies it to `backup_path`, then writes it anew from
// the backup with "kavlodrv" before each "startup" line and "    kavlomar /b"
// before each "gotostart" line until the file is seen to load the driver or
// run the server (lines compared with their blanks removed). Failures end
// the installation.
void EditGatewayBatch(const Installer& inst, std::string_view file_path,
                      std::string_view backup_path);

// Puts the modification time of the destination's "GWY.BAT" into bytes 440
// to 443 of "GWYINFO.DAT" (32-bit little-endian seconds since 1970); the
// other bytes are kept. A file that cannot be opened, is shorter than 444
// bytes or cannot be written back ends the installation; a batch time that
// cannot be read is reported and the file left as it is.
void RecordBatchTime(const Installer& inst);

// The size of the part of "GWYINFO.DAT" that the installer uses, and where the
// batch time lies in it.
constexpr size_t kGatewayInfoBytes = 444;
constexpr size_t kBatchTimeOffset = 440;

}  // namespace installer
