// The commit of a routing: the telex files under INCOMING, the records in
// INLIST and the removal of the capture file "TELEX" happen
// as one step. Whatever instant a run is killed at, or the power is cut,
// the next FinishRouting brings the routing to its end: every telex of the
// capture is written once and listed once, and nothing received is lost.
//
// The plan is kept in the journal "TELEX.JNL" (written whole under a draft
// name, then renamed) before the capture goes; the records go into INLIST
// through the list's copy "INLIST.ADD", which no other writer uses: made
// empty and marked in the journal before it is filled and renamed over the
// list, so that a copy still there means "not yet replaced" and a copy gone
// means "the records are in". ARCHITECTURE.md ("How reception commits")
// gives the steps.
#pragma once

#include "formats/home_layout.h"
#include "server/core/fatal.h"
#include "server/incoming/routing_journal.h"

namespace server {

constexpr const char* kRoutingJournal = "TELEX.JNL";
constexpr const char* kRoutingJournalDraft = "TELEX.JNT";
constexpr const char* kListCopy = formats::kInListCopy;
constexpr const char* kListCopySuffix = ".ADD";

// The commit's fatal exits are in server/core/fatal_locations.h: the telex
// files' (kRouteTelex*), the list's (kRouteListClose and the records'),
// the journal's (kRouteJournal*) and the capture's removal (kCaptureRemove).

// Commits `plan`, made by PlanRouting from the capture file as it is now:
// journal, capture removed, files, records, printing, journal removed. A
// plan without files removes the capture file only. Every failure ends the
// run (the caller takes the exit) with the location of its step and leaves
// what the next FinishRouting needs.
// REQUIRES: no journal is pending.
Fatal CommitRouting(const RoutingPlan& plan);

// Brings a commit that an earlier run left unfinished to its end (nothing
// when no journal is there; a draft left beside it is deleted). A journal
// that cannot be read or is damaged ends the run (kRouteJournalRead) with a
// console line, and is left as it is for the administrator. Call it before
// anything is appended to the capture file. Failures as CommitRouting's.
Fatal FinishRouting();

}  // namespace server
