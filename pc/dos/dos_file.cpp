#include "pc/dos/dos_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pc/dos/dos_path.h"
#include "pc/dos/folder_listings.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/machine.h"

namespace pc {

struct DosFile::Stream {
  std::string path;  // the DOS path it was opened with, for the failures
  int handle = -1;
  bool text = true;
  bool can_read = false;
  bool can_write = false;
  bool append = false;
  // Raw bytes read ahead from the host, not yet handed out.
  std::vector<char> rbuf;
  size_t rpos = 0;
  // Where in rbuf the first end mark at or after rpos stands (rbuf's size
  // when there is none), found once per block rather than once per run.
  size_t mark_at = 0;
  // Raw bytes written, not yet given to the host.
  std::string wbuf;
  bool eof = false;
  bool error = false;
  // The last failure; ok when there was none since the open or ClearError.
  Status failure;
  // The failure of a write whose data was lost; close reports it.
  Status lost_write;
  // The host's file position as this stream last left it, or -1 when not
  // known (after an append, or a failed operation); saves a seek per tell.
  int64_t host_pos = 0;
  // Bytes given to the host since its write-back to the disk was last started.
  size_t unstarted_bytes = 0;
  // Bytes read from and written to the host so far.
  int64_t moved_bytes = 0;
};

namespace {

using Stream = DosFile::Stream;

// Reads ahead and writes behind in blocks: of 8 KiB at first, as the DOS
// runtime's streams, and of 256 KiB once a stream has moved that much, so
// that a long file costs one host call per large block (a rewrite of a
// long list measured about a fifth faster than with blocks of 64 KiB).
constexpr size_t kBufferBytes = 8192;
constexpr size_t kLargeBufferBytes = 256 * 1024;
// A file written past this many bytes has its write-back to the disk started
// as it goes, so that a flush to the disk at its end has little left to wait for.
constexpr size_t kWriteBackBytes = 4 * 1024 * 1024;
constexpr char kDosEof = 0x1A;

size_t BlockBytes(const Stream* s) {
  return s->moved_bytes < static_cast<int64_t>(kLargeBufferBytes) ? kBufferBytes : kLargeBufferBytes;
}

// Records a failure of `operation` with `error_number`, puts the stream into
// its error state and answers the failure.
Status Fail(Stream* s, int error_number, std::string_view operation) {
  s->error = true;
  s->failure = Status::Error(error_number, operation, s->path);
  return s->failure;
}

Status Fail(Stream* s, const Status& host) { return Fail(s, host.error_number(), host.operation()); }

// Gives `count` bytes at `data` to the host: ok, or the failure, which the
// stream keeps as its lost write.
Status HostWrite(Stream* s, const char* data, size_t count) {
  size_t put = 0;
  Status host = M().files->Write(s->handle, data, count, &put);
  s->host_pos = (!host.ok() || s->append || s->host_pos < 0) ? -1 : s->host_pos + static_cast<int64_t>(put);
  if (host.ok() && put != count) host = Status::Error(ENOSPC, "write", s->path);
  if (!host.ok()) {
    s->lost_write = Fail(s, host);
    return s->lost_write;
  }
  s->moved_bytes += static_cast<int64_t>(put);
  s->unstarted_bytes += put;
  if (s->unstarted_bytes >= kWriteBackBytes) {
    // A hint only: a failure here shows up, if at all, in the later sync.
    M().files->StartWriteBack(s->handle).IgnoreError();
    s->unstarted_bytes = 0;
  }
  return Status::Ok();
}

// Gives the write buffer to the host, all but its last `keep` bytes.
Status FlushWrites(Stream* s, size_t keep = 0) {
  const size_t count = s->wbuf.size() - keep;
  if (count == 0) return Status::Ok();
  Status host = HostWrite(s, s->wbuf.data(), count);
  // What the host did not take is lost, as with the C runtime's streams;
  // the error is reported now and the data is not written later by surprise.
  if (host.ok()) {
    s->wbuf.erase(0, count);
  } else {
    s->wbuf.clear();
  }
  return host;
}

// The length of the part of `data` before the first `c`, at most `size`.
size_t Before(const char* data, size_t size, char c) {
  const void* found = std::memchr(data, c, size);
  return found == nullptr ? size : static_cast<size_t>(static_cast<const char*>(found) - data);
}

// Gives back the read-ahead so that the host position is the logical one.
Status DropReadAhead(Stream* s) {
  size_t unread = s->rbuf.size() - s->rpos;
  s->rbuf.clear();
  s->rpos = 0;
  if (unread == 0) return Status::Ok();
  int64_t pos = 0;
  if (Status host = M().files->Seek(s->handle, -static_cast<int64_t>(unread), 1, &pos); !host.ok()) {
    s->host_pos = -1;
    return Fail(s, host);
  }
  s->host_pos = pos;
  return Status::Ok();
}

// Reads the next block into the emptied read-ahead: the bytes read, 0 at
// the end (eof set), or -1 on an error.
int FillReadAhead(Stream* s) {
  if (!s->can_read) {
    Fail(s, EBADF, "read").IgnoreError();
    return -1;
  }
  if (!FlushWrites(s).ok()) return -1;
  size_t block = BlockBytes(s);
  s->rbuf.resize(block);
  size_t got = 0;
  Status host = M().files->Read(s->handle, s->rbuf.data(), block, &got);
  s->host_pos = (!host.ok() || s->host_pos < 0) ? -1 : s->host_pos + static_cast<int64_t>(got);
  s->moved_bytes += static_cast<int64_t>(got);
  s->rbuf.resize(got);
  s->rpos = 0;
  s->mark_at = s->text ? Before(s->rbuf.data(), got, kDosEof) : got;
  if (!host.ok()) {
    Fail(s, host).IgnoreError();
    return -1;
  }
  if (got == 0) s->eof = true;
  return static_cast<int>(got);
}

// Next raw byte, or -1 at the end (eof set) or on an error.
int RawGet(Stream* s) {
  if (s->rpos >= s->rbuf.size() && FillReadAhead(s) <= 0) return -1;
  return static_cast<unsigned char>(s->rbuf[s->rpos++]);
}

// Copies from the read-ahead the run of bytes that Get would hand out one by
// one unchanged: at most `room` bytes, up to (not including) a CR or the end
// mark in text mode, and with `line` up to and including a line feed. The
// count copied; `*ended_line` tells whether the run ended with a line feed.
size_t TakeRun(Stream* s, char* out, size_t room, bool line, bool* ended_line) {
  *ended_line = false;
  size_t available = std::min(room, s->rbuf.size() - s->rpos);
  if (s->eof || available == 0) return 0;
  const char* start = s->rbuf.data() + s->rpos;
  size_t n = 0;
  if (s->text) {
    // The line's end first, so that each search stays within the line.
    size_t lf = line ? Before(start, available, '\n') : available;
    if (s->mark_at < s->rpos) {
      s->mark_at = s->rpos + Before(start, s->rbuf.size() - s->rpos, kDosEof);
    }
    n = Before(start, std::min(lf, s->mark_at - s->rpos), '\r');
    if (n == lf && lf < available) {
      ++n;
      *ended_line = true;
    } else if (n + 1 < s->rbuf.size() - s->rpos && n < room && start[n] == '\r' && start[n + 1] == '\n') {
      // CR LF within the read-ahead: the line feed it becomes, at once.
      std::memcpy(out, start, n);
      out[n] = '\n';
      s->rpos += n + 2;
      *ended_line = line;
      return n + 1;
    }
  } else if (line) {
    const void* lf = std::memchr(start, '\n', available);
    n = lf == nullptr ? available : static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
    *ended_line = lf != nullptr;
  } else {
    n = available;
  }
  std::memcpy(out, start, n);
  s->rpos += n;
  return n;
}

// Copies from the read-ahead of a text stream what Get would hand out one by
// one, as far as it goes without a look past the read-ahead: at most `room`
// bytes, each CR LF as a line feed, up to (not including) the end mark or a
// CR that is not followed by a line feed within the read-ahead. The count
// copied.
size_t TakeText(Stream* s, char* out, size_t room) {
  size_t left = s->rbuf.size() - s->rpos;
  if (s->eof || left == 0 || room == 0) return 0;
  const char* start = s->rbuf.data() + s->rpos;
  if (s->mark_at < s->rpos) s->mark_at = s->rpos + Before(start, left, kDosEof);
  const char* from = start;
  const char* stop = start + std::min(left, s->mark_at - s->rpos);  // the end mark or the end
  const char* past = start + left;
  char* to = out;
  char* full = out + room;
  while (from != stop && to != full) {
    size_t want = std::min(static_cast<size_t>(stop - from), static_cast<size_t>(full - to));
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', want));
    size_t run = cr == nullptr ? want : static_cast<size_t>(cr - from);
    std::memcpy(to, from, run);
    to += run;
    from += run;
    if (cr == nullptr) continue;
    if (from + 1 == past || from[1] != '\n') break;
    *to++ = '\n';
    from += 2;
  }
  s->rpos += static_cast<size_t>(from - start);
  return static_cast<size_t>(to - out);
}

int RawPeek(Stream* s) {
  int c = RawGet(s);
  if (c >= 0) --s->rpos;
  return c;
}

// Next byte as the program sees it (text mode translated).
int Get(Stream* s) {
  if (s->eof) return -1;
  int c = RawGet(s);
  if (c < 0 || !s->text) return c;
  if (c == kDosEof) {
    --s->rpos;  // stays at the end mark
    s->eof = true;
    return -1;
  }
  if (c == '\r') {
    int next = RawPeek(s);
    if (next == '\n') {
      ++s->rpos;
      return '\n';
    }
    if (next < 0) s->eof = false;  // the CR itself is data; the end comes next
  }
  return c;
}

Status Put(Stream* s, const char* data, size_t count) {
  if (!s->can_write) return Fail(s, EBADF, "write");
  if (!s->rbuf.empty()) {
    if (Status dropped = DropReadAhead(s); !dropped.ok()) return dropped;
  }
  if (BlockBytes(s) == kLargeBufferBytes && s->wbuf.capacity() < 2 * kLargeBufferBytes) {
    // Room for a large block and what one write adds, taken once: a buffer
    // grown step by step would fill fresh memory at every step.
    s->wbuf.reserve(2 * kLargeBufferBytes);
  }
  if (!s->text) {
    if (count >= 2 * kLargeBufferBytes && BlockBytes(s) == kLargeBufferBytes && !s->append && s->host_pos >= 0) {
      // A piece of several large blocks goes to the host from where it is,
      // in whole blocks that start where a block of the file starts: the
      // buffer is filled up to that start and given to the host first, and
      // what is left after the last whole block is buffered.
      const int64_t end = s->host_pos + static_cast<int64_t>(s->wbuf.size());
      const size_t to_start = static_cast<size_t>((static_cast<int64_t>(kLargeBufferBytes) -
                                                   end % static_cast<int64_t>(kLargeBufferBytes)) %
                                                  static_cast<int64_t>(kLargeBufferBytes));
      s->wbuf.append(data, to_start);
      if (Status flushed = FlushWrites(s); !flushed.ok()) return flushed;
      const size_t whole = (count - to_start) / kLargeBufferBytes * kLargeBufferBytes;
      if (Status written = HostWrite(s, data + to_start, whole); !written.ok()) return written;
      s->wbuf.append(data + to_start + whole, count - to_start - whole);
      return Status::Ok();
    }
    s->wbuf.append(data, count);
  } else {
    // Copy the runs between line feeds whole; each line feed becomes CR LF.
    // The text goes through a small buffer in slices that it holds even when
    // every byte is a line feed, so that the write buffer grows once a slice.
    constexpr size_t kSliceBytes = 4096;
    char translated[2 * kSliceBytes];
    const char* from = data;
    const char* end = data + count;
    while (from != end) {
      const char* slice_end = from + std::min(kSliceBytes, static_cast<size_t>(end - from));
      char* to = translated;
      while (from != slice_end) {
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(slice_end - from)));
        size_t run = static_cast<size_t>((lf == nullptr ? slice_end : lf) - from);
        std::memcpy(to, from, run);
        to += run;
        from += run;
        if (lf == nullptr) break;
        to[0] = '\r';
        to[1] = '\n';
        to += 2;
        ++from;
      }
      s->wbuf.append(translated, static_cast<size_t>(to - translated));
    }
  }
  if (s->wbuf.size() >= BlockBytes(s)) {
    // Large blocks end where a block of the file ends, so that the host
    // gets whole pages at whole-block offsets (a write that starts inside
    // a page takes the host's slow path, here and in the write-back).
    size_t keep = 0;
    if (BlockBytes(s) == kLargeBufferBytes && s->host_pos >= 0 && !s->append) {
      keep = static_cast<size_t>((s->host_pos + static_cast<int64_t>(s->wbuf.size())) %
                                 static_cast<int64_t>(kLargeBufferBytes));
    }
    return FlushWrites(s, keep);
  }
  return Status::Ok();
}

bool ParseMode(const char* mode, OpenFlag* flags, Stream* s) {
  if (mode == nullptr || mode[0] == '\0') return false;
  bool plus = std::strchr(mode, '+') != nullptr;
  s->text = std::strchr(mode, 'b') == nullptr;
  switch (mode[0]) {
    case 'r':
      *flags = plus ? OpenFlag::kRead | OpenFlag::kWrite : OpenFlag::kRead;
      s->can_read = true;
      s->can_write = plus;
      return true;
    case 'w':
      *flags = OpenFlag::kWrite | OpenFlag::kCreate | OpenFlag::kTruncate;
      if (plus) *flags = *flags | OpenFlag::kRead;
      // "x": a new file only, never through a symbolic link.
      if (std::strchr(mode, 'x') != nullptr) *flags = *flags | OpenFlag::kExclusive | OpenFlag::kNoFollow;
      s->can_write = true;
      s->can_read = plus;
      return true;
    case 'a':
      *flags = OpenFlag::kAppend | OpenFlag::kCreate;
      if (plus) *flags = *flags | OpenFlag::kRead;
      s->can_write = true;
      s->can_read = plus;
      s->append = true;
      return true;
    default:
      return false;
  }
}

Status NotOpen(std::string_view operation) { return Status::Error(EBADF, operation, ""); }

}  // namespace

DosFile::DosFile() = default;

DosFile::~DosFile() {
  if (is_open()) Close().IgnoreError();
}

DosFile::DosFile(DosFile&& other) noexcept = default;

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (is_open()) Close().IgnoreError();
    stream_ = std::move(other.stream_);
  }
  return *this;
}

Status DosFile::Open(std::string_view dos_path, const char* mode) {
  if (is_open()) Close().IgnoreError();
  auto s = std::make_unique<Stream>();
  s->path = std::string(dos_path);
  OpenFlag flags = OpenFlag::kRead;
  if (!ParseMode(mode, &flags, s.get())) return Status::Error(EINVAL, "open", dos_path);
  std::string host;
  if (Status status = ResolvePath(dos_path, &host); !status.ok()) return status;
  if (Status host_status = M().files->Open(host, flags, &s->handle); !host_status.ok()) {
    return Status::Error(host_status.error_number(), "open", dos_path);
  }
  if (Has(flags, OpenFlag::kCreate)) NoteEntryAdded(host);
  s->host_pos = s->append ? -1 : 0;
  stream_ = std::move(s);
  return Status::Ok();
}

size_t DosFile::Read(void* buf, size_t count) {
  if (!is_open()) return 0;
  Stream* s = stream_.get();
  char* out = static_cast<char*>(buf);
  size_t n = 0;
  bool ended_line = false;
  if (!s->text) {
    // Binary: hand out the read-ahead; a rest of a block or more is read
    // directly, a smaller one through the read-ahead.
    for (;;) {
      n += TakeRun(s, out + n, count - n, false, &ended_line);
      if (n == count) return n;
      if (count - n >= BlockBytes(s)) break;
      if (FillReadAhead(s) <= 0) return n;
    }
    if (!s->can_read) {
      Fail(s, EBADF, "read").IgnoreError();
      return n;
    }
    if (!FlushWrites(s).ok()) return n;
    size_t got = 0;
    Status host = M().files->Read(s->handle, out + n, count - n, &got);
    s->host_pos = (!host.ok() || s->host_pos < 0) ? -1 : s->host_pos + static_cast<int64_t>(got);
    s->moved_bytes += static_cast<int64_t>(got);
    n += got;
    if (!host.ok()) {
      Fail(s, host).IgnoreError();
    } else if (n < count) {
      s->eof = true;
    }
    return n;
  }
  // Text: runs of ordinary bytes are copied whole; CR and the end mark go
  // through the translation one at a time.
  while (n < count) {
    n += TakeText(s, out + n, count - n);
    if (n == count) break;
    int c = Get(s);
    if (c < 0) break;
    out[n++] = static_cast<char>(c);
  }
  return n;
}

size_t DosFile::Write(const void* buf, size_t count) {
  if (!is_open()) return 0;
  if (!Put(stream_.get(), static_cast<const char*>(buf), count).ok()) return 0;
  return count;
}

size_t DosFile::Gets(char* buf, size_t size) {
  if (size == 0) return 0;
  size_t n = 0;
  if (is_open()) {
    Stream* s = stream_.get();
    bool ended_line = false;
    while (n + 1 < size) {
      n += TakeRun(s, buf + n, size - 1 - n, true, &ended_line);
      if (ended_line || n + 1 >= size) break;
      int c = Get(s);
      if (c < 0) break;
      buf[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
  }
  buf[n] = '\0';
  return n;
}

int DosFile::Getc() {
  if (!is_open()) return -1;
  return Get(stream_.get());
}

Status DosFile::Puts(std::string_view text) {
  if (!is_open()) return NotOpen("write");
  return Put(stream_.get(), text.data(), text.size());
}

Status DosFile::Printf(const char* format, ...) {
  if (!is_open()) return NotOpen("write");
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return Fail(stream_.get(), EINVAL, "write");
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(length));
  return Put(stream_.get(), text.data(), text.size());
}

Status DosFile::Seek(int64_t offset, Whence whence) {
  if (!is_open()) return NotOpen("seek");
  Stream* s = stream_.get();
  if (Status flushed = FlushWrites(s); !flushed.ok()) return flushed;
  int64_t logical = offset;
  int w = 0;
  if (whence == Whence::kCurrent) {
    w = 1;
    // The read-ahead is not part of the logical position.
    logical -= static_cast<int64_t>(s->rbuf.size() - s->rpos);
  } else if (whence == Whence::kEnd) {
    w = 2;
  }
  s->rbuf.clear();
  s->rpos = 0;
  int64_t pos = 0;
  if (Status host = M().files->Seek(s->handle, logical, w, &pos); !host.ok()) {
    s->host_pos = -1;
    return Fail(s, host);
  }
  s->host_pos = pos;
  s->eof = false;
  return Status::Ok();
}

Status DosFile::Tell(int64_t* offset) {
  if (!is_open()) return NotOpen("tell");
  Stream* s = stream_.get();
  int64_t pos = s->host_pos;
  if (pos < 0) {
    if (Status host = M().files->Seek(s->handle, 0, 1, &pos); !host.ok()) return Fail(s, host);
    s->host_pos = pos;
  }
  if (s->append && !s->wbuf.empty()) {
    int64_t length = 0;
    if (Status host = M().files->Length(s->handle, &length); !host.ok()) return Fail(s, host);
    *offset = length + static_cast<int64_t>(s->wbuf.size());
    return Status::Ok();
  }
  *offset = pos - static_cast<int64_t>(s->rbuf.size() - s->rpos) + static_cast<int64_t>(s->wbuf.size());
  return Status::Ok();
}

Status DosFile::Length(int64_t* length) {
  if (!is_open()) return NotOpen("length");
  Stream* s = stream_.get();
  if (Status flushed = FlushWrites(s); !flushed.ok()) return flushed;
  if (Status host = M().files->Length(s->handle, length); !host.ok()) return Fail(s, host);
  return Status::Ok();
}

Status DosFile::Truncate(int64_t length) {
  if (!is_open()) return NotOpen("truncate");
  Stream* s = stream_.get();
  if (Status flushed = FlushWrites(s); !flushed.ok()) return flushed;
  if (Status dropped = DropReadAhead(s); !dropped.ok()) return dropped;
  if (Status host = M().files->Truncate(s->handle, length); !host.ok()) return Fail(s, host);
  // The position stays where it was, even past the new end.
  return Status::Ok();
}

bool DosFile::eof() const { return is_open() && stream_->eof; }
bool DosFile::error() const { return is_open() && stream_->error; }

Status DosFile::status() const {
  if (!is_open()) return Status::Ok();
  return stream_->failure;
}

void DosFile::ClearError() {
  if (!is_open()) return;
  stream_->error = false;
  stream_->eof = false;
  stream_->failure = Status::Ok();
}

Status DosFile::Flush(bool to_disk) {
  if (!is_open()) return NotOpen("flush");
  Stream* s = stream_.get();
  if (Status flushed = FlushWrites(s); !flushed.ok()) return flushed;
  if (to_disk) {
    if (Status host = M().files->Sync(s->handle); !host.ok()) return Fail(s, host);
  }
  return Status::Ok();
}

Status DosFile::Lock(bool exclusive) {
  if (!is_open()) return NotOpen("lock");
  Stream* s = stream_.get();
  if (Status host = M().files->Lock(s->handle, exclusive); !host.ok()) return Fail(s, host);
  return Status::Ok();
}

Status DosFile::Close() {
  if (!is_open()) return NotOpen("close");
  std::unique_ptr<Stream> s = std::move(stream_);
  Status flushed = FlushWrites(s.get());
  Status closed = M().files->Close(s->handle);
  if (!closed.ok()) return Status::Error(closed.error_number(), "close", s->path);
  // Data written earlier that never reached the file: the close says so.
  if (!s->lost_write.ok()) return s->lost_write;
  return flushed;
}

Status CloseAfter(DosFile& file, Status status) {
  Status closed = file.Close();
  return closed.ok() ? status : closed;
}

Status CloseAfterReading(DosFile& file) {
  return CloseAfter(file, file.error() ? file.status() : Status::Ok());
}

Status WriteDosFileWhole(std::string_view dos_path, std::string_view bytes) {
  DosFile file;
  if (Status status = file.Open(dos_path, "wb"); !status.ok()) return status;
  if (file.Write(bytes.data(), bytes.size()) != bytes.size()) return CloseAfter(file, file.status());
  return CloseAfter(file, file.Flush(/*to_disk=*/true));
}

Status DosCopyFile(std::string_view from, std::string_view to) {
  DosFile in;
  if (Status status = in.Open(from, "rb"); !status.ok()) return status;
  DosFile out;
  if (Status status = out.Open(to, "wb"); !status.ok()) return status;
  char buf[kBufferBytes];
  Status failure;
  for (;;) {
    size_t got = in.Read(buf, sizeof buf);
    if (got > 0 && out.Write(buf, got) != got) {
      failure = out.status();
      break;
    }
    if (got < sizeof buf) {
      if (in.error()) failure = in.status();
      break;
    }
  }
  in.Close().IgnoreError();
  Status closed = out.Close();
  if (failure.ok()) failure = closed;
  if (failure.ok()) return Status::Ok();
  // Nothing of a copy cut short is left.
  DeleteFile(to).IgnoreError();
  return failure;
}

}  // namespace pc
