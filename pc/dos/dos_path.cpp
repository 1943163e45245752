#include "pc/dos/dos_path.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "pc/dos/folder_listings.h"
#include "pc/host/environment.h"
#include "pc/host/host_files.h"
#include "pc/host/status.h"
#include "pc/machine.h"

namespace pc {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == sep || (sep == '\\' && c == '/')) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Joins host path components; written out by hand because g++ 12 warns
// falsely (-Wrestrict) on `"/" + name`.
std::string HostJoin(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The host's current directory; empty when it cannot be taken (the
// directory was removed), so that no path resolves against a wrong one.
std::string HostCwd() {
  std::string cwd;
  if (!M().files->GetCwd(&cwd).ok()) return std::string();
  return cwd;
}

// The host root of a drive, made absolute and without a trailing slash
// (except for "/" itself); empty when the drive is not mapped.
std::string MappedRoot(char drive) {
  if (drive == 0) return HostCwd();
  drive = Upper(drive);
  const char name[] = {'K', 'A', 'V', 'L', 'O', '_', 'D', 'R', 'I', 'V', 'E', '_', drive, '\0'};
  std::string root = GetSetting(name);
  if (root.empty()) {
    if (drive != 'C') return std::string();
    root.assign(1, '/');
  }
  if (root[0] != '/') {
    std::string cwd = HostCwd();
    if (cwd.empty()) return std::string();
    root = HostJoin(cwd, root);
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool IsUnder(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

struct DosLocation {
  char drive = 'C';
  std::vector<std::string> components;
  // How many leading components are the host's current directory as the
  // host names it (a relative path that did not climb out of it): those
  // need no matching.
  size_t exact_components = 0;
};

// The drive whose root is the longest prefix of the host path `host`, and
// the components below that root; false when no drive holds it.
bool LocateHost(const std::string& host, DosLocation* where) {
  std::string best_root;
  char best = 0;
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string root = MappedRoot(d);
    if (root.empty() || !IsUnder(host, root)) continue;
    if (best == 0 || root.size() > best_root.size()) {
      best = d;
      best_root = root;
    }
  }
  if (best == 0) return false;
  where->drive = best;
  std::string rest = best_root == "/" ? host : host.substr(best_root.size());
  where->components = Split(rest, '/');
  return true;
}

// The current directory as a drive and components: the drive whose root is
// the longest prefix of the host's current directory.
Status CurrentLocation(DosLocation* where) {
  std::string cwd = HostCwd();
  if (cwd.empty()) return Status::Error(ENOENT, "current directory", ".");
  if (!LocateHost(cwd, where)) {
    // The host's current directory lies on no drive: relative paths then
    // resolve against it, as the root of a drive without a letter.
    where->drive = 0;
    where->components.clear();
  }
  return Status::Ok();
}

// Parses a DOS path into an absolute location, applying "." and "..".
Status Locate(std::string_view dos_path, DosLocation* where) {
  DosLocation loc;
  std::string_view rest = dos_path;
  bool have_drive = rest.size() >= 2 && rest[1] == ':' && IsDriveLetter(rest[0]);
  if (have_drive) {
    loc.drive = Upper(rest[0]);
    rest.remove_prefix(2);
    if (MappedRoot(loc.drive).empty()) return Status::Error(ENODEV, "resolve", dos_path);
  }
  bool rooted = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  if (!rooted) {
    DosLocation cur;
    if (Status status = CurrentLocation(&cur); !status.ok()) return status;
    if (!have_drive || cur.drive == loc.drive) {
      loc.drive = cur.drive;
      loc.components = cur.components;
      loc.exact_components = cur.components.size();
    }
    // A relative path on another drive starts at that drive's root.
  } else if (!have_drive) {
    DosLocation cur;
    if (Status status = CurrentLocation(&cur); !status.ok()) return status;
    loc.drive = cur.drive;
  }
  for (const std::string& part : Split(rest, '\\')) {
    if (part == ".") continue;
    if (part == "..") {
      if (!loc.components.empty()) loc.components.pop_back();
      loc.exact_components = std::min(loc.exact_components, loc.components.size());
      continue;
    }
    loc.components.push_back(part);
  }
  *where = loc;
  return Status::Ok();
}

// The entry of `dir` that `name` names: an exact match, else the first
// case-insensitive match in sorted order, else `name` as written.
// `dir_stat`: a look at `dir` just taken, when `name` is known not to exist
// as written there.
// A folder listed at once (a few blocks of entries); a larger one that has
// no kept listing is searched for a short name by its spellings instead.
constexpr int64_t kCheapListingBytes = 64 * 1024;
// Names with at most this many letters have few enough spellings (2^n).
constexpr int kMostSpelledLetters = 3;

// The spellings of `name` that exist in `dir` looked up one by one: the
// first of them in sorted order, or `name` when none does. False when the
// name has too many letters for that.
bool MatchBySpellings(const std::string& dir, const std::string& name, std::string* entry) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Upper(name[i]) != name[i] || (name[i] >= 'A' && name[i] <= 'Z')) letters.push_back(i);
  }
  if (letters.size() > kMostSpelledLetters) return false;
  std::vector<std::string> found;
  for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
    std::string spelling = name;
    for (size_t bit = 0; bit < letters.size(); ++bit) {
      char& c = spelling[letters[bit]];
      c = (mask & (1u << bit)) != 0 ? static_cast<char>(Upper(c) - 'A' + 'a') : Upper(c);
    }
    HostStat st;
    if (M().files->Stat(HostJoin(dir, spelling), &st).ok()) found.push_back(spelling);
  }
  *entry = found.empty() ? name : *std::min_element(found.begin(), found.end());
  return true;
}

std::string MatchEntry(const std::string& dir, const std::string& name, const HostStat* dir_stat = nullptr) {
  HostStat st;
  if (dir_stat == nullptr && M().files->Stat(HostJoin(dir, name), &st).ok()) return name;
  std::string entry;
  // A large folder is listed only when its listing is kept already or the
  // name has many spellings: the answer is the same either way.
  HostStat dir_st;
  if (dir_stat == nullptr && M().files->Stat(dir, &dir_st).ok()) dir_stat = &dir_st;
  if (dir_stat != nullptr && dir_stat->size_bytes > kCheapListingBytes &&
      (M().listings == nullptr || !M().listings->Kept(dir, *dir_stat)) && MatchBySpellings(dir, name, &entry)) {
    return entry;
  }
  if (M().listings != nullptr && M().listings->Match(dir, name, &entry, dir_stat)) {
    return entry.empty() ? name : entry;
  }
  std::vector<std::string> names;
  if (!M().files->ListDir(dir, &names).ok()) return name;
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    if (EqualNoCase(entry, name)) return entry;
  }
  return name;
}

Status HostPath(std::string_view dos_path, std::string* host) {
  if (dos_path.empty()) return Status::Error(ENOENT, "resolve", dos_path);
  DosLocation loc;
  if (Status status = Locate(dos_path, &loc); !status.ok()) return status;
  std::string path = MappedRoot(loc.drive);
  if (path.empty()) return Status::Error(ENOENT, "resolve", dos_path);
  // Where the path exists as written (or its folder does), every component
  // is its own exact match: one look settles it.
  std::string exact = path;
  for (const std::string& part : loc.components) exact = HostJoin(exact, part);
  const size_t count = loc.components.size();
  HostStat st;
  if (count > loc.exact_components) {
    if (M().files->Stat(exact, &st).ok()) {
      *host = exact;
      return Status::Ok();
    }
    // A new name in a folder that exists as written: only the name is matched.
    std::string folder = path;
    for (size_t i = 0; i + 1 < count; ++i) folder = HostJoin(folder, loc.components[i]);
    if (M().files->Stat(folder, &st).ok()) {
      *host = HostJoin(folder, MatchEntry(folder, loc.components.back(), &st));
      return Status::Ok();
    }
  }
  for (size_t i = 0; i < loc.components.size(); ++i) {
    const std::string& part = loc.components[i];
    path = HostJoin(path, i < loc.exact_components ? part : MatchEntry(path, part));
  }
  *host = path;
  return Status::Ok();
}

// A failure of the host table named by the DOS path it was asked for.
Status OnDosPath(const Status& host, std::string_view dos_path) {
  if (host.ok()) return host;
  return Status::Error(host.error_number(), host.operation(), dos_path);
}

}  // namespace

Status ResolvePath(std::string_view dos_path, std::string* host_path) {
  return HostPath(dos_path, host_path);
}

Status DriveRoot(char drive, std::string* host_root) {
  std::string root = MappedRoot(drive);
  if (root.empty()) return Status::Error(ENODEV, "drive", std::string(1, drive) + ":");
  *host_root = root;
  return Status::Ok();
}

Status DosPathOfHost(const std::string& host_path, std::string* dos_path) {
  DosLocation loc;
  if (host_path.empty() || host_path[0] != '/' || !LocateHost(host_path, &loc)) {
    return Status::Error(EXDEV, "find the drive of", host_path);
  }
  std::string text(1, loc.drive);
  text += ":";
  for (const std::string& component : loc.components) {
    if (component.empty() || component == ".") continue;
    if (component == "..") return Status::Error(EINVAL, "find the drive of", host_path);
    text += "\\" + component;
  }
  if (text.size() == 2) text += "\\";
  *dos_path = text;
  return Status::Ok();
}

Status CurrentDirectory(std::string* dos_path) {
  DosLocation loc;
  if (Status status = CurrentLocation(&loc); !status.ok()) return status;
  if (loc.drive == 0) return Status::Error(ENODEV, "current directory", ".");
  std::string text(1, loc.drive);
  text += ":\\";
  for (size_t i = 0; i < loc.components.size(); ++i) {
    if (i > 0) text += "\\";
    text += loc.components[i];
  }
  *dos_path = text;
  return Status::Ok();
}

char CurrentDrive() {
  DosLocation loc;
  if (!CurrentLocation(&loc).ok() || loc.drive == 0) return 'C';
  return loc.drive;
}

Status ChangeDirectory(std::string_view dos_path) {
  std::string host;
  if (Status status = HostPath(dos_path, &host); !status.ok()) return status;
  return OnDosPath(M().files->ChDir(host), dos_path);
}

Status ListFolder(std::string_view dos_path, std::vector<std::string>* names) {
  names->clear();
  std::string host;
  if (Status status = HostPath(dos_path, &host); !status.ok()) return status;
  if (M().listings != nullptr && M().listings->Names(host, names)) return Status::Ok();
  return OnDosPath(M().files->ListDir(host, names), dos_path);
}

bool PathExists(std::string_view dos_path) {
  std::string host;
  if (!HostPath(dos_path, &host).ok()) return false;
  HostStat st;
  return M().files->Stat(host, &st).ok();
}

bool IsDirectory(std::string_view dos_path) {
  std::string host;
  if (!HostPath(dos_path, &host).ok()) return false;
  HostStat st;
  return M().files->Stat(host, &st).ok() && st.is_directory;
}

Status FindFile(std::string_view dos_path) {
  std::string host;
  if (Status status = HostPath(dos_path, &host); !status.ok()) return status;
  HostStat st;
  if (Status status = M().files->Stat(host, &st); !status.ok()) return OnDosPath(status, dos_path);
  if (st.is_directory) return Status::Error(ENOENT, "find", dos_path);
  return Status::Ok();
}

Status DeleteFile(std::string_view dos_path) {
  std::string host;
  if (Status status = HostPath(dos_path, &host); !status.ok()) return status;
  Status removed = M().files->Remove(host);
  if (removed.ok()) NoteEntryRemoved(host);
  return OnDosPath(removed, dos_path);
}

Status RenameFile(std::string_view from, std::string_view to) {
  std::string host_from;
  std::string host_to;
  if (Status status = HostPath(from, &host_from); !status.ok()) return status;
  if (Status status = HostPath(to, &host_to); !status.ok()) return status;
  Status renamed = M().files->Rename(host_from, host_to);
  if (renamed.ok()) {
    NoteEntryRemoved(host_from);
    NoteEntryAdded(host_to);
  }
  return OnDosPath(renamed, from);
}

Status MakeDirectory(std::string_view dos_path) {
  std::string host;
  if (Status status = HostPath(dos_path, &host); !status.ok()) return status;
  Status made = M().files->MakeDir(host);
  if (made.ok()) NoteEntryAdded(host);
  return OnDosPath(made, dos_path);
}

Status SyncFolderOf(std::string_view dos_path) {
  // Only the folder is resolved: the entry itself may be gone (a removal)
  // and needs no matching.
  size_t slash = dos_path.find_last_of("\\/");
  bool have_drive = dos_path.size() >= 2 && dos_path[1] == ':' && IsDriveLetter(dos_path[0]);
  std::string folder;
  if (slash == std::string_view::npos) {
    folder = have_drive ? std::string(dos_path.substr(0, 2)) : std::string(".");
  } else {
    bool at_root = slash == 0 || (have_drive && slash == 2);
    folder = std::string(dos_path.substr(0, at_root ? slash + 1 : slash));
  }
  std::string host;
  if (Status s = HostPath(folder, &host); !s.ok()) return OnDosPath(s, dos_path);
  return M().files->SyncDir(host);
}

Status FileTime(std::string_view dos_path, int64_t* mtime_s) {
  std::string host;
  if (Status status = HostPath(dos_path, &host); !status.ok()) return status;
  HostStat st;
  if (Status status = M().files->Stat(host, &st); !status.ok()) return OnDosPath(status, dos_path);
  *mtime_s = st.mtime_s;
  return Status::Ok();
}

Status SetFileTime(std::string_view dos_path, int64_t mtime_s) {
  std::string host;
  if (Status status = HostPath(dos_path, &host); !status.ok()) return status;
  return OnDosPath(M().files->SetTime(host, mtime_s), dos_path);
}

Status FileSize(std::string_view dos_path, int64_t* size_bytes) {
  std::string host;
  if (Status status = HostPath(dos_path, &host); !status.ok()) return status;
  HostStat st;
  if (Status status = M().files->Stat(host, &st); !status.ok()) return OnDosPath(status, dos_path);
  *size_bytes = st.size_bytes;
  return Status::Ok();
}

Status FileVersionOf(std::string_view dos_path, FileVersion* version) {
  std::string host;
  if (Status status = HostPath(dos_path, &host); !status.ok()) return status;
  HostStat st;
  if (Status status = M().files->Stat(host, &st); !status.ok()) return OnDosPath(status, dos_path);
  version->size_bytes = st.size_bytes;
  version->mtime_ns = st.mtime_ns;
  version->ctime_ns = st.ctime_ns;
  version->file_id = st.file_id;
  return Status::Ok();
}

uint32_t DriveFreeSpace(char drive) {
  if (drive == 0) drive = CurrentDrive();
  std::string root = MappedRoot(drive);
  if (root.empty()) return 0;
  uint64_t bytes = 0;
  if (!M().files->FreeSpace(root, &bytes).ok()) return 0;
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

std::string JoinDosPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '\\' && path.back() != ':') path += "\\";
  path += name;
  return path;
}

}  // namespace pc
