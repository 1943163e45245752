#include "server/incoming/routing_commit.h"

#include <cerrno>
#include <memory>
#include <string>

#include "common/console_output.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "server/core/capture_file.h"
#include "server/core/fatal.h"
#include "server/core/list_hold.h"
#include "server/incoming/incoming_print.h"

namespace server {
namespace {

// Whether the file is there into `*there`; any other answer than yes or no
// ends the run: a commit must not guess.
Fatal Exists(const char* name, FatalLocation location, bool* there) {
  int64_t size_bytes = 0;
  pc::Status status = pc::FileSize(name, &size_bytes);
  *there = status.ok();
  if (status.ok() || status.error_number() == ENOENT) return Fatal();
  return Fatal(name, status, location);
}


Fatal WriteJournal(const RoutingPlan& plan) {
  // Under the draft name until whole: a journal is there whole or not at all.
  pc::Status status = pc::WriteDosFileWhole(kRoutingJournalDraft, EncodeJournal(plan, JournalStage::kPlanned));
  if (!status.ok()) return Fatal(kRoutingJournalDraft, status, FatalLocation::kRouteJournalWrite);
  status = pc::RenameFile(kRoutingJournalDraft, kRoutingJournal);
  if (status.ok()) status = pc::SyncFolderOf(kRoutingJournal);
  if (!status.ok()) return Fatal(kRoutingJournal, status, FatalLocation::kRouteJournalWrite);
  return Fatal();
}

Fatal MarkStage(JournalStage stage) {
  pc::DosFile file;
  pc::Status status = file.Open(kRoutingJournal, "r+b");
  const uint8_t byte = static_cast<uint8_t>(stage);
  if (status.ok()) status = file.Seek(kJournalStageOffset, pc::Whence::kSet);
  if (status.ok() && file.Write(&byte, 1) != 1) status = file.status();
  if (status.ok()) status = file.Flush(/*to_disk=*/true);
  if (file.is_open()) status = pc::CloseAfter(file, status);
  if (!status.ok()) return Fatal(kRoutingJournal, status, FatalLocation::kRouteJournalMark);
  return Fatal();
}

// Removes the capture file that the plan was made from; its telexes are in
// the journal now. A capture of another length is not the one planned
// (nothing appends to it while a journal is pending, since reception
// finishes the journal before it takes characters): it stays.
Fatal RemoveCapture(int64_t capture_bytes) {
  int64_t size_bytes = 0;
  pc::Status status = pc::FileSize(kCaptureFile, &size_bytes);
  if (!status.ok()) {
    if (status.error_number() == ENOENT) return Fatal();
    return Fatal(kCaptureFile, status, FatalLocation::kCaptureRemove);
  }
  if (size_bytes != capture_bytes) return Fatal();
  status = pc::DeleteFile(kCaptureFile);
  if (status.ok()) status = pc::SyncFolderOf(kCaptureFile);
  if (!status.ok()) return Fatal(kCaptureFile, status, FatalLocation::kCaptureRemove);
  return Fatal();
}

// Writes every telex file anew from the journal and puts them on the disk,
// with their folder.
Fatal WriteTelexFiles(const RoutingPlan& plan) {
  for (const RoutedFile& routed : plan.files) {
    pc::DosFile file;
    if (pc::Status status = file.Open(routed.name, "wt"); !status.ok()) {
      return Fatal(routed.name, status, FatalLocation::kRouteTelexOpen);
    }
    if (file.Write(routed.text.data(), routed.text.size()) != routed.text.size()) {
      return Fatal(routed.name, file.status(), routed.writeLocation).Keep(file);
    }
    pc::Status status = pc::CloseAfter(file, file.Flush(/*to_disk=*/true));
    if (!status.ok()) return Fatal(routed.name, status, FatalLocation::kRouteTelexClose);
  }
  // All of them lie in INCOMING.
  if (plan.files.empty()) return Fatal();
  if (pc::Status status = pc::SyncFolderOf(plan.files.front().name); !status.ok()) {
    return Fatal(plan.files.front().name, status, FatalLocation::kRouteTelexClose);
  }
  return Fatal();
}

// Where a failure to put the records into the list ends the run when it is
// not a record's own write: as when the list gives no handle, the first
// record is not written.
FatalLocation FirstRecordLocation(const RoutingPlan& plan) {
  return plan.records.empty() ? FatalLocation::kRouteListClose : plan.records.front().writeLocation;
}

// The list's copy as an empty file whose name is on the disk: from the
// mark on, its absence tells that it has replaced the list.
Fatal MakeListCopy(const RoutingPlan& plan) {
  pc::Status status = pc::WriteDosFileWhole(kListCopy, "");
  if (status.ok()) status = pc::SyncFolderOf(kListCopy);
  if (!status.ok()) return Fatal(lists::kInList, status, FirstRecordLocation(plan));
  return Fatal();
}

// Fills the copy with the records of INLIST as it is now and the plan's
// records after them, then renames it over INLIST.
Fatal AddRecordsToList(const RoutingPlan& plan) {
  // The list's lock, held until the copy has replaced the list, so that no
  // delivery rewrites INLIST between the read and the rename. When it stays
  // busy the run stops here; the journal has the telexes, and the next run
  // finishes the routing.
  lists::ListLock lock;
  if (Fatal fatal = HoldListForPass(lists::kInList, LocationNumber(FirstRecordLocation(plan)), &lock); fatal.failed()) {
    return fatal;
  }
  // On the heap, so that a failure can take it along unclosed.
  auto rewrite = std::make_unique<lists::ListRewrite>(lists::kInList, kListCopySuffix);
  auto failure = [&](std::string_view text, FatalLocation location) {
    return Fatal(text, rewrite->status(), location).Keep(rewrite).Keep(lock);
  };
  if (rewrite->Open() != lists::RewriteFailure::kNone) return failure(lists::kInList, FirstRecordLocation(plan));
  lists::TransitRecord record = lists::BlankTransitRecord();
  while (rewrite->Next(&record)) {
    if (!rewrite->Put(record)) return failure(kListCopy, FatalLocation::kRouteListClose);
  }
  for (const RoutedRecord& routed : plan.records) {
    if (!rewrite->Put(routed.record)) return failure(lists::kInList, routed.writeLocation);
  }
  switch (rewrite->Commit()) {
    case lists::RewriteFailure::kNone:
      return Fatal();
    case lists::RewriteFailure::kCloseRewrite:
      return failure(kListCopy, FatalLocation::kRouteListClose);
    default:
      return failure(lists::kInList, FatalLocation::kRouteListClose);
  }
}

Fatal RemoveJournal() {
  pc::Status status = pc::DeleteFile(kRoutingJournal);
  if (status.ok()) status = pc::SyncFolderOf(kRoutingJournal);
  if (!status.ok()) return Fatal(kRoutingJournal, status, FatalLocation::kRouteJournalRemove);
  return Fatal();
}

Fatal Finish(const RoutingPlan& plan, JournalStage stage) {
  bool list_replaced = false;
  if (stage == JournalStage::kPlanned) {
    if (Fatal fatal = RemoveCapture(plan.captureBytes); fatal.failed()) return fatal;
    if (Fatal fatal = WriteTelexFiles(plan); fatal.failed()) return fatal;
    if (Fatal fatal = MakeListCopy(plan); fatal.failed()) return fatal;
    if (Fatal fatal = MarkStage(JournalStage::kListCopyMade); fatal.failed()) return fatal;
  } else {
    bool copy_there = false;
    if (Fatal fatal = Exists(kListCopy, FatalLocation::kRouteListClose, &copy_there); fatal.failed()) return fatal;
    list_replaced = !copy_there;
  }
  if (!list_replaced) {
    if (Fatal fatal = AddRecordsToList(plan); fatal.failed()) return fatal;
  }
  // A printout comes after the commit; a run killed before the journal is
  // gone prints again.
  for (const RoutedFile& routed : plan.files) {
    if (routed.print) PrintIncoming(routed.name);
  }
  return RemoveJournal();
}

const char* ProblemText(JournalProblem problem) {
  switch (problem) {
    case JournalProblem::kShort:
      return "cut short";
    case JournalProblem::kTag:
      return "not a journal";
    case JournalProblem::kVersion:
      return "unknown version";
    case JournalProblem::kStage:
      return "unknown stage";
    case JournalProblem::kName:
      return "bad file name";
    case JournalProblem::kExtra:
      return "bytes after the end";
    case JournalProblem::kNone:
      break;
  }
  return "";
}

}  // namespace

Fatal CommitRouting(const RoutingPlan& plan) {
  if (plan.files.empty()) return RemoveCapture(plan.captureBytes);
  if (Fatal fatal = WriteJournal(plan); fatal.failed()) return fatal;
  return Finish(plan, JournalStage::kPlanned);
}

Fatal FinishRouting() {
  bool there = false;
  if (Fatal fatal = Exists(kRoutingJournal, FatalLocation::kRouteJournalRead, &there); fatal.failed()) return fatal;
  if (!there) {
    // A draft that never became the journal holds nothing the disk needs.
    if (Fatal fatal = Exists(kRoutingJournalDraft, FatalLocation::kRouteJournalRead, &there); fatal.failed()) {
      return fatal;
    }
    if (there) pc::DeleteFile(kRoutingJournalDraft).IgnoreError();
    return Fatal();
  }
  pc::DosFile file;
  pc::Status status = file.Open(kRoutingJournal, "rb");
  int64_t length = 0;
  if (status.ok()) status = file.Length(&length);
  std::string bytes(status.ok() && length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (status.ok() && file.Read(bytes.data(), bytes.size()) != bytes.size()) status = file.status();
  if (file.is_open()) status = pc::CloseAfter(file, status);
  if (!status.ok()) return Fatal(kRoutingJournal, status, FatalLocation::kRouteJournalRead);

  RoutingPlan plan;
  JournalStage stage = JournalStage::kPlanned;
  JournalProblem problem = DecodeJournal(bytes, &plan, &stage);
  if (problem != JournalProblem::kNone) {
    common::ConsoleLine(std::string("Gateway Error: Bad routing journal ") + kRoutingJournal + " (" +
                        ProblemText(problem) + "), kept as it is");
    return Fatal(kRoutingJournal, pc::Status::Error(EIO, "read", kRoutingJournal), FatalLocation::kRouteJournalRead);
  }
  return Finish(plan, stage);
}

}  // namespace server
