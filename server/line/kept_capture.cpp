#include "server/line/kept_capture.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/console_output.h"
#include "common/le_bytes.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "server/core/fatal.h"
#include "server/line/adapter_exchange.h"
#include "server/line/channel.h"

namespace server {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'V', 'T', 'K'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kCheckSalt = 0x4B56544B4B56544BULL;
// What a reset or poll of the reception pass may collect: as much as the
// reception pass itself.
constexpr size_t kAnswerKeepBytes = 20000;

using common::GetLe64;
using common::PutLe64;

uint64_t CheckOf(const TakenMark& mark) {
  return static_cast<uint64_t>(mark.capture_before) ^ static_cast<uint64_t>(mark.bytes) ^ mark.drop_before ^
         kCheckSalt;
}

int64_t CaptureLength() {
  int64_t length = 0;
  if (!pc::PathExists(kCaptureFile) || !pc::FileSize(kCaptureFile, &length).ok()) return 0;
  return length;
}

Fatal WriteMark(const TakenMark& mark) {
  uint8_t bytes[kTakenMarkBytes] = {};
  EncodeTakenMark(mark, bytes);
  pc::DosFile file;
  pc::Status status = file.Open(kTakenMarkFile, "wb");
  if (status.ok() && file.Write(bytes, sizeof bytes) != sizeof bytes) status = file.status();
  if (status.ok()) status = pc::CloseAfter(file, file.Flush(/*to_disk=*/true));
  if (status.ok()) status = pc::SyncFolderOf(kTakenMarkFile);
  if (!status.ok()) return Fatal(kTakenMarkFile, status, FatalLocation::kTakenMarkWrite);
  return Fatal();
}

Fatal RemoveMark() {
  pc::Status status = pc::DeleteFile(kTakenMarkFile);
  if (status.ok()) status = pc::SyncFolderOf(kTakenMarkFile);
  if (!status.ok()) return Fatal(kTakenMarkFile, status, FatalLocation::kTakenMarkRemove);
  return Fatal();
}

// Drops what the capture holds now; a driver that refuses is not the one
// the characters came from, and keeps what it has.
void Drop(uint64_t position) {
  if (!DropKeptBefore(position)) {
    common::ConsoleLine("The driver did not drop the characters in " + std::string(kCaptureFile) +
                        ": its ring is not the one they came from");
  }
}

}  // namespace

void EncodeTakenMark(const TakenMark& mark, uint8_t (&bytes)[kTakenMarkBytes]) {
  std::memcpy(bytes + kTakenMagicAt, kMagic, sizeof kMagic);
  for (int i = 0; i < 4; ++i) bytes[kTakenVersionAt + i] = static_cast<uint8_t>(kVersion >> (8 * i));
  PutLe64(bytes + kTakenCaptureBeforeAt, static_cast<uint64_t>(mark.capture_before));
  PutLe64(bytes + kTakenBytesAt, static_cast<uint64_t>(mark.bytes));
  PutLe64(bytes + kTakenDropBeforeAt, mark.drop_before);
  PutLe64(bytes + kTakenCheckAt, CheckOf(mark));
}

bool DecodeTakenMark(const uint8_t (&bytes)[kTakenMarkBytes], TakenMark* mark) {
  uint8_t version[4] = {};
  for (int i = 0; i < 4; ++i) version[i] = static_cast<uint8_t>(kVersion >> (8 * i));
  if (std::memcmp(bytes + kTakenMagicAt, kMagic, sizeof kMagic) != 0 ||
      std::memcmp(bytes + kTakenVersionAt, version, sizeof version) != 0) {
    return false;
  }
  mark->capture_before = static_cast<int64_t>(GetLe64(bytes + kTakenCaptureBeforeAt));
  mark->bytes = static_cast<int64_t>(GetLe64(bytes + kTakenBytesAt));
  mark->drop_before = GetLe64(bytes + kTakenDropBeforeAt);
  return GetLe64(bytes + kTakenCheckAt) == CheckOf(*mark) && mark->capture_before >= 0 && mark->bytes > 0;
}

Fatal SettleTakenMark() {
  if (!pc::PathExists(kTakenMarkFile)) return Fatal();
  uint8_t bytes[kTakenMarkBytes] = {};
  size_t got = 0;
  {
    pc::DosFile file;
    pc::Status status = file.Open(kTakenMarkFile, "rb");
    if (status.ok()) {
      got = file.Read(bytes, sizeof bytes);
      if (file.error()) status = file.status();
    }
    if (!status.ok()) return Fatal(kTakenMarkFile, status, FatalLocation::kTakenMarkRead);
  }
  TakenMark mark;
  if (got == sizeof bytes && DecodeTakenMark(bytes, &mark)) {
    int64_t length = CaptureLength();
    if (length >= mark.capture_before + mark.bytes) {
      Drop(mark.drop_before);
    } else if (length > mark.capture_before) {
      // Part of the append is in: it goes, and the driver gives it all again.
      pc::DosFile capture;
      pc::Status status = capture.Open(kCaptureFile, "r+b");
      if (status.ok()) status = capture.Truncate(mark.capture_before);
      if (status.ok()) status = pc::CloseAfter(capture, capture.Flush(/*to_disk=*/true));
      if (!status.ok()) return Fatal(kCaptureFile, status, FatalLocation::kTakenCaptureCut);
    }
  }
  return RemoveMark();
}

namespace {

// Puts `collected`, the characters before driver position `position`, into
// the capture on the disk and drops them from the driver.
void KeepInCapture(std::string_view collected, uint64_t position, const CaptureAppendLocations& at) {
  TakenMark mark;
  mark.capture_before = CaptureLength();
  mark.bytes = static_cast<int64_t>(collected.size());
  mark.drop_before = position;
  // exits here: called from inside the line's reads (a callback, an AnswerReader) that answer TelexStatus.
  ExitIfFatal(WriteMark(mark));
  ExitIfFatal(AppendToCapture(collected, at));
  Drop(position);
  ExitIfFatal(RemoveMark());
}

// True when `text` is one status answer of the adapter and nothing else:
// STX first, ETX last and nowhere before, no SOH.
bool LoneStatusAnswer(std::string_view text) {
  return text.size() >= 2 && text.front() == kStx && text.back() == kEtx &&
         text.find(kEtx) == text.size() - 1 && text.find(kSoh) == std::string_view::npos;
}

}  // namespace

TelexStatus TakeIntoCapture(char* buffer, size_t size, const CaptureAppendLocations& at) {
  const uint64_t start = KeptStart();
  uint64_t position = start;
  // A long collection goes to the disk piece by piece, so that a run ended
  // in the middle of it still leaves the driver with less to hold.
  size_t kept = 0;
  TelexStatus status = ReadKeptResponse(buffer, size, &position, [&](size_t count, uint64_t after) {
    KeepInCapture(std::string_view(buffer + kept, count - kept), after, at);
    kept = count;
  });
  size_t count = static_cast<size_t>(std::find(buffer, buffer + size, '\0') - buffer);
  if (count > kept) {
    KeepInCapture(std::string_view(buffer + kept, count - kept), position, at);
  } else if (position != start) {
    Drop(position);  // NULs after the last character: they count as nothing
  }
  return status;
}

TelexStatus ReadAnswerKeepingTelexes(char* buffer, size_t size) {
  if (size == 0) return TelexStatus::ResponseOverflow;
  std::vector<char> whole(kAnswerKeepBytes);
  const uint64_t start = KeptStart();
  uint64_t position = start;
  TelexStatus status = ReadKeptResponse(whole.data(), whole.size(), &position);
  std::string_view collected(whole.data(),
                             static_cast<size_t>(std::find(whole.begin(), whole.end(), '\0') - whole.begin()));
  if (LoneStatusAnswer(collected) || collected.empty()) {
    if (position != start) Drop(position);
  } else {
    KeepInCapture(collected, position,
                  {FatalLocation::kCaptureAppend, FatalLocation::kCaptureAppendClose, FatalLocation::kCaptureAppendClose});
  }
  // The answer is what follows the telexes: a status answer at the end.
  std::string_view answer = collected;
  size_t last_start = collected.rfind(kStx);
  if (last_start != std::string_view::npos && LoneStatusAnswer(collected.substr(last_start))) {
    answer = collected.substr(last_start);
  }
  size_t shown = std::min(answer.size(), size - 1);
  std::copy(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(shown), buffer);
  buffer[shown] = '\0';
  return status;
}

}  // namespace server
