#include "pc/host/error.h"

#include <cstring>

#include "pc/host/status.h"

namespace pc {

std::string ErrorText(int error_number) {
  char buf[256] = {};
  // The GNU strerror_r returns its text, which may not be `buf`.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  if (text == nullptr || text[0] == '\0') return "Unknown error";
  if (std::strncmp(text, "Unknown error", 13) == 0) return "Unknown error";
  return text;
}

}  // namespace pc
