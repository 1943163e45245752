// The same-work reference of `gwy queue` for the bench: a plain program that
// does what a queue must do on the disk and nothing else. In the gateway
// home it is started in: takes the outgoing list's lock, writes a mail's
// text file MAIL\R<n>.TXT and syncs it, syncs the MAIL folder, appends one
// record and syncs it: the same lock, writes and three syncs. The record
// goes to a list file of its own, TRANSITLIST\REFLIST, so that the list
// that gwy queue appends to changes only under gwy.
//
//   queue_reference N     (N: a number for the mail's name)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kRecordBytes = 2234;

int Fail(const char* what) {
  std::perror(what);
  return 2;
}

bool WriteAll(int fd, const void* data, size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: queue_reference N");
  int lock = ::open("TRANSITLIST/OUTLIST.LCK", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return Fail("lock");

  std::string name = std::string("MAIL/R") + argv[1] + ".TXT";
  const char text[] = "From: smith\r\nTo: jones\r\n====================\r\nHELLO\r\n";
  int mail = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (mail < 0 || !WriteAll(mail, text, sizeof text - 1) || ::fsync(mail) != 0 || ::close(mail) != 0) {
    return Fail("mail");
  }
  int folder = ::open("MAIL", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0) return Fail("folder");

  char record[kRecordBytes];
  std::memset(record, 0, sizeof record);
  std::memcpy(record + 8, "TELEX", 5);
  int list = ::open("TRANSITLIST/REFLIST", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (list < 0 || !WriteAll(list, record, sizeof record) || ::fsync(list) != 0 || ::close(list) != 0) {
    return Fail("list");
  }
  ::close(lock);
  std::printf("%s\n", argv[1]);
  return 0;
}
