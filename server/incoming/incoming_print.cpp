#include "server/incoming/incoming_print.h"

#include <cerrno>
#include <string>

#include "common/console_output.h"
#include "pc/bios/printer.h"
#include "pc/dos/dos_file.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/machine.h"
#include "server/core/server_messages.h"

namespace server {
namespace {

// The error line of a printout that stopped; always -1.
int Report(std::string_view file_name, int error_number) {
  std::string line(file_name);
  line += ": ";
  line += pc::ErrorText(error_number);
  line += "\n";
  pc::Err(line);
  return -1;
}

int Stop(std::string_view file_name, pc::Printer* printer, int error_number) {
  int result = Report(file_name, error_number);
  printer->Cancel();
  return result;
}

}  // namespace

int PrintIncoming(std::string_view file_name) {
  pc::DosFile file;
  if (pc::Status status = file.Open(file_name, "rt"); !status.ok()) {
    return Report(file_name, status.error_number());
  }
  common::FormattedEntryLine(kPrintingEntry, {common::ArgText(file_name)});
  pc::Printer* printer = pc::M().printer;
  if (printer == nullptr) return Report(file_name, ENODEV);
  if (pc::Status begun = printer->Begin(); !begun.ok()) return Report(file_name, begun.error_number());
  char piece[kPrintPieceChars + 1] = {};
  for (;;) {
    size_t got = file.Gets(piece, sizeof piece);
    if (got == 0) break;
    pc::Status printed = printer->Write(std::string_view(piece, got));
    if (printed.ok()) printed = printer->Write("\r");
    if (!printed.ok()) return Stop(file_name, printer, printed.error_number());
  }
  // A read that failed is not the end of the telex: say so rather than
  // print half of it as if it were whole.
  if (file.error()) return Stop(file_name, printer, file.status().error_number());
  if (pc::Status closed = file.Close(); !closed.ok()) return Stop(file_name, printer, closed.error_number());
  if (pc::Status fed = printer->Write("\f"); !fed.ok()) return Stop(file_name, printer, fed.error_number());
  if (pc::Status ended = printer->End(); !ended.ok()) return Report(file_name, ended.error_number());
  return 0;
}

}  // namespace server
