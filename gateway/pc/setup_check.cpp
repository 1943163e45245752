#include "gateway/pc/setup_check.h"

#include <cctype>

#include "common/text_area.h"
#include "gateway/pc/batch_loop.h"
#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "server/core/run_settings.h"
#include "server/core/telex_status.h"
#include "server/run/run.h"
#include "setup/setup_records.h"
#include "setup/setup_store.h"

namespace gateway {
namespace {

using server::TelexStatus;

// The telex service's driver, which names its schedule too.
const std::string kSchedule(setup::kTelexDriverName);

// The service's name, or "" when the setup has no telex service.
std::string TelexService() {
  setup::ServiceName names[24] = {};
  if (!setup::ReportIfFatal(setup::ListServicesByDriver(setup::kTelexDriverName, names)).found) return "";
  return std::string(common::AreaText(names[0]));
}

std::string Describe(TelexStatus item, const std::string& service) {
  const std::string svc = "gwy setup service " + service;
  switch (item) {
    case TelexStatus::NoAdminName:
      return "the administrator's name: gwy setup admin --name NAME";
    case TelexStatus::NoDefaultDomain:
      return "the default domain: gwy setup admin --domain DOMAIN";
    case TelexStatus::NoAdapterPort:
      return "the adapter's port: gwy setup admin --port COM1 (or COM2)";
    case TelexStatus::NoReturnNumber:
      return "the return number of " + service + ": " + svc + " --return-number NUMBER";
    case TelexStatus::NoServiceTimeout:
      return "the timeout of " + service + ": " + svc + " --timeout SECONDS";
    case TelexStatus::NoScheduleMode:
      return "the schedule mode of " + service + ": " + svc + " --mode IMMEDIATE (or the name of a schedule)";
    case TelexStatus::NoSchedulerData:
      return "the schedule " + kSchedule + " of a service that is not IMMEDIATE: gwy setup schedule " + kSchedule +
             " --entry Mon,09:00,17:00,30";
    default:
      return server::TelexStatusName(item);
  }
}

}  // namespace

std::vector<SetupGap> FindSetupGaps() {
  std::vector<SetupGap> gaps;
  std::string service = TelexService();
  if (service.empty()) {
    gaps.push_back({"NoServiceEntry", "a service with the driver " + kSchedule + ": gwy setup service TELEX --driver " +
                                          kSchedule + " --return-number NUMBER --timeout 60 --mode IMMEDIATE"});
  }
  for (TelexStatus item : server::MissingSetupItems(service.c_str())) {
    gaps.push_back({server::TelexStatusName(item), Describe(item, service)});
  }
  return gaps;
}

namespace {

// A program word's name: its last path part, in small letters.
std::string ProgramName(const std::string& word) {
  std::string name = word.substr(word.find_last_of("/\\") == std::string::npos ? 0 : word.find_last_of("/\\") + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::vector<std::string> FindUnitProblems() {
  std::vector<std::string> problems;
  std::vector<std::string> lines;
  if (ReadBatchFile("GWY.BAT", &lines).ok()) {
    for (size_t i = 0; i < lines.size(); ++i) {
      std::vector<std::string> words = SplitArguments(lines[i]);
      if (words.size() < 2 || ProgramName(words[0]) != "gwy") continue;
      bool mail_command = false;
      for (const std::string& word : words) mail_command = mail_command || word == "deliver" || word == "notify";
      for (const std::string& word : words) {
        if (mail_command && word == "--sendmail") {
          problems.push_back("GWY.BAT line " + std::to_string(i + 1) +
                             ": --sendmail cannot work under the unit (its sendmail needs the setgid postdrop, "
                             "and the unit gives no privileges); use --smtp [HOST[:PORT]]");
        }
      }
    }
  }
  std::string reset = pc::GetSetting("KAVLO_RESET_COMMAND");
  std::vector<std::string> reset_words = SplitArguments(reset);
  if (!reset_words.empty() && (ProgramName(reset_words[0]) == "sudo" || ProgramName(reset_words[0]) == "doas")) {
    problems.push_back("KAVLO_RESET_COMMAND \"" + reset +
                       "\" cannot work under the unit (no setuid program can gain privileges there); use "
                       "systemctl reboot with a polkit rule");
  }
  return problems;
}

namespace {

void PrintUnitProblems() {
  std::vector<std::string> problems = FindUnitProblems();
  if (problems.empty()) return;
  pc::OutF("Under the systemd unit these cannot work:\n");
  for (const std::string& problem : problems) pc::OutF("  %s\n", problem.c_str());
}

}  // namespace

bool PrintSetupCheck() {
  std::vector<SetupGap> gaps = FindSetupGaps();
  if (!gaps.empty()) {
    pc::OutF("The setup lacks %zu item%s that the server needs:\n", gaps.size(), gaps.size() == 1 ? "" : "s");
    for (const SetupGap& gap : gaps) pc::OutF("  %s\n", gap.what.c_str());
    PrintUnitProblems();
    return false;
  }
  const server::RunSettings& s = server::Settings();
  std::string service = TelexService();
  char mode[setup::kSettingTextSize] = {};
  setup::ReportIfFatal(setup::GetScheduleMode(service, mode, sizeof mode));
  std::string calls = common::EqualNoCase(common::AreaText(mode), "IMMEDIATE")
                          ? std::string("calls IMMEDIATE")
                          : "calls at the times of the schedule " + kSchedule;
  pc::OutF("The setup is complete: administrator %s, domain %s, adapter on COM%d; service %s, return number %s, "
           "timeout %d s, %s\n",
           std::string(common::AreaText(s.adminName)).c_str(), std::string(common::AreaText(s.defaultDomain)).c_str(),
           s.adapterPort, service.c_str(), std::string(common::AreaText(s.returnNumber)).c_str(), s.serviceTimeout,
           calls.c_str());
  PrintUnitProblems();
  return true;
}

}  // namespace gateway
