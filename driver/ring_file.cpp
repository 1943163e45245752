#include "driver/ring_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/le_bytes.h"
#include "pc/host/clock.h"
#include "pc/host/host_files.h"
#include "pc/machine.h"

namespace driver {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'V', 'R', 'G'};
constexpr uint32_t kVersion = 1;

using common::GetLe64;
using common::PutLe64;

pc::HostFiles* Files() { return pc::M().files; }

// The waiting characters of `state`, oldest first.
std::vector<uint8_t> Waiting(const DriverState& state) {
  std::vector<uint8_t> out(static_cast<size_t>(WaitingCount(state)));
  for (size_t i = 0; i < out.size(); ++i) out[i] = state.receiveRing[(state.ringTail + i) % kRingBytes];
  return out;
}

}  // namespace

void EncodeRingHeader(uint64_t base, uint64_t tail, uint8_t (&bytes)[kRingHeaderBytes]) {
  std::memcpy(bytes + kRingMagicAt, kMagic, sizeof kMagic);
  for (int i = 0; i < 4; ++i) bytes[kRingVersionAt + i] = static_cast<uint8_t>(kVersion >> (8 * i));
  PutLe64(bytes + kRingBaseAt, base);
  PutLe64(bytes + kRingTailAt, tail);
  PutLe64(bytes + kRingCheckAt, base ^ tail ^ kRingCheckSalt);
}

bool DecodeRingHeader(const uint8_t (&bytes)[kRingHeaderBytes], uint64_t* base, uint64_t* tail) {
  uint8_t expected_version[4] = {};
  for (int i = 0; i < 4; ++i) expected_version[i] = static_cast<uint8_t>(kVersion >> (8 * i));
  if (std::memcmp(bytes + kRingMagicAt, kMagic, sizeof kMagic) != 0 ||
      std::memcmp(bytes + kRingVersionAt, expected_version, 4) != 0) {
    return false;
  }
  *base = GetLe64(bytes + kRingBaseAt);
  *tail = GetLe64(bytes + kRingTailAt);
  return (*base ^ *tail ^ kRingCheckSalt) == GetLe64(bytes + kRingCheckAt) && *base <= driver_link::kPositionMask &&
         *tail <= driver_link::kPositionMask;
}

uint64_t NewRingStart(int64_t now_s) {
  uint64_t seconds = now_s > 0 ? static_cast<uint64_t>(now_s) : 0;
  return (seconds << 16) & driver_link::kPositionMask;
}

RingFile::~RingFile() { Close(); }

pc::Status RingFile::Open(const std::string& path, int64_t now_s, DriverState* state) {
  Close();
  path_ = path;
  int handle = -1;
  pc::Status status = Files()->Open(path, pc::OpenFlag::kRead, &handle);
  if (status.ok()) {
    uint8_t header[kRingHeaderBytes] = {};
    size_t got = 0;
    int64_t length = 0;
    uint64_t base = 0;
    uint64_t tail = 0;
    pc::Status read = Files()->Read(handle, header, sizeof header, &got);
    if (read.ok()) read = Files()->Length(handle, &length);
    bool sound = read.ok() && got == sizeof header && DecodeRingHeader(header, &base, &tail);
    // The tail lies within the file's characters, or the header is not the file's.
    int64_t count = length - static_cast<int64_t>(kRingHeaderBytes);
    uint64_t skip = (tail - base) & driver_link::kPositionMask;
    sound = sound && count >= 0 && skip <= static_cast<uint64_t>(count);
    if (sound) {
      int64_t live = count - static_cast<int64_t>(skip);
      if (live > kRingBytes - 1) {
        state->overruns += static_cast<uint32_t>(live - (kRingBytes - 1));
        live = kRingBytes - 1;
      }
      std::vector<uint8_t> saved(static_cast<size_t>(live));
      int64_t at = 0;
      read = Files()->Seek(handle, static_cast<int64_t>(kRingHeaderBytes + skip), 0, &at);
      size_t have = 0;
      while (read.ok() && have < saved.size()) {
        size_t n = 0;
        read = Files()->Read(handle, saved.data() + have, saved.size() - have, &n);
        if (n == 0) break;
        have += n;
      }
      Files()->Close(handle).IgnoreError();
      if (!read.ok()) return read;  // kept as it is for the next start
      RestoreRing(state, saved.data(), static_cast<int>(have), tail);
    } else {
      Files()->Close(handle).IgnoreError();
      // Its characters cannot be placed; they are kept for a person to see.
      Files()->Rename(path, path + ".bad").IgnoreError();
      state->tailPosition = NewRingStart(now_s);
    }
  } else if (status.error_number() == ENOENT) {
    state->tailPosition = NewRingStart(now_s);
  } else {
    return status;
  }
  return Rewrite(*state);
}

pc::Status RingFile::Rewrite(const DriverState& state) {
  std::vector<uint8_t> waiting = Waiting(state);
  int saved = static_cast<int>(waiting.size()) - state.unsavedCount;
  std::string temp = path_ + ".new";
  int handle = -1;
  pc::Status status =
      Files()->Open(temp, pc::OpenFlag::kRead | pc::OpenFlag::kWrite | pc::OpenFlag::kCreate | pc::OpenFlag::kTruncate,
                    &handle);
  if (!status.ok()) return status;
  uint8_t header[kRingHeaderBytes] = {};
  EncodeRingHeader(state.tailPosition, state.tailPosition, header);
  size_t put = 0;
  status = Files()->Write(handle, header, sizeof header, &put);
  if (status.ok() && saved > 0) status = Files()->Write(handle, waiting.data(), static_cast<size_t>(saved), &put);
  // The new file replaces one that is on the disk: it is there first.
  if (status.ok()) status = Files()->Sync(handle);
  if (status.ok()) status = Files()->Rename(temp, path_);
  if (!status.ok()) {
    Files()->Close(handle).IgnoreError();
    Files()->Remove(temp).IgnoreError();
    return status;
  }
  if (handle_ >= 0) Files()->Close(handle_).IgnoreError();
  handle_ = handle;
  base_ = state.tailPosition;
  length_ = saved;
  dirty_since_ms_ = -1;
  size_t slash = path_.rfind('/');
  return Files()->SyncDir(slash == std::string::npos ? std::string(".") : path_.substr(0, slash + 1));
}

pc::Status RingFile::WriteAt(int64_t offset, const void* bytes, size_t count) {
  int64_t at = 0;
  pc::Status status = Files()->Seek(handle_, offset, 0, &at);
  size_t put = 0;
  if (status.ok()) status = Files()->Write(handle_, bytes, count, &put);
  if (status.ok() && put != count) status = pc::Status::Error(ENOSPC, "write", path_);
  return status;
}

void RingFile::Changed() {
  if (dirty_since_ms_ < 0) dirty_since_ms_ = pc::M().clock->MonotonicMs();
}

pc::Status RingFile::Save(DriverState* state) {
  if (state->unsavedCount == 0) return pc::Status::Ok();
  if (handle_ < 0) {
    state->unsavedCount = 0;  // no file: the ring lives in memory only
    return pc::Status::Ok();
  }
  int saved = SavedCount(*state);
  std::vector<uint8_t> bytes(static_cast<size_t>(state->unsavedCount));
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = state->receiveRing[(state->ringTail + saved + static_cast<int>(i)) % kRingBytes];
  }
  pc::Status status = WriteAt(static_cast<int64_t>(kRingHeaderBytes) + length_, bytes.data(), bytes.size());
  if (!status.ok()) {
    // A part that went in is written again at the same place next time.
    return status;
  }
  length_ += static_cast<int64_t>(bytes.size());
  state->unsavedCount = 0;
  Changed();
  return status;
}

pc::Status RingFile::SaveTail(const DriverState& state) {
  if (handle_ < 0) return pc::Status::Ok();
  int64_t dropped = static_cast<int64_t>((state.tailPosition - base_) & driver_link::kPositionMask);
  if (dropped > kRingCompactBytes) return Rewrite(state);
  uint8_t header[kRingHeaderBytes] = {};
  EncodeRingHeader(base_, state.tailPosition, header);
  pc::Status status = WriteAt(0, header, sizeof header);
  if (status.ok()) Changed();
  return status;
}

int RingFile::SyncDelayMs(int64_t now_ms) const {
  if (handle_ < 0 || dirty_since_ms_ < 0) return -1;
  int64_t left = dirty_since_ms_ + kRingSyncDelayMs - now_ms;
  return left > 0 ? static_cast<int>(left) : 0;
}

pc::Status RingFile::Sync() {
  if (handle_ < 0 || dirty_since_ms_ < 0) return pc::Status::Ok();
  dirty_since_ms_ = -1;
  return Files()->Sync(handle_);
}

void RingFile::Close() {
  if (handle_ < 0) return;
  Sync().IgnoreError();
  Files()->Close(handle_).IgnoreError();
  handle_ = -1;
}

}  // namespace driver
