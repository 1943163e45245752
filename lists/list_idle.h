// Idle stamps: a pass that read a whole list, found nothing to do in it and
// left it as it was says so in "<list>.IDL" beside the list
// (OUTLIST.IDL), with the version of the list file it read and
// the time up to which nothing is to do. A later run that finds the list
// file still at that version skips the read, so that an idle run costs the
// same with ten records as with a million.
//
// A stamp is a hint: missing, damaged or of another version of the list, it
// is not used, and the pass reads the list as always; it is never flushed to
// the disk. Every write to the list changes the file's times, and a rewrite
// makes a new file; so that a later change cannot hide in the same tick of a
// coarse file clock as the version stamped, a stamp takes its name only
// once the file clock shows a time later than the list's times (the writer
// holds the list's lock meanwhile, which is a few milliseconds at most).
//
// A pass that changed the list stamps the version it wrote, from what it
// wrote: the first run after a change reads nothing either.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "pc/dos/dos_path.h"

namespace lists {

// The time of a stamp that holds whatever the time.
constexpr int64_t kIdleForever = std::numeric_limits<int64_t>::max();

// The list file's version now; false when it cannot be had.
bool ListVersion(std::string_view list_name, pc::FileVersion* version);

// True when the stamp of `pass` says that the list, as it is now, holds
// nothing for the pass at `now_s` (seconds since 1970).
bool ListIdle(std::string_view list_name, std::string_view pass, int64_t now_s);

// Records that `pass` has nothing to do up to and including `until_s` in the
// list at `version`: the version it had before the pass read it, or the one
// the pass wrote; only when the list is still at that version. Call it
// holding the list's lock. Stamps of other versions go; a failure leaves the
// old stamps or none.
void StampListIdle(std::string_view list_name, std::string_view pass, const pc::FileVersion& version,
                   int64_t until_s);

}  // namespace lists
