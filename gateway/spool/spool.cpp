#include "gateway/spool/spool.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/decimal.h"
#include "common/text_area.h"
#include "formats/home_layout.h"
#include "formats/mail_file.h"
#include "gateway/common/home.h"
#include "gateway/pc/log_rotation.h"
#include "gateway/spool/list_read.h"
#include "gateway/spool/list_view.h"
#include "lists/list_call.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/machine.h"

namespace gateway {
namespace {

using lists::TransitRecord;
using lists::TransitState;

constexpr int64_t kDayS = 86400;
constexpr int64_t kYoungestOrphanS = 3600;
// A time that every file's is before: a sweep of files of any age (also of
// one whose time is ahead of the clock).
constexpr int64_t kAnyAgeS = std::numeric_limits<int64_t>::max() / 2;

const std::string kOutListName(lists::kOutList);
const std::string kInListName(lists::kInList);

std::string TimeText(int64_t t) {
  pc::LocalTime local = pc::M().clock->Local(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.year, local.month, local.day, local.hour,
                local.minute);
  return text;
}

// Takes the lock of `list`, telling when it has to wait for it.
SpoolResult LockList(const std::string& list, lists::ListLock* lock) {
  pc::Status held = lists::HoldList(list, 0, lock);
  if (lists::ListBusy(held)) {
    pc::ErrF("gwy: %s is in use by another program (a server run?); waiting up to %d seconds\n", list.c_str(),
             lists::kListLockWaitMs / 1000);
    held = lists::HoldList(list, lists::kListLockWaitMs, lock);
  }
  if (lists::ListBusy(held)) {
    pc::ErrF("gwy: %s is still in use; nothing was changed (try again)\n", list.c_str());
    return SpoolResult::kBusy;
  }
  if (!held.ok()) {
    pc::ErrF("gwy: %s: %s\n", held.what().c_str(), pc::ErrorText(held.error_number()).c_str());
    return SpoolResult::kFailed;
  }
  return SpoolResult::kDone;
}

void ReportRewriteFailure(lists::RewriteFailure failure, const pc::Status& why, const std::string& list) {
  std::string what = list;
  if (failure == lists::RewriteFailure::kOpenRewrite || failure == lists::RewriteFailure::kWrite ||
      failure == lists::RewriteFailure::kCloseRewrite) {
    what += ".TMP";
  }
  if (failure == lists::RewriteFailure::kReplace) what += " cannot be replaced";
  pc::ErrF("gwy: %s: %s; nothing was changed\n", what.c_str(), pc::ErrorText(why.error_number()).c_str());
}

// The outgoing list under its lock, read whole, for one change.
class ListChange {
 public:
  ListChange() : rewrite_(lists::kOutList) {}

  // Takes the lock and reads every record. kDone, or what went wrong (told).
  SpoolResult Begin() {
    SpoolResult locked = LockList(kOutListName, &lock_);
    if (locked != SpoolResult::kDone) return locked;
    lists::HeaderCheck header;
    lists::RewriteFailure opened = rewrite_.Open(&header);
    if (header.problem != lists::HeaderProblem::kNone) {
      pc::ErrF("gwy: %s: %s; nothing was changed\n", kOutListName.c_str(), HeaderProblemText(header).c_str());
      return SpoolResult::kFailed;
    }
    if (opened != lists::RewriteFailure::kNone) {
      ReportRewriteFailure(opened, rewrite_.status(), kOutListName);
      return SpoolResult::kFailed;
    }
    open_ = true;
    lists::TransitRecord record = lists::BlankTransitRecord();
    while (rewrite_.Next(&record)) records.push_back(record);
    return SpoolResult::kDone;
  }

  // The index of the record numbered `number`; -1 when there is none or
  // more than one (told).
  int Find(int number) const {
    std::vector<size_t> found;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].recordNumber == number) found.push_back(i);
    }
    if (found.size() == 1) return static_cast<int>(found[0]);
    if (found.empty()) {
      pc::ErrF("gwy: %s has no record number %d (gwy mailq lists them)\n", kOutListName.c_str(), number);
    } else {
      pc::ErrF("gwy: %s has %zu records numbered %d; it is left as it is\n", kOutListName.c_str(), found.size(),
               number);
    }
    return -1;
  }

  // Writes `records` as the new list and replaces the old one in one step.
  SpoolResult Commit() {
    for (const lists::TransitRecord& record : records) {
      if (!rewrite_.Put(record)) break;
    }
    lists::RewriteFailure failure = rewrite_.Commit();
    open_ = false;
    if (failure == lists::RewriteFailure::kNone) return SpoolResult::kDone;
    ReportRewriteFailure(failure, rewrite_.status(), kOutListName);
    pc::DeleteFile(kOutListName + ".TMP").IgnoreError();
    return SpoolResult::kFailed;
  }

  // Without Commit the list stays as it was; the rewrite file goes (the
  // lock is still held here: no other program is using it).
  ~ListChange() {
    if (open_) pc::DeleteFile(kOutListName + ".TMP").IgnoreError();
  }

  std::vector<lists::TransitRecord> records;

 private:
  lists::ListLock lock_;
  lists::ListRewrite rewrite_;
  bool open_ = false;
};

std::vector<std::string> BodyFiles(const lists::TransitRecord& record) {
  return formats::TrimmedBodyFiles(common::AreaText(record.bodyFiles));
}

// The files a record names: its mail's files and its telex file.
std::vector<std::string> NamedFiles(const lists::TransitRecord& record) {
  std::vector<std::string> names = BodyFiles(record);
  std::string telex(common::AreaText(record.telexFile));
  if (!telex.empty()) names.push_back(telex);
  return names;
}

// True when `path` is a file right inside the home's folder `folder`
// ("OUTGOING\TLX001.000"): the only files a purge removes.
bool InFolder(std::string_view path, std::string_view folder) {
  if (path.size() <= folder.size() + 1 || !common::EqualNoCase(path.substr(0, folder.size()), folder) ||
      path[folder.size()] != '\\') {
    return false;
  }
  std::string_view name = path.substr(folder.size() + 1);
  return name.find_first_of("\\/:") == std::string_view::npos && name != "." && name != "..";
}

// File names, compared without regard to ASCII case, each looked up at once
// however many a list names.
class NameSet {
 public:
  void Add(std::string_view name) { upper_.insert(Upper(name)); }
  bool Has(std::string_view name) const { return upper_.count(Upper(name)) != 0; }

 private:
  static std::string Upper(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }
  std::unordered_set<std::string> upper_;
};

using NumberSet = std::unordered_set<int>;

bool Named(const NameSet& names, std::string_view path) { return names.Has(path); }

bool Named(const std::vector<std::string>& names, std::string_view path) {
  for (const std::string& name : names) {
    if (common::EqualNoCase(name, path)) return true;
  }
  return false;
}

// The mail number of a record whose first file lies in MAIL ("MAIL\\12.TXT",
// "MAIL\\12.FLT": 12); -1 for another record.
int MailNumberOfFile(std::string_view path);

int MailNumberOf(const lists::TransitRecord& record) {
  std::vector<std::string> body = BodyFiles(record);
  return body.empty() ? -1 : MailNumberOfFile(body[0]);
}

// The mail number of a file "MAIL\<n>.<ext>"; -1 for another name.
int MailNumberOfFile(std::string_view path) {
  if (!InFolder(path, kMailDir)) return -1;
  std::string_view name = path.substr(std::string_view(kMailDir).size() + 1);
  size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return -1;
  uint64_t n = 0;
  if (!common::ReadDecimal(name.substr(0, dot), 999'999'999, &n)) return -1;
  return static_cast<int>(n);
}

bool HasNumber(const NumberSet& numbers, int n) { return numbers.count(n) != 0; }

int64_t FileTimeOr(std::string_view path, int64_t fallback) {
  int64_t t = 0;
  return pc::FileTime(path, &t).ok() ? t : fallback;
}

// When a finished record was finished, as well as can be told: the latest
// of its retry time and its files' times; 0 when none is known.
int64_t FinishedAt(const lists::TransitRecord& record) {
  int64_t at = record.notBefore;
  for (const std::string& name : NamedFiles(record)) {
    int64_t t = FileTimeOr(name, 0);
    if (t > at) at = t;
  }
  return at;
}

bool Finished(const lists::TransitRecord& record) {
  return record.state == lists::TransitState::Sent || record.state == lists::TransitState::Failed ||
         record.state == lists::TransitState::Rejected;
}

// Removes the file; true when it was removed. A failure is told, and the
// purge goes on.
bool RemoveFile(const std::string& path) {
  if (!pc::PathExists(path)) return false;
  if (pc::Status removed = pc::DeleteFile(path); !removed.ok()) {
    pc::ErrF("gwy: %s cannot be removed: %s\n", path.c_str(), pc::ErrorText(removed.error_number()).c_str());
    return false;
  }
  return true;
}

// The files of `folder` whose names `wanted` accepts.
std::vector<std::string> FolderFiles(const char* folder, bool (*wanted)(std::string_view)) {
  std::vector<std::string> paths;
  std::string host;
  std::vector<std::string> names;
  if (!pc::ResolvePath(folder, &host).ok() || !pc::M().files->ListDir(host, &names).ok()) return paths;
  for (const std::string& name : names) {
    pc::HostStat st;
    if (!wanted(name) || !pc::M().files->Stat(host + "/" + name, &st).ok() || st.is_directory) continue;
    paths.push_back(std::string(folder) + "\\" + name);
  }
  return paths;
}


// "12.TXT", "12.A01": a mail number, a dot and an extension.
bool MailFileName(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  for (char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Removes the files of `folder` that no name of `kept` names and whose mail
// number is none of `numbers`, when they are no younger than `before_s`.
// Returns how many went.
int SweepFolder(const char* folder, bool (*wanted)(std::string_view), const NameSet& kept,
                const NumberSet& numbers, int64_t before_s) {
  int removed = 0;
  for (const std::string& path : FolderFiles(folder, wanted)) {
    if (Named(kept, path) || FileTimeOr(path, before_s + 1) > before_s) continue;
    int n = MailNumberOfFile(path);
    if (n >= 0 && HasNumber(numbers, n)) continue;
    if (RemoveFile(path)) ++removed;
  }
  return removed;
}

// The files of the home that belong to the purged record and to no record
// that stays (`named`: their named files; `numbers`: their mail numbers),
// as they are now: what the purge removes.
using MailFiles = std::unordered_map<int, std::vector<std::string>>;  // by mail number

std::vector<std::string> FilesToRemove(const lists::TransitRecord& record, const NameSet& named, const NumberSet& numbers,
                                       const MailFiles& mail_files) {
  std::vector<std::string> files;
  auto add = [&](const std::string& name) {
    if (Named(named, name) || Named(files, name) || !pc::PathExists(name)) return;
    int n = MailNumberOfFile(name);
    if (n >= 0 && HasNumber(numbers, n)) return;
    files.push_back(name);
  };
  for (const std::string& name : NamedFiles(record)) {
    if (InFolder(name, formats::kOutgoingDir) || InFolder(name, kMailDir)) add(name);
  }
  int n = MailNumberOf(record);
  if (n >= 0) {
    if (auto of_mail = mail_files.find(n); of_mail != mail_files.end()) {
      for (const std::string& name : of_mail->second) add(name);
    }
  }
  return files;
}

// The line that a purged record's archived copy ends in.
std::string PurgeNote(int64_t now_s, const std::vector<std::string>& files) {
  std::string note = "Purged at " + TimeText(now_s) + ": removed ";
  if (files.empty()) return note + "no file\n";
  for (size_t i = 0; i < files.size(); ++i) note += (i == 0 ? "" : ", ") + files[i];
  return note + "\n";
}

// The notice of the archived copy: the record's own, then the note.
std::string ArchivedNotice(const lists::TransitRecord& record, const std::string& note) {
  std::string notice(common::AreaText(record.notice));
  if (!notice.empty() && notice.back() != '\n') notice += '\n';
  return notice + note;
}

lists::TransitRecord ArchivedCopy(const lists::TransitRecord& record, const std::string& note) {
  lists::TransitRecord copy = record;
  common::SetAreaText(copy.notice, ArchivedNotice(record, note));
  return copy;
}

// True when `archived` is the archived copy of `record` made by some purge:
// every byte but the notice the same, and the notice the record's own
// followed by a purge note (cut where the area ends).
bool IsArchivedCopyOf(const lists::TransitRecord& archived, const lists::TransitRecord& record) {
  constexpr size_t kAt = offsetof(lists::TransitRecord, notice);
  constexpr size_t kAfter = kAt + sizeof record.notice;
  const char* a = reinterpret_cast<const char*>(&archived);
  const char* r = reinterpret_cast<const char*>(&record);
  if (std::memcmp(a, r, kAt) != 0 || std::memcmp(a + kAfter, r + kAfter, sizeof record - kAfter) != 0) return false;
  std::string want = ArchivedNotice(record, "Purged at ");
  std::string_view got = common::AreaText(archived.notice);
  size_t common_length = std::min(got.size(), want.size());
  return got.size() >= std::min(want.size(), sizeof record.notice - 1) &&
         got.substr(0, common_length) == std::string_view(want).substr(0, common_length);
}

// Appends the records to the archive, each once: a purge cut short after
// its archive was written but before its list was replaced has left the
// same records at the archive's end, and they are not appended again.
SpoolResult ArchiveRecords(const std::vector<lists::TransitRecord>& records, const std::vector<lists::TransitRecord>& copies) {
  const std::string archive(kOutArchive);
  lists::HeaderCheck header;
  pc::DosFile file;
  if (pc::Status opened = lists::AppendList(kOutArchive, &file, &header); !opened.ok()) {
    std::string why = header.problem != lists::HeaderProblem::kNone ? HeaderProblemText(header)
                                                                      : pc::ErrorText(opened.error_number());
    pc::ErrF("gwy: %s: %s; nothing was purged\n", archive.c_str(), why.c_str());
    return SpoolResult::kFailed;
  }
  int64_t length = 0;
  pc::Status status = file.Length(&length);
  int64_t count = length >= static_cast<int64_t>(lists::kListHeaderBytes)
                      ? (length - static_cast<int64_t>(lists::kListHeaderBytes)) /
                            static_cast<int64_t>(lists::kTransitRecordBytes)
                      : 0;
  int64_t tail = count < static_cast<int64_t>(records.size()) ? count : static_cast<int64_t>(records.size());
  std::vector<lists::TransitRecord> archived;
  if (status.ok() && tail > 0) {
    status = file.Seek(static_cast<int64_t>(lists::kListHeaderBytes) +
                           (count - tail) * static_cast<int64_t>(lists::kTransitRecordBytes),
                       pc::Whence::kSet);
    lists::TransitRecord record = lists::BlankTransitRecord();
    bool got = true;
    while (status.ok() && got) {
      status = lists::ReadRecord(file, &record, &got);
      if (got) archived.push_back(record);
    }
  }
  for (size_t i = 0; i < records.size(); ++i) {
    bool there = false;
    for (const lists::TransitRecord& old : archived) {
      if (IsArchivedCopyOf(old, records[i])) there = true;
    }
    if (status.ok() && !there) status = lists::WriteList(file, copies[i]);
  }
  if (status.ok()) status = file.Flush(/*to_disk=*/true);
  status = pc::CloseAfter(file, status);
  if (status.ok()) status = pc::SyncFolderOf(kOutArchive);
  if (!status.ok()) {
    pc::ErrF("gwy: %s: %s; nothing was purged\n", archive.c_str(), pc::ErrorText(status.error_number()).c_str());
    return SpoolResult::kFailed;
  }
  return SpoolResult::kDone;
}

bool PurgeIsDue(int64_t now_s) {
  pc::DosFile file;
  if (!file.Open(kPurgeStamp, "rb").ok()) return true;
  char text[32] = {};
  size_t got = file.Read(text, sizeof text - 1);
  file.Close().IgnoreError();
  uint64_t stamp_s = 0;
  if (common::ReadDecimalPrefix(std::string_view(text, got), 18, &stamp_s) == 0) return true;
  const int64_t last_s = static_cast<int64_t>(stamp_s);
  // A clock set back makes the stamp lie in the future: purge then.
  return last_s > now_s || now_s - last_s >= kDayS;
}

void WriteStamp(int64_t now_s) {
  std::string text = std::to_string(now_s) + "\n";
  pc::DosFile file;
  pc::Status status = file.Open(kPurgeStamp, "wb");
  if (status.ok() && file.Write(text.data(), text.size()) != text.size()) status = file.status();
  if (file.is_open()) status = pc::CloseAfter(file, status);
  if (!status.ok()) {
    pc::ErrF("gwy: %s: %s (the next --daily purge comes at once)\n", kPurgeStamp,
             pc::ErrorText(status.error_number()).c_str());
  }
}

// The files of INLIST's records, read under its lock; false
// when the list cannot be read (told), and then no telex is removed.
bool WaitingTelexFiles(NameSet* names) {
  lists::ListLock lock;
  if (LockList(kInListName, &lock) != SpoolResult::kDone) return false;
  std::vector<lists::TransitRecord> records;
  std::string problem;
  if (ReadListRecords(lists::kInList, &records, &problem) == ListRead::kFailed) {
    pc::ErrF("gwy: %s: %s; no received telex is removed\n", kInListName.c_str(), problem.c_str());
    return false;
  }
  for (const lists::TransitRecord& record : records) {
    for (const std::string& name : BodyFiles(record)) names->Add(name);
  }
  return true;
}

}  // namespace

namespace {

// What a change does to one record: empty when done, else why it was
// refused (told on the error stream).
using RecordChange = std::function<std::string(lists::TransitRecord& record)>;

// Applies `change` to the record of each id under one lock and in one
// rewrite; `done` tells of each record changed, once the list is replaced.
SpoolResult ChangeRecords(const std::vector<int>& ids, const RecordChange& change,
                          const std::function<void(const lists::TransitRecord&, const lists::TransitRecord&)>& done) {
  ListChange list;
  SpoolResult begun = list.Begin();
  if (begun != SpoolResult::kDone) return begun;
  std::vector<lists::TransitRecord> before = list.records;
  std::vector<size_t> changed;
  bool refused = false;
  bool busy = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    bool again = false;
    for (size_t j = 0; j < i; ++j) again = again || ids[j] == ids[i];
    if (again) continue;  // one id given twice is one change
    int index = list.Find(ids[i]);
    if (index < 0) {
      refused = true;
      continue;
    }
    // The sending pass puts the call's outcome into the record on the line
    // when the call ends; a change now would be undone by it, or undo a
    // telex sent.
    if (lists::OnTheLine(list.records[static_cast<size_t>(index)])) {
      pc::ErrF("gwy: record %d is on the line now; nothing was changed for it (try again when the call is over)\n",
               ids[i]);
      busy = true;
      continue;
    }
    std::string why = change(list.records[static_cast<size_t>(index)]);
    if (!why.empty()) {
      list.records[static_cast<size_t>(index)] = before[static_cast<size_t>(index)];
      pc::ErrF("gwy: record %d %s\n", ids[i], why.c_str());
      refused = true;
      continue;
    }
    changed.push_back(static_cast<size_t>(index));
  }
  if (!changed.empty()) {
    SpoolResult committed = list.Commit();
    if (committed != SpoolResult::kDone) return committed;
    for (size_t index : changed) done(before[index], list.records[index]);
  }
  if (busy) return SpoolResult::kBusy;
  return refused ? SpoolResult::kRefused : SpoolResult::kDone;
}

// The mail's own files of a record that names its converted (or rejected)
// file: "MAIL\<n>.TXT" and the attachments "MAIL\<n>.A01" on, as gwy queue
// wrote them. False when the record names something else.
bool OriginalBodyFiles(const lists::TransitRecord& record, std::string* body_files) {
  std::vector<std::string> body = BodyFiles(record);
  int n = MailNumberOf(record);
  if (body.size() != 1 || n < 0) return false;
  std::string_view name = body[0];
  std::string_view ext = name.substr(name.find('.') + 1);
  if (!common::EqualNoCase(ext, "FLT") && !common::EqualNoCase(ext, "RJC")) return false;
  std::vector<std::string> names = {formats::MailTextPath(n)};
  for (int i = 1; i <= 99; ++i) {
    std::string part = formats::MailPartPath(n, i);
    if (!pc::PathExists(part)) break;
    names.push_back(std::move(part));
  }
  *body_files = formats::JoinBodyFiles(names);
  return true;
}

bool Delayed(const lists::TransitRecord& record, int64_t now_s) {
  return record.state == lists::TransitState::Pending && !common::AreaText(record.telexFile).empty() &&
         record.notBefore > now_s;
}

}  // namespace

SpoolResult CancelMail(const std::vector<int>& record_numbers) {
  int64_t now_s = pc::M().clock->Now();
  return ChangeRecords(
      record_numbers,
      [&](lists::TransitRecord& record) -> std::string {
        if (record.state != lists::TransitState::Pending) {
          return "is " + StateName(record.state) + ", not Pending: there is nothing to cancel";
        }
        record.state = lists::TransitState::Failed;
        record.triesLeft = 0;
        record.notBefore = static_cast<int32_t>(now_s);
        common::SetAreaText(record.notice, "Cancelled by the operator at " + TimeText(now_s) + "\n");
        return "";
      },
      [](const lists::TransitRecord&, const lists::TransitRecord& record) {
        pc::OutF("gwy: record %u (to %s) is cancelled: Failed; gwy requeue %u queues it again\n", record.recordNumber,
                 std::string(common::AreaText(record.recipientAddress)).c_str(), record.recordNumber);
      });
}

SpoolResult RequeueMail(const std::vector<int>& record_numbers, int tries) {
  int64_t now_s = pc::M().clock->Now();
  std::vector<std::string> old_telexes;
  SpoolResult result = ChangeRecords(
      record_numbers,
      [&](lists::TransitRecord& record) -> std::string {
        if (record.state != lists::TransitState::Failed && record.state != lists::TransitState::Rejected) {
          return "is " + StateName(record.state) + "; only a Failed or Rejected mail is queued again";
        }
        // The converted file came from the mail's own files: the telex is
        // made again from them, never from the converted file itself.
        std::string original;
        if (OriginalBodyFiles(record, &original)) {
          if (!common::SetAreaText(record.bodyFiles, original)) return "cannot be sent again: too many attachments";
        }
        std::vector<std::string> body = BodyFiles(record);
        if (body.empty() || !pc::PathExists(body[0])) {
          return "cannot be sent again: its mail text " + (body.empty() ? std::string("(none named)") : body[0]) +
                 " is gone";
        }
        record.state = lists::TransitState::Pending;
        record.triesLeft = static_cast<int16_t>(tries);
        record.notBefore = 0;
        common::SetAreaText(record.telexFile, "");
        common::SetAreaText(record.notice, "Queued again by the operator at " + TimeText(now_s) + "\n");
        return "";
      },
      [&](const lists::TransitRecord& before, const lists::TransitRecord& record) {
        old_telexes.emplace_back(common::AreaText(before.telexFile));
        pc::OutF("gwy: record %u (to %s) is Pending again with %d tries; the next server run prepares its telex\n",
                 record.recordNumber, std::string(common::AreaText(record.recipientAddress)).c_str(), tries);
      });
  if (old_telexes.empty()) return result;
  // The list no longer names the old telex files; no other record may.
  std::vector<lists::TransitRecord> records;
  std::string problem;
  if (ReadListRecords(lists::kOutList, &records, &problem) != ListRead::kRead) return result;
  for (const std::string& old_telex : old_telexes) {
    bool shared = false;
    for (const lists::TransitRecord& other : records) {
      if (common::EqualNoCase(common::AreaText(other.telexFile), old_telex)) shared = true;
    }
    if (!old_telex.empty() && !shared && InFolder(old_telex, formats::kOutgoingDir)) RemoveFile(old_telex);
  }
  return result;
}

SpoolResult RetryMail(const std::vector<int>& record_numbers, bool all) {
  int64_t now_s = pc::M().clock->Now();
  auto change = [&](lists::TransitRecord& record) -> std::string {
    if (!Delayed(record, now_s)) {
      if (record.state == lists::TransitState::Pending && common::AreaText(record.telexFile).empty()) {
        return "is not prepared yet: the next server run prepares it";
      }
      if (record.state == lists::TransitState::Pending) return "is due already: the next call sends it";
      return "is " + StateName(record.state) + ", not Delayed (gwy requeue queues a Failed or Rejected mail again)";
    }
    record.notBefore = 0;
    return "";
  };
  auto done = [](const lists::TransitRecord& before, const lists::TransitRecord& record) {
    pc::OutF("gwy: record %u (to %s) was to be tried at %s; the next call sends it\n", record.recordNumber,
             std::string(common::AreaText(record.recipientAddress)).c_str(), TimeText(before.notBefore).c_str());
  };
  if (!all) return ChangeRecords(record_numbers, change, done);
  // Every Delayed record, in one rewrite.
  ListChange list;
  SpoolResult begun = list.Begin();
  if (begun != SpoolResult::kDone) return begun;
  std::vector<lists::TransitRecord> before = list.records;
  std::vector<size_t> changed;
  for (size_t i = 0; i < list.records.size(); ++i) {
    if (Delayed(list.records[i], now_s) && change(list.records[i]).empty()) changed.push_back(i);
  }
  if (changed.empty()) {
    pc::Out("gwy: no mail is Delayed\n");
    return SpoolResult::kDone;
  }
  SpoolResult committed = list.Commit();
  if (committed != SpoolResult::kDone) return committed;
  for (size_t i : changed) done(before[i], list.records[i]);
  return SpoolResult::kDone;
}

SpoolResult PurgeSpool(const PurgeOptions& options) {
  int64_t now_s = pc::M().clock->Now();
  if (options.daily && !PurgeIsDue(now_s)) return SpoolResult::kDone;
  bool rotated = RotateTraceLog(TraceLimitsFromSettings()) == Rotation::kRotated;

  const int64_t cutoff_s = now_s - static_cast<int64_t>(options.older_than_days) * kDayS;
  // Files that no record names may be about to be named: never the young ones.
  const int64_t unnamed_before_s = cutoff_s < now_s - kYoungestOrphanS ? cutoff_s : now_s - kYoungestOrphanS;
  size_t records = 0;
  int outgoing = 0;
  int mail = 0;
  {
    ListChange change;
    SpoolResult begun = change.Begin();
    if (begun != SpoolResult::kDone) return begun;
    std::vector<lists::TransitRecord> purged;
    std::vector<lists::TransitRecord> kept;
    for (const lists::TransitRecord& record : change.records) {
      (Finished(record) && FinishedAt(record) <= cutoff_s ? purged : kept).push_back(record);
    }
    // What stays keeps its files: the ones it names, and every file of its
    // mail number (its text while its converted file is named).
    NameSet named;
    NumberSet numbers;
    for (const lists::TransitRecord& record : kept) {
      for (const std::string& name : NamedFiles(record)) named.Add(name);
      int n = MailNumberOf(record);
      if (n >= 0) numbers.insert(n);
    }
    MailFiles mail_files;
    for (std::string& name : FolderFiles(kMailDir, MailFileName)) {
      int n = MailNumberOfFile(name);
      mail_files[n].push_back(std::move(name));
    }
    std::vector<std::vector<std::string>> files(purged.size());
    std::vector<lists::TransitRecord> copies;
    for (size_t i = 0; i < purged.size(); ++i) {
      files[i] = FilesToRemove(purged[i], named, numbers, mail_files);
      copies.push_back(ArchivedCopy(purged[i], PurgeNote(now_s, files[i])));
    }
    if (!purged.empty()) {
      SpoolResult archived = ArchiveRecords(purged, copies);
      if (archived != SpoolResult::kDone) return archived;
      change.records = kept;
      SpoolResult committed = change.Commit();
      if (committed != SpoolResult::kDone) return committed;
    }
    records = purged.size();
    for (const std::vector<std::string>& of_record : files) {
      for (const std::string& name : of_record) {
        if (!RemoveFile(name)) continue;
        ++(InFolder(name, formats::kOutgoingDir) ? outgoing : mail);
      }
    }
    // Under the lock no preparing pass is making a telex file: one that no
    // record names was left by a pass that ended before its list was
    // replaced (a full disk, a kill), whatever its age.
    outgoing += SweepFolder(formats::kOutgoingDir, formats::HasTelexFilePrefix, named, {}, kAnyAgeS);
    mail += SweepFolder(kMailDir, MailFileName, named, numbers, unnamed_before_s);
  }
  // The outgoing list's lock is given up before the incoming list's is taken.
  int telexes = 0;
  NameSet waiting;
  if (WaitingTelexFiles(&waiting)) telexes = SweepFolder(formats::kIncomingDir, formats::HasTelexFilePrefix, waiting, {}, unnamed_before_s);
  WriteStamp(now_s);
  pc::OutF("gwy: purged finished mail older than %d days: %zu record%s to %.*s, %d file%s under OUTGOING, %d under "
           "MAIL, %d delivered telex%s under INCOMING%s\n",
           options.older_than_days, records, records == 1 ? "" : "s",
           static_cast<int>(kOutArchive.size()), kOutArchive.data(), outgoing, outgoing == 1 ? "" : "s", mail,
           telexes, telexes == 1 ? "" : "es", rotated ? "; the trace log was rotated" : "");
  return SpoolResult::kDone;
}

}  // namespace gateway
