// The gateway home: the directory that the gateway's programs and the telex
// server run in. `gwy init` makes one as the gateway's own installation
// would: its directories, empty setup files, the batch loop and its
// companion, the installation information file, and the files delivered
// with the telex programs (catalogues, "LANGUAGE" and its table).
#pragma once

#include <string>

#include "formats/home_layout.h"
#include "gateway/common/command_status.h"
#include "pc/host/status.h"

namespace gateway {

// Directory of queued mail texts and attachments in the home.
constexpr const char* kMailDir = formats::kMailDir;

// The line of the batch loop that `gwy init` writes for the gateway's own
// housekeeping: once a day, finished mail older than 30 days leaves the
// outgoing list for its archive (gateway/spool/spool.h).
constexpr const char* kHousekeepingLine = "gwy purge --daily --older-than 30";

// True when the current directory is a gateway home: it holds the folders
// of the setup files and of the transit lists (formats/home_layout.h).
bool IsGatewayHome();

// 0 when the current directory is a gateway home; otherwise -1 with
// "gwy: not a gateway home: <folder> ..." on the error stream.
int RequireGatewayHome();

// Makes the host directory `host_dir` the current directory; on a failure
// the message is on the error stream.
pc::Status EnterHome(const std::string& host_dir);

// The data folder: `option` when given, else KAVLO_DATA_DIR, else the
// folder "data" beside the folder of the running program.
std::string DataDir(const std::string& option);

// Makes a gateway home in the host directory `host_dir` (created when
// missing; it may exist but must not hold a gateway home yet) and leaves it
// as the current directory. Copies the catalogues, and "LANGUAGE" with its
// table when the data folder has them, from the host folder `data_dir`,
// and tells on standard output what it made. Failed with a message on the
// error stream (a home that cannot be made because its folder does not
// exist names that folder).
CommandStatus InitHome(const std::string& host_dir, const std::string& data_dir);

// The lines of "GWY.BAT" and "GWY.DAT" as `gwy init` writes them.
extern const char* const kBatchLoopLines[];

}  // namespace gateway
