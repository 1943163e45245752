// DOS paths on the host.
//
// Paths use backslashes. A relative path resolves against the current
// directory; "X:\..." resolves through the drive map: drive X is the host
// directory named by KAVLO_DRIVE_X. Drive C is the host's root "/" when
// KAVLO_DRIVE_C is not set; any other unmapped letter is a drive that does not
// exist (ENODEV). Each component matches an existing directory entry without
// regard to ASCII case (an exact match wins, else the first case-insensitive
// match in sorted order); a component that does not exist is kept as written.
// ".." never climbs above a drive's root. Host paths are never cut.
//
// Every operation that can fail returns a Status: ok, or the system error
// number with the operation and the DOS path it was asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/status.h"

namespace pc {

// Resolves `dos_path` to a host path in `host_path`.
Status ResolvePath(std::string_view dos_path, std::string* host_path);

// The host directory of drive letter `drive` (either case); ENODEV when unmapped.
Status DriveRoot(char drive, std::string* host_root);

// The DOS path of the absolute host path `host_path`, through the drive whose
// root holds it (the longest such root), for example "C:\SRV\MAIL" for
// "/srv/mail" when drive C is "/". EXDEV when no drive holds it (or the path
// is not absolute), EINVAL for a path with "..".
Status DosPathOfHost(const std::string& host_path, std::string* dos_path);

// The current directory as a DOS path, for example "C:\GWY".
Status CurrentDirectory(std::string* dos_path);

// The current drive letter (upper case).
char CurrentDrive();

// Makes `dos_path` the current directory.
Status ChangeDirectory(std::string_view dos_path);

// True when `dos_path` names an existing file or directory.
bool PathExists(std::string_view dos_path);

// True when `dos_path` names an existing directory.
bool IsDirectory(std::string_view dos_path);

// Searches for a normal file (not a directory) of the name `dos_path`; ok
// when found, ENOENT for a directory.
Status FindFile(std::string_view dos_path);

// The names of the entries of folder `dos_path` (without "." and ".."), in
// no particular order. The listing is the one that the matching of names
// keeps, so a folder listed here and then searched for names is listed
// once.
Status ListFolder(std::string_view dos_path, std::vector<std::string>* names);

Status DeleteFile(std::string_view dos_path);
Status RenameFile(std::string_view from, std::string_view to);
Status MakeDirectory(std::string_view dos_path);

// Makes the entries of the folder that holds `dos_path` (the file created,
// renamed or removed there) reach the disk, so that a power cut keeps the
// change. Call it after the file's own data is on the disk (DosFlush with
// to_disk) and after the rename or removal.
Status SyncFolderOf(std::string_view dos_path);

// Modification time of a file, seconds since 1970.
Status FileTime(std::string_view dos_path, int64_t* mtime_s);
Status SetFileTime(std::string_view dos_path, int64_t mtime_s);

// Length of a file in bytes.
Status FileSize(std::string_view dos_path, int64_t* size_bytes);

// What tells one version of a file from another: every write changes its
// times, and a file made anew under the name has another number.
struct FileVersion {
  int64_t size_bytes = 0;
  int64_t mtime_ns = 0;  // last modification, nanoseconds since 1970
  int64_t ctime_ns = 0;  // last change of the file or its entry
  uint64_t file_id = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of the file `dos_path` is now.
Status FileVersionOf(std::string_view dos_path, FileVersion* version);

// Free bytes on drive `drive` (0 = the current drive), saturated to 32 bits so
// that a large disk never wraps around to a small number. A drive that is not
// mapped has no space (0).
uint32_t DriveFreeSpace(char drive);

// Joins a directory and a name with one backslash.
std::string JoinDosPath(std::string_view dir, std::string_view name);

}  // namespace pc
