#include "driver/driver_options.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/console_output.h"

namespace driver {
namespace {

TEST(DriverOptionsTest, Cases) {
  struct Case {
    std::vector<const char*> args;
    int port;
    int debug;
    int verbose;
    int brief;
  };
  const Case cases[] = {
      {{}, 0, 0, 0, 0},
      {{"/1"}, 1, 0, 0, 0},
      {{"/1", "/2"}, 2, 0, 0, 0},
      {{"/2", "/d", "/1"}, 1, 1, 0, 0},
      {{"/2X", "/DEBUG", "/Verbose", "/B"}, 2, 1, 1, 1},
      {{"1", "/3", "-d", "x/2", "/ d"}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kavlodrv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    common::Flags().debugTrace = 1;  // left from before: cleared first
    DriverOptions options = ReadDriverOptions(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(options.portChoice, c.port) << shown;
    EXPECT_EQ(common::Flags().debugTrace, c.debug) << shown;
    EXPECT_EQ(common::Flags().verbose, c.verbose) << shown;
    EXPECT_EQ(common::Flags().briefBanner, c.brief) << shown;
  }
}

}  // namespace
}  // namespace driver
