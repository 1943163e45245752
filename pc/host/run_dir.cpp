#include "pc/host/run_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pc/host/environment.h"

namespace pc {
namespace {

std::string ChosenPath() {
  std::string dir = GetSetting("KAVLO_RUNDIR");
  if (!dir.empty()) return dir;
  std::string runtime = GetSetting("XDG_RUNTIME_DIR");
  if (!runtime.empty()) return runtime + "/kavlo";
  return "/tmp/kavlo-" + std::to_string(::getuid());
}

// Ok when `path` is a real directory of this user.
Status CheckOwnDirectory(const std::string& path) {
  struct stat st = {};
  if (::lstat(path.c_str(), &st) != 0) return FromHostErrno(errno, "stat", path);
  if (!S_ISDIR(st.st_mode)) return Status::Error(ENOTDIR, "stat", path);
  if (st.st_uid != ::getuid()) return Status::Error(EACCES, "stat", path);
  return Status::Ok();
}

}  // namespace

Status RunDir(std::string* path) {
  path->clear();
  std::string chosen = ChosenPath();
  if (::mkdir(chosen.c_str(), 0700) != 0 && errno != EEXIST) return FromHostErrno(errno, "mkdir", chosen);
  Status status = CheckOwnDirectory(chosen);
  if (status.ok()) *path = std::move(chosen);
  return status;
}

Status RunDirFile(const std::string& name, std::string* path) {
  Status status = RunDir(path);
  if (status.ok()) *path += "/" + name;
  return status;
}

}  // namespace pc
