// A printer for tests that keeps every job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/bios/printer.h"

namespace pc {

// A printer for tests: keeps every job it was given.
class FakePrinter : public Printer {
 public:
  Status Begin() override;
  Status Write(std::string_view bytes) override;
  Status End() override;
  void Cancel() override;

  std::vector<std::string> jobs;  // the jobs handed over, in order
  std::string current;            // the job being written
  bool in_job = false;
  int cancelled = 0;
  // Failures to inject: a non-zero error makes that call fail with it.
  int begin_error = 0;
  int end_error = 0;
  int write_error = 0;
  int fail_write_nth = 0;  // with write_error: the nth write of any job that fails (0 = every one)

 private:
  int writes_ = 0;
};

}  // namespace pc
