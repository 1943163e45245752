#include "gateway/spool/list_read.h"

#include <cerrno>

#include "gateway/spool/list_view.h"
#include "pc/host/error.h"

namespace gateway {

ListRead ListReader::Open(std::string_view dos_path, std::string* problem) {
  problem->clear();
  version_ = 0;
  record_count_ = 0;
  partial_bytes_ = 0;
  has_header_ = false;
  in_block_ = 0;
  next_ = 0;
  if (pc::Status opened = file_.Open(dos_path, "rb"); !opened.ok()) {
    if (opened.error_number() == ENOENT) return ListRead::kMissing;
    *problem = pc::ErrorText(opened.error_number());
    return ListRead::kFailed;
  }
  int64_t length = 0;
  if (pc::Status measured = file_.Length(&length); !measured.ok()) {
    *problem = pc::ErrorText(measured.error_number());
    file_.Close().IgnoreError();
    return ListRead::kFailed;
  }
  if (length == 0) return ListRead::kRead;
  lists::HeaderCheck check = lists::ReadListHeader(file_);
  if (check.problem != lists::HeaderProblem::kNone) {
    *problem = HeaderProblemText(check);
    file_.Close().IgnoreError();
    return ListRead::kFailed;
  }
  has_header_ = true;
  version_ = check.version;
  int64_t body = length - static_cast<int64_t>(lists::kListHeaderBytes);
  record_count_ = body / static_cast<int64_t>(lists::kTransitRecordBytes);
  partial_bytes_ = body % static_cast<int64_t>(lists::kTransitRecordBytes);
  return ListRead::kRead;
}

const lists::TransitRecord* ListReader::Next() {
  if (next_ < in_block_) return &block_[next_++];
  if (!file_.is_open() || file_.error()) return nullptr;
  if (block_.empty()) block_.resize(kBlockRecords);
  // Whole records only: the bytes of a partial one at the end are no record.
  size_t got = file_.Read(block_.data(), block_.size() * sizeof(lists::TransitRecord));
  in_block_ = got / sizeof(lists::TransitRecord);
  next_ = 0;
  if (in_block_ == 0) return nullptr;
  return &block_[next_++];
}

ListRead ListReader::Finish(std::string* problem) {
  problem->clear();
  ListRead result = ListRead::kRead;
  if (file_.is_open() && lists::ListReadError(file_)) {
    *problem = pc::ErrorText(file_.status().error_number());
    result = ListRead::kFailed;
  }
  if (file_.is_open()) file_.Close().IgnoreError();
  return result;
}

ListRead ReadListRecords(std::string_view dos_path, std::vector<lists::TransitRecord>* records,
                         std::string* problem) {
  records->clear();
  ListReader reader;
  ListRead opened = reader.Open(dos_path, problem);
  if (opened != ListRead::kRead) return opened;
  while (const lists::TransitRecord* record = reader.Next()) records->push_back(*record);
  ListRead result = reader.Finish(problem);
  if (result != ListRead::kRead) records->clear();
  return result;
}

}  // namespace gateway
