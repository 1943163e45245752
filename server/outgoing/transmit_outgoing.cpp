#include "server/outgoing/transmit_outgoing.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/checked_format.h"
#include "common/console_output.h"
#include "common/text_area.h"
#include "lists/list_idle.h"
#include "lists/transit_list.h"
#include "pc/host/clock.h"
#include "pc/machine.h"
#include "server/core/fatal.h"
#include "server/core/list_hold.h"
#include "server/core/server_messages.h"
#include "server/outgoing/call_outcome.h"
#include "server/outgoing/call_record.h"
#include "server/outgoing/send_telex.h"

namespace server {
namespace {

// A prepared record of the service, to be sent once its time has come.
bool IsPrepared(const TransitRecord& record, std::string_view serviceName) {
  return common::EqualNoCase(common::AreaText(record.service), serviceName) &&
         record.state == TransitState::Pending && !common::AreaText(record.telexFile).empty();
}

// A prepared record of the service whose time has come at `now_s`.
bool IsDue(const TransitRecord& record, std::string_view serviceName, int32_t now_s) {
  return IsPrepared(record, serviceName) && now_s > record.notBefore;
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
  ResetAfterInterruptedCall();
  ListRewrite list(kOutList);
  if (list.Open() != RewriteFailure::kNone) FatalSystemError(kOutList, list.status(), kTransmitOpenLocation);
  bool matched = false;
  TransitRecord record{};
  while (list.Next(&record)) {
    if (!matched && SameRecord(record, earlier.record)) {
      matched = true;
      if (earlier.step == CallStep::kVerdict) {
        common::SetAreaText(record.notice, common::AreaText(earlier.notice));
        HandleOutcome(record, earlier.verdict);
      }
      if (earlier.repeat || earlier.step == CallStep::kEndOfText) NoteRepeat(record);
    }
    if (!list.Put(record)) FatalSystemError(kOutList, list.status(), kTransmitWriteLocation);
  }
  RewriteFailure failure = list.Commit();
  if (failure == RewriteFailure::kReplace) FatalSystemError(kOutList, list.status(), kTransmitReplaceLocation);
  if (failure != RewriteFailure::kNone) FatalSystemError(kOutList, list.status(), kTransmitCloseLocation);
  RemoveCallRecord();
}

}  // namespace

void TransmitOutgoing(std::string_view serviceName) {
  // One time for the whole pass, in the width that notBefore holds.
  int32_t now_s = static_cast<int32_t>(pc::M().clock->Now());
  // A list in which nothing was due when it was last read, and which has not
  // changed since, is not read again before the first of its times comes.
  const std::string pass = "TRANSMIT " + std::string(serviceName);
  // A call that a killed run left is settled first, so the list is read.
  CallUp earlier;
  const bool call_left = ReadCallRecord(&earlier) == CallRecordRead::kFound;
  // The check takes no lock (see PrepareOutgoing).
  if (!call_left && ListIdle(kOutList, pass, now_s)) return;

  // Held until the replace, through the call: a mail queued meanwhile waits.
  ListLock lock;
  HoldListForPass(kOutList, kTransmitOpenLocation, &lock);
  if (call_left) SettleInterruptedCall(earlier);
  // Taken under the lock, before the read: a later change makes the stamp
  // stale rather than wrong.
  pc::FileVersion read_version;
  bool version_known = ListVersion(kOutList, &read_version);
  ListRewrite list(kOutList);
  if (list.Open() != RewriteFailure::kNone) FatalSystemError(kOutList, list.status(), kTransmitOpenLocation);

  bool sent = false;
  bool taken_up = false;
  bool placed = false;
  int64_t idle_until_s = kIdleForever;
  TransitRecord record{};
  while (list.Next(&record)) {
    if (IsPrepared(record, serviceName)) idle_until_s = std::min<int64_t>(idle_until_s, record.notBefore);
    if (!sent && IsDue(record, serviceName, now_s)) {
      taken_up = true;
      common::FormattedEntryLine(kRecordLineEntry,
                                 {common::ArgText(record.sender), common::ArgText(record.recipientName)});
      // A telex whose earlier call may have printed it says so.
      CallMarks marks;
      marks.repeat = NoticeSaysRepeat(record);
      const TransitRecord before = record;
      TelexStatus status = SendTelex(record, &marks);
      placed = placed || marks.placed;
      if (!marks.placed && status == TelexStatus::AdapterSending) {
        // The adapter is busy with a call that is not ours: not the mail's
        // fault, so it keeps its tries; the line is busy for this pass.
        record = before;
        sent = true;
        common::ConsoleLine("Adapter is sending a message without a call of ours: the telex waits, no try counted");
      } else {
        if (status == TelexStatus::Transmitted) sent = true;
        HandleOutcome(record, status);
        if (marks.repeat) NoteRepeat(record);
      }
    }
    if (!list.Put(record)) FatalSystemError(kOutList, list.status(), kTransmitWriteLocation);
  }
  RewriteFailure failure = list.Commit();
  if (failure == RewriteFailure::kReplace) FatalSystemError(kOutList, list.status(), kTransmitReplaceLocation);
  if (failure != RewriteFailure::kNone) FatalSystemError(kOutList, list.status(), kTransmitCloseLocation);
  // The call's outcome is in the list: its call record has done its work.
  if (placed) RemoveCallRecord();
  if (version_known && !taken_up && list.kept_list()) {
    StampListIdle(kOutList, pass, read_version, idle_until_s, now_s);
  }
}

}  // namespace server
