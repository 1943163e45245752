// A transit list read without changing it, one record at a time or whole:
// for gwy status, gwy showrecs and the lists that a purge only looks at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"

namespace gateway {

enum class ListRead {
  kRead,     // every whole record was read (a partial one at the end is not a record)
  kMissing,  // there is no such file: no records
  kFailed,   // the problem says why: a header cut short, a read failed
};

// A list read record by record, in blocks of kBlockRecords records read
// straight into place: its memory does not grow with the list.
class ListReader {
 public:
  // Opens the list at DOS path `dos_path` (relative to the current
  // directory) and reads its header. kRead when records can be read (none
  // for a zero-length file); kMissing; or kFailed with `*problem` told.
  ListRead Open(std::string_view dos_path, std::string* problem);

  // The next whole record, valid until the next call; nullptr at the end
  // and on a read error (Finish tells them apart).
  const lists::TransitRecord* Next();

  // After Next answered false: kRead at the end of the list, kFailed with
  // `*problem` told when a read failed. Closes the list.
  ListRead Finish(std::string* problem);

  // Of the list opened: its header's version (0 for a zero-length file),
  // the number of whole records its length holds, and the bytes of a
  // partial record at its end.
  uint16_t version() const { return version_; }
  int64_t record_count() const { return record_count_; }
  int64_t partial_bytes() const { return partial_bytes_; }
  bool has_header() const { return has_header_; }

 private:
  static constexpr size_t kBlockRecords = 128;
  pc::DosFile file_;
  std::vector<lists::TransitRecord> block_;
  size_t in_block_ = 0;
  size_t next_ = 0;
  uint16_t version_ = 0;
  int64_t record_count_ = 0;
  int64_t partial_bytes_ = 0;
  bool has_header_ = false;
};

// Reads the list at DOS path `dos_path` whole into `*records` (empty unless
// kRead).
ListRead ReadListRecords(std::string_view dos_path, std::vector<lists::TransitRecord>* records,
                         std::string* problem);

}  // namespace gateway
