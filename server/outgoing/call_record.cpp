#include "server/outgoing/call_record.h"

#include <cerrno>
#include <cstring>

#include "common/console_output.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/error.h"
#include "server/core/fatal.h"

namespace server {
namespace {

constexpr char kTag[8] = {'K', 'A', 'V', 'L', 'O', 'C', 'A', 'L'};

// Removes `name` with its folder synced; ok when it is not there.
pc::Status RemoveIfThere(const char* name) {
  pc::Status status = pc::DeleteFile(name);
  if (!status.ok()) return status.error_number() == ENOENT ? pc::Status::Ok() : status;
  return pc::SyncFolderOf(name);
}

}  // namespace

std::string EncodeCallRecord(const CallUp& call) {
  CallRecordFile file;
  std::memset(&file, 0, sizeof file);
  std::memcpy(file.tag, kTag, sizeof kTag);
  file.version = kCallRecordVersion;
  file.step = static_cast<uint8_t>(call.step);
  file.flags = static_cast<uint8_t>((call.repeat ? kCallFlagRepeat : 0) | (call.adapterReset ? kCallFlagAdapterReset : 0));
  file.verdict = Code(call.verdict);
  file.record = call.record;
  std::memcpy(file.notice, call.notice, sizeof file.notice);
  return std::string(reinterpret_cast<const char*>(&file), sizeof file);
}

bool DecodeCallRecord(std::string_view bytes, CallUp* call) {
  CallRecordFile file;
  if (bytes.size() != sizeof file) return false;
  std::memcpy(&file, bytes.data(), sizeof file);
  if (std::memcmp(file.tag, kTag, sizeof kTag) != 0 || file.version != kCallRecordVersion) return false;
  if (file.step < static_cast<uint8_t>(CallStep::kPlaced) || file.step > static_cast<uint8_t>(CallStep::kVerdict)) {
    return false;
  }
  call->step = static_cast<CallStep>(file.step);
  call->repeat = (file.flags & kCallFlagRepeat) != 0;
  call->adapterReset = (file.flags & kCallFlagAdapterReset) != 0;
  call->verdict = static_cast<TelexStatus>(file.verdict);
  call->record = file.record;
  std::memcpy(call->notice, file.notice, sizeof call->notice);
  // The text areas are used as read; the last byte is a terminator whatever the file held.
  call->notice[sizeof call->notice - 1] = '\0';
  return true;
}

Fatal ReadCallRecord(CallUp* call, CallRecordRead* found) {
  *found = CallRecordRead::kNone;
  // Most runs have none: a look at the folder costs no open.
  if (!pc::PathExists(kCallRecordFile)) return Fatal();
  pc::DosFile file;
  pc::Status status = file.Open(kCallRecordFile, "rb");
  if (!status.ok()) {
    if (status.error_number() == ENOENT) return Fatal();
    return Fatal(kCallRecordFile, status, FatalLocation::kCallRecordRead);
  }
  // One byte more than a record, to see a file that is too long.
  std::string bytes(sizeof(CallRecordFile) + 1, '\0');
  size_t got = file.Read(bytes.data(), bytes.size());
  if (pc::Status read = pc::CloseAfterReading(file); !read.ok()) {
    return Fatal(kCallRecordFile, read, FatalLocation::kCallRecordRead);
  }
  bytes.resize(got);
  *found = DecodeCallRecord(bytes, call) ? CallRecordRead::kFound : CallRecordRead::kDamaged;
  return Fatal();
}

Fatal WriteCallRecord(const CallUp& call) {
  // Under the draft name until whole: a call record is there whole or not at all.
  pc::Status status = pc::WriteDosFileWhole(kCallRecordDraft, EncodeCallRecord(call));
  if (status.ok()) status = pc::RenameFile(kCallRecordDraft, kCallRecordFile);
  if (status.ok()) status = pc::SyncFolderOf(kCallRecordFile);
  if (!status.ok()) return Fatal(kCallRecordFile, status, FatalLocation::kCallRecordWrite);
  return Fatal();
}

void RemoveCallRecord() {
  pc::Status status = RemoveIfThere(kCallRecordFile);
  if (status.ok()) status = RemoveIfThere(kCallRecordDraft);
  // One left behind names a record the list no longer holds as it was: the
  // next sending pass finds nothing to settle and removes it.
  if (!status.ok()) {
    common::ConsoleLine(std::string(kCallRecordFile) + " could not be removed: " + pc::ErrorText(status.error_number()));
  }
}

bool SameRecord(const lists::TransitRecord& a, const lists::TransitRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace server
