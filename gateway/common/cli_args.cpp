#include "gateway/common/cli_args.h"

#include "pc/host/console.h"

namespace gateway {

std::string ParsedArgs::Value(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return fallback;
  return it->second.back();
}

int ParseArgs(const std::vector<std::string>& args, size_t first, const std::vector<OptionSpec>& specs,
              ParsedArgs* parsed) {
  *parsed = ParsedArgs{};
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      parsed->words.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inline_value = false;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (name == s.name) spec = &s;
    }
    if (spec == nullptr) {
      pc::ErrF("gwy: unknown option --%s\n", name.c_str());
      return -1;
    }
    if (spec->takes_value && !inline_value) {
      if (i + 1 >= args.size()) {
        pc::ErrF("gwy: option --%s needs a value\n", name.c_str());
        return -1;
      }
      value = args[++i];
    } else if (!spec->takes_value && inline_value) {
      pc::ErrF("gwy: option --%s takes no value\n", name.c_str());
      return -1;
    }
    std::vector<std::string>& values = parsed->options[name];
    if (!values.empty() && !spec->repeatable) {
      pc::ErrF("gwy: option --%s given twice\n", name.c_str());
      return -1;
    }
    values.push_back(value);
  }
  return 0;
}

}  // namespace gateway
