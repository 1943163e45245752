#include "gateway/mail/deliver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/decimal.h"
#include "common/text_area.h"
#include "formats/mail_file.h"
#include "gateway/common/printable.h"
#include "gateway/mail/deliver_sink.h"
#include "gateway/spool/list_hold.h"
#include "gateway/spool/list_view.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "setup/setup_store.h"

namespace gateway {
namespace {

constexpr uint32_t kMostMailboxNumber = 99999;
constexpr size_t kMostNameBytes = 64;
constexpr char kStampTag[4] = {'D', 'L', 'V', '1'};
// The tags of every way of delivery: a record stamped by one is left to it.
constexpr const char* kStampTags[] = {"DLV1", "DLM1", "DLS1"};
constexpr const char* kIncomingDir = formats::kIncomingDir;

bool NameCharacter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '_' || c == '.' || c == '@';
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string Problem(const std::string& what, int error) { return what + ": " + pc::ErrorText(error); }

// `failed` told of `what`: "<what>: <system error text>".
pc::Status Of(const std::string& what, const pc::Status& failed) {
  return pc::Status::Error(failed.error_number(), failed.operation(), what);
}

std::string AdministratorFolder() {
  char name[setup::kSettingTextSize] = {};
  std::string folder;
  if (setup::ReportIfFatal(setup::GetAdminName(name, sizeof name)).found) folder = MailboxName(common::AreaText(name));
  return folder.empty() ? std::string("ADMIN") : folder;
}

std::string MailboxPath(const std::string& box) { return pc::JoinDosPath(kMailboxDir, box); }

// The place of a delivered file: "MAILBOX\<box>\<number>.TLX".
std::string PlacePath(const std::string& box, uint32_t number) {
  return pc::JoinDosPath(MailboxPath(box), std::to_string(number) + ".TLX");
}

// True when `path` names a file directly under INCOMING: received telexes,
// which are moved into the mailbox. Any other file is only copied.
bool UnderIncoming(const std::string& path) {
  size_t slash = path.find('\\');
  if (slash == std::string::npos || !common::EqualNoCase(std::string_view(path).substr(0, slash), kIncomingDir)) {
    return false;
  }
  std::string name = path.substr(slash + 1);
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

bool IsFile(const std::string& path) { return pc::FindFile(path).ok(); }

// Makes `dir` when it is not there yet, its entry on the disk.
pc::Status NeedDirectory(const std::string& dir) {
  if (pc::IsDirectory(dir)) return pc::Status::Ok();
  pc::Status status = pc::MakeDirectory(dir);
  if (status.ok()) status = pc::SyncFolderOf(dir);
  return status.ok() ? status : Of(dir, status);
}

// What the run knows of one record of the list.
struct Plan {
  std::vector<std::string> files;
  std::string recipient;
  bool stamped = false;    // its files have their places (a stamp in the list, or one made in this run)
  bool new_stamp = false;  // the stamp is made in this run
  bool foreign = false;    // stamped by another way of delivery
  const DeliverySink* sink = nullptr;  // where its files go; none for the MAILBOX folders
  std::string box;
  uint32_t first = 0;
  std::string problem;     // why a record without a stamp stays
};

const char* RunTag(const Plan& plan) { return plan.sink != nullptr ? plan.sink->StampTag() : kStampTag; }

// True when file `i` of a stamped record is in its place.
bool IsPlaced(const Plan& plan, const lists::TransitRecord& record, uint32_t i) {
  if (plan.sink != nullptr) return plan.sink->Placed(record, plan.box, plan.first + i);
  return pc::PathExists(PlacePath(plan.box, plan.first + i));
}

// Reads the record's stamp into `*plan`; false when the record has none that
// fits its files.
bool ReadStamp(const lists::TransitRecord& record, Plan* plan) {
  DeliveryStamp stamp;
  std::memcpy(&stamp, record.reserved1356, sizeof stamp);
  if (std::memcmp(stamp.tag, RunTag(*plan), sizeof kStampTag) != 0) {
    for (const char* tag : kStampTags) {
      if (std::memcmp(stamp.tag, tag, sizeof kStampTag) == 0) {
        plan->problem = std::string("it is being delivered another way (stamp ") + tag + "): run that delivery again";
        plan->foreign = true;
      }
    }
    return false;
  }
  std::string box(common::AreaText(stamp.mailbox));
  size_t files = plan->files.size();
  if (box.empty() || MailboxName(box) != box || files == 0 || stamp.fileCount != files || stamp.firstNumber < 1 ||
      stamp.firstNumber > kMostMailboxNumber - (files - 1)) {
    return false;
  }
  plan->stamped = true;
  plan->box = box;
  plan->first = stamp.firstNumber;
  return true;
}

void WriteStamp(const Plan& plan, lists::TransitRecord* record) {
  DeliveryStamp stamp{};
  std::memcpy(stamp.tag, RunTag(plan), sizeof kStampTag);
  stamp.firstNumber = plan.first;
  stamp.fileCount = static_cast<uint16_t>(plan.files.size());
  common::SetAreaText(stamp.mailbox, plan.box);
  std::memcpy(record->reserved1356, &stamp, sizeof stamp);
}

// The numbers of one mailbox folder that are taken: by a stamp of the list,
// by a file there (listed once per run, when a new record first needs the
// folder), or by a new stamp of this run. `lowest_free` only grows, since
// numbers are only ever taken within a run: the search for a record's
// numbers starts there, so that a run is linear in what it delivers.
struct BoxNumbers {
  // One flag a number, 1 to kMostMailboxNumber.
  std::vector<bool> taken = std::vector<bool>(kMostMailboxNumber + 1, false);
  bool Taken(uint32_t n) const { return n < taken.size() && taken[n]; }
  void Take(uint32_t n) {
    if (n < taken.size()) taken[n] = true;
  }
  bool listed = false;
  uint32_t lowest_free = 1;
  bool folder_made = false;  // the folder is there (made on the disk when it was not)
};

// Mailbox numbers taken, by folder name in capitals.
using Claims = std::unordered_map<std::string, BoxNumbers>;

// Makes the mailbox folder `box` when it is not there yet; looked at once
// per run.
pc::Status NeedMailbox(const std::string& box, Claims* claims) {
  BoxNumbers& numbers = (*claims)[Upper(box)];
  if (numbers.folder_made) return pc::Status::Ok();
  if (pc::Status made = NeedDirectory(kMailboxDir); !made.ok()) return made;
  if (pc::Status made = NeedDirectory(MailboxPath(box)); !made.ok()) return made;
  numbers.folder_made = true;
  return pc::Status::Ok();
}

void Claim(const Plan& plan, Claims* claims) {
  BoxNumbers& numbers = (*claims)[Upper(plan.box)];
  for (uint32_t i = 0; i < plan.files.size(); ++i) numbers.Take(plan.first + i);
}

// The number that a file named `name` in a mailbox folder takes: the number
// of "<n>.TLX" in any case, as PlacePath writes it; 0 for any other name.
uint32_t PlaceNumber(const std::string& name) {
  const size_t digits = name.size() - std::min<size_t>(name.size(), 4);
  if (digits < 1 || digits > 5 || !common::EqualNoCase(std::string_view(name).substr(digits), ".TLX") ||
      name[0] == '0') {
    return 0;
  }
  uint64_t number = 0;
  if (!common::ReadDecimal(std::string_view(name).substr(0, digits), 99999, &number)) return 0;
  return static_cast<uint32_t>(number);
}

// Adds the numbers of the files in mailbox `box` to `*numbers`, once per
// run.
pc::Status ListMailbox(const std::string& box, BoxNumbers* numbers) {
  if (numbers->listed) return pc::Status::Ok();
  const std::string folder = MailboxPath(box);
  std::vector<std::string> names;
  if (pc::Status status = pc::ListFolder(folder, &names); !status.ok()) return Of(folder, status);
  for (const std::string& name : names) {
    if (uint32_t number = PlaceNumber(name); number != 0) numbers->Take(number);
  }
  numbers->listed = true;
  return pc::Status::Ok();
}

// Gives a record without a stamp the places of its files: its recipient's
// mailbox and the first run of free numbers there. Sets `plan->problem`
// when it cannot be delivered.
void PlanDelivery(const lists::TransitRecord& record, Claims* claims, Plan* plan) {
  const DeliverySink* sink = plan->sink;
  if (plan->foreign) return;
  if (plan->files.empty()) {
    plan->problem = "it names no file";
    return;
  }
  for (const std::string& file : plan->files) {
    if (pc::Status found = pc::FindFile(file); !found.ok()) {
      plan->problem = Of(file, found).ToString();
      return;
    }
  }
  std::string box = MailboxName(plan->recipient);
  if (box.empty()) box = AdministratorFolder();
  if (pc::Status made = sink == nullptr ? NeedMailbox(box, claims) : pc::Status::Ok(); !made.ok()) {
    plan->problem = made.ToString();
    return;
  }
  BoxNumbers& numbers = (*claims)[Upper(box)];
  if (pc::Status listed = sink == nullptr ? ListMailbox(box, &numbers) : pc::Status::Ok(); !listed.ok()) {
    plan->problem = listed.ToString();
    return;
  }
  // A sink's places are its own: it is asked for each number tried.
  auto taken = [&](uint32_t n) {
    return numbers.Taken(n) || (sink != nullptr && sink->Placed(record, box, n));
  };
  while (numbers.lowest_free <= kMostMailboxNumber && numbers.Taken(numbers.lowest_free)) {
    ++numbers.lowest_free;
  }
  const uint32_t count = static_cast<uint32_t>(plan->files.size());
  for (uint32_t first = numbers.lowest_free; first <= kMostMailboxNumber - (count - 1) && count <= kMostMailboxNumber;) {
    uint32_t blocked = 0;
    for (uint32_t i = 0; i < count && blocked == 0; ++i) {
      if (taken(first + i)) blocked = first + i;
    }
    if (blocked == 0) {
      plan->stamped = true;
      plan->new_stamp = true;
      plan->box = box;
      plan->first = first;
      Claim(*plan, claims);
      return;
    }
    first = blocked + 1;
  }
  plan->problem = (sink != nullptr ? sink->Name() + " for " + box : MailboxPath(box)) + " has no " + std::to_string(count) + " free numbers up to " +
                  std::to_string(kMostMailboxNumber);
}

// The records of the list and what is known of each. 0, or -1 with
// `*failure` set.
int ReadPlans(const DeliverySink* sink, std::vector<Plan>* plans, std::vector<lists::TransitRecord>* records,
              Claims* claims, std::string* failure) {
  const std::string list_name(lists::kInList);
  lists::HeaderCheck header;
  pc::DosFile list;
  if (pc::Status opened = lists::OpenList(lists::kInList, &list, &header); !opened.ok()) {
    *failure = list_name + ": " +
               (header.problem != lists::HeaderProblem::kNone ? HeaderProblemText(header)
                                                               : pc::ErrorText(opened.error_number()));
    return -1;
  }
  lists::TransitRecord record = lists::BlankTransitRecord();
  bool got = false;
  while (lists::ReadRecord(list, &record, &got).ok() && got) {
    Plan plan;
    plan.sink = sink;
    plan.files = formats::TrimmedBodyFiles(common::AreaText(record.bodyFiles));
    plan.recipient = std::string(common::AreaText(record.recipientName));
    if (ReadStamp(record, &plan)) Claim(plan, claims);
    plans->push_back(std::move(plan));
    records->push_back(record);
  }
  if (lists::ListReadError(list)) {
    *failure = Problem(list_name, list.status().error_number());
    return -1;
  }
  list.Close().IgnoreError();
  // New places only once every stamp's places are known.
  for (size_t i = 0; i < plans->size(); ++i) {
    if (!(*plans)[i].stamped) PlanDelivery((*records)[i], claims, &(*plans)[i]);
  }
  return 0;
}

// What a failed rewrite of the list tells.
std::string RewriteProblem(lists::RewriteFailure failure, const pc::Status& why) {
  const std::string list_name(lists::kInList);
  switch (failure) {
    case lists::RewriteFailure::kOpenRewrite:
    case lists::RewriteFailure::kWrite:
    case lists::RewriteFailure::kCloseRewrite:
      return Problem(list_name + ".TMP", why.error_number());
    case lists::RewriteFailure::kReplace:
      return list_name + ": cannot be replaced: " + pc::ErrorText(why.error_number());
    default:
      return Problem(list_name, why.error_number());
  }
}

// A list with fewer records than a moment ago was changed by a writer that
// took no lock: nothing is replaced then.
std::string ListShrank() { return std::string(lists::kInList) + " lost records while it was being delivered"; }

// Writes the stamps made in this run into the list. 0, or -1 with
// `*failure` set (the list is as it was).
int WriteStamps(const std::vector<Plan>& plans, std::string* failure) {
  lists::ListRewrite list(lists::kInList);
  lists::HeaderCheck header;
  lists::RewriteFailure opened = list.Open(&header);
  if (opened != lists::RewriteFailure::kNone) {
    *failure = header.problem != lists::HeaderProblem::kNone
                   ? std::string(lists::kInList) + ": " + HeaderProblemText(header)
                   : RewriteProblem(opened, list.status());
    return -1;
  }
  // Records appended after the first read (by a writer that took no lock)
  // are carried over as they are.
  lists::TransitRecord record = lists::BlankTransitRecord();
  size_t index = 0;
  bool put_failed = false;
  for (; !put_failed && list.Next(&record); ++index) {
    if (index < plans.size() && plans[index].new_stamp) WriteStamp(plans[index], &record);
    put_failed = !list.Put(record);
  }
  if (!put_failed && index < plans.size()) {
    *failure = ListShrank();
    return -1;  // the rewrite ends without a commit: the list stays
  }
  lists::RewriteFailure committed = list.Commit();
  if (committed != lists::RewriteFailure::kNone) {
    *failure = RewriteProblem(committed, list.status());
    return -1;
  }
  return 0;
}

// True when the files `a` and `b` hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  pc::DosFile fa;
  pc::DosFile fb;
  bool same = fa.Open(a, "rb").ok() && fb.Open(b, "rb").ok();
  char ba[4096];
  char bb[4096];
  while (same) {
    size_t got_a = fa.Read(ba, sizeof ba);
    size_t got_b = fb.Read(bb, sizeof bb);
    same = got_a == got_b && std::memcmp(ba, bb, got_a) == 0 && !fa.error() && !fb.error();
    if (got_a < sizeof ba) break;
  }
  return same;
}

// Copies `from` to `place` whole or not at all: into "<n>.NEW" beside it,
// onto the disk, then renamed.
pc::Status CopyInto(const std::string& from, const std::string& place) {
  std::string temp = place.substr(0, place.size() - 4) + ".NEW";
  if (pc::Status copied = pc::DosCopyFile(from, temp); !copied.ok()) return copied;
  pc::DosFile copy;
  pc::Status status = copy.Open(temp, "rb");
  if (status.ok()) status = copy.Flush(/*to_disk=*/true);
  if (copy.is_open()) copy.Close().IgnoreError();  // read only: the flush is what counts
  if (status.ok()) status = pc::RenameFile(temp, place);
  if (!status.ok()) {
    pc::DeleteFile(temp).IgnoreError();
    return Of(place, status);
  }
  if (pc::Status synced = pc::SyncFolderOf(place); !synced.ok()) return Of(MailboxPath(place), synced);
  return pc::Status::Ok();
}

// Moves `from` to `place` in one step, both folders' entries onto the disk.
pc::Status MoveInto(const std::string& from, const std::string& place) {
  if (pc::Status moved = pc::RenameFile(from, place); !moved.ok()) return Of(from, moved);
  pc::Status synced = pc::SyncFolderOf(place);
  if (synced.ok()) synced = pc::SyncFolderOf(from);
  return synced.ok() ? synced : Of(place, synced);
}

// Puts each file of a stamped record in its place; a place that exists is
// done already. `refs` counts, for each file (by its name in capitals), the
// records that still need it: the last one moves a file under INCOMING, the
// others copy it. Ok when every file is in its place.
pc::Status PlaceFiles(const Plan& plan, const lists::TransitRecord& record, std::map<std::string, int>* refs,
                      Claims* claims) {
  for (uint32_t i = 0; i < plan.files.size(); ++i) {
    const std::string& from = plan.files[i];
    const std::string place = PlacePath(plan.box, plan.first + i);
    int& users = (*refs)[Upper(from)];
    if (const DeliverySink* sink = plan.sink; sink != nullptr) {
      // A received telex leaves INCOMING once its last record has it
      // delivered; a kill before the removal leaves it for the next run.
      bool placed = sink->Placed(record, plan.box, plan.first + i);
      if (!placed) {
        if (pc::Status found = pc::FindFile(from); !found.ok()) return Of(from, found);
        if (pc::Status put = sink->Place(record, from, plan.box, plan.first + i); !put.ok()) return put;
        --users;
        pc::OutF("gwy: delivered %s to %s by %s\n", from.c_str(),
                 std::string(common::AreaText(record.recipientName)).c_str(), sink->Name().c_str());
      }
      if (users <= 0 && UnderIncoming(from) && IsFile(from) && pc::DeleteFile(from).ok()) {
        pc::SyncFolderOf(from).IgnoreError();
      }
      continue;
    }
    // A stamp made in this run has places that were free when it was made
    // and files that were there, moments ago under the list's lock: only
    // an older stamp's are looked at again.
    if (!plan.new_stamp && pc::PathExists(place)) {
      // A power cut can undo a move's removal from INCOMING but keep its
      // arrival: the same telex left behind is taken away.
      if (users <= 0 && UnderIncoming(from) && IsFile(from) && SameBytes(from, place)) {
        if (pc::DeleteFile(from).ok()) pc::SyncFolderOf(from).IgnoreError();
      }
      continue;
    }
    if (pc::Status found = plan.new_stamp ? pc::Status::Ok() : pc::FindFile(from); !found.ok()) {
      return Of(from, found);
    }
    if (pc::Status made = NeedMailbox(plan.box, claims); !made.ok()) return made;
    // Counted as a user until its file is in place: a record whose copy
    // failed still needs the file.
    bool move = users <= 1 && UnderIncoming(from);
    if (pc::Status put = move ? MoveInto(from, place) : CopyInto(from, place); !put.ok()) return put;
    --users;
    pc::OutF("gwy: delivered %s to %s as %s\n", from.c_str(),
             std::string(TrimmedName(common::AreaText(record.recipientName))).c_str(), place.c_str());
  }
  return pc::Status::Ok();
}

}  // namespace

std::string MailboxName(std::string_view recipient) {
  std::string name;
  for (char c : recipient) {
    if (name.size() >= kMostNameBytes) break;
    name.push_back(NameCharacter(static_cast<unsigned char>(c)) ? c : '_');
  }
  size_t first = name.find_first_not_of(" .");
  if (first == std::string::npos) return "";
  size_t last = name.find_last_not_of(" .");
  return name.substr(first, last - first + 1);
}

CommandStatus DeliverIncoming(const DeliverySink* sink) {
  const std::string list_name(lists::kInList);
  int64_t size_bytes = 0;
  if (pc::Status sized = pc::FileSize(list_name, &size_bytes); !sized.ok()) {
    if (sized.error_number() != ENOENT) {
      pc::ErrF("gwy: %s\n", Problem(list_name, sized.error_number()).c_str());
      return CommandStatus::kFailed;
    }
    pc::Out("gwy: nothing to deliver\n");
    return CommandStatus::kDone;
  }
  lists::ListLock lock;
  if (CommandStatus held = HoldListForCommand(lists::kInList, &lock); held != CommandStatus::kDone) {
    return held;
  }

  // 1. Every record gets the places of its files, in the list, in one step.
  std::vector<Plan> plans;
  std::vector<lists::TransitRecord> records;
  Claims claims;
  std::string failure;
  if (ReadPlans(sink, &plans, &records, &claims, &failure) != 0) {
    pc::ErrF("gwy: %s\n", failure.c_str());
    return CommandStatus::kFailed;
  }
  bool new_stamps = false;
  bool any_stamp = false;
  for (const Plan& plan : plans) {
    new_stamps = new_stamps || plan.new_stamp;
    any_stamp = any_stamp || plan.stamped;
  }
  if (new_stamps && WriteStamps(plans, &failure) != 0) {
    pc::ErrF("gwy: %s; nothing was delivered\n", failure.c_str());
    return CommandStatus::kFailed;
  }

  // 2. The files go to their places, and 3. the list leaves the records
  // whose files are all there.
  std::map<std::string, int> refs;
  for (const Plan& plan : plans) {
    for (uint32_t i = 0; i < plan.files.size(); ++i) {
      // The places of a stamp made in this run were free when it was made.
      if (!plan.stamped || plan.new_stamp || !IsPlaced(plan, records[&plan - plans.data()], i)) {
        ++refs[Upper(plan.files[i])];
      }
    }
  }
  int delivered = 0;
  int kept = 0;
  auto keep = [&kept, &list_name](size_t index, const std::string& problem) {
    pc::ErrF("gwy: record %zu of %s is kept: %s\n", index + 1, list_name.c_str(), problem.c_str());
    ++kept;
  };
  if (!any_stamp) {
    for (size_t i = 0; i < plans.size(); ++i) keep(i, plans[i].problem);
  } else {
    lists::ListRewrite list(lists::kInList);
    lists::HeaderCheck header;
    lists::RewriteFailure opened = list.Open(&header);
    if (opened != lists::RewriteFailure::kNone) {
      failure = header.problem != lists::HeaderProblem::kNone ? list_name + ": " + HeaderProblemText(header)
                                                               : RewriteProblem(opened, list.status());
    } else {
      lists::TransitRecord record = lists::BlankTransitRecord();
      size_t index = 0;
      bool put_failed = false;
      for (; !put_failed && list.Next(&record); ++index) {
        if (index >= plans.size()) {  // appended meanwhile: left for the next delivery
          put_failed = !list.Put(record);
          continue;
        }
        const Plan& plan = plans[index];
        pc::Status placed = plan.stamped ? PlaceFiles(plan, record, &refs, &claims) : pc::Status::Refused(plan.problem);
        if (placed.ok()) {
          ++delivered;
          continue;
        }
        keep(index, placed.ToString());
        put_failed = !list.Put(record);
      }
      if (!put_failed && index < plans.size()) {
        failure = ListShrank();
      } else {
        lists::RewriteFailure committed = list.Commit();
        if (committed != lists::RewriteFailure::kNone) failure = RewriteProblem(committed, list.status());
      }
    }
  }
  if (!failure.empty()) {
    pc::ErrF("gwy: %s; the records delivered stay in the list until the next delivery\n", failure.c_str());
    return CommandStatus::kFailed;
  }
  pc::OutF("gwy: %d delivered, %d kept in %s\n", delivered, kept, list_name.c_str());
  return kept == 0 ? CommandStatus::kDone : CommandStatus::kFailed;
}

}  // namespace gateway
