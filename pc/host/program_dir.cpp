#include "pc/host/program_dir.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

Status ProgramDir(std::string* dir) {
  dir->clear();
  char buf[PATH_MAX + 1] = {};
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return FromHostErrno(errno, "readlink", "/proc/self/exe");
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) *dir = slash == 0 ? "/" : path.substr(0, slash);
  return Status::Ok();
}

}  // namespace pc
