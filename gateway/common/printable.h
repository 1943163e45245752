// Texts from records shown to people: printable ASCII as it is, every other
// byte as \xNN, so that a damaged area cannot upset the terminal.
#pragma once

#include <string>
#include <string_view>

namespace gateway {

std::string Printable(std::string_view text);

// Appends Printable(text) to `*out`.
void AppendPrintable(std::string* out, std::string_view text);

// A name as people see it: without the blanks around it, which a record
// keeps as they came (a received telex's "ATTN: JONES" gives " JONES").
std::string_view TrimmedName(std::string_view name);

}  // namespace gateway
