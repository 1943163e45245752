// The passes over the outgoing queue OUTLIST for the server's
// telex service. Each pass reads every record, changes the records of its
// own service, writes every record to the list's rewrite file in the same
// order, and replaces the list with it; a list that cannot be opened,
// written, closed or replaced ends the run with the list unchanged. A pass
// holds the list's lock (lists/list_lock.h) from its first read to its
// replace; when another program keeps it, the run stops (HoldListForPass).
#pragma once

#include <string>
#include <string_view>

#include "lists/transit_list.h"

namespace server {

// True when `record` is newly queued for `serviceName`: its service matches
// (letters compared without regard to case), it is Pending, and its
// telexFile does not begin with "OUTGOING".
bool IsNewOutgoing(const lists::TransitRecord& record, std::string_view serviceName);

// True when `record` is prepared for `serviceName`: its service matches, it
// is Pending and it names a telex file. The sending pass takes it once its
// notBefore has passed.
bool IsPreparedOutgoing(const lists::TransitRecord& record, std::string_view serviceName);

// The stamp names of the two passes over the list for `serviceName`, for
// their idle stamps (lists/list_idle.h).
std::string PreparePassName(std::string_view serviceName);
std::string TransmitPassName(std::string_view serviceName);

// The preparing pass: every newly queued record of `serviceName` gets the
// "@" rules (sender cut before its first "@", the first "@" of recipientName
// turned into a blank), a console line, the size and address checks, the
// conversion and the telex file, and its outcome (HandleOutcome). A record
// whose telex file was written keeps its name in telexFile.
void PrepareOutgoing(std::string_view serviceName);

}  // namespace server
