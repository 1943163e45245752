// `gwy queue`: queues a mail for the telex service as the gateway's own
// programs do. The mail's text goes into "MAIL\<n>.TXT" (n: the first mail
// number from 1 whose text file does not exist yet) with a short mail header
// ending in a line of twenty "=", its attachments into "MAIL\<n>.A01" and
// on, and a Pending record is appended to OUTLIST. The list's
// lock is held from the choice of the number to the end of the append; the
// files and the record are on the disk before the record's number is printed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gateway/common/cli_args.h"
#include "gateway/common/command_status.h"
#include "lists/list_format.h"
#include "lists/transit_list.h"
#include "pc/host/status.h"

namespace gateway {

extern const std::vector<OptionSpec> kQueueOptions;

// Options: --from, --to, --address (required), --subject, --text or
// --text-file (a host file), --attach (host files, repeatable), --tries
// (default 3), --service (default: the first service with driver HASLER).
// Prints the record's number, the id that gwy cancel, requeue and retry
// take. kBadArguments for arguments that cannot make a mail,
// kTempFailed (exit status 75) when another program kept the list's lock for
// the whole wait (nothing was written).
CommandStatus QueueMail(const ParsedArgs& args);

// The first mail number from 1 whose text file "MAIL\<n>.TXT" does not exist
// (names compared without regard to case), found from one listing of the
// folder; kMostMailNumber + 1 when every number up to kMostMailNumber is
// taken. Call it holding OUTLIST's lock, as the queue commands do.
constexpr int kMostMailNumber = 32767;
int FirstFreeMailNumber();

// Appends `record` to OUTLIST as a new record, numbered one
// above the highest number in the list (never a number that a record still
// has after a purge took others out), and puts it on the disk. On a failure
// nothing of the record stays in the list; `*header` tells a list header that
// was refused. Call it holding the list's lock.
pc::Status AppendQueuedRecord(lists::TransitRecord* record, lists::HeaderCheck* header);

// One file of a mail to queue: its DOS path, its bytes, and the mode it is
// written in ("w": text, "wb": binary).
struct QueuedFile {
  std::string path;
  std::string bytes;
  const char* mode = "w";
};

// Where Enqueue stopped.
enum class EnqueueStep {
  kDone,    // the files and the record are on the disk
  kWrite,   // `path` could not be written
  kSync,    // the folder's entries of the files could not be put on the disk
  kAppend,  // the record could not be appended (`header` tells a refused list header)
};

struct EnqueueResult {
  EnqueueStep step = EnqueueStep::kDone;
  std::string path;  // kWrite: the file
  pc::Status status = pc::Status::Ok();
  lists::HeaderCheck header;
};

// Queues a mail, holding OUTLIST's lock: writes `files` in order, each
// whole and on the disk, then their folder's entries (the folder of the
// first), then appends `record`, whose `bodyFiles` names them, with
// AppendQueuedRecord, which numbers it. On a failure nothing of the mail
// stays: the files written are removed again (and, with
// `sync_after_undo`, their folder's entries put on the disk after).
// `before_append`, when given, fills in `*record` what must be taken once
// the files are on the disk (the time the mail was queued).
EnqueueResult Enqueue(const std::vector<QueuedFile>& files, lists::TransitRecord* record, bool sync_after_undo,
                      const std::function<void(lists::TransitRecord*)>& before_append = {});

}  // namespace gateway
