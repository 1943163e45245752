// The call in progress: while the sending pass has a telex on the line it
// does not hold the outgoing list's lock, so that mail can be queued during
// a call. It holds the send lock instead (OUTSEND.LCK, one
// sending pass at a time across programs) and leaves the record it is
// sending in OUTSEND.REC, so that a writer that changes
// records in place (gwy cancel) can leave that one alone until the call's
// outcome is in the list. The record file is only a note beside the lock:
// it counts only while a sending pass holds the send lock.
#pragma once

#include <string_view>

#include "formats/home_layout.h"
#include "lists/list_format.h"
#include "lists/list_lock.h"

namespace lists {

// The send lock's name, given to TakeListLock (which adds ".LCK").
constexpr std::string_view kSendLock = formats::kSendLock;

// Notes `record`, as the list holds it, as the one on the line. Call it
// holding the list's lock and the send lock. Ok, or the write's failure.
pc::Status NoteOnTheLine(const TransitRecord& record);

// Removes the note (holding the list's lock); a failure is ignored: a note
// without a sending pass holding the send lock counts for nothing.
void ClearOnTheLine();

// True when a sending pass holds the send lock and has noted a record equal
// to `record` byte for byte as the one on the line. Call it holding the
// list's lock.
bool OnTheLine(const TransitRecord& record);

}  // namespace lists
