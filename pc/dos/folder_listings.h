// Listings of host folders kept for the case-insensitive matching of path
// components, so that looking up a name that does not exist yet does not
// list its folder every time.
//
// A kept listing is checked against the folder's modification time at every
// use and listed again when another program changed the folder; the
// program's own creates, renames and removals are applied to it as they
// happen. (On a file system whose times are coarser than its changes, a
// change by another program within the same tick as the listing can go
// unseen until the folder changes again.)
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pc {

struct HostStat;

class FolderListings {
 public:
  // The entry of host folder `dir` that matches `name` without regard to
  // ASCII case, the first of them in sorted order, in `*entry`; empty when
  // none does. False when the folder cannot be listed. `dir_stat`, when
  // given, is what a look at the folder just found (it is not looked at
  // again).
  bool Match(const std::string& dir, const std::string& name, std::string* entry,
             const HostStat* dir_stat = nullptr);
  // True when a listing of `dir` is kept that is as new as `dir_stat`.
  bool Kept(const std::string& dir, const HostStat& dir_stat) const;
  // Every entry of host folder `dir` in `*names`. False when the folder
  // cannot be listed.
  bool Names(const std::string& dir, std::vector<std::string>* names);
  // The program made (or removed) the entry `host_path`.
  void Added(const std::string& host_path);
  void Removed(const std::string& host_path);

 private:
  struct Listing {
    int64_t mtime_ns = 0;
    // Entries by their name in capitals: the spellings in sorted order
    // (nearly always one).
    std::unordered_map<std::string, std::vector<std::string>> entries;
  };
  // The kept listing of `dir`, listed anew when the folder changed; end()
  // when it cannot be listed.
  std::unordered_map<std::string, Listing>::iterator Fresh(const std::string& dir,
                                                           const HostStat* dir_stat = nullptr);
  // Takes up the folder's new modification time after a change of our own;
  // drops the listing when it cannot be had.
  void Restamp(std::unordered_map<std::string, Listing>::iterator folder);

  std::unordered_map<std::string, Listing> folders_;
};

// The current machine's listings (none kept when it has none): the entry
// `host_path` was made, or removed, by this program.
void NoteEntryAdded(const std::string& host_path);
void NoteEntryRemoved(const std::string& host_path);

}  // namespace pc
