// Taking what the adapter sent into the capture file "TELEX" so that every
// character reaches it exactly once across a kill at any moment: the
// characters are read by kept reading (they stay in the driver), appended
// and put on the disk, and only then dropped from the driver. The mark
// "TELEX.TKN", on the disk before the append, tells a later run what an
// append that a kill interrupted holds: how long the capture was before it,
// how many characters it adds, and the driver position to drop them before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/core/capture_file.h"
#include "server/core/fatal.h"
#include "server/core/telex_status.h"

namespace server {

constexpr const char* kTakenMarkFile = "TELEX.TKN";

struct TakenMark {
  int64_t capture_before = 0;  // the capture's length before the append
  int64_t bytes = 0;           // characters the append adds
  uint64_t drop_before = 0;    // driver position past the last of them
};

// The mark's bytes: "KVTK", version 1 (32-bit), the three numbers (64-bit,
// little-endian) and a check word (their exclusive or with a salt).
constexpr size_t kTakenMarkBytes = 40;
constexpr size_t kTakenMagicAt = 0;
constexpr size_t kTakenVersionAt = 4;
constexpr size_t kTakenCaptureBeforeAt = 8;
constexpr size_t kTakenBytesAt = 16;
constexpr size_t kTakenDropBeforeAt = 24;
constexpr size_t kTakenCheckAt = 32;
static_assert(kTakenVersionAt == kTakenMagicAt + 4 && kTakenCaptureBeforeAt == kTakenVersionAt + 4 &&
                  kTakenBytesAt == kTakenCaptureBeforeAt + 8 && kTakenDropBeforeAt == kTakenBytesAt + 8 &&
                  kTakenCheckAt == kTakenDropBeforeAt + 8 && kTakenMarkBytes == kTakenCheckAt + 8,
              "the mark's fields tile its bytes");

void EncodeTakenMark(const TakenMark& mark, uint8_t (&bytes)[kTakenMarkBytes]);
// True when `bytes` hold a sound mark.
bool DecodeTakenMark(const uint8_t (&bytes)[kTakenMarkBytes], TakenMark* mark);

// Settles a mark that an earlier run left, before anything else uses the
// capture: a capture that holds the whole append has its characters dropped
// from the driver; one cut short is cut back to its length before the
// append (the driver still holds them all). Then the mark is removed, on
// the disk. A mark that is not sound was not finished, so no append
// followed it: it is removed. Failures end the run (kTakenMark*,
// kTakenCaptureCut; the caller takes the exit).
Fatal SettleTakenMark();

// ReadResponse into `buffer` (`size` bytes) by kept reading, from the
// driver's oldest character on; what came is put into the capture on the
// disk (mark, append with the locations `at`, drop, mark removed) in pieces
// of kKeptChunkBytes as it comes and the rest before this returns, also
// when the status is not Ok. Answers ReadResponse's
// status. A driver that refuses the drop (it is not the driver the
// characters came from) is reported on the console; the capture keeps them.
TelexStatus TakeIntoCapture(char* buffer, size_t size, const CaptureAppendLocations& at);

// An AnswerReader (server/line/adapter_exchange.h) for the reset and the
// poll of the reception pass: reads the answer by kept reading, as
// ReadResponse does but into a buffer of 20000 bytes (as reception); one status
// answer alone is dropped from the driver, anything else (a telex that
// arrived with the answer) is put into the capture as TakeIntoCapture puts
// it, before it is dropped. `buffer` gets the answer: the status answer
// at the end of what came, or else all of it (at most size - 1 characters).
// ResponseOverflow only when the large buffer filled up.
TelexStatus ReadAnswerKeepingTelexes(char* buffer, size_t size);

}  // namespace server
