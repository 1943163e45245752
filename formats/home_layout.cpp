#include "formats/home_layout.h"

#include <cstdio>

#include "common/decimal.h"
#include "common/text_area.h"

namespace formats {
namespace {

constexpr std::string_view kTelexPrefix = "TLX";

}  // namespace

std::string MailTextPath(uint32_t number) {
  return std::string(kMailDir).append("\\").append(std::to_string(number)).append(".TXT");
}

std::string MailPartPath(uint32_t number, int part) {
  char ext[24];
  std::snprintf(ext, sizeof ext, ".A%02d", part);
  return std::string(kMailDir).append("\\").append(std::to_string(number)).append(ext);
}

std::string TelexFileName(std::string_view folder, uint32_t number, int sequence) {
  char name[24];
  std::snprintf(name, sizeof name, "\\TLX%03u.%03d", static_cast<unsigned>(number), sequence);
  return std::string(folder).append(name);
}

bool IsTelexFileName(std::string_view name) {
  if (name.substr(0, kTelexPrefix.size()) != kTelexPrefix) return false;
  std::string_view rest = name.substr(kTelexPrefix.size());
  size_t dot = rest.find('.');
  return dot != std::string_view::npos && common::IsDigits(rest.substr(0, dot)) &&
         common::IsDigits(rest.substr(dot + 1));
}

bool HasTelexFilePrefix(std::string_view name) {
  return name.size() > kTelexPrefix.size() && common::EqualNoCase(name.substr(0, kTelexPrefix.size()), kTelexPrefix);
}

}  // namespace formats
