// The mail header dropped while the converted text is being written: the
// converted file comes out as StripMailHeader would leave it, without being
// read back and written again. What cannot be told in one go (a header end
// line found only after much text, an end mark inside the text, or a text
// that must be kept whole after all) leaves the file as the conversion alone
// writes it, for StripMailHeader to do as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos/dos_file.h"
#include "pc/host/status.h"
#include "server/core/fatal.h"

namespace server {

// Text held at most while the header end line is looked for.
constexpr size_t kHeaderHoldBytes = 256 * 1024;

class HeaderStrip {
 public:
  // Writes to `out` (opened in text mode); with `keep_subject` the header's
  // last line beginning with "Subj" comes first, as without "/nh".
  HeaderStrip(pc::DosFile* out, bool keep_subject, size_t hold_bytes = kHeaderHoldBytes);

  // Takes the next piece of the text. Ok, or the failure of a write to `out`.
  pc::Status Write(std::string_view text);

  // From now on the text is written whole: the file will hold exactly what
  // was given, except a part dropped already (rebuild_needed() tells). Ok,
  // or the failure of writing what was held.
  pc::Status KeepWhole();

  // Ends the text: writes what is still held. Ok or a write's failure.
  pc::Status Finish();

  // After Finish: true when the file is as StripMailHeader would leave it;
  // false when it holds the whole text and StripMailHeader must still run.
  bool stripped() const { return state_ != State::kWhole; }

  // After KeepWhole: true when the file lacks the dropped part. The whole
  // file is then the dropped part (dropped()) followed by the file's bytes
  // from written_in_place() on.
  bool rebuild_needed() const { return rebuild_; }
  const std::string& dropped() const { return held_; }
  int64_t written_in_place() const { return subject_bytes_; }

 private:
  enum class State {
    kHolding,   // the text so far is held; no header end line yet
    kSkipping,  // a header end line has begun: held until its line end
    kScanning,  // too much for holding: written, still looked at
    kStripped,  // the header is dropped; the rest is written as it comes
    kWhole,     // written as it comes; StripMailHeader decides
  };

  // Looks at `text` from where the line stands; may change the state.
  pc::Status Scan(std::string_view text);
  // Writes the held text from `from` on and drops it from memory.
  pc::Status Release(size_t from);
  // The header end line is over at `end` of the held text.
  pc::Status DropHeader(size_t end);
  pc::Status Put(std::string_view text);

  pc::DosFile* out_;
  bool keep_subject_;
  size_t hold_bytes_;
  State state_ = State::kHolding;
  std::string held_;
  // The line being looked at: where it starts in the text, and its first
  // characters (enough for the header end and subject tests).
  int64_t fed_ = 0;
  int64_t line_start_ = 0;
  std::string line_head_;
  bool line_tested_ = false;
  bool line_is_subject_ = false;
  // The last subject line within the held text.
  int64_t subject_start_ = -1;
  int64_t subject_end_ = -1;
  int64_t subject_bytes_ = 0;  // what the subject line takes in the file
  bool rebuild_ = false;
};

// After KeepWhole on a strip that had dropped the header: makes the closed
// file `name` hold the whole text again, through "TEMPFILE". A failure on
// the files ends the run.
Fatal PutHeaderBack(const std::string& name, const HeaderStrip& strip);

}  // namespace server
