// Texts from records shown to people: printable ASCII as it is, every other
// byte as \xNN, so that a damaged area cannot upset the terminal.
#pragma once

#include <string>
#include <string_view>

namespace gateway {

std::string Printable(std::string_view text);

}  // namespace gateway
