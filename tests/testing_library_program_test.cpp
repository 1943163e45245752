// The testing library (the fakes, the harness, the test helpers) is linked
// by tests and benchmarks only: no built program defines any of its
// functions.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pc/host/process.h"

namespace {

// The functions that `file` defines (nm's text symbols, strong ones only:
// inline functions and templates that headers share are weak).
std::set<std::string> DefinedFunctions(const std::string& file) {
  pc::ProcessSpec spec;
  spec.program = "nm";
  spec.args = {"--defined-only", file};
  spec.timeout_ms = 60'000;
  pc::ProcessResult result;
  EXPECT_TRUE(pc::PosixProcesses()->Run(spec, &result).ok()) << "nm cannot be started";
  EXPECT_EQ(result.exit_code, 0) << file << ": " << result.err;
  std::set<std::string> names;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string address, type, name;
    if (words >> address >> type >> name && type == "T") names.insert(name);
  }
  return names;
}

TEST(TestingLibraryTest, NoProgramLinksIt) {
  const std::set<std::string> testing = DefinedFunctions(std::string(KAVLO_BUILD_DIR) + "/lib/libkavlo_testing.a");
  ASSERT_GT(testing.size(), 20u) << "the testing library's functions were not found";
  for (const char* program : {"kavlomar", "kavlodrv", "kavloins", "gwy", "gwy-mail", "telexsim", "itelexstation",
                              "adaptertalk", "mkdisks"}) {
    const std::set<std::string> defined = DefinedFunctions(std::string(KAVLO_BIN_DIR) + "/" + program);
    ASSERT_FALSE(defined.empty()) << program;
    std::vector<std::string> shared;
    for (const std::string& name : testing) {
      if (defined.count(name) != 0) shared.push_back(name);
    }
    EXPECT_TRUE(shared.empty()) << program << " defines " << shared.size() << " functions of the testing library, "
                                << "the first " << shared.front();
  }
}

}  // namespace
