#include "testing/fake_printer.h"


namespace pc {

Status FakePrinter::Begin() {
  if (begin_error != 0) return Status::Error(begin_error, "print", "PRN");
  current.clear();
  in_job = true;
  return Status::Ok();
}

Status FakePrinter::Write(std::string_view bytes) {
  ++writes_;
  if (write_error != 0 && (fail_write_nth == 0 || fail_write_nth == writes_)) {
    return Status::Error(write_error, "print", "PRN");
  }
  current.append(bytes);
  return Status::Ok();
}

Status FakePrinter::End() {
  in_job = false;
  if (end_error != 0) {
    current.clear();
    return Status::Error(end_error, "print", "PRN");
  }
  jobs.push_back(current);
  current.clear();
  return Status::Ok();
}

void FakePrinter::Cancel() {
  if (in_job) ++cancelled;
  in_job = false;
  current.clear();
}

}  // namespace pc
