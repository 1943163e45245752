// The configuration file of a gateway: the KAVLO_* settings of one gateway
// (for the unit, /etc/kavlo/<name>.conf), read by `gwy --config FILE` and
// by every gwy command given it. The same file can be sourced by a shell.
//
// The format, checked strictly (anything else is refused with its line
// number, and nothing of a refused file is used):
//   - one setting a line: NAME=VALUE, NAME one of kConfigSettings, no blanks
//     around the "=", each name at most once;
//   - empty lines, and comments: lines whose first non-blank is "#", and a
//     "#" after blanks that follow a value;
//   - VALUE: letters, digits and "_-./:,@%+=" as they are; anything else in
//     single quotes (taken as it is; a single quote cannot be inside) or in
//     double quotes (where \", \\, \$ and \` stand for the character, and $,
//     ` and any other backslash are refused, since a shell would expand
//     them). Quoted and plain pieces may follow each other without blanks:
//     'a b'c is "a bc". An empty value leaves the setting unset.
//   - lines end with a line feed; a carriage return is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gateway {

// The names a configuration file may set.
extern const std::vector<std::string> kConfigSettings;

struct ConfigEntry {
  std::string name;
  std::string value;
  int line = 0;
};

struct ConfigProblem {
  int line = 0;
  std::string text;  // what is wrong with the line
};

// Parses the text of a configuration file. True when every line is good,
// with the settings in `*entries` in their order; false with every line
// that is refused in `*problems` (and `*entries` empty).
bool ParseConfig(std::string_view text, std::vector<ConfigEntry>* entries, std::vector<ConfigProblem>* problems);

// Reads the host file `host_path` and sets each of its settings for this
// process and the programs it starts (pc::Environment::Set), over what the
// environment holds. 0, or -1 with a message on the error stream
// ("gwy: FILE line N: ..." for each refused line; a refused file sets
// nothing).
int LoadConfig(const std::string& host_path);

}  // namespace gateway
