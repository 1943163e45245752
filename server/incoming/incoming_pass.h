// The reception pass: collects what the adapter has received, keeps it in
// the capture file "TELEX", finds the telexes in it and routes them.
#pragma once

#include <string_view>

namespace server {

// One reception pass for the service `service_name`:
//  - first ends a routing that an earlier run left unfinished
//    (FinishRouting);
//  - settles an append to "TELEX" that a kill interrupted
//    (SettleTakenMark);
//  - collects the adapter's output as ReadResponse does into the receive
//    buffer, by kept reading, and puts what came into "TELEX" on the disk
//    before the driver drops it (TakeIntoCapture: 303 open; 305 when the
//    write, the flush, the sync or the close fails); then a status other
//    than Ok ends the run (location 296);
//  - when something came: resets the adapter once for "ENTER RESET" and
//    once more for "HOST FAULT" in it;
//  - when nothing came: polls the adapter, and resets it when the poll
//    answers UnexpectedCharacter;
//  - the resets and the poll read their answers with
//    ReadAnswerKeepingTelexes: a telex that arrives with an answer is put
//    into "TELEX" (and routed by this pass or the next);
//  - whenever "TELEX" holds characters (collected now, or left by an
//    earlier run or by a transmission): scans, pairs and routes them, and
//    removes "TELEX" in the same commit (RouteIncoming). An empty "TELEX"
//    is deleted.
// Failures end the run (see ScanMarkers, RouteIncoming and FinishRouting).
void ReceiveIncoming(std::string_view service_name);

}  // namespace server
