#include "server/outgoing/transmit_outgoing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/checked_format.h"
#include "common/console_output.h"
#include "common/text_area.h"
#include "lists/list_call.h"
#include "lists/list_idle.h"
#include "lists/transit_list.h"
#include "pc/host/clock.h"
#include "pc/machine.h"
#include "server/core/fatal.h"
#include "server/core/list_hold.h"
#include "server/core/server_messages.h"
#include "server/outgoing/call_outcome.h"
#include "server/outgoing/call_record.h"
#include "server/outgoing/outgoing_passes.h"
#include "server/outgoing/send_telex.h"

namespace server {
namespace {

// A prepared record of the service whose time has come at `now_s`.
bool IsDue(const lists::TransitRecord& record, std::string_view serviceName, int32_t now_s) {
  return IsPreparedOutgoing(record, serviceName) && now_s > record.notBefore;
}

// A record called in this pass: as the list held it before the call, and
// after it; `placed` once the rewrite has put the outcome in its place.
struct CalledRecord {
  lists::TransitRecord before;
  lists::TransitRecord after;
  bool placed = false;
};

// When `record` is one called in this pass whose outcome is not placed yet
// (the first such one equal to it byte for byte), turns it into the record
// with its outcome and answers true.
bool PlaceOutcome(std::vector<CalledRecord>* called, lists::TransitRecord* record) {
  for (CalledRecord& done : *called) {
    if (!done.placed && std::memcmp(&done.before, record, sizeof *record) == 0) {
      done.placed = true;
      *record = done.after;
      return true;
    }
  }
  return false;
}

// The call that a killed run left: its record gets what the call came to,
// in a rewrite of its own, and the call record goes. A call that had ended
// gives its answer; one cut off after ETX marks the record as a possible
// repeat, which its next call then says; one cut off before ETX changes
// nothing. A record that is no longer in the list as the call found it
// (settled already, or changed since) is left alone. The caller holds the
// list's lock.
void SettleInterruptedCall(const CallUp& earlier) {
  // Normally done at the start of the run already; then this does nothing.
  ExitIfFatal(ResetAfterInterruptedCall(/*holding_send_lock=*/true));
  lists::ListRewrite list(lists::kOutList);
  if (list.Open() != lists::RewriteFailure::kNone) FatalSystemError(lists::kOutList, list.status(), kTransmitOpenLocation);
  bool matched = false;
  lists::TransitRecord record{};
  while (list.Next(&record)) {
    if (!matched && SameRecord(record, earlier.record)) {
      matched = true;
      if (earlier.step == CallStep::kVerdict) {
        common::SetAreaText(record.notice, common::AreaText(earlier.notice));
        ExitIfFatal(HandleOutcome(record, earlier.verdict));
      }
      if (earlier.repeat || earlier.step == CallStep::kEndOfText) NoteRepeat(record);
    }
    if (!list.Put(record)) FatalSystemError(lists::kOutList, list.status(), kTransmitWriteLocation);
  }
  lists::RewriteFailure failure = list.Commit();
  if (failure == lists::RewriteFailure::kReplace) FatalSystemError(lists::kOutList, list.status(), kTransmitReplaceLocation);
  if (failure != lists::RewriteFailure::kNone) FatalSystemError(lists::kOutList, list.status(), kTransmitCloseLocation);
  RemoveCallRecord();
}

}  // namespace

void TransmitOutgoing(std::string_view serviceName) {
  // One time for the whole pass, in the width that notBefore holds.
  int32_t now_s = static_cast<int32_t>(pc::M().clock->Now());
  // A list in which nothing was due when it was last read, and which has not
  // changed since, is not read again before the first of its times comes.
  const std::string pass = TransmitPassName(serviceName);
  // A call that a killed run left is settled first, so the list is read.
  CallUp earlier;
  CallRecordRead found = CallRecordRead::kNone;
  ExitIfFatal(ReadCallRecord(&earlier, &found));
  const bool call_left = found == CallRecordRead::kFound;
  // The check takes no lock (see PrepareOutgoing).
  if (!call_left && lists::ListIdle(lists::kOutList, pass, now_s)) return;

  // One sending pass at a time: two would send the same telexes.
  lists::ListLock send_lock;
  ExitIfFatal(HoldListForPass(lists::kSendLock, kTransmitOpenLocation, &send_lock));
  lists::ListLock lock;
  ExitIfFatal(HoldListForPass(lists::kOutList, kTransmitOpenLocation, &lock));
  if (call_left) SettleInterruptedCall(earlier);

  // The records called in this pass: as the list held them, and with their
  // outcome. The list's lock is given up for each call, so that mail can be
  // queued meanwhile; appended records are read in turn after the call. A
  // list that another program replaced during a call (a cancel, a purge) is
  // read again from its start, and each called record gets its outcome
  // where that list holds it.
  std::vector<CalledRecord> called;
  bool sent = false;
  bool placed = false;
  for (;;) {
    // Taken under the lock, before the read: a later change makes the stamp
    // stale rather than wrong.
    pc::FileVersion read_version;
    bool version_known = lists::ListVersion(lists::kOutList, &read_version);
    lists::ListRewrite list(lists::kOutList, kTransmitRewriteSuffix);
    if (list.Open() != lists::RewriteFailure::kNone) FatalSystemError(lists::kOutList, list.status(), kTransmitOpenLocation);
    for (CalledRecord& done : called) done.placed = false;

    bool replaced = false;
    // What the list holds for the two passes once this one is done.
    int64_t idle_until_s = lists::kIdleForever;
    bool new_left = false;
    lists::TransitRecord record{};
    while (list.Next(&record)) {
      if (!PlaceOutcome(&called, &record) && !sent && IsDue(record, serviceName, now_s)) {
        common::FormattedEntryLine(kRecordLineEntry,
                                   {common::ArgText(record.sender), common::ArgText(record.recipientName)});
        CalledRecord done{record, record, true};
        // A note that is not written is no note; the call goes ahead.
        if (!lists::NoteOnTheLine(record).ok()) lists::ClearOnTheLine();
        lock.Release();
        // A telex whose earlier call may have printed it says so.
        CallMarks marks;
        marks.repeat = NoticeSaysRepeat(record);
        const lists::TransitRecord before = record;
        TelexStatus status = ExitIfFatal(SendTelex(record, &marks));
        placed = placed || marks.placed;
        if (!marks.placed && status == TelexStatus::AdapterSending) {
          // The adapter is busy with a call that is not ours: not the mail's
          // fault, so it keeps its tries; the line is busy for this pass.
          record = before;
          sent = true;
          common::ConsoleLine("Adapter is sending a message without a call of ours: the telex waits, no try counted");
        } else {
          if (status == TelexStatus::Transmitted) sent = true;
          ExitIfFatal(HandleOutcome(record, status));
          if (marks.repeat) NoteRepeat(record);
        }
        ExitIfFatal(HoldListForPass(lists::kOutList, kTransmitOpenLocation, &lock, kListLockAfterCallWaitMs));
        lists::ClearOnTheLine();
        done.after = record;
        called.push_back(done);
        if (!list.Resume()) {
          replaced = true;
          break;
        }
      }
      if (IsPreparedOutgoing(record, serviceName)) idle_until_s = std::min<int64_t>(idle_until_s, record.notBefore);
      if (IsNewOutgoing(record, serviceName)) new_left = true;
      if (!list.Put(record)) FatalSystemError(lists::kOutList, list.status(), kTransmitWriteLocation);
    }
    if (replaced) continue;  // this rewrite is given up unreplaced

    lists::RewriteFailure failure = list.Commit();
    if (failure == lists::RewriteFailure::kReplace) FatalSystemError(lists::kOutList, list.status(), kTransmitReplaceLocation);
    if (failure != lists::RewriteFailure::kNone) FatalSystemError(lists::kOutList, list.status(), kTransmitCloseLocation);
    // The call's outcome is in the list: its call record has done its work.
    if (placed) RemoveCallRecord();
    for (const CalledRecord& done : called) {
      // Only a program that ignores the note on the line changes a record
      // during its call; the outcome is in the trace log.
      if (!done.placed) {
        common::ConsoleLine("The outcome of the telex to " + std::string(common::AreaText(done.after.recipientAddress)) +
                            " is not in " + std::string(lists::kOutList) + ": another program changed its record during the call");
      }
    }
    // The stamps: of the version read when the list was kept, of the one
    // written when it was replaced.
    pc::FileVersion stamped = read_version;
    if (!list.kept_list()) version_known = lists::ListVersion(lists::kOutList, &stamped);
    if (version_known) {
      lists::StampListIdle(lists::kOutList, pass, stamped, idle_until_s);
      if (!new_left) lists::StampListIdle(lists::kOutList, PreparePassName(serviceName), stamped, lists::kIdleForever);
    }
    return;
  }
}

}  // namespace server
