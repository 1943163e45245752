// The DOS printer device PRN: where printouts go.
//
// A printout is one job: Begin, any number of Write, then End (or Cancel
// after a failure). The real printer is chosen by KAVLO_PRN when a job begins:
//   a host file path   the job is appended to that file;
//   "|program args…"   the program is started directly (never through a
//                      shell) with the arguments split at blanks and tabs,
//                      and gets the whole job on its standard input when the
//                      job ends; an exit status other than 0 is a failure;
//   not set            the job is appended to the file PRN in the PC's state
//                      directory (pc::RunDir()).
// Every failure answers a Status with the system error number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/host/status.h"

namespace pc {

class Printer {
 public:
  virtual ~Printer() = default;
  // Starts a job; a failure when the printer cannot be reached.
  virtual Status Begin() = 0;
  // Adds `bytes` to the job; a failure when they could not be printed.
  virtual Status Write(std::string_view bytes) = 0;
  // Ends the job and hands it to the printer.
  virtual Status End() = 0;
  // Ends a job that failed without handing over what is still held.
  virtual void Cancel() = 0;
};

// The host's printer as KAVLO_PRN sets it (see above).
Printer* PosixPrinter();

// How KAVLO_PRN names the printer: a program with its arguments, or a file.
struct PrinterTarget {
  bool is_program = false;
  std::string path;               // the file, or the program
  std::vector<std::string> args;  // the program's arguments
};

// Reads a KAVLO_PRN value; an empty value names the file PRN in the state
// directory. EINVAL when the value is "|" without a program; the state
// directory's failure when it is not usable.
Status ParsePrinterSetting(std::string_view setting, PrinterTarget* target);

}  // namespace pc
