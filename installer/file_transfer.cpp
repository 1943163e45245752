#include "installer/file_transfer.h"

#include <cstdio>
#include <vector>

#include "pc/bios/keyboard.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"

namespace installer {
namespace {

constexpr int kCopyBufferBytes = 1000;
constexpr int kMaxDisks = 10;
constexpr int kBarRow = 15;
constexpr int kBarColumn = 20;
constexpr int kBarWidth = 40;
constexpr char kLightShade = static_cast<char>(176);

// Opens `path` so that nobody writes it meanwhile: the source for reading,
// shared with other readers (installs from one disk set at once read the same
// files), the destination for writing, for this program alone (created, and
// emptied only once it is held, so that a file someone else holds is never
// cut).
pc::Status OpenExclusive(std::string_view path, bool for_writing, pc::DosFile* file) {
  const char* mode = !for_writing ? "rb" : pc::FindFile(path).ok() ? "r+b" : "wb";
  pc::Status status = file->Open(path, mode);
  if (status.ok()) status = file->Lock(for_writing);
  if (status.ok() && for_writing) status = file->Truncate(0);
  // The file is not kept when it cannot be held.
  if (!status.ok() && file->is_open()) file->Close().IgnoreError();
  return status;
}

// Reads one whole line (any length) without its line feed; false at the end.
bool ReadLine(pc::DosFile& file, std::string* line, bool* had_newline) {
  line->clear();
  *had_newline = false;
  char buf[160];
  for (;;) {
    size_t n = file.Gets(buf, sizeof buf);
    if (n == 0) return !line->empty();
    if (buf[n - 1] == '\n') {
      line->append(buf, n - 1);
      *had_newline = true;
      return true;
    }
    line->append(buf, n);
  }
}

void DrawBar(const Installer& inst, uint8_t attr) {
  PutAt(inst, kBarRow, kBarColumn, attr, std::string(kBarWidth, kLightShade));
}

void FinishBar(const Installer& inst) {
  DrawBar(inst, inst.attrs.highlight);
  Pause(1000);
  PutAt(inst, kBarRow, kBarColumn, inst.attrs.bar, std::string(kBarWidth, ' '));
}

// Waits until the flag file of `disk` is in the source drive.
void AskForDisk(const Installer& inst, int disk) {
  char flag[32];
  std::snprintf(flag, sizeof flag, "%c:TELEX%d.FLG", inst.source_letter, disk);
  while (!pc::PathExists(flag)) {
    Banner(inst);
    DrawFrame(inst, 4, 14, 53, 4, inst.attrs.box, inst.attrs.box);
    char text[80];
    std::snprintf(text, sizeof text, "     Please place installation disk #%d into %c:", disk,
                  inst.source_letter);
    PutAt(inst, 5, 15, inst.attrs.box, text);
    PutAt(inst, 6, 15, inst.attrs.box, "    Press the space bar when drive is ready.");
    if (ReadKey() == pc::kKeyControlC) EndInstallation(inst);
    ClearArea(inst, 4, 14, 7, 66, inst.attrs.normal);
    if (pc::PathExists(flag)) break;
    MessageLine(inst, "Wrong disk");
    ContinuePrompt(inst);
  }
}

[[noreturn]] void ListError(const Installer& inst, const std::string& list_copy) {
  PutAtCursor(inst, " Data file " + list_copy + " error.  ");
  ExitPrompt(inst);
}

// Copies the list from the install disk to the gateway directory and counts
// its lines: all of them, and those of each disk 1 to 10.
void CopyList(const Installer& inst, const std::string& list_copy, int* total, int* per_disk) {
  pc::DosFile in;
  pc::DosFile out;
  if (!in.Open(OnDrive(inst.source_letter, "C:\\INSTHAS.DAT"), "rt").ok()) ListError(inst, list_copy);
  if (!out.Open(list_copy, "wt").ok()) {
    in.Close().IgnoreError();
    ListError(inst, list_copy);
  }
  std::string line;
  bool had_newline = false;
  bool ok = true;
  while (ReadLine(in, &line, &had_newline)) {
    ++*total;
    int disk = ParseListLine(line).disk;
    if (disk >= 1 && disk <= kMaxDisks) ++per_disk[disk];
    line.push_back('\n');
    if (out.Write(line.data(), line.size()) != line.size()) ok = false;
  }
  if (in.error()) ok = false;
  in.Close().IgnoreError();
  if (!out.Close().ok()) ok = false;
  if (!ok) ListError(inst, list_copy);
}

bool IsBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace

pc::Status CopyInstallFile(const Installer& inst, std::string_view source, std::string_view dest) {
  pc::DosFile in;
  if (!OpenExclusive(source, false, &in).ok()) FailInstall(inst, "Can't open input file! Install cancelled.");
  pc::DosFile out;
  if (!OpenExclusive(dest, true, &out).ok()) {
    in.Close().IgnoreError();
    FailInstall(inst, "Can't open output file. Install cancelled.");
  }
  pc::Status failure;
  char buf[kCopyBufferBytes];
  for (;;) {
    size_t got = in.Read(buf, sizeof buf);
    if (in.error()) {
      failure = in.status();
      break;
    }
    if (got == 0) break;
    if (out.Write(buf, got) != got) {
      failure = out.status();
      break;
    }
  }
  in.Close().IgnoreError();
  pc::Status closed = out.Close();
  return failure.ok() ? closed : failure;
}

ListLine ParseListLine(std::string_view line) {
  ListLine parsed;
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) fields.push_back(field);
  parsed.fields = static_cast<int>(fields.size());
  // The disk number as the C library's atoi reads it from the line's start.
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  int value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    if (value < 100000) value = value * 10 + (line[i] - '0');
    ++i;
  }
  parsed.disk = negative ? -value : value;
  if (fields.size() >= 2) parsed.source = fields[1];
  if (fields.size() >= 3) parsed.dest = fields[2];
  return parsed;
}

void TransferInstallFiles(const Installer& inst) {
  const std::string list_copy = OnDrive(inst.dest_letter, "C:\\GWY\\INSTHAS.DAT");
  int per_disk[kMaxDisks + 1] = {};
  int total = 0;
  int copied = 0;
  int disk = 1;
  Banner(inst);
  for (;;) {
    AskForDisk(inst, disk);
    if (disk == 1) CopyList(inst, list_copy, &total, per_disk);
    MainBox(inst);
    pc::DosFile list;
    if (!list.Open(list_copy, "rt").ok()) ListError(inst, list_copy);
    DrawBar(inst, inst.attrs.bar);
    int bar_column = kBarColumn;
    bool next_disk = false;
    std::string line;
    bool had_newline = false;
    while (ReadLine(list, &line, &had_newline)) {
      ListLine entry = ParseListLine(line);
      if (entry.disk > disk) {
        FinishBar(inst);
        list.Close().IgnoreError();
        ClearWorkingWindow(inst);
        disk = entry.disk;
        if (disk > kMaxDisks) {
          pc::DeleteFile(list_copy).IgnoreError();
          return;
        }
        next_disk = true;
        break;
      }
      bool this_pass = entry.disk == disk || (entry.disk < 1 && disk == 1);
      if (entry.fields < 3) {
        // A line without its three fields names no file: it is reported in
        // the pass of its disk and left out.
        if (this_pass && !IsBlank(line)) {
          MessageLine(inst, "INSTHAS.DAT line skipped: " + line.substr(0, 40));
        }
        continue;
      }
      if (entry.disk != disk) continue;
      std::string source = entry.source;
      source[0] = inst.source_letter;
      std::string dest = inst.dest_text + "\\" + entry.dest;
      char counter[48];
      std::snprintf(counter, sizeof counter, "Installing file %d of %d", copied + 1, total);
      PutAt(inst, 20, 3, inst.attrs.normal, counter);
      if (!CopyInstallFile(inst, source, dest).ok()) {
        list.Close().IgnoreError();
        ClearWorkingWindow(inst);
        PutAtCursor(inst, " " + dest + " can't be installed. ");
        ExitPrompt(inst);
      }
      ++copied;
      int step = per_disk[disk] > 0 ? kBarWidth / per_disk[disk] : 0;
      PutAt(inst, kBarRow, bar_column, inst.attrs.highlight, std::string(static_cast<size_t>(step), kLightShade));
      bar_column += step;
      Pause(0);
    }
    if (next_disk) continue;
    FinishBar(inst);
    MainBox(inst);
    list.Close().IgnoreError();
    pc::DeleteFile(list_copy).IgnoreError();
    return;
  }
}

}  // namespace installer
