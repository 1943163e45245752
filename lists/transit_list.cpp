#include "lists/transit_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/console_output.h"
#include "lists/list_numbers.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "setup/setup_records.h"

namespace lists {

namespace {

constexpr int64_t kHeaderBytes = kListHeaderBytes;
constexpr int64_t kRecordBytes = kTransitRecordBytes;

bool Tracing() { return common::Flags().debugTrace != 0; }

// The list's full path: the current directory, a backslash and the name.
// Never cut, so that a long directory still names the right file. When the
// current directory cannot be had, its failure, with the name as given in
// `path` for the reports.
pc::Status FullPath(std::string_view list_name, std::string* path) {
  std::string dir;
  if (pc::Status status = pc::CurrentDirectory(&dir); !status.ok()) {
    path->assign(list_name);
    return status;
  }
  *path = pc::JoinDosPath(dir, list_name);
  return pc::Status::Ok();
}

// Writes a new list header and hands it to the host, so that a failure shows
// here and a CountList on the name sees the header.
pc::Status WriteHeader(pc::DosFile& file) {
  setup::GatewayFileHeader header = MakeListHeader();
  if (file.Write(&header, sizeof header) != sizeof header) return file.status();
  return file.Flush();
}

// The failure of a read that came back short: the stream's error, or EIO
// for a file that ended too soon.
pc::Status ShortRead(const pc::DosFile& file, std::string_view path) {
  if (file.error()) return file.status();
  return pc::Status::Error(EIO, "read", path);
}

// The length of the list's whole content: header and whole records; 0 when
// not even the header is whole.
int64_t WholeLength(int64_t length) {
  if (length < kHeaderBytes) return 0;
  return kHeaderBytes + (length - kHeaderBytes) / kRecordBytes * kRecordBytes;
}

// Creates a missing list with its header, then opens it into `*list` for
// reading past the header.
pc::Status CreateList(const std::string& path, pc::DosFile* list) {
  pc::DosFile file;
  if (pc::Status status = file.Open(path, "ab"); !status.ok()) {
    if (Tracing()) pc::OutF("  (OpenList) - Error: opening new list %s.\n", path.c_str());
    return status;
  }
  // The new list's entry reaches the disk; a power cut that loses the
  // header leaves a zero-length file, which is an empty list.
  pc::Status written = WriteHeader(file);
  if (written.ok()) {
    written = file.Close();
  } else {
    file.Close().IgnoreError();  // the write's failure is the one told
  }
  if (written.ok()) written = pc::SyncFolderOf(path);
  if (!written.ok()) {
    // Nothing but the header was ever in the file: take it away rather than
    // leave a cut header that every later open would refuse.
    pc::DeleteFile(path).IgnoreError();
    if (Tracing()) pc::OutF("  (OpenList) - Error: writing header in new list %s.\n", path.c_str());
    return written;
  }
  pc::Status opened = file.Open(path, "rb");
  setup::GatewayFileHeader header;
  if (opened.ok() && file.Read(&header, sizeof header) != sizeof header) opened = ShortRead(file, path);
  if (!opened.ok()) {
    if (Tracing()) pc::OutF("  (OpenList) - Error: opening list %s.\n", path.c_str());
    return opened;
  }
  if (Tracing()) pc::OutF("  (OpenList) - New list %s created.\n", path.c_str());
  *list = std::move(file);
  return pc::Status::Ok();
}

}  // namespace

HeaderCheck ReadListHeader(pc::DosFile& file) {
  setup::GatewayFileHeader header{};
  HeaderCheck check;
  if (file.Read(&header, sizeof header) != sizeof header) {
    check.problem = file.error() ? HeaderProblem::kReadError : HeaderProblem::kShort;
    if (file.error()) check.error_number = file.status().error_number();
    return check;
  }
  check.version = header.headerVersion;
  return check;
}

pc::Status OpenList(std::string_view list_name, pc::DosFile* list, HeaderCheck* check) {
  if (check != nullptr) *check = HeaderCheck{};
  list->Close().IgnoreError();  // a file held before is no part of this list
  std::string path;
  if (pc::Status status = FullPath(list_name, &path); !status.ok()) {
    if (Tracing()) pc::OutF("  (OpenList) - Error: opening list %s.\n", path.c_str());
    return status;
  }
  pc::DosFile file;
  if (pc::Status status = file.Open(path, "rb"); !status.ok()) {
    // Only a list that does not exist is created: a list that exists but
    // cannot be opened must not be shadowed by a new empty one.
    if (status.error_number() == ENOENT) return CreateList(path, list);
    if (Tracing()) pc::OutF("  (OpenList) - Error: opening list %s.\n", path.c_str());
    return status;
  }
  int64_t length = 0;
  if (pc::Status status = file.Length(&length); !status.ok()) {
    if (Tracing()) pc::OutF("  (OpenList) - Error: opening list %s.\n", path.c_str());
    return status;
  }
  if (length > 0) {
    HeaderCheck read = ReadListHeader(file);
    if (read.problem != HeaderProblem::kNone) {
      if (check != nullptr) *check = read;
      common::ConsoleLine("Gateway Error: Bad Header file " + path);
      pc::Status refused = ShortRead(file, path);  // a read error, or the file is cut short
      if (Tracing()) pc::OutF("  (OpenList) - Error: opening list %s.\n", path.c_str());
      return refused;
    }
  }
  *list = std::move(file);
  return pc::Status::Ok();
}

pc::Status AppendList(std::string_view list_name, pc::DosFile* list, HeaderCheck* check) {
  if (check != nullptr) *check = HeaderCheck{};
  list->Close().IgnoreError();  // a file held before is no part of this list
  std::string path;
  pc::DosFile file;
  // Opened for reading too, to check the header of a list that has one.
  pc::Status status = FullPath(list_name, &path);
  if (status.ok()) status = file.Open(path, "a+b");
  int64_t length = 0;
  if (status.ok()) status = file.Length(&length);
  int64_t whole = WholeLength(length);
  if (status.ok() && whole > 0) {
    // A header that cannot be read is not written after.
    HeaderCheck read = ReadListHeader(file);
    if (read.problem != HeaderProblem::kNone) {
      if (check != nullptr) *check = read;
      status = ShortRead(file, path);  // a read error, or the file was cut while it was being opened
      if (Tracing()) pc::OutF("  (AppendList) - Error: opening list %s.\n", path.c_str());
      return status;
    }
  }
  // A write cut short leaves a partial record (or header): cut it off, so
  // that what is appended now starts on a record boundary.
  if (status.ok() && whole != length) status = file.Truncate(whole);
  if (!status.ok()) {
    if (Tracing()) pc::OutF("  (AppendList) - Error: opening list %s.\n", path.c_str());
    return status;
  }
  if (whole == 0) {
    // The entry of a new list reaches the disk; its header goes there with
    // the first records that the caller flushes.
    status = WriteHeader(file);
    if (status.ok()) status = pc::SyncFolderOf(path);
    if (!status.ok()) {
      if (Tracing()) {
        pc::OutF("  (AppendList) - Error: writing list header %.*s.\n", static_cast<int>(list_name.size()),
                 list_name.data());
      }
      return status;
    }
    if (Tracing()) pc::OutF("  (AppendList) - New list %s created.\n", path.c_str());
  }
  *list = std::move(file);
  return pc::Status::Ok();
}

pc::Status OpenNewList(std::string_view list_name, pc::DosFile* list, std::string_view suffix) {
  list->Close().IgnoreError();  // a file held before is no part of this list
  std::string path;
  pc::DosFile file;
  pc::Status status = FullPath(list_name, &path);
  if (status.ok()) {
    path += suffix;
    status = file.Open(path, "wb");
  }
  if (!status.ok()) {
    if (Tracing()) pc::OutF("  (OpenNewList) - Error: opening new list %s.\n", path.c_str());
    return status;
  }
  if (status = WriteHeader(file); !status.ok()) {
    if (Tracing()) pc::OutF("  (OpenList) - Error: writing header in new list %s.\n", path.c_str());
    return status;
  }
  *list = std::move(file);
  return pc::Status::Ok();
}

pc::Status ReadRecord(pc::DosFile& list, TransitRecord* record, bool* got) {
  *got = list.Read(record, sizeof *record) == sizeof *record;
  return *got || !list.error() ? pc::Status::Ok() : list.status();
}

bool ListReadError(const pc::DosFile& list) { return list.error(); }

pc::Status WriteList(pc::DosFile& list, const TransitRecord& record) {
  if (list.Write(&record, sizeof record) == sizeof record) return pc::Status::Ok();
  if (Tracing()) pc::Out("  (WriteList) - Error: writing record on list.\n");
  return list.status();
}

pc::Status ReplaceList(std::string_view list_name, std::string_view suffix) {
  std::string path;
  if (pc::Status status = FullPath(list_name, &path); !status.ok()) return status;
  std::string temp_path = path + std::string(suffix);
  // The rewrite file reaches the disk before it takes the list's name, so
  // that a crash leaves either the old list or the whole new one.
  pc::DosFile file;
  if (pc::Status status = file.Open(temp_path, "rb"); !status.ok()) return status;
  pc::Status flushed = file.Flush(/*to_disk=*/true);
  pc::Status closed = file.Close();
  if (!flushed.ok()) return flushed;
  if (!closed.ok()) return closed;
  if (pc::Status status = pc::RenameFile(temp_path, path); !status.ok()) return status;
  // The rename itself reaches the disk with the folder's entries.
  return pc::SyncFolderOf(path);
}

pc::Status CountList(std::string_view list_name, int* count) {
  *count = 0;
  pc::DosFile file;
  if (pc::Status status = OpenList(list_name, &file); !status.ok()) return status;
  // Records run to the end of the file; a partial one does not count.
  int64_t length = 0;
  if (pc::Status status = file.Length(&length); !status.ok()) return status;
  if (length >= kHeaderBytes) *count = static_cast<int>((length - kHeaderBytes) / kRecordBytes);
  return pc::Status::Ok();
}

ListRewrite::ListRewrite(std::string_view list_name, std::string_view rewrite_suffix)
    : list_name_(list_name), rewrite_suffix_(rewrite_suffix) {}

ListRewrite::~ListRewrite() {
  if (list_.is_open()) list_.Close().IgnoreError();
  if (rewrite_.is_open()) rewrite_.Close().IgnoreError();
}

RewriteFailure ListRewrite::Open(HeaderCheck* check) {
  if (status_ = OpenList(list_name_, &list_, check); !status_.ok()) return RewriteFailure::kOpenList;
  version_known_ = pc::FileVersionOf(list_name_, &opened_version_).ok();
  if (status_ = OpenNewList(list_name_, &rewrite_, rewrite_suffix_); !status_.ok()) {
    list_.Close().IgnoreError();
    return RewriteFailure::kOpenRewrite;
  }
  // A header other than the one a rewrite writes counts as a change.
  if (!list_.Tell(&first_record_offset_).ok()) first_record_offset_ = -1;
  if (first_record_offset_ == kHeaderBytes) {
    setup::GatewayFileHeader header{};
    setup::GatewayFileHeader fresh = MakeListHeader();
    // Read again from the start, which leaves the list at its first record.
    status_ = list_.Seek(0, pc::Whence::kSet);
    if (status_.ok() && list_.Read(&header, sizeof header) != sizeof header) {
      status_ = ShortRead(list_, list_name_);
    }
    if (!status_.ok()) {
      list_.Close().IgnoreError();
      rewrite_.Close().IgnoreError();
      return RewriteFailure::kOpenList;
    }
    header_as_new_ = std::memcmp(&header, &fresh, sizeof header) == 0;
  }
  return RewriteFailure::kNone;
}

bool ListRewrite::Next(TransitRecord* record) {
  if (next_ < in_block_) {
    // The rest of a block that Next() read.
    *record = Block()[next_++];
    ++read_;
    return true;
  }
  if (!list_.is_open()) return false;
  bool got = false;
  if (pc::Status read = ReadRecord(list_, record, &got); !got) {
    at_end_ = read.ok();
    if (!at_end_) status_ = read;
    return false;
  }
  ++read_;
  // Kept for the comparison in Put only while nothing is written yet.
  if (!writing_) last_read_ = *record;
  return true;
}

TransitRecord* ListRewrite::Next() {
  if (!writing_ && next_ == in_block_) return Next(&current_) ? &current_ : nullptr;
  if (next_ == in_block_) {
    // The records put back from the block reach the rewrite before it is
    // read over.
    if (!WriteRun() || !list_.is_open()) return nullptr;
    // A block of about 1 MiB, several of the streams' large blocks, so that
    // its read and most of its write go to the host with no copy.
    constexpr size_t kBlockRecords = 470;
    // Bytes left as allocated (records are made by the read): only what a
    // read fills is touched, so that a short list costs no more than it holds.
    if (block_ == nullptr) block_.reset(new std::byte[kBlockRecords * sizeof(TransitRecord)]);
    // Whole records only: the bytes of a partial one at the end are no record.
    size_t got = list_.Read(block_.get(), kBlockRecords * sizeof(TransitRecord));
    in_block_ = got / sizeof(TransitRecord);
    next_ = run_begin_ = run_end_ = 0;
    if (in_block_ == 0) {
      at_end_ = !ListReadError(list_);
      if (!at_end_) status_ = list_.status();
      return nullptr;
    }
  }
  ++read_;
  return &Block()[next_++];
}

bool ListRewrite::WriteRun() {
  if (run_end_ == run_begin_ || put_failed_) return !put_failed_;
  const size_t bytes = (run_end_ - run_begin_) * sizeof(TransitRecord);
  const bool whole = rewrite_.Write(&Block()[run_begin_], bytes) == bytes;
  run_begin_ = run_end_;
  if (whole) return true;
  if (Tracing()) pc::Out("  (WriteList) - Error: writing record on list.\n");
  put_failed_ = true;
  status_ = rewrite_.status();
  return false;
}

pc::Status ListRewrite::StartWriting() {
  if (writing_) return pc::Status::Ok();
  writing_ = true;
  if (kept_ == 0) return pc::Status::Ok();
  // The kept records are the list's first ones: copy them in blocks, then go
  // on reading where the reads had got to.
  int64_t resume = 0;
  if (pc::Status status = list_.Tell(&resume); !status.ok()) return status;
  if (pc::Status status = list_.Seek(first_record_offset_, pc::Whence::kSet); !status.ok()) return status;
  std::vector<char> block(64 * 1024);
  int64_t left = kept_ * kRecordBytes;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    if (list_.Read(block.data(), want) != want) return ShortRead(list_, list_name_);
    if (rewrite_.Write(block.data(), want) != want) return rewrite_.status();
    left -= static_cast<int64_t>(want);
  }
  return list_.Seek(resume, pc::Whence::kSet);
}

bool ListRewrite::Put(const TransitRecord& record) {
  if (!rewrite_.is_open()) {
    put_failed_ = true;
    if (status_.ok()) status_ = pc::Status::Error(EBADF, "write", list_name_ + rewrite_suffix_);
    return false;
  }
  if (put_failed_) return false;
  if (record.recordNumber > highest_put_) highest_put_ = record.recordNumber;
  // Unchanged so far: the record read last, put back as it was.
  if (!writing_ && kept_ + 1 == read_ && std::memcmp(&record, &last_read_, sizeof record) == 0) {
    ++kept_;
    return true;
  }
  if (writing_ && run_end_ < next_ && &record == &Block()[run_end_]) {
    // Put back in place and in order: written with its block's run once the
    // block's last record is put back (or before anything else is written).
    ++run_end_;
    return run_end_ < in_block_ || WriteRun();
  }
  pc::Status status = StartWriting();
  if (status.ok() && !WriteRun()) return false;
  // Records handed out after this one may still be put back in place.
  run_begin_ = run_end_ = next_;
  if (status.ok()) status = WriteList(rewrite_, record);
  if (status.ok()) return true;
  put_failed_ = true;
  status_ = status;
  return false;
}

bool ListRewrite::Resume() {
  if (!list_.is_open() || !version_known_) return false;
  pc::FileVersion now;
  if (!pc::FileVersionOf(list_name_, &now).ok() || now.file_id != opened_version_.file_id) return false;
  int64_t at = 0;
  if (!list_.Tell(&at).ok()) return false;
  if (in_block_ > 0) {
    // The reads go on after the last record handed out, not after the block.
    if (!WriteRun()) return false;
    at -= static_cast<int64_t>((in_block_ - next_) * sizeof(TransitRecord));
    in_block_ = next_ = run_begin_ = run_end_ = 0;
  }
  if (now.size_bytes < at) return false;
  // Seeking to where the reads are drops what the stream read ahead and
  // its end of file, so that records appended meanwhile are read.
  return list_.Seek(at, pc::Whence::kSet).ok();
}

bool ListRewrite::WholeListRead() {
  int64_t length = 0;
  return list_.Length(&length).ok() && length == first_record_offset_ + read_ * kRecordBytes;
}

RewriteFailure ListRewrite::Commit() {
  if (!list_.is_open() || !rewrite_.is_open()) {
    if (status_.ok()) status_ = pc::Status::Error(EBADF, "close", list_name_);
    return RewriteFailure::kOpenList;
  }
  // A list that was not read to its end must not replace the whole queue.
  bool read_failed = ListReadError(list_);
  pc::Status read_status = read_failed ? list_.status() : pc::Status::Ok();
  WriteRun();
  bool unchanged = !put_failed_ && !read_failed && !writing_ && at_end_ && header_as_new_ && kept_ == read_ &&
                   WholeListRead();
  if (!unchanged && !put_failed_ && !read_failed) {
    if (pc::Status status = StartWriting(); !status.ok()) {
      put_failed_ = true;
      status_ = status;
    }
  }
  pc::Status list_closed = list_.Close();
  pc::Status rewrite_closed = rewrite_.Close();
  if (put_failed_) return RewriteFailure::kWrite;
  if (read_failed) {
    status_ = read_status;
    return RewriteFailure::kRead;
  }
  if (!list_closed.ok()) {
    status_ = list_closed;
    return RewriteFailure::kCloseList;
  }
  if (unchanged) {
    // Nothing to replace: the rewrite file held only its header. Left
    // behind, the next OpenNewList empties it.
    std::string path;
    if (FullPath(list_name_, &path).ok()) pc::DeleteFile(path + rewrite_suffix_).IgnoreError();
    kept_list_ = true;
    uint16_t noted = 0;
    if (list_name_ == kOutList && !NotedHighestRecordNumber(list_name_, &noted)) {
      NoteHighestRecordNumber(list_name_, highest_put_);
    }
    return RewriteFailure::kNone;
  }
  if (!rewrite_closed.ok()) {
    status_ = rewrite_closed;
    return RewriteFailure::kCloseRewrite;
  }
  if (status_ = ReplaceList(list_name_, rewrite_suffix_); !status_.ok()) return RewriteFailure::kReplace;
  if (list_name_ == kOutList) NoteHighestRecordNumber(list_name_, highest_put_);
  return RewriteFailure::kNone;
}

}  // namespace lists
