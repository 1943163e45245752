// The capture file "TELEX" in the gateway directory: the characters that the
// adapter sent unasked, appended by the reception pass and by a transmission
// before its call, scanned for telexes and routed by the reception pass,
// which then removes it. Both passes use this one name and the one append.
//
// Beside it, while a routing is being committed, its journal "TELEX.JNL"
// (see server/incoming/routing_commit.h).
#pragma once

#include <string_view>

#include "formats/home_layout.h"
#include "server/core/fatal.h"
#include "server/core/fatal_locations.h"

namespace server {

constexpr const char* kCaptureFile = formats::kCaptureFile;

// The locations of the fatal exits on the capture file are in
// server/core/fatal_locations.h (kCaptureAppend*, kDrainCapture*, kScan*,
// kRouteCapture*, kCaptureRemove).

// Where an append ends the run: the file does not open; the characters are
// not written whole; the flush, the sync or the close fails.
struct CaptureAppendLocations {
  FatalLocation open;
  FatalLocation write;
  FatalLocation close;
};

// Appends `text` (not empty) to the capture file and puts it on the disk
// before returning: written, flushed and synced, and the folder synced when
// the file is new. These characters have left the driver and exist nowhere
// else. Every failure ends the run (the caller takes the exit) naming
// "TELEX" with the location of its step.
Fatal AppendToCapture(std::string_view text, const CaptureAppendLocations& at);

}  // namespace server
