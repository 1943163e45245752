#include "server/incoming/routing_commit.h"

#include <cerrno>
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

// True when the file is there, false when it is not; any other answer ends
// the run: a commit must not guess.
bool Exists(const char* name, FatalLocation location) {
  int64_t size_bytes = 0;
  pc::Status status = pc::FileSize(name, &size_bytes);
  if (status.ok()) return true;
  if (status.error_number() == ENOENT) return false;
  FatalSystemError(name, status, location);
}


void WriteJournal(const RoutingPlan& plan) {
  // Under the draft name until whole: a journal is there whole or not at all.
  pc::Status status = pc::WriteDosFileWhole(kRoutingJournalDraft, EncodeJournal(plan, JournalStage::kPlanned));
  if (!status.ok()) FatalSystemError(kRoutingJournalDraft, status, FatalLocation::kRouteJournalWrite);
  status = pc::RenameFile(kRoutingJournalDraft, kRoutingJournal);
  if (status.ok()) status = pc::SyncFolderOf(kRoutingJournal);
  if (!status.ok()) FatalSystemError(kRoutingJournal, status, FatalLocation::kRouteJournalWrite);
}

void MarkStage(JournalStage stage) {
  pc::DosFile file;
  pc::Status status = file.Open(kRoutingJournal, "r+b");
  const uint8_t byte = static_cast<uint8_t>(stage);
  if (status.ok()) status = file.Seek(kJournalStageOffset, pc::Whence::kSet);
  if (status.ok() && file.Write(&byte, 1) != 1) status = file.status();
  if (status.ok()) status = file.Flush(/*to_disk=*/true);
  if (file.is_open()) status = pc::CloseAfter(file, status);
  if (!status.ok()) FatalSystemError(kRoutingJournal, status, FatalLocation::kRouteJournalMark);
}

// Removes the capture file that the plan was made from; its telexes are in
// the journal now. A capture of another length is not the one planned
// (nothing appends to it while a journal is pending, since reception
// finishes the journal before it takes characters): it stays.
void RemoveCapture(int64_t capture_bytes) {
  int64_t size_bytes = 0;
  pc::Status status = pc::FileSize(kCaptureFile, &size_bytes);
  if (!status.ok()) {
    if (status.error_number() == ENOENT) return;
    FatalSystemError(kCaptureFile, status, FatalLocation::kCaptureRemove);
  }
  if (size_bytes != capture_bytes) return;
  status = pc::DeleteFile(kCaptureFile);
  if (status.ok()) status = pc::SyncFolderOf(kCaptureFile);
  if (!status.ok()) FatalSystemError(kCaptureFile, status, FatalLocation::kCaptureRemove);
}

// Writes every telex file anew from the journal and puts them on the disk,
// with their folder.
void WriteTelexFiles(const RoutingPlan& plan) {
  for (const RoutedFile& routed : plan.files) {
    pc::DosFile file;
    if (pc::Status status = file.Open(routed.name, "wt"); !status.ok()) {
      FatalSystemError(routed.name, status, FatalLocation::kRouteTelexOpen);
    }
    if (file.Write(routed.text.data(), routed.text.size()) != routed.text.size()) {
      FatalSystemError(routed.name, file.status(), routed.writeLocation);
    }
    pc::Status status = pc::CloseAfter(file, file.Flush(/*to_disk=*/true));
    if (!status.ok()) FatalSystemError(routed.name, status, FatalLocation::kRouteTelexClose);
  }
  // All of them lie in INCOMING.
  if (plan.files.empty()) return;
  if (pc::Status status = pc::SyncFolderOf(plan.files.front().name); !status.ok()) {
    FatalSystemError(plan.files.front().name, status, FatalLocation::kRouteTelexClose);
  }
}

// Where a failure to put the records into the list ends the run when it is
// not a record's own write: as when the list gives no handle, the first
// record is not written.
FatalLocation FirstRecordLocation(const RoutingPlan& plan) {
  return plan.records.empty() ? FatalLocation::kRouteListClose : plan.records.front().writeLocation;
}

// The list's copy as an empty file whose name is on the disk: from the
// mark on, its absence tells that it has replaced the list.
void MakeListCopy(const RoutingPlan& plan) {
  pc::Status status = pc::WriteDosFileWhole(kListCopy, "");
  if (status.ok()) status = pc::SyncFolderOf(kListCopy);
  if (!status.ok()) FatalSystemError(lists::kInList, status, FirstRecordLocation(plan));
}

// Fills the copy with the records of INLIST as it is now and the plan's
// records after them, then renames it over INLIST.
void AddRecordsToList(const RoutingPlan& plan) {
  // The list's lock, held until the copy has replaced the list, so that no
  // delivery rewrites INLIST between the read and the rename. When it stays
  // busy the run stops here; the journal has the telexes, and the next run
  // finishes the routing.
  lists::ListLock lock;
  HoldListForPass(lists::kInList, LocationNumber(FirstRecordLocation(plan)), &lock);
  lists::ListRewrite rewrite(lists::kInList, kListCopySuffix);
  if (rewrite.Open() != lists::RewriteFailure::kNone) FatalSystemError(lists::kInList, rewrite.status(), FirstRecordLocation(plan));
  lists::TransitRecord record = lists::BlankTransitRecord();
  while (rewrite.Next(&record)) {
    if (!rewrite.Put(record)) FatalSystemError(kListCopy, rewrite.status(), FatalLocation::kRouteListClose);
  }
  for (const RoutedRecord& routed : plan.records) {
    if (!rewrite.Put(routed.record)) FatalSystemError(lists::kInList, rewrite.status(), routed.writeLocation);
  }
  switch (rewrite.Commit()) {
    case lists::RewriteFailure::kNone:
      break;
    case lists::RewriteFailure::kCloseRewrite:
      FatalSystemError(kListCopy, rewrite.status(), FatalLocation::kRouteListClose);
    default:
      FatalSystemError(lists::kInList, rewrite.status(), FatalLocation::kRouteListClose);
  }
}

void RemoveJournal() {
  pc::Status status = pc::DeleteFile(kRoutingJournal);
  if (status.ok()) status = pc::SyncFolderOf(kRoutingJournal);
  if (!status.ok()) FatalSystemError(kRoutingJournal, status, FatalLocation::kRouteJournalRemove);
}

void Finish(const RoutingPlan& plan, JournalStage stage) {
  bool list_replaced = false;
  if (stage == JournalStage::kPlanned) {
    RemoveCapture(plan.captureBytes);
    WriteTelexFiles(plan);
    MakeListCopy(plan);
    MarkStage(JournalStage::kListCopyMade);
  } else {
    list_replaced = !Exists(kListCopy, FatalLocation::kRouteListClose);
  }
  if (!list_replaced) AddRecordsToList(plan);
  // A printout comes after the commit; a run killed before the journal is
  // gone prints again.
  for (const RoutedFile& routed : plan.files) {
    if (routed.print) PrintIncoming(routed.name);
  }
  RemoveJournal();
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

void CommitRouting(const RoutingPlan& plan) {
  if (plan.files.empty()) {
    RemoveCapture(plan.captureBytes);
    return;
  }
  WriteJournal(plan);
  Finish(plan, JournalStage::kPlanned);
}

void FinishRouting() {
  if (!Exists(kRoutingJournal, FatalLocation::kRouteJournalRead)) {
    // A draft that never became the journal holds nothing the disk needs.
    if (Exists(kRoutingJournalDraft, FatalLocation::kRouteJournalRead)) {
      pc::DeleteFile(kRoutingJournalDraft).IgnoreError();
    }
    return;
  }
  pc::DosFile file;
  pc::Status status = file.Open(kRoutingJournal, "rb");
  int64_t length = 0;
  if (status.ok()) status = file.Length(&length);
  std::string bytes(status.ok() && length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (status.ok() && file.Read(bytes.data(), bytes.size()) != bytes.size()) status = file.status();
  if (file.is_open()) status = pc::CloseAfter(file, status);
  if (!status.ok()) FatalSystemError(kRoutingJournal, status, FatalLocation::kRouteJournalRead);

  RoutingPlan plan;
  JournalStage stage = JournalStage::kPlanned;
  JournalProblem problem = DecodeJournal(bytes, &plan, &stage);
  if (problem != JournalProblem::kNone) {
    common::ConsoleLine(std::string("Gateway Error: Bad routing journal ") + kRoutingJournal + " (" +
                        ProblemText(problem) + "), kept as it is");
    FatalSystemError(kRoutingJournal, pc::Status::Error(EIO, "read", kRoutingJournal),
                     FatalLocation::kRouteJournalRead);
  }
  Finish(plan, stage);
}

}  // namespace server
