#include "server/core/capture_file.h"

#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "server/core/fatal.h"

namespace server {

Fatal AppendToCapture(std::string_view text, const CaptureAppendLocations& at) {
  const bool existed = pc::PathExists(kCaptureFile);
  pc::DosFile file;
  if (pc::Status status = file.Open(kCaptureFile, "ab"); !status.ok()) {
    return Fatal(kCaptureFile, status, at.open);
  }
  // A write cut short would lose characters silently.
  if (file.Write(text.data(), text.size()) != text.size()) {
    return Fatal(kCaptureFile, file.status(), at.write).Keep(file);
  }
  pc::Status status = pc::CloseAfter(file, file.Flush(/*to_disk=*/true));
  // A new file's name reaches the disk with its folder.
  if (status.ok() && !existed) status = pc::SyncFolderOf(kCaptureFile);
  if (!status.ok()) return Fatal(kCaptureFile, status, at.close);
  return Fatal();
}

}  // namespace server
