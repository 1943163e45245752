// Transit lists: the gateway's queue files in the home's transit folder (the
// format is in lists/list_format.h).
//
// A list is named relative to the current directory (the gateway's home),
// e.g. kOutList (formats/home_layout.h); its rewrite file is the list's full path with
// ".TMP" appended (or another suffix that a writer keeps for itself). The
// operations open a caller's pc::DosFile, positioned for the next record; it
// closes itself, and a writer calls its Close() and reports a failure.
// Failures are pc::Status values naming the file.
// Debug lines go to standard output when the debugTrace flag is set.
//
// Rewrite: ListRewrite (Open, Next and Put for each record, Commit). Until
// Commit succeeds the list keeps every old record. Its steps, OpenNewList,
// WriteList and ReplaceList, also write a whole new list.
// Append: AppendList, CountList, WriteList any number of times, close.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lists/list_format.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"

namespace lists {

// What a reader found wrong with a list's header.
enum class HeaderProblem {
  kNone,
  kShort,           // the file ends inside the header
  kReadError,       // the header could not be read (error_number tells why)
};

struct HeaderCheck {
  HeaderProblem problem = HeaderProblem::kNone;
  uint16_t version = 0;  // the header's version, when it was read whole (any version is read)
  int error_number = 0;  // the read's system error number, for kReadError
};

// Reads a list header at the file's position. Its contents are not checked:
// a list of any header version is read (the gateway's own programs may write
// another one), and a rewrite writes kListVersion.
HeaderCheck ReadListHeader(pc::DosFile& file);

// Opens the list into `*list` for reading at its first record (at offset 0
// for a zero-length file). A list that does not exist is created with a new
// header (its folder's entry on the disk before this returns) and yields no
// records. Ok; or the failure, with `*list` holding no file, when the list
// cannot be opened or created, or when a non-empty file has less than a
// whole header ("Gateway Error: Bad Header file <path>" as a console line,
// EIO). `*check` (when given) tells of a refused header.
pc::Status OpenList(std::string_view list_name, pc::DosFile* list, HeaderCheck* check = nullptr);

// Opens the list into `*list` for appending, creating it when it does not
// exist. A new or zero-length list gets a header first (and its folder's
// entry reaches the disk); the header and the records appended reach the
// disk when the caller flushes them (Flush with to_disk) before it closes the
// file; a list that ends in a partial record is first cut back to its last
// whole record (a list shorter than a header to nothing, and a new header
// written); a list's header is kept as it is, whatever its version. Ok, or
// the failure with `*list` holding no file; `*check` (when given) tells of a
// header that could not be read.
pc::Status AppendList(std::string_view list_name, pc::DosFile* list, HeaderCheck* check = nullptr);

// The rewrite file's suffix that every writer uses unless it keeps its own.
constexpr std::string_view kRewriteSuffix = ".TMP";

// Creates (or empties, keeping its directory entry) the list's rewrite file
// (the full path and `suffix`) into `*list` and writes a new header. Ok, or
// the failure with `*list` holding no file.
pc::Status OpenNewList(std::string_view list_name, pc::DosFile* list, std::string_view suffix = kRewriteSuffix);

// Reads the next whole record into `record`: ok with *got true; ok with
// *got false at the end of the list (a partial record at its end included);
// the read's failure otherwise (*got false; ListReadError then holds too).
pc::Status ReadRecord(pc::DosFile& list, TransitRecord* record, bool* got);

// True when a read on `list` failed (as opposed to reaching the end).
bool ListReadError(const pc::DosFile& list);

// Writes the whole record: ok, or the failure when it was not written whole.
// Writes are buffered: a failure can also show when the file is closed.
pc::Status WriteList(pc::DosFile& list, const TransitRecord& record);

// Replaces the list with its rewrite file (the full path and `suffix`) in
// one step: the rewrite file is flushed to disk and renamed over the list,
// and then the folder's entries reach the disk, so that a power cut keeps
// the new list. Ok on success; the failure when the rewrite file is missing
// or cannot be flushed or renamed, and then the list is left as it was, or
// when the folder cannot be synced after the rename (the list is replaced,
// but a power cut may undo it).
pc::Status ReplaceList(std::string_view list_name, std::string_view suffix = kRewriteSuffix);

// The number of whole records in the list, in *count (opened as OpenList
// does, so a missing list is created); 0 with the failure when it cannot be
// opened or its length read.
pc::Status CountList(std::string_view list_name, int* count);

// The step at which a rewrite failed; the rewrite's status() tells why.
enum class RewriteFailure {
  kNone,
  kOpenList,      // the list did not open (OpenList)
  kOpenRewrite,   // the rewrite file was not made (OpenNewList)
  kWrite,         // a record was not written whole (a Put answered false)
  kRead,          // the list was not read to its end
  kCloseList,     // the list did not close
  kCloseRewrite,  // the rewrite file did not close: what was written may be lost
  kReplace,       // the rewrite file did not replace the list (ReplaceList)
};

// One rewrite of a list, record by record, in the list's order: the records
// put are the new list. Failures are values: the caller decides what a
// failure means, and the list keeps every old record until Commit succeeds.
// A rewrite that ends without Commit closes what it opened and replaces
// nothing; the rewrite file is left for the next OpenNewList to empty. A
// writer that must tell its own rewrite file from another's gives it its own
// `rewrite_suffix`.
//
// A rewrite of the outgoing list that succeeds notes the new list's highest
// record number beside it (lists/list_numbers.h).
//
// Records go to the rewrite file only from the first one that differs from
// the list (the ones before it are copied then, in large blocks): a rewrite
// that puts back every record as it was read leaves the list file as it is,
// with nothing written to it or flushed to the disk.
class ListRewrite {
 public:
  explicit ListRewrite(std::string_view list_name, std::string_view rewrite_suffix = kRewriteSuffix);
  // Closes what is still open (the list first); nothing is replaced.
  ~ListRewrite();
  ListRewrite(const ListRewrite&) = delete;
  ListRewrite& operator=(const ListRewrite&) = delete;

  // Opens the list as OpenList does (a missing list is created), then its
  // rewrite file as OpenNewList does. kNone; kOpenList, with nothing opened
  // (`*check`, when given, tells of a refused header); or kOpenRewrite, with
  // the list closed again.
  RewriteFailure Open(HeaderCheck* check = nullptr);

  // Reads the next record into `record`: true, or false at the end of the
  // list and after a read error (which Commit reports).
  bool Next(TransitRecord* record);

  // The next record where the rewrite holds it, to be changed there and put
  // back with Put; nullptr at the end of the list and after a read error.
  // Valid until the next call of Next, Resume or Commit. Once the rewrite
  // writes, records come in large blocks read straight from the list, and
  // records put back in the order they came are written from there whole
  // blocks at a time, with no copy.
  TransitRecord* Next();

  // Writes `record` to the rewrite file: true, or false when it was not
  // written whole; after that Commit replaces nothing.
  bool Put(const TransitRecord& record);

  // Ends the rewrite: closes the list and the rewrite file, then, when every
  // step went well, replaces the list with the rewrite file in one step.
  // kNone when replaced; otherwise the first of kWrite, kRead, kCloseList,
  // kCloseRewrite and kReplace that failed (kOpenList when Open did not
  // succeed). When the new list would be the list byte for byte (same
  // header, every record put back unchanged and in order, the list read to
  // its end and holding no partial record) the list is kept as it is, the
  // rewrite file removed, and the answer is kNone.
  RewriteFailure Commit();

  // For a writer that gave up the list's lock between two records and has
  // taken it again: true when the list is still the file this rewrite reads
  // (another program may only have appended records, which Next reads in
  // turn); false when it was replaced or cut meanwhile, and then the
  // rewrite must be given up and made anew from the list as it is now.
  bool Resume();

  // After a Commit that answered kNone: true when the list was kept as it
  // was (nothing written to it), false when it was replaced.
  bool kept_list() const { return kept_list_; }

  // Why the rewrite failed: the failure of the step that Open or Commit
  // answered, of the Put that answered false or of the read that ended Next,
  // whichever came last; ok while nothing failed.
  const pc::Status& status() const { return status_; }

 private:
  // Copies the records kept so far from the list into the rewrite file, so
  // that from now on every record is written there; ok or the failure.
  pc::Status StartWriting();
  // True when the list's length is that of its header and the records read.
  bool WholeListRead();
  // Writes the records of the block put back and not yet written; false
  // (the failure kept) when they were not written whole.
  bool WriteRun();

  std::string list_name_;
  std::string rewrite_suffix_;
  pc::DosFile list_;
  pc::DosFile rewrite_;
  pc::Status status_;
  bool put_failed_ = false;
  // The list's first record, and whether its header is the one a rewrite writes.
  int64_t first_record_offset_ = 0;
  // The list file as opened, to tell it from one that replaced it.
  pc::FileVersion opened_version_{};
  bool version_known_ = false;
  bool header_as_new_ = false;
  // Records read; records put back unchanged while nothing is written yet.
  int64_t read_ = 0;
  int64_t kept_ = 0;
  bool writing_ = false;
  bool at_end_ = false;
  bool kept_list_ = false;
  TransitRecord last_read_{};
  // What Next hands out while nothing is written yet.
  TransitRecord current_{};
  // Records read in one block once the rewrite writes: `in_block_` of them,
  // the next to hand out, and the run [run_begin_, run_end_) put back in
  // place and not yet written.
  std::unique_ptr<std::byte[]> block_;
  TransitRecord* Block() { return reinterpret_cast<TransitRecord*>(block_.get()); }
  size_t in_block_ = 0;
  size_t next_ = 0;
  size_t run_begin_ = 0;
  size_t run_end_ = 0;
  // The highest record number put, noted beside the outgoing list.
  uint16_t highest_put_ = 0;
};

}  // namespace lists
