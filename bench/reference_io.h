/* What the plain C reference programs of the benchmarks share: failing
 * with the system's message, writing a buffer whole, syncing a folder. */
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Ends the program with exit code 1 and the system's message for `what`. */
static inline void Fail(const char* what) {
  perror(what);
  exit(1);
}

static inline void WriteAll(int fd, const char* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) Fail("write");
    done += (size_t)n;
  }
}

/* Makes the entries of folder `path` reach the disk. */
static inline void SyncFolder(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0 || fsync(fd) != 0) Fail(path);
  close(fd);
}
