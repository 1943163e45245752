// The driver's ring on disk: what the resident has stored from the port,
// kept in a file of the PC's state directory (driver_link::kRingFileName),
// so that a driver that is stopped or killed and started again hands out
// the same characters at the same positions (driver_link/driver_link.h, kept
// reading).
//
// The file is a 32-byte header and the characters after it. The header
// holds the position of the first character in the file and the position
// of the ring's tail (the characters before it are dropped). Characters are
// appended as they are stored, before any request can hand them out; the
// tail is written before a request that removed characters is answered. A
// kill therefore loses only what the kernel still held; the file reaches
// the disk at most a second after it changed, and at a clean stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/driver_core.h"
#include "pc/host/status.h"

namespace driver {

constexpr size_t kRingHeaderBytes = 32;
constexpr size_t kRingMagicAt = 0;     // "KVRG"
constexpr size_t kRingVersionAt = 4;   // 1, 32-bit
constexpr size_t kRingBaseAt = 8;      // position of the file's first character
constexpr size_t kRingTailAt = 16;     // position of the ring's tail
constexpr size_t kRingCheckAt = 24;    // base ^ tail ^ kRingCheckSalt
static_assert(kRingVersionAt == kRingMagicAt + 4 && kRingBaseAt == kRingVersionAt + 4 &&
                  kRingTailAt == kRingBaseAt + 8 && kRingCheckAt == kRingTailAt + 8 &&
                  kRingHeaderBytes == kRingCheckAt + 8,
              "the ring file's header fields tile its 32 bytes");
constexpr uint64_t kRingCheckSalt = 0x4B5652474B565247ULL;
// A file whose characters before the tail pass this is written anew.
constexpr int64_t kRingCompactBytes = 1 << 20;
constexpr int kRingSyncDelayMs = 1000;

// The header's bytes for `base` and `tail`.
void EncodeRingHeader(uint64_t base, uint64_t tail, uint8_t (&bytes)[kRingHeaderBytes]);
// True when `bytes` are a sound header; its positions into *base, *tail.
bool DecodeRingHeader(const uint8_t (&bytes)[kRingHeaderBytes], uint64_t* base, uint64_t* tail);

// The first position of a new ring started at `now_s`: beyond every
// position a ring started earlier can have reached (a ring takes far fewer
// than 65536 characters a second).
uint64_t NewRingStart(int64_t now_s);

class RingFile {
 public:
  RingFile() = default;
  ~RingFile();
  RingFile(const RingFile&) = delete;
  RingFile& operator=(const RingFile&) = delete;

  // Opens the file at host path `path`: a sound one is taken back into
  // `state` (RestoreRing) and written anew with only the waiting characters;
  // a missing one is made for a new ring starting at NewRingStart(now_s); a
  // damaged one is kept beside as "<path>.bad" and a new ring started. Not
  // ok when the file cannot be made: the ring then lives in memory only.
  pc::Status Open(const std::string& path, int64_t now_s, DriverState* state);
  bool is_open() const { return handle_ >= 0; }

  // Appends the `count` newest characters of the ring of `state` (its
  // unsaved ones) and marks them saved. Not ok when the write failed: they
  // stay unsaved and the next Save tries again.
  pc::Status Save(DriverState* state);
  // Writes the tail of `state` into the header; rewrites the file when its
  // dropped characters pass kRingCompactBytes.
  pc::Status SaveTail(const DriverState& state);
  // Milliseconds until Sync is due, -1 when the file has not changed.
  int SyncDelayMs(int64_t now_ms) const;
  // Puts the file on the disk.
  pc::Status Sync();
  // Syncs and closes the file.
  void Close();

 private:
  // Writes `state`'s waiting characters into a new file and renames it over
  // the old one.
  pc::Status Rewrite(const DriverState& state);
  pc::Status WriteAt(int64_t offset, const void* bytes, size_t count);
  void Changed();

  std::string path_;
  int handle_ = -1;
  uint64_t base_ = 0;
  int64_t length_ = 0;  // characters in the file after the header
  int64_t dirty_since_ms_ = -1;
};

}  // namespace driver
