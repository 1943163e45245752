// The operator's hands on the outgoing list OUTLIST: cancel a
// queued mail, queue a failed one again, and purge finished mail (gwy
// cancel, requeue, purge).
//
// Every change takes the list's lock (lists/list_lock.h), waiting up to
// kListLockWaitMs for a server run that holds it, and goes through the one
// rewrite of the list (ListRewrite), so it is safe while the gateway's loop
// runs: the list is replaced in one step, or not at all. A mail is named by
// its record number, the one id of every command: what gwy queue prints,
// the "Rec" column of gwy showrecs and gwy mailq, what gwy status names.
// A command given several ids changes all it can in one rewrite and tells
// each.
#pragma once

#include <string_view>
#include <vector>

#include "formats/home_layout.h"
#include "gateway/common/command_status.h"
#include "lists/list_lock.h"

namespace gateway {

// What a spool command came to; each is told on the console.
enum class SpoolResult {
  kDone,
  kRefused,  // a record is not there, is named twice, or is in another state (the others are done)
  kBusy,     // the list's lock was not had within the wait; nothing changed
  kFailed,   // a file could not be read or written; nothing changed
};

// The exit code of each, for cancel, requeue, retry and purge.
constexpr ExitRule<SpoolResult> kSpoolExits[] = {
    {SpoolResult::kDone, 0},
    {SpoolResult::kRefused, 1},  // for any of several ids: the others are done
    {SpoolResult::kBusy, lists::kTempFailExit},
    {SpoolResult::kFailed, 1},
};

constexpr int SpoolExitCode(SpoolResult result) { return ExitCodeIn(kSpoolExits, result, 1); }

// Where purged records go: a list of the same format, readable by gwy
// showrecs, to which each purge appends.
constexpr std::string_view kOutArchive = formats::kOutArchive;

// The time of the last purge, for `--daily`.
constexpr const char* kPurgeStamp = "LOG\\PURGE.LAS";

// Each Pending record becomes Failed with no tries left, its retry time the
// time of the cancel, and the notice "Cancelled by the operator at <time>";
// its files stay, so that gwy requeue can bring it back.
SpoolResult CancelMail(const std::vector<int>& record_numbers);

// Each Failed or Rejected record becomes Pending with `tries` tries left
// (REQUIRES: 2 .. 32767; preparing the telex takes one), no retry time and
// no telex file, so that the next server run prepares its telex again from
// the mail's own files: a record that names its converted file
// ("MAIL\<n>.FLT", or ".RJC") names "MAIL\<n>.TXT" and its attachments
// "MAIL\<n>.A01" ... again. The old telex file under OUTGOING is removed
// once the list is replaced. Refused when its mail text is gone.
SpoolResult RequeueMail(const std::vector<int>& record_numbers, int tries);

// Each Delayed record (Pending, its telex prepared, its retry time still to
// come) is due at once: its retry time becomes 0, so that the next call
// sends it. With `all`, every Delayed record of the list (none is refused).
SpoolResult RetryMail(const std::vector<int>& record_numbers, bool all);

struct PurgeOptions {
  int older_than_days = 30;
  bool daily = false;  // do nothing (and say nothing) when the last purge is less than a day old
};

// Finished records (Sent, Failed, Rejected) older than the limit leave the
// list for kOutArchive, and every file of theirs is removed: the files they
// name under OUTGOING and MAIL, and every "MAIL\<n>.*" of their mail number
// n (the text, attachments, converted and rejected files) that no record
// left in the list shares. The archived copy's notice ends in a line
// "Purged at <time>: removed <files>" naming them. So are the files of
// delivered telexes under INCOMING (those no record of INLIST
// names) older than the limit. A record's age is that of the latest of its
// retry time and its files' times. Telex files under OUTGOING that no
// record names are left from a preparing pass that ended before its list
// was replaced: they are removed whatever their age, under the list's lock
// (only a preparing pass, which holds it, makes them). Files under MAIL and
// INCOMING of no record are removed when older than the limit and at least
// an hour old (a program may be about to name them). The trace log is
// rotated when due (gateway/pc/log_rotation.h). A purge cut short by a kill
// leaves every record in the list or the archive, and the next one appends
// none twice and removes what was left.
SpoolResult PurgeSpool(const PurgeOptions& options);

}  // namespace gateway
