#include "server/outgoing/outgoing_passes.h"

#include <algorithm>
#include <string>

#include "common/checked_format.h"
#include "common/console_output.h"
#include "common/helpers.h"
#include "common/text_area.h"
#include "formats/home_layout.h"
#include "lists/list_idle.h"
#include "pc/host/clock.h"
#include "pc/machine.h"
#include "server/core/fatal.h"
#include "server/core/list_hold.h"
#include "server/core/server_messages.h"
#include "server/outgoing/call_outcome.h"
#include "server/outgoing/conversion.h"
#include "server/outgoing/message_checks.h"
#include "server/outgoing/telex_formatter.h"

namespace server {
namespace {

// The status of the preparing steps for one record: the first answer other
// than Ok, or the formatter's answer; or the end of the run one of them met.
TelexStep PrepareRecord(lists::TransitRecord& record) {
  TelexStep step = CheckMessageSize(record);
  if (step.fatal.failed()) return step;
  if (step.status == TelexStatus::Ok) step = CheckRecipientAddress(record);
  // The conversion drops the mail's header as it writes, where it can.
  bool header_stripped = false;
  if (step.status == TelexStatus::Ok) step = ConvertMessage(record, &header_stripped);
  if (step.fatal.failed()) return step;
  if (step.status == TelexStatus::Ok) step = FormatTelex(record, header_stripped);
  return step;
}

void ApplyAtRules(lists::TransitRecord& record) {
  std::string_view name = common::AreaText(record.recipientName);
  size_t at = name.find('@');
  if (at != std::string_view::npos) record.recipientName[at] = ' ';
  std::string_view sender = common::AreaText(record.sender);
  at = sender.find('@');
  if (at != std::string_view::npos) {
    std::string kept(sender.substr(0, at));
    common::SetAreaText(record.sender, kept);
  }
}

}  // namespace

std::string PreparePassName(std::string_view serviceName) { return "PREPARE " + std::string(serviceName); }
std::string TransmitPassName(std::string_view serviceName) { return "TRANSMIT " + std::string(serviceName); }

bool IsPreparedOutgoing(const lists::TransitRecord& record, std::string_view serviceName) {
  return common::EqualNoCase(common::AreaText(record.service), serviceName) &&
         record.state == lists::TransitState::Pending && !common::AreaText(record.telexFile).empty();
}

bool IsNewOutgoing(const lists::TransitRecord& record, std::string_view serviceName) {
  return common::EqualNoCase(common::AreaText(record.service), serviceName) &&
         record.state == lists::TransitState::Pending &&
         !common::StartsWith(common::AreaText(record.telexFile), formats::kOutgoingDir);
}

void PrepareOutgoing(std::string_view serviceName) {
  // A list that held nothing new when it was last read, and has not changed
  // since, is not read again. The check takes no lock: it reads only the
  // stamp, which is written under the lock, and the list's version, which
  // every change of the list alters, so a writer busy now makes it answer
  // false (or the pass would have run before that writer anyway).
  const int64_t now_s = pc::M().clock->Now();
  const std::string pass = PreparePassName(serviceName);
  if (lists::ListIdle(lists::kOutList, pass, now_s)) return;

  // Held until the replace: a mail queued meanwhile waits for it.
  lists::ListLock lock;
  ExitIfFatal(HoldListForPass(lists::kOutList, LocationNumber(FatalLocation::kPrepareListOpen), &lock));
  // The version the read below starts from, taken under the lock: a change
  // after it makes the stamp stale rather than wrong.
  pc::FileVersion read_version;
  bool version_known = lists::ListVersion(lists::kOutList, &read_version);
  lists::ListRewrite list(lists::kOutList);
  if (list.Open() != lists::RewriteFailure::kNone) FatalSystemError(lists::kOutList, list.status(), FatalLocation::kPrepareListOpen);

  bool taken_up = false;
  // What the list holds for the two passes once this one is done, for the
  // stamps of the list it keeps or writes.
  bool new_left = false;
  int64_t due_from_s = lists::kIdleForever;
  for (lists::TransitRecord* next = list.Next(); next != nullptr; next = list.Next()) {
    lists::TransitRecord& record = *next;
    if (IsNewOutgoing(record, serviceName)) {
      taken_up = true;
      ApplyAtRules(record);
      common::FormattedEntryLine(kRecordLineEntry,
                                 {common::ArgText(record.sender), common::ArgText(record.recipientName)});
      ExitIfFatal(HandleOutcome(record, ExitIfFatal(PrepareRecord(record))));
      if (IsNewOutgoing(record, serviceName)) new_left = true;
    }
    if (IsPreparedOutgoing(record, serviceName)) due_from_s = std::min<int64_t>(due_from_s, record.notBefore);
    if (!list.Put(record)) FatalSystemError(lists::kOutList, list.status(), FatalLocation::kPrepareListWrite);
  }
  lists::RewriteFailure failure = list.Commit();
  if (failure == lists::RewriteFailure::kReplace) FatalSystemError(lists::kOutList, list.status(), FatalLocation::kPrepareListReplace);
  if (failure != lists::RewriteFailure::kNone) FatalSystemError(lists::kOutList, list.status(), FatalLocation::kPrepareListClose);
  // The stamps: of the version read when the list was kept, of the one
  // written when it was replaced. The sending pass's stamp spares that pass
  // another read of the list.
  pc::FileVersion stamped = read_version;
  if (!list.kept_list()) version_known = lists::ListVersion(lists::kOutList, &stamped);
  if (version_known && (!taken_up || !list.kept_list())) {
    if (!new_left) lists::StampListIdle(lists::kOutList, pass, stamped, lists::kIdleForever);
    lists::StampListIdle(lists::kOutList, TransmitPassName(serviceName), stamped, due_from_s);
  }
}

}  // namespace server
