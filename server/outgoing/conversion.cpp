#include "server/outgoing/conversion.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/helpers.h"
#include "common/text_area.h"
#include "formats/mail_file.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "server/core/fatal.h"
#include "server/core/run_settings.h"
#include "server/core/server_messages.h"
#include "server/outgoing/header_strip.h"
#include "server/outgoing/message_checks.h"
#include "server/outgoing/text_chunks.h"

namespace server {
namespace {

constexpr const char* kLanguageFile = "LANGUAGE";
constexpr size_t kTableNameChars = 64;
// Table lines are read in chunks of at most 499 characters, line end included.
constexpr size_t kTableLineBytes = 500;
// A part is read in chunks of at most 82 characters, line end included.
constexpr size_t kChunkChars = 82;
// The output and marker lines of one chunk; a chunk whose every character
// becomes 6 characters still fits, and so does its marker line's line end.
constexpr size_t kLineBytes = 500;
static_assert(kChunkChars * kReplacementChars + 1 < kLineBytes);
// The converted text is written in pieces of about this size.
constexpr size_t kPendingBytes = 64 * 1024;
// Marks a code whose entry is not one character.
constexpr unsigned kNotSingle = 0x100;

constexpr std::string_view kSeparator = "---------------------------------------------------";
static_assert(kSeparator.size() == 51);

// Codes that always pass unchanged: bell, tab, line feed, carriage return,
// the character 25 and the blank.
constexpr unsigned char kFixedCodes[] = {25, 7, 9, 10, 13, 32};

bool IsWhite(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first word of an open text file: white space skipped, then at most
// `max_chars` characters up to a white space or the end of the file.
std::string ReadFirstWord(pc::DosFile& file, size_t max_chars) {
  int c = file.Getc();
  while (c >= 0 && IsWhite(c)) c = file.Getc();
  std::string word;
  while (c >= 0 && !IsWhite(c) && word.size() < max_chars) {
    word.push_back(static_cast<char>(c));
    if (word.size() < max_chars) c = file.Getc();
  }
  return word;
}

// Writes the whole text; the stream's failure when it could not.
pc::Status WriteText(pc::DosFile& file, std::string_view text) {
  if (file.Write(text.data(), text.size()) == text.size()) return pc::Status::Ok();
  return file.status();
}

}  // namespace

TelexStep LoadConversionTable(ConversionTable* table) {
  common::TraceEntry(kLanguageTraceEntry, {common::ArgText(kLanguageFile)});
  pc::DosFile language;
  if (!language.Open(kLanguageFile, "r").ok()) return TelexStatus::LanguageFileMissing;
  std::string table_name = ReadFirstWord(language, kTableNameChars);
  if (table_name.empty()) return TelexStatus::LanguageFileMissing;
  if (pc::Status status = language.Close(); !status.ok()) {
    return Fatal(kLanguageFile, status, FatalLocation::kLanguageClose);
  }

  common::TraceEntry(kTableTraceEntry, {common::ArgText(table_name)});
  pc::DosFile file;
  if (pc::Status status = file.Open(table_name, "r"); !status.ok()) {
    pc::Err(table_name + ": " + pc::ErrorText(status.error_number()) + "\n");
    return TelexStatus::ConversionTableMissing;
  }

  *table = ConversionTable{};
  char line[kTableLineBytes];
  while (file.Gets(line, sizeof line) > 0) {
    if (line[0] == ';' || line[0] == '\n') continue;
    unsigned code = 0;
    char text[kReplacementChars + 1] = {};
    if (std::sscanf(line, "%3u %*s %6s", &code, text) != 2 || code >= kConversionCodes) {
      return TelexStatus::ConversionTableCorrupted;
    }
    common::SetAreaText(table->entries[code], text);
    common::TraceEntry(kCodeTraceEntry, {common::ArgNumber(static_cast<int>(code)),
                                         common::ArgText(table->entries[code])});
  }
  // A table that could not be read to its end would reject good characters.
  if (pc::Status status = pc::CloseAfterReading(file); !status.ok()) {
    return Fatal(table_name, status, FatalLocation::kTableRead);
  }

  for (unsigned char code : kFixedCodes) {
    table->entries[code][0] = static_cast<char>(code);
    table->entries[code][1] = '\0';
  }
  return TelexStatus::Ok;
}

std::string PartFileName(std::string_view body_files, std::string_view extension) {
  std::vector<std::string_view> names = formats::SplitBodyFiles(body_files);
  if (names.empty()) return "";
  std::string_view first = names.front();
  size_t point = first.find('.');
  std::string name(point == std::string_view::npos ? first : first.substr(0, point));
  name += '.';
  name += extension;
  return name;
}

TelexStep ConvertMessage(lists::TransitRecord& record, bool* header_stripped) {
  ConversionTable table;
  TelexStep loaded = LoadConversionTable(&table);
  if (loaded.fatal.failed() || loaded.status != TelexStatus::Ok) return loaded;
  TelexStatus status = TelexStatus::Ok;

  std::string body(common::AreaText(record.bodyFiles));
  std::string converted_name = PartFileName(body, "FLT");
  std::string rejected_name = PartFileName(body, "RJC");
  // The name must fit the field that will hold it.
  if (converted_name.empty() || converted_name.size() >= sizeof record.bodyFiles) {
    return TelexStatus::FileNameError;
  }

  pc::DosFile out;
  if (pc::Status status = out.Open(converted_name, "w"); !status.ok()) {
    return Fatal(converted_name, status, FatalLocation::kConvertedOpen);
  }
  // A failure takes the converted file along unclosed.
  auto failure = [&out](std::string_view what, const pc::Status& why, FatalLocation where) {
    return Fatal(what, why, where).Keep(out);
  };
  std::optional<HeaderStrip> strip;
  if (header_stripped != nullptr) strip.emplace(&out, Options().noSubjectLine == 0);
  // Every piece of the converted text goes to the file, through the header
  // strip when there is one.
  auto emit = [&](std::string_view text, const std::string& what, FatalLocation where) {
    pc::Status written = strip ? strip->Write(text) : WriteText(out, text);
    return written.ok() ? Fatal() : failure(what, written, where);
  };

  // Each replacement's length, looked up once for the whole mail, and the
  // character of each code that becomes one.
  size_t lengths[kConversionCodes] = {};
  // (kNotSingle marks the codes that do not).
  uint16_t single[kConversionCodes] = {};
  for (int code = 0; code < kConversionCodes; ++code) {
    lengths[code] = common::AreaText(table.entries[code], sizeof table.entries[0]).size();
    single[code] = static_cast<uint16_t>(static_cast<unsigned char>(table.entries[code][0]) |
                                         (lengths[code] == 1 ? 0u : kNotSingle));
  }

  status = TelexStatus::Ok;
  int chunk_counter = 0;
  bool first_chunk = true;
  common::CountedProgress progress(kConvertingEntry);
  char output[kLineBytes + sizeof ConversionTable{}.entries[0]];
  std::string marker;
  marker.reserve(kLineBytes);
  // The converted text is gathered and handed on in large pieces. The room
  // holds a piece that has reached kPendingBytes less one byte plus what one
  // chunk adds: the separator, the chunk's output and its marker line.
  std::vector<char> pending(kPendingBytes + kSeparator.size() + 2 * kLineBytes + 1);
  size_t pending_used = 0;
  auto append = [&](std::string_view text) {
    std::memcpy(pending.data() + pending_used, text.data(), text.size());
    pending_used += text.size();
  };
  auto flush = [&](const std::string& what, FatalLocation where) {
    Fatal emitted = emit(std::string_view(pending.data(), pending_used), what, where);
    pending_used = 0;
    return emitted;
  };
  for (std::string_view part_name : formats::SplitBodyFiles(body)) {
    pc::DosFile part;
    if (!part.Open(part_name, "r").ok()) {
      // What was converted so far stays in the file, whole.
      if (Fatal fatal = flush(converted_name, FatalLocation::kConvertLine); fatal.failed()) return fatal;
      if (strip) {
        if (pc::Status kept = strip->KeepWhole(); !kept.ok()) {
          return failure(converted_name, kept, FatalLocation::kConvertLine);
        }
        out.Close().IgnoreError();
        if (strip->rebuild_needed()) {
          if (Fatal fatal = PutHeaderBack(converted_name, *strip); fatal.failed()) return fatal;
        }
      }
      return TelexStatus::FileNameError;
    }
    TextChunks chunks(&part, kChunkChars);
    for (std::string_view text = chunks.Next(); !text.empty(); text = chunks.Next()) {
      progress.Show(chunk_counter);
      ++chunk_counter;
      if (first_chunk && common::StartsWith(text, "Attach")) append(kSeparator);
      first_chunk = false;

      // Most chunks hold only codes that become one character: those are
      // looked up without a branch; any other chunk is done again, entry by
      // entry.
      char* to = pending.data() + pending_used;
      unsigned others = 0;
      const unsigned char* from = reinterpret_cast<const unsigned char*>(text.data());
      size_t i = 0;
      for (; i + 4 <= text.size(); i += 4) {
        unsigned a = single[from[i]];
        unsigned b = single[from[i + 1]];
        unsigned c = single[from[i + 2]];
        unsigned d = single[from[i + 3]];
        to[i] = static_cast<char>(a);
        to[i + 1] = static_cast<char>(b);
        to[i + 2] = static_cast<char>(c);
        to[i + 3] = static_cast<char>(d);
        others |= a | b | c | d;
      }
      for (; i < text.size(); ++i) {
        unsigned entry = single[from[i]];
        to[i] = static_cast<char>(entry);
        others |= entry;
      }
      bool rejected = false;
      if ((others & kNotSingle) == 0) {
        pending_used += text.size();
      } else {
        // Each entry is copied whole (it fits the room left) and the output
        // goes on after its text.
        size_t used = 0;
        for (char c : text) {
          unsigned char code = static_cast<unsigned char>(c);
          size_t length = lengths[code];
          if (length == 1) {
            output[used++] = table.entries[code][0];
          } else if (length != 0) {
            std::memcpy(output + used, table.entries[code], sizeof table.entries[0]);
            used += length;
          } else {
            output[used++] = c;
            rejected = true;
          }
        }
        // A rejected file keeps the whole text, header and all.
        if (rejected && strip && status != TelexStatus::RejectedCharacters) {
          if (Fatal fatal = flush(converted_name, FatalLocation::kConvertLine); fatal.failed()) return fatal;
          if (pc::Status kept = strip->KeepWhole(); !kept.ok()) {
            return failure(converted_name, kept, FatalLocation::kConvertLine);
          }
        }
        append(std::string_view(output, used));
      }
      if (rejected) {
        // "^" under each rejected character, blanks under the rest.
        marker.clear();
        for (char c : text) {
          size_t length = lengths[static_cast<unsigned char>(c)];
          if (length != 0) {
            marker.append(length, ' ');
          } else {
            marker += '^';
          }
        }
        status = TelexStatus::RejectedCharacters;
        marker += '\n';
        append(marker);
      }
      if (pending_used >= kPendingBytes) {
        if (Fatal fatal = flush(converted_name, FatalLocation::kConvertLine); fatal.failed()) return fatal;
      }
    }
    // A part that could not be read to its end would leave the telex short.
    if (pc::Status read = pc::CloseAfterReading(part); !read.ok()) {
      return failure(part_name, read, FatalLocation::kConvertPartRead);
    }
    append("\n");
    if (Fatal fatal = flush(std::string(part_name), FatalLocation::kConvertPartEnd); fatal.failed()) return fatal;
    first_chunk = false;
  }
  if (strip) {
    if (pc::Status finished = strip->Finish(); !finished.ok()) {
      return failure(converted_name, finished, FatalLocation::kConvertLine);
    }
  }
  if (pc::Status closed = out.Close(); !closed.ok()) {
    return Fatal(converted_name, closed, FatalLocation::kConvertedClose);
  }
  if (strip && strip->rebuild_needed()) {
    if (Fatal fatal = PutHeaderBack(converted_name, *strip); fatal.failed()) return fatal;
  }

  if (status == TelexStatus::Ok) {
    common::SetAreaText(record.bodyFiles, converted_name);
    if (header_stripped != nullptr) *header_stripped = strip->stripped() && !strip->rebuild_needed();
  } else {
    if (pc::Status status = pc::RenameFile(converted_name, rejected_name); !status.ok()) {
      return Fatal(converted_name, status, FatalLocation::kConvertRename);
    }
    common::SetAreaText(record.bodyFiles, rejected_name);
    common::TraceEntry(kRejectedTraceEntry, {common::ArgText(rejected_name)});
  }
  return status;
}

}  // namespace server
