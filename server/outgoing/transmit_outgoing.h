// The sending pass over the outgoing queue: prepared telexes of the service
// whose time has come are sent one after another until one goes through, and
// every record is written back, in order, to the list's rewrite file, which
// then replaces the list. The pass holds the send lock throughout (one
// sending pass at a time) and the list's lock from its first read to its
// replace except during each call: mail queued during a call goes in at
// once, and the pass carries it over when it takes the lock again
// (lists/list_call.h).
#pragma once

#include <string_view>

#include "server/core/fatal_locations.h"

namespace server {

// Location numbers of the pass's fatal exits.
constexpr int kTransmitOpenLocation = LocationNumber(FatalLocation::kTransmitListOpen);
constexpr int kTransmitWriteLocation = LocationNumber(FatalLocation::kTransmitListWrite);
constexpr int kTransmitCloseLocation = LocationNumber(FatalLocation::kTransmitListClose);
constexpr int kTransmitReplaceLocation = LocationNumber(FatalLocation::kTransmitListReplace);

// The sending pass's own rewrite file: another writer's rewrite during a call
// must not empty it.
constexpr std::string_view kTransmitRewriteSuffix = ".SND";

// Takes the time once, then for each record of OUTLIST of
// service `serviceName` (letter case ignored) that is Pending, has a telex
// file, and whose notBefore lies before that time: prints kRecordLineEntry
// with sender and recipientName, sends the telex and hands the answer to
// HandleOutcome; once a telex was sent, later records are only copied. A
// list that cannot be opened, written, closed or replaced ends the run
// through FatalSystemError naming the list (258, 278, 281, 282).
void TransmitOutgoing(std::string_view serviceName);

}  // namespace server
