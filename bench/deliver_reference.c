/* The floor of a delivery of COUNT received telexes into one mailbox: the
 * same file operations and syncs as `gwy deliver`, by a plain program that
 * finds its free numbers by one look at the mailbox folder.
 *
 *   deliver_reference BOX FIRST COUNT HEADER_BYTES RECORD_BYTES STAMP_AT
 *
 * Run in a gateway home whose TRANSITLIST/INLIST holds COUNT records, the
 * i-th naming INCOMING/TLX000.<i> (i from 001): takes the list's lock;
 * lists the mailbox folder (its files must be 1.TLX to FIRST - 1.TLX);
 * writes the list's copy with a stamp in each record, syncs it, renames it
 * over the list and syncs the folder; moves each telex to
 * MAILBOX/BOX/<FIRST + i - 1>.TLX and syncs both folders; writes the list
 * again without its records, syncs, renames and syncs the folder.
 * Exit code 0, or 1 with a message when a step failed. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "reference_io.h"

/* Writes `bytes` as the list's copy, on the disk, in the list's place. */
static void ReplaceList(const char* bytes, size_t size) {
  int fd = open("TRANSITLIST/INLIST.TMP", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("TRANSITLIST/INLIST.TMP");
  WriteAll(fd, bytes, size);
  if (fsync(fd) != 0 || close(fd) != 0) Fail("fsync");
  if (rename("TRANSITLIST/INLIST.TMP", "TRANSITLIST/INLIST") != 0) Fail("rename");
  SyncFolder("TRANSITLIST");
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: deliver_reference BOX FIRST COUNT HEADER_BYTES RECORD_BYTES STAMP_AT\n");
    return 2;
  }
  const char* box = argv[1];
  long first = atol(argv[2]);
  long count = atol(argv[3]);
  size_t header = (size_t)atol(argv[4]);
  size_t record = (size_t)atol(argv[5]);
  size_t stamp_at = (size_t)atol(argv[6]);

  int lock = open("TRANSITLIST/INLIST.LCK", O_RDWR | O_CREAT, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) Fail("lock");

  size_t size = header + (size_t)count * record;
  char* list = malloc(size);
  int fd = open("TRANSITLIST/INLIST", O_RDONLY);
  if (list == NULL || fd < 0) Fail("TRANSITLIST/INLIST");
  for (size_t done = 0; done < size;) {
    ssize_t n = read(fd, list + done, size - done);
    if (n <= 0) Fail("read");
    done += (size_t)n;
  }
  close(fd);

  char mailbox[256];
  snprintf(mailbox, sizeof mailbox, "MAILBOX/%s", box);
  DIR* folder = opendir(mailbox);
  if (folder == NULL) Fail(mailbox);
  long files = 0;
  for (struct dirent* entry; (entry = readdir(folder)) != NULL;) files += entry->d_name[0] != '.';
  closedir(folder);
  if (files != first - 1) {
    fprintf(stderr, "%s holds %ld files, not %ld\n", mailbox, files, first - 1);
    return 1;
  }
  for (long i = 0; i < count; ++i) memcpy(list + header + (size_t)i * record + stamp_at, "DLV1", 4);
  ReplaceList(list, size);

  for (long i = 0; i < count; ++i) {
    char from[64];
    char to[320];
    snprintf(from, sizeof from, "INCOMING/TLX000.%03ld", i + 1);
    snprintf(to, sizeof to, "%s/%ld.TLX", mailbox, first + i);
    if (rename(from, to) != 0) Fail(from);
    SyncFolder(mailbox);
    SyncFolder("INCOMING");
  }

  ReplaceList(list, header);
  free(list);
  close(lock);
  return 0;
}
