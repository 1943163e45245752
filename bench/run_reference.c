/* The floor of a server run that prepares one telex: the same files written
 * with the same syncs as `kavlomar /test`, by a plain program.
 *
 *   run_reference ALARM MAIL TELEX
 *
 * Run in a gateway home: writes the alarm file ALARM through ALARM.new,
 * synced and renamed; takes the list's lock; copies TRANSITLIST/OUTLIST to
 * its rewrite file in blocks of 256 KiB, starting the write-back every
 * 4 MiB, syncs it, renames it over the list and syncs the folder; reads
 * the mail MAIL and writes it through the conversion table (here: letters
 * in capitals) into MAIL's ".FLT" file, reads that back into the telex file
 * TELEX in lines of at most 69 characters, syncs it and its folder.
 * Exit code 0, or 1 with a message when a step failed. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "reference_io.h"

enum { kBlock = 256 * 1024, kWriteBack = 4 * 1024 * 1024, kLineChars = 69 };

/* The folder of `path` into `folder`. */
static void FolderOf(const char* path, char* folder, size_t size) {
  snprintf(folder, size, "%s", path);
  char* slash = strrchr(folder, '/');
  if (slash == NULL) snprintf(folder, size, ".");
  else *slash = '\0';
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: run_reference ALARM MAIL TELEX\n");
    return 2;
  }
  static char block[kBlock];
  char name[4096];
  char folder[4096];

  snprintf(name, sizeof name, "%s.new", argv[1]);
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) Fail(name);
  WriteAll(fd, "alarm at 00:00\n", 15);
  if (fsync(fd) != 0 || close(fd) != 0 || rename(name, argv[1]) != 0) Fail(argv[1]);

  int lock = open("TRANSITLIST/OUTLIST.LCK", O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) Fail("lock");
  int list = open("TRANSITLIST/OUTLIST", O_RDONLY);
  int copy = open("TRANSITLIST/OUTLIST.TMP", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (list < 0 || copy < 0) Fail("TRANSITLIST/OUTLIST");

  /* The mail goes through the table as the list is copied past its record. */
  int mail = open(argv[2], O_RDONLY);
  char* converted_name = strdup(argv[2]);
  char* dot = strrchr(converted_name, '.');
  if (mail < 0 || dot == NULL || strlen(dot) < 4) Fail(argv[2]);
  memcpy(dot, ".FLT", 4);
  int converted = open(converted_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (converted < 0) Fail(converted_name);
  for (ssize_t n; (n = read(mail, block, sizeof block)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      if (block[i] >= 'a' && block[i] <= 'z') block[i] = (char)(block[i] - 'a' + 'A');
    }
    WriteAll(converted, block, (size_t)n);
  }
  close(mail);
  if (close(converted) != 0) Fail(converted_name);

  converted = open(converted_name, O_RDONLY);
  int telex = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (converted < 0 || telex < 0) Fail(argv[3]);
  static char out[3 * kBlock];  /* a line end at most doubles a byte */
  int column = 0;
  for (ssize_t n; (n = read(converted, block, sizeof block)) > 0;) {
    size_t used = 0;
    for (ssize_t i = 0; i < n; ++i) {
      char c = block[i];
      if (c == '\r') continue;
      if (c == '\n' || column == kLineChars) {
        out[used++] = '\r';
        out[used++] = '\n';
        column = 0;
        if (c == '\n') continue;
      }
      out[used++] = c;
      ++column;
    }
    WriteAll(telex, out, used);
  }
  close(converted);
  if (fsync(telex) != 0 || close(telex) != 0) Fail(argv[3]);
  FolderOf(argv[3], folder, sizeof folder);
  SyncFolder(folder);

  size_t unstarted = 0;
  for (ssize_t n; (n = read(list, block, sizeof block)) > 0;) {
    WriteAll(copy, block, (size_t)n);
    unstarted += (size_t)n;
    if (unstarted >= kWriteBack) {
      sync_file_range(copy, 0, 0, SYNC_FILE_RANGE_WRITE);
      unstarted = 0;
    }
  }
  close(list);
  if (fsync(copy) != 0 || close(copy) != 0) Fail("TRANSITLIST/OUTLIST.TMP");
  if (rename("TRANSITLIST/OUTLIST.TMP", "TRANSITLIST/OUTLIST") != 0) Fail("rename");
  SyncFolder("TRANSITLIST");
  close(lock);
  free(converted_name);
  return 0;
}
