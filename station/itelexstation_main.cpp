// itelexstation: a small i-Telex station that takes calls and writes what
// it printed, for checking a gateway's line.
#include <string>
#include <vector>

#include "common/program_info.h"
#include "pc/host/console.h"
#include "pc/machine.h"
#include "station/itelex_station.h"

int main(int argc, char** argv) {
  pc::UsePosixMachine();
  if (common::AnswerInfoRequest(argc, argv, "itelexstation", station::StationProgramHelp(),
                                station::StationProgramValueOptions())) {
    pc::Exit(0);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  station::StationProgramOptions options;
  std::string error;
  if (!station::ParseStationProgramOptions(args, &options, &error)) {
    pc::Err("itelexstation - " + error + "\n");
    pc::Exit(2);
  }
  if (options.help) {
    pc::Out(station::StationProgramHelp());
    pc::Exit(0);
  }
  pc::Exit(station::RunStationProgram(options));
}
