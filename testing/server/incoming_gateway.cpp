#include "testing/server/incoming_gateway.h"

#include "common/console_output.h"
#include "common/message_catalogue.h"
#include "common/text_area.h"
#include "common/version.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "server/core/capture_file.h"
#include "server/core/run_settings.h"
#include "testing/fake_console.h"
#include "testing/fake_printer.h"

namespace server {

std::string PrepareGateway(pc::FakeMachine* machine, ReportingConsole* console, pc::FakePrinter* printer) {
  std::string dir = machine->EnterTempDir();
  machine->env.values["KAVLO_RUNDIR"] = dir;
  machine->machine.console = console;
  machine->machine.printer = printer;
  common::ResetConsoleState();
  tests::TestHome home;
  home.folders = {"INCOMING", "TRANSITLIST"};
  home.dataFiles = {"kavlomar.msg"};
  if (!home.Build()) return "";
  if (common::LoadCatalogue("kavlomar.msg", &common::Catalogue(), common::kServerEntryCount) != 0) return "";
  common::SetBanner(common::kBannerVersion, "KAVLOMAR", "");
  SetDefaultOptions();
  ResetRunSettings();
  common::SetAreaText(Settings().adminName, "POSTMASTER");
  return dir;
}

void ResetGatewayState() {
  common::ResetConsoleState();
  SetDefaultOptions();
  ResetRunSettings();
}

std::string CaptureBytes(std::string text) {
  for (char& c : text) {
    if (c == '{') c = '\x01';
    if (c == '}') c = '\x03';
    if (c == '~') c = '\x02';
  }
  return text;
}

void FillInList(int count) {
  pc::DosFile list;
  if (!lists::AppendList(lists::kInList, &list).ok()) return;
  for (int i = 1; i <= count; ++i) {
    lists::TransitRecord record = lists::BlankTransitRecord();
    record.recordNumber = static_cast<uint16_t>(i);
    common::SetAreaText(record.service, "TELEX");
    lists::WriteList(list, record).IgnoreError();
  }
  list.Close().IgnoreError();
}

void WriteCapture(const std::string& bytes) { pc::FakeMachine::WriteHostFile(kCaptureFile, bytes); }

MarkerTable PairedMarkers() {
  MarkerTable table;
  ExitIfFatal(ScanMarkers(&table));
  PairMarkers(&table);
  return table;
}

std::string FatalReport(const std::string& name, int location) {
  std::string pattern;
  for (char c : name) {
    if (c == '\\' || c == '.') pattern += '\\';
    pattern += c;
  }
  return pattern + ": .*\\[out\\]KAVLOMAR - .* " + std::to_string(location) + "\\b";
}

std::vector<int32_t> Offsets(const int32_t* offsets, int count) { return std::vector<int32_t>(offsets, offsets + count); }

}  // namespace server
