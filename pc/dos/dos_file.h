// DOS files: the C runtime's stream behaviour that the programs rely on.
//
// Modes are those of fopen: "r", "w", "a", "r+", "w+", "a+", each with "b"
// (binary) or "t"/nothing (text). Text mode translates on the way in (CR LF
// becomes LF; a 0x1A byte ends the file) and on the way out (LF becomes CR LF).
// Seek and tell use raw byte offsets.
//
// A DosFile owns its stream and closes it when it goes; where the answer of
// the close matters (a file written: buffered data reaches the file only
// then) the owner calls Close() and looks at it. Failures are Status values
// named by the file's DOS path; a failed read or write also puts the stream
// into its error state, and status() tells why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/host/status.h"

namespace pc {

enum class Whence { kSet, kCurrent, kEnd };

class DosFile {
 public:
  // A handle that holds no file.
  DosFile();
  // Closes the file it holds; the close's answer is lost (see Close).
  ~DosFile();
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Opens `dos_path` with the fopen `mode`, after closing what the handle
  // held; "x" after "w" makes a new file only and never follows a symbolic
  // link (EEXIST when the name is taken). On a failure the handle holds no
  // file.
  Status Open(std::string_view dos_path, const char* mode);
  bool is_open() const { return stream_ != nullptr; }

  // Reads up to `count` bytes (fewer only at the end or on an error); returns the count read.
  size_t Read(void* buf, size_t count);

  // Writes `count` bytes; returns the count written (0 on an error).
  size_t Write(const void* buf, size_t count);

  // Reads a line as fgets does: at most size-1 bytes, ending after a line feed,
  // always NUL-terminated (size >= 1). Returns the number of bytes stored, so a
  // NUL byte inside the line is data; 0 at the end of the file or on an error.
  size_t Gets(char* buf, size_t size);

  // Reads one byte; -1 at the end of the file or on an error.
  int Getc();

  // Writes a text.
  Status Puts(std::string_view text);

  // Formatted write with a fixed format written in the program (never a text
  // read from a file).
  Status Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Moves to a raw byte offset. Clears the end-of-file state.
  Status Seek(int64_t offset, Whence whence);

  // The current raw byte offset.
  Status Tell(int64_t* offset);

  // Length of the open file in bytes (its written data included).
  Status Length(int64_t* length);

  // Cuts (or extends with zeros) the open file to `length` bytes.
  Status Truncate(int64_t length);

  bool eof() const;
  bool error() const;
  // The failure that put the stream into its error state (ok when none).
  Status status() const;
  // Clears the end-of-file and the error state.
  void ClearError();

  // Writes buffered data to the file; with `to_disk`, also to the disk itself
  // (fsync).
  Status Flush(bool to_disk = false);

  // Takes an advisory lock on the whole file (exclusive for writing, shared for
  // reading) without waiting; EACCES when another program holds it.
  Status Lock(bool exclusive);

  // Flushes and closes; the handle holds no file afterwards whatever the
  // answer. A write whose data was lost earlier makes the close fail too.
  Status Close();

 // The stream's state; public only so that the implementation's helpers can
 // name it.
  struct Stream;

 private:
  std::unique_ptr<Stream> stream_;
};

// Closes `file` after the steps whose answer is `status`: the close's
// failure when it fails (it is the last one), else `status`.
Status CloseAfter(DosFile& file, Status status);

// Closes a file that was read: its read failure (the stream's error state)
// or the close's failure, the close's when both.
Status CloseAfterReading(DosFile& file);

// Writes `bytes` to the file `dos_path` (created or emptied) and flushes it
// to the disk; the failed step's status otherwise (the file may then hold
// part of `bytes`: write a draft and rename it for all or nothing).
Status WriteDosFileWhole(std::string_view dos_path, std::string_view bytes);

// Copies the file `from` to `to` byte for byte, replacing `to`. On a failure
// nothing of `to` is left, and the status's what() names the file that
// failed.
Status DosCopyFile(std::string_view from, std::string_view to);

}  // namespace pc
