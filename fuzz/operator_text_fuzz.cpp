// The texts the operator's commands read: a configuration file, a program's
// console output (taken into whole lines) and the trace log. Any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_gateway.h"
#include "gateway/cli/config.h"
#include "gateway/pc/console_lines.h"
#include "gateway/spool/trace_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InFakeGateway([&](pc::FakeMachine&) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<gateway::ConfigEntry> entries;
    std::vector<gateway::ConfigProblem> problems;
    gateway::ParseConfig(text, &entries, &problems);
    gateway::WholeLines lines;
    lines.Feed(text.substr(0, size / 2));
    lines.Feed(text.substr(size / 2));
    lines.Finish();
    gateway::ParseTraceLog(text);
  });
  return 0;
}
