/* The floor of a server run that prepares one telex: every file operation
 * of `kavlomar /test`, with the same syncs, done by a plain program.
 *
 *   run_reference ALARM MAIL TELEX
 *
 * Run in a gateway home, in the run's order: reads the message catalogue
 * and the setup files the run reads (kavlomar.msg, SETUP/ADM.GWS,
 * SETUP/SRV.GWS, LANGUAGE, CP437.TBL), each once; writes the alarm file
 * ALARM through ALARM.new, synced and renamed, and 4 bytes into the
 * vector table beside it (ALARM's folder, "IVT.REF"); takes the list's
 * lock; copies TRANSITLIST/OUTLIST to its rewrite file in blocks of
 * 256 KiB, starting the write-back every 4 MiB; reads the mail MAIL and
 * writes it through the conversion table (here: letters in capitals) into
 * MAIL's ".FLT" file, with the run's console line of 80 characters for
 * each block of 70 characters on standard output (buffered in 64 KiB);
 * reads that back into the telex file TELEX in lines of at most 69
 * characters, syncs it and its folder; appends the trace log's entry of
 * 160 bytes (LOG/TRACE.REF); syncs the list's copy, renames it over the
 * list and syncs the folder; writes the number note (TRANSITLIST/REF.NUM,
 * no sync) and the two passes' idle stamps, each written under a draft
 * name and renamed over the stamp (TRANSITLIST/REF.IDL, no sync).
 * Exit code 0, or 1 with a message when a step failed. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "reference_io.h"

enum {
  kBlock = 256 * 1024,
  kWriteBack = 4 * 1024 * 1024,
  kLineChars = 69,
  kConsoleBuffer = 64 * 1024,
  kProgressBlock = 70,
  kProgressLine = 80
};

/* Reads the file `path` whole, as the run reads a setup file. */
static void ReadWhole(const char* path) {
  static char buffer[8192];
  int fd = open(path, O_RDONLY);
  if (fd < 0) Fail(path);
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

/* Writes `size` bytes of `text` into a small file `path` (truncated, no sync). */
static void WriteSmall(const char* path, const char* text, size_t size, int flags) {
  int fd = open(path, O_WRONLY | O_CREAT | flags, 0600);
  if (fd < 0) Fail(path);
  WriteAll(fd, text, size);
  if (close(fd) != 0) Fail(path);
}

/* The console's output: lines gathered and written in blocks of 64 KiB. */
static char console[kConsoleBuffer];
static size_t console_used;

static void ConsoleLine(long number) {
  if (console_used + kProgressLine > sizeof console) {
    WriteAll(1, console, console_used);
    console_used = 0;
  }
  char* line = console + console_used;
  int n = snprintf(line, kProgressLine + 1, "KAVLOMAR - Converting message, block %ld", number);
  memset(line + n, ' ', (size_t)(kProgressLine - 1 - n));
  line[kProgressLine - 1] = '\r';
  console_used += kProgressLine;
}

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

  ReadWhole("kavlomar.msg");
  ReadWhole("SETUP/ADM.GWS");
  ReadWhole("SETUP/SRV.GWS");

  snprintf(name, sizeof name, "%s.new", argv[1]);
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) Fail(name);
  WriteAll(fd, "alarm at 00:00\n", 15);
  if (fsync(fd) != 0 || close(fd) != 0 || rename(name, argv[1]) != 0) Fail(argv[1]);
  FolderOf(argv[1], folder, sizeof folder);
  if (snprintf(name, sizeof name, "%s/IVT.REF", folder) >= (int)sizeof name) Fail(folder);
  fd = open(name, O_RDWR | O_CREAT, 0600);
  if (fd < 0 || pwrite(fd, "\0\0\377\377", 4, 296) != 4 || close(fd) != 0) Fail(name);

  int lock = open("TRANSITLIST/OUTLIST.LCK", O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) Fail("lock");
  int list = open("TRANSITLIST/OUTLIST", O_RDONLY);
  int copy = open("TRANSITLIST/OUTLIST.TMP", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (list < 0 || copy < 0) Fail("TRANSITLIST/OUTLIST");

  /* The mail goes through the table as the list is copied past its record. */
  ReadWhole("LANGUAGE");
  ReadWhole("CP437.TBL");
  int mail = open(argv[2], O_RDONLY);
  char* converted_name = strdup(argv[2]);
  char* dot = strrchr(converted_name, '.');
  if (mail < 0 || dot == NULL || strlen(dot) < 4) Fail(argv[2]);
  memcpy(dot, ".FLT", 4);
  int converted = open(converted_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (converted < 0) Fail(converted_name);
  long progress = 0;
  size_t unreported = 0;
  for (ssize_t n; (n = read(mail, block, sizeof block)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      if (block[i] >= 'a' && block[i] <= 'z') block[i] = (char)(block[i] - 'a' + 'A');
    }
    WriteAll(converted, block, (size_t)n);
    for (unreported += (size_t)n; unreported >= kProgressBlock; unreported -= kProgressBlock) ConsoleLine(progress++);
  }
  if (unreported > 0) ConsoleLine(progress);
  WriteAll(1, console, console_used);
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
  static char entry[160];
  memset(entry, ' ', sizeof entry);
  WriteSmall("LOG/TRACE.REF", entry, sizeof entry, O_APPEND);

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
  static const char note[65] = "2480 1798949645338890223 1798949645338890223 71494644095486745 1\n";
  WriteSmall("TRANSITLIST/REF.NUM", note, sizeof note, O_TRUNC);
  static const char stamp[177] = "2480 1798949675158099852 1798949675161784133 71494644095486745 0 PREPARE TELEX\n";
  WriteSmall("TRANSITLIST/REF.IDT", stamp, 97, O_TRUNC);
  if (rename("TRANSITLIST/REF.IDT", "TRANSITLIST/REF.IDL") != 0) Fail("rename");
  WriteSmall("TRANSITLIST/REF.IDT", stamp, sizeof stamp, O_TRUNC);
  if (rename("TRANSITLIST/REF.IDT", "TRANSITLIST/REF.IDL") != 0) Fail("rename");
  close(lock);
  free(converted_name);
  return 0;
}
