#include "server/outgoing/header_strip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/helpers.h"
#include "formats/mail_file.h"
#include "pc/dos/dos_path.h"
#include "server/core/fatal.h"
#include "server/outgoing/telex_formatter.h"

namespace server {
namespace {

// What the header end and subject tests look at of a line.
constexpr size_t kHeadChars = 20;
constexpr char kDosEof = 0x1A;

// The bytes `text` takes in a file written in text mode.
int64_t TextModeBytes(std::string_view text) {
  return static_cast<int64_t>(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace

HeaderStrip::HeaderStrip(pc::DosFile* out, bool keep_subject, size_t hold_bytes)
    : out_(out), keep_subject_(keep_subject), hold_bytes_(hold_bytes) {
  line_head_.reserve(kHeadChars);
}

pc::Status HeaderStrip::Put(std::string_view text) {
  if (text.empty() || out_->Write(text.data(), text.size()) == text.size()) return pc::Status::Ok();
  return out_->status();
}

pc::Status HeaderStrip::Release(size_t from) {
  pc::Status put = Put(std::string_view(held_).substr(from));
  held_.clear();
  held_.shrink_to_fit();
  return put;
}

pc::Status HeaderStrip::DropHeader(size_t end) {
  state_ = State::kStripped;
  if (keep_subject_ && subject_start_ >= 0) {
    std::string_view subject = std::string_view(held_).substr(static_cast<size_t>(subject_start_),
                                                              static_cast<size_t>(subject_end_ - subject_start_));
    subject_bytes_ = TextModeBytes(subject);
    if (pc::Status put = Put(subject); !put.ok()) return put;
  }
  pc::Status put = Put(std::string_view(held_).substr(end));
  // The dropped part stays, for a rebuild of the whole text.
  held_.resize(end);
  return put;
}

pc::Status HeaderStrip::Scan(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
    size_t end = lf == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    bool line_ends = lf != nullptr;
    if (!line_tested_) {
      size_t take = std::min(kHeadChars - line_head_.size(), end - at);
      line_head_.append(text.data() + at, take);
      if (line_head_.size() >= kHeadChars || line_ends) {
        line_tested_ = true;
        if (IsHeaderEndLine(line_head_)) {
          if (state_ == State::kScanning) {
            // Found too late to be dropped here.
            state_ = State::kWhole;
            return pc::Status::Ok();
          }
          state_ = State::kSkipping;
        } else {
          line_is_subject_ = formats::IsSubjectLine(line_head_);
        }
      }
    }
    if (line_ends) {
      int64_t next_line = fed_ + static_cast<int64_t>(end);
      if (state_ == State::kSkipping) return DropHeader(static_cast<size_t>(next_line));
      if (state_ == State::kHolding && line_is_subject_) {
        subject_start_ = line_start_;
        subject_end_ = next_line;
      }
      line_start_ = next_line;
      line_head_.clear();
      line_tested_ = false;
      line_is_subject_ = false;
    }
    at = end;
  }
  return pc::Status::Ok();
}

pc::Status HeaderStrip::Write(std::string_view text) {
  // Read back, an end mark would end the file there: that case is left to
  // StripMailHeader, on the whole text.
  if (state_ != State::kWhole && std::memchr(text.data(), kDosEof, text.size()) != nullptr) {
    if (pc::Status kept = KeepWhole(); !kept.ok()) return kept;
  }
  pc::Status status = pc::Status::Ok();
  switch (state_) {
    case State::kStripped:
    case State::kWhole:
      return Put(text);
    case State::kScanning:
      status = Put(text);
      if (status.ok()) status = Scan(text);
      break;
    case State::kHolding:
    case State::kSkipping:
      held_.append(text);
      status = Scan(text);
      if (status.ok() && (state_ == State::kHolding || state_ == State::kSkipping) && held_.size() > hold_bytes_) {
        // A header end line still to come is dropped by StripMailHeader.
        state_ = state_ == State::kHolding ? State::kScanning : State::kWhole;
        status = Release(0);
      }
      break;
  }
  fed_ += static_cast<int64_t>(text.size());
  return status;
}

pc::Status HeaderStrip::KeepWhole() {
  switch (state_) {
    case State::kHolding:
    case State::kSkipping:
      state_ = State::kWhole;
      return Release(0);
    case State::kStripped:
      rebuild_ = true;
      break;
    case State::kScanning:
    case State::kWhole:
      break;
  }
  state_ = State::kWhole;
  return pc::Status::Ok();
}

pc::Status HeaderStrip::Finish() {
  // The last line, when it has no line end, is tested as it stands.
  if ((state_ == State::kHolding || state_ == State::kScanning) && !line_tested_ && fed_ > line_start_) {
    line_tested_ = true;
    if (IsHeaderEndLine(line_head_)) state_ = state_ == State::kHolding ? State::kSkipping : State::kWhole;
  }
  switch (state_) {
    case State::kHolding:
      // No header end line: the text stays whole, which is what
      // StripMailHeader would leave.
      state_ = State::kScanning;
      return Release(0);
    case State::kSkipping:
      return DropHeader(held_.size());
    case State::kScanning:
    case State::kStripped:
    case State::kWhole:
      break;
  }
  return pc::Status::Ok();
}

Fatal PutHeaderBack(const std::string& name, const HeaderStrip& strip) {
  pc::DosFile temp;
  if (pc::Status status = temp.Open(kStripTempFile, "wb"); !status.ok()) {
    return Fatal(kStripTempFile, status, FatalLocation::kStripTempOpen);
  }
  // The dropped part as the text mode writes it, then the file's bytes as they are.
  std::string dropped;
  dropped.reserve(strip.dropped().size());
  for (char c : strip.dropped()) {
    if (c == '\n') dropped += '\r';
    dropped += c;
  }
  if (temp.Write(dropped.data(), dropped.size()) != dropped.size()) {
    return Fatal(kStripTempFile, temp.status(), FatalLocation::kStripBody).Keep(temp);
  }
  pc::DosFile in;
  if (pc::Status status = in.Open(name, "rb"); !status.ok()) {
    return Fatal(name, status, FatalLocation::kStripRead).Keep(temp);
  }
  if (pc::Status status = in.Seek(strip.written_in_place(), pc::Whence::kSet); !status.ok()) {
    return Fatal(name, status, FatalLocation::kStripRead).Keep(temp);
  }
  std::vector<char> block(64 * 1024);
  size_t got = 0;
  while ((got = in.Read(block.data(), block.size())) > 0) {
    if (temp.Write(block.data(), got) != got) {
      return Fatal(kStripTempFile, temp.status(), FatalLocation::kStripBody).Keep(temp);
    }
  }
  if (pc::Status read = pc::CloseAfterReading(in); !read.ok()) {
    return Fatal(name, read, FatalLocation::kStripRead).Keep(temp);
  }
  if (pc::Status status = temp.Close(); !status.ok()) {
    return Fatal(kStripTempFile, status, FatalLocation::kStripTempClose);
  }
  if (pc::Status status = pc::DeleteFile(name); !status.ok()) return Fatal(name, status, FatalLocation::kStripDelete);
  if (pc::Status status = pc::RenameFile(kStripTempFile, name); !status.ok()) {
    return Fatal(name, status, FatalLocation::kStripRename);
  }
  return Fatal();
}

}  // namespace server
