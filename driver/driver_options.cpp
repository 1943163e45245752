#include "driver/driver_options.h"

#include "common/console_output.h"
#include "common/helpers.h"

namespace driver {

DriverOptions ReadDriverOptions(int argc, const char* const* argv) {
  common::Flags() = common::ConsoleFlags{};
  DriverOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (common::StartsWith(argument, "/1")) options.portChoice = 1;
    if (common::StartsWith(argument, "/2")) options.portChoice = 2;
    if (common::StartsWith(argument, "/d")) common::Flags().debugTrace = 1;
    if (common::StartsWith(argument, "/v")) common::Flags().verbose = 1;
    if (common::StartsWith(argument, "/b")) common::Flags().briefBanner = 1;
  }
  return options;
}

}  // namespace driver
