// What the queue references share: the steps of a queue on the disk, done by
// plain system calls in the gateway home the reference is started in. Takes
// the outgoing list's lock, writes the mail's text MAIL\R<n>.TXT and syncs
// it, syncs the MAIL folder, appends one record and syncs it: the same lock,
// writes and three syncs as gwy's queue commands. The record goes to a list
// file of its own, TRANSITLIST\REFLIST, so that the list that gwy appends to
// changes only under gwy.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

constexpr size_t kQueueRecordBytes = 2234;

// Tells `what` failed with the system's message; the reference's exit code 2.
inline int QueueFail(const char* what) {
  std::perror(what);
  return 2;
}

inline bool QueueWriteAll(int fd, const void* data, size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

// The queue of mail `number` holding `text`: 0, or 2 when a step failed.
inline int QueueLikeGwy(const char* number, const std::string& text) {
  int lock = ::open("TRANSITLIST/OUTLIST.LCK", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return QueueFail("lock");
  std::string file = std::string("MAIL/R") + number + ".TXT";
  int mail = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (mail < 0 || !QueueWriteAll(mail, text.data(), text.size()) || ::fsync(mail) != 0 || ::close(mail) != 0) {
    return QueueFail("mail");
  }
  int folder = ::open("MAIL", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0) return QueueFail("folder");

  char record[kQueueRecordBytes];
  std::memset(record, 0, sizeof record);
  std::memcpy(record + 8, "TELEX", 5);
  int list = ::open("TRANSITLIST/REFLIST", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (list < 0 || !QueueWriteAll(list, record, sizeof record) || ::fsync(list) != 0 || ::close(list) != 0) {
    return QueueFail("list");
  }
  ::close(lock);
  std::printf("%s\n", number);
  return 0;
}

}  // namespace bench
