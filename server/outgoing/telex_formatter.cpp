#include "server/outgoing/telex_formatter.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/helpers.h"
#include "common/text_area.h"
#include "formats/home_layout.h"
#include "formats/mail_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "server/core/fatal.h"
#include "server/core/run_settings.h"
#include "server/core/server_messages.h"
#include "server/outgoing/message_checks.h"
#include "server/outgoing/text_chunks.h"

namespace server {
namespace {

constexpr const char* kTempFile = kStripTempFile;
constexpr std::string_view kBanner = "\n- COMPUTER MESSAGE. PLEASE DON'T INTERRUPT -\n\n";
// Lines are read in chunks of at most 499 characters, line end included.
constexpr size_t kChunkBytes = 500;
// The wrapped text is written in pieces of about this size.
constexpr size_t kWrappedBytes = 64 * 1024;

constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kWeekdays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

std::string Capitals(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = common::FoldUpper(c);
  return result;
}

template <size_t N>
void CapitalsInPlace(char (&area)[N]) {
  size_t length = common::AreaText(area).size();
  for (size_t i = 0; i < length; ++i) area[i] = common::FoldUpper(area[i]);
}

bool EndsLine(std::string_view chunk) { return !chunk.empty() && chunk.back() == '\n'; }

// Reads and drops the rest of a line of which a first chunk has been read.
void SkipRestOfLine(pc::DosFile& file, char* buffer, size_t size) {
  size_t got = 0;
  while ((got = file.Gets(buffer, size)) > 0) {
    if (buffer[got - 1] == '\n') return;
  }
}

// The name part of a file name: after its directory, before its extension.
std::string_view NamePart(std::string_view file_name) {
  size_t slash = file_name.find_last_of("\\/:");
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  size_t point = name.rfind('.');
  return point == std::string_view::npos ? name : name.substr(0, point);
}

}  // namespace

TelexStatus MakeTelexFileName(std::string* name, const lists::TransitRecord& record) {
  std::string_view body = common::AreaText(record.bodyFiles);
  std::string_view name_part = NamePart(formats::FirstBodyFile(body));
  if (name_part.empty()) return TelexStatus::FileNameError;

  size_t i = 0;
  while (i < name_part.size() && (name_part[i] == ' ' || (name_part[i] >= '\t' && name_part[i] <= '\r'))) ++i;
  uint64_t number = 0;
  for (; i < name_part.size() && name_part[i] >= '0' && name_part[i] <= '9'; ++i) {
    number = number * 10 + static_cast<uint64_t>(name_part[i] - '0');
    if (number > UINT32_MAX) return TelexStatus::FileNameError;
  }
  if (number == 0) return TelexStatus::FileNameError;

  for (int sequence = 0; sequence <= kLastTelexSequence; ++sequence) {
    std::string text = formats::TelexFileName(formats::kOutgoingDir, static_cast<uint32_t>(number), sequence);
    if (!pc::FindFile(text).ok()) {
      *name = text;
      return TelexStatus::Ok;
    }
  }
  return TelexStatus::FileNameError;
}

TelexStep StripMailHeader(lists::TransitRecord& record) {
  std::string name(common::AreaText(record.bodyFiles));
  common::TraceEntry(kBodyFilesTraceEntry, {common::ArgText(name)});
  pc::DosFile in;
  if (!in.Open(name, "r").ok()) return TelexStatus::FileNameError;

  // Lines are tested whole: a chunk that continues a longer line is neither a
  // header end line nor a subject line, and belongs to the line it continues.
  // A tell that fails leaves -1, and the seek back to it then fails.
  int64_t start = -1;
  in.Tell(&start).IgnoreError();
  char chunk[kChunkBytes];
  size_t got = 0;
  bool header_end = false;
  bool line_start = true;
  bool in_subject = false;
  std::string subject;
  // What the scan read, to tell whether a copy would be the file itself.
  int64_t text_bytes = 0;
  int64_t line_feeds = 0;
  while ((got = in.Gets(chunk, sizeof chunk)) > 0) {
    std::string_view text(chunk, got);
    text_bytes += static_cast<int64_t>(got);
    if (EndsLine(text)) ++line_feeds;
    if (line_start) {
      if (IsHeaderEndLine(text)) {
        header_end = true;
        if (!EndsLine(text)) SkipRestOfLine(in, chunk, sizeof chunk);
        break;
      }
      in_subject = formats::IsSubjectLine(text);
      if (in_subject) subject.clear();
    }
    if (in_subject) subject += text;
    line_start = EndsLine(text);
  }

  if (!header_end && !in.error()) {
    // Nothing to strip: when the text read back, each line feed written as
    // CR LF again, is the whole file, the copy would be the file itself.
    int64_t end = 0;
    int64_t length = 0;
    if (start >= 0 && in.Tell(&end).ok() && in.Length(&length).ok() && end == length &&
        start + text_bytes + line_feeds == length) {
      pc::Status read = pc::CloseAfterReading(in);
      if (!read.ok()) return Fatal(name, read, FatalLocation::kStripRead);
      return TelexStatus::Ok;
    }
  }
  pc::DosFile temp;
  if (pc::Status status = temp.Open(kTempFile, "w"); !status.ok()) {
    return Fatal(kTempFile, status, FatalLocation::kStripTempOpen);
  }
  if (!header_end) {
    if (pc::Status status = in.Seek(start, pc::Whence::kSet); !status.ok()) {
      return Fatal(name, status, FatalLocation::kStripRead).Keep(temp);
    }
  } else if (Options().noSubjectLine == 0 && !subject.empty()) {
    if (temp.Write(subject.data(), subject.size()) != subject.size()) {
      return Fatal(kTempFile, temp.status(), FatalLocation::kStripSubject).Keep(temp);
    }
  }

  while ((got = in.Gets(chunk, sizeof chunk)) > 0) {
    if (temp.Write(chunk, got) != got) return Fatal(kTempFile, temp.status(), FatalLocation::kStripBody).Keep(temp);
  }
  // A file that could not be read to its end would leave the telex short.
  pc::Status read = pc::CloseAfterReading(in);
  if (!read.ok()) return Fatal(name, read, FatalLocation::kStripRead).Keep(temp);
  if (pc::Status status = temp.Close(); !status.ok()) {
    return Fatal(kTempFile, status, FatalLocation::kStripTempClose);
  }
  if (pc::Status status = pc::DeleteFile(name); !status.ok()) {
    return Fatal(name, status, FatalLocation::kStripDelete);
  }
  if (pc::Status status = pc::RenameFile(kTempFile, name); !status.ok()) {
    return Fatal(name, status, FatalLocation::kStripRename);
  }
  return TelexStatus::Ok;
}

int WrapText(pc::DosFile* out, std::string_view files, int width) {
  std::string list(files);
  std::vector<std::string_view> names = formats::SplitBodyFiles(list);
  if (common::Flags().debugTrace != 0) {
    std::string first(names.empty() ? std::string_view() : names.front());
    pc::OutF("Format: %p %s %s %p\n", static_cast<void*>(out), list.c_str(), first.c_str(),
             static_cast<void*>(&width));
  }
  const size_t line_chars = static_cast<size_t>(width);
  // The wrapped text is gathered and written in large pieces.
  std::string wrapped;
  wrapped.reserve(kWrappedBytes + line_chars + kChunkBytes);
  auto hand_on = [&]() {
    out->Write(wrapped.data(), wrapped.size());
    wrapped.clear();
  };
  for (std::string_view name : names) {
    pc::DosFile in;
    if (pc::Status status = in.Open(name, "r"); !status.ok()) {
      hand_on();
      if (common::Flags().verbose != 0) pc::OutF("Format: fopen failed: errno=%d\n", status.error_number());
      return -1;
    }
    // Holds at most a remainder of `width` characters and one chunk.
    std::string pending;
    pending.reserve(line_chars + kChunkBytes);
    TextChunks chunks(&in, kChunkBytes - 1);
    for (;;) {
      std::string_view chunk = chunks.Next();
      if (chunk.empty() && pending.empty()) break;
      pending.append(chunk);
      if (pending.size() <= line_chars) {
        wrapped.append(pending);
        pending.clear();
      } else {
        while (pending.size() > line_chars) {
          size_t cut = line_chars;
          for (int k = width - 1; k >= 2; --k) {
            if (pending[static_cast<size_t>(k)] == ' ') {
              cut = static_cast<size_t>(k);
              break;
            }
          }
          wrapped.append(pending, 0, cut);
          wrapped.push_back('\n');
          if (cut < pending.size() && pending[cut] == ' ') ++cut;
          pending.erase(0, cut);
        }
        // The rest of a broken line is joined with the next line by a blank in
        // place of its line end; the part of a line read in chunks keeps its
        // last character and goes on with the line's next chunk.
        if (EndsLine(pending)) pending.back() = ' ';
      }
      if (wrapped.size() >= kWrappedBytes) hand_on();
    }
    hand_on();
    if (in.error()) return -1;
  }
  return 0;
}

TelexStep FormatTelex(lists::TransitRecord& record, bool header_stripped) {
  common::ClearPrintEntry(kFormattingEntry);
  pc::LocalTime now = pc::LocalNow();

  std::string name;
  if (MakeTelexFileName(&name, record) != TelexStatus::Ok) return TelexStatus::FileNameError;

  pc::DosFile telex;
  if (pc::Status status = telex.Open(name, "w"); !status.ok()) {
    return Fatal(name, status, FatalLocation::kFormatTelexOpen);
  }
  if (pc::Status status = telex.Puts(kBanner); !status.ok()) {
    return Fatal(name, status, FatalLocation::kFormatBanner).Keep(telex);
  }

  CapitalsInPlace(record.sender);
  CapitalsInPlace(record.recipientName);
  char day[8];
  char year[8];
  char time[16];
  std::snprintf(day, sizeof day, "%02d", now.day % 100);
  std::snprintf(year, sizeof year, "%04d", now.year % 10000);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.hour % 100, now.minute % 100, now.second % 100);
  const char* month = (now.month >= 1 && now.month <= 12) ? kMonths[now.month - 1] : "";
  const char* weekday = (now.weekday >= 0 && now.weekday <= 6) ? kWeekdays[now.weekday] : "";
  if (pc::Status status = telex.Printf("%s: %3s %3s %2s, %4s - %8s\n", "DATE", month, weekday, day, year, time);
      !status.ok()) {
    return Fatal(name, status, FatalLocation::kFormatDate).Keep(telex);
  }
  std::string sender(common::AreaText(record.sender));
  std::string return_number = Capitals(common::AreaText(Settings().returnNumber));
  if (pc::Status status = telex.Printf("%s: %s (%s)\n", "FROM", sender.c_str(), return_number.c_str());
      !status.ok()) {
    return Fatal(name, status, FatalLocation::kFormatFrom).Keep(telex);
  }
  std::string recipient(common::AreaText(record.recipientName));
  if (pc::Status status = telex.Printf("%s: %s\n", "ATTN", recipient.c_str()); !status.ok()) {
    return Fatal(name, status, FatalLocation::kFormatAttention).Keep(telex);
  }

  if (header_stripped) {
    common::TraceEntry(kBodyFilesTraceEntry, {common::ArgText(record.bodyFiles)});
  } else if (TelexStep step = StripMailHeader(record); step.fatal.failed()) {
    return std::move(step.fatal).Keep(telex);
  } else if (step.status != TelexStatus::Ok) {
    return step.status;
  }
  common::TraceEntry(kWidthTraceEntry, {common::ArgNumber(kTelexLineWidth)});
  if (WrapText(&telex, common::AreaText(record.bodyFiles), kTelexLineWidth) != 0) return TelexStatus::FormatterError;
  // The telex file is on the disk, with its folder's entry, before the list
  // that names it is replaced.
  if (pc::Status flushed = telex.Flush(/*to_disk=*/true); !flushed.ok()) {
    return Fatal(name, flushed, FatalLocation::kFormatTelexClose).Keep(telex);
  }
  if (pc::Status closed = telex.Close(); !closed.ok()) return Fatal(name, closed, FatalLocation::kFormatTelexClose);
  if (pc::Status synced = pc::SyncFolderOf(name); !synced.ok()) {
    return Fatal(name, synced, FatalLocation::kFormatTelexClose);
  }
  common::SetAreaText(record.telexFile, name);
  return TelexStatus::ReadyForTransmission;
}

}  // namespace server
