#include "lists/list_call.h"

#include <cstring>
#include <string>

#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"

namespace lists {
namespace {

const std::string kNotePath = std::string(kSendLock) + ".REC";

}  // namespace

pc::Status NoteOnTheLine(const TransitRecord& record) {
  pc::DosFile file;
  pc::Status status = file.Open(kNotePath, "wb");
  if (status.ok() && file.Write(&record, sizeof record) != sizeof record) status = file.status();
  if (file.is_open()) status = pc::CloseAfter(file, status);
  return status;
}

void ClearOnTheLine() { pc::DeleteFile(kNotePath).IgnoreError(); }

bool OnTheLine(const TransitRecord& record) {
  if (!pc::PathExists(kNotePath)) return false;
  // A send lock that can be had now means no pass is sending: the note is
  // left over from a run that ended during its call.
  ListLock probe;
  if (TakeListLock(kSendLock, 0, &probe).wait != LockWait::kBusy) return false;
  pc::DosFile file;
  if (!file.Open(kNotePath, "rb").ok()) return false;
  TransitRecord noted{};
  bool whole = file.Read(&noted, sizeof noted) == sizeof noted;
  file.Close().IgnoreError();
  return whole && std::memcmp(&noted, &record, sizeof record) == 0;
}

}  // namespace lists
