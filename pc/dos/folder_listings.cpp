#include "pc/dos/folder_listings.h"

#include <algorithm>
#include <vector>

#include "pc/host/host_files.h"
#include "pc/machine.h"

namespace pc {
namespace {

std::string Capitals(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The folder and the name of a host path; false for a path without a folder.
bool SplitPath(const std::string& host_path, std::string* dir, std::string* name) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos || slash + 1 == host_path.size()) return false;
  *dir = slash == 0 ? "/" : host_path.substr(0, slash);
  *name = host_path.substr(slash + 1);
  return true;
}

// Adds `name` to the sorted spellings, once.
void AddSpelling(std::vector<std::string>* spellings, std::string name) {
  auto at = std::lower_bound(spellings->begin(), spellings->end(), name);
  if (at == spellings->end() || *at != name) spellings->insert(at, std::move(name));
}

}  // namespace

std::unordered_map<std::string, FolderListings::Listing>::iterator FolderListings::Fresh(const std::string& dir,
                                                                                     const HostStat* dir_stat) {
  HostStat stat;
  if (dir_stat != nullptr) {
    stat = *dir_stat;
  } else if (!M().files->Stat(dir, &stat).ok()) {
    folders_.erase(dir);
    return folders_.end();
  }
  auto folder = folders_.find(dir);
  if (folder == folders_.end() || folder->second.mtime_ns != stat.mtime_ns) {
    std::vector<std::string> names;
    if (!M().files->ListDir(dir, &names).ok()) {
      folders_.erase(dir);
      return folders_.end();
    }
    Listing listing;
    listing.mtime_ns = stat.mtime_ns;
    listing.entries.reserve(names.size());
    for (std::string& n : names) {
      std::vector<std::string>* spellings = &listing.entries[Capitals(n)];
      AddSpelling(spellings, std::move(n));
    }
    folder = folders_.insert_or_assign(dir, std::move(listing)).first;
  }
  return folder;
}

bool FolderListings::Match(const std::string& dir, const std::string& name, std::string* entry,
                           const HostStat* dir_stat) {
  auto folder = Fresh(dir, dir_stat);
  if (folder == folders_.end()) return false;
  auto match = folder->second.entries.find(Capitals(name));
  if (match == folder->second.entries.end() || match->second.empty()) {
    entry->clear();
  } else {
    *entry = match->second.front();
  }
  return true;
}

bool FolderListings::Kept(const std::string& dir, const HostStat& dir_stat) const {
  auto folder = folders_.find(dir);
  return folder != folders_.end() && folder->second.mtime_ns == dir_stat.mtime_ns;
}

bool FolderListings::Names(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  auto folder = Fresh(dir);
  if (folder == folders_.end()) return false;
  for (const auto& [capitals, spellings] : folder->second.entries) names->insert(names->end(), spellings.begin(), spellings.end());
  return true;
}

void FolderListings::Restamp(std::unordered_map<std::string, Listing>::iterator folder) {
  HostStat stat;
  if (!M().files->Stat(folder->first, &stat).ok()) {
    folders_.erase(folder);
    return;
  }
  folder->second.mtime_ns = stat.mtime_ns;
}

void FolderListings::Added(const std::string& host_path) {
  std::string dir;
  std::string name;
  if (!SplitPath(host_path, &dir, &name)) return;
  auto folder = folders_.find(dir);
  if (folder == folders_.end()) return;
  AddSpelling(&folder->second.entries[Capitals(name)], name);
  Restamp(folder);
}

void FolderListings::Removed(const std::string& host_path) {
  std::string dir;
  std::string name;
  if (!SplitPath(host_path, &dir, &name)) return;
  auto folder = folders_.find(dir);
  if (folder == folders_.end()) return;
  auto match = folder->second.entries.find(Capitals(name));
  if (match != folder->second.entries.end()) {
    std::vector<std::string>& spellings = match->second;
    spellings.erase(std::remove(spellings.begin(), spellings.end(), name), spellings.end());
  }
  Restamp(folder);
}

void NoteEntryAdded(const std::string& host_path) {
  if (M().listings != nullptr) M().listings->Added(host_path);
}

void NoteEntryRemoved(const std::string& host_path) {
  if (M().listings != nullptr) M().listings->Removed(host_path);
}

}  // namespace pc
