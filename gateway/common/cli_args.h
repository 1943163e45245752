// Command-line arguments of gwy's commands: positional words and options
// written "--name VALUE", "--name=VALUE" or, for switches, "--name".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace gateway {

struct OptionSpec {
  const char* name;   // without the leading "--"
  bool takes_value;
  bool repeatable;
};

struct ParsedArgs {
  std::vector<std::string> words;
  std::map<std::string, std::vector<std::string>> options;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  // The value of a single-valued option, or `fallback` when it was not given.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
};

// Parses args[first..] against `specs`. 0, or -1 with a message on the error
// stream for an unknown option, a missing value, or an option given twice
// that may be given once.
int ParseArgs(const std::vector<std::string>& args, size_t first, const std::vector<OptionSpec>& specs,
              ParsedArgs* parsed);

}  // namespace gateway
