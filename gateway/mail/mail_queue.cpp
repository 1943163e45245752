#include "gateway/mail/mail_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/decimal.h"
#include "common/text_area.h"
#include "formats/home_layout.h"
#include "formats/mail_file.h"
#include "gateway/common/home.h"
#include "gateway/spool/list_hold.h"
#include "gateway/spool/list_read.h"
#include "gateway/spool/list_view.h"
#include "lists/list_lock.h"
#include "lists/list_numbers.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/machine.h"
#include "setup/setup_records.h"
#include "setup/setup_store.h"

namespace gateway {

const std::vector<OptionSpec> kQueueOptions = {
    {"from", true, false},    {"to", true, false},      {"address", true, false},
    {"subject", true, false}, {"text", true, false},    {"text-file", true, false},
    {"attach", true, true},   {"tries", true, false},   {"service", true, false},
};

namespace {

constexpr int kMostAttachments = 99;

int ReadHostFile(const std::string& host_path, std::string* bytes) {
  if (int e = pc::ReadFileWhole(pc::M().files, host_path, SIZE_MAX, bytes).error_number()) {
    pc::ErrF("gwy: %s: %s\n", host_path.c_str(), pc::ErrorText(e).c_str());
    return -1;
  }
  return 0;
}

// Writes a DOS file whole, in text ("w") or binary ("wb") mode, and puts
// its data on the disk (its folder's entry is the caller's); on a failure
// nothing of it is left.
pc::Status WriteWhole(const std::string& path, const std::string& bytes, const char* mode) {
  pc::DosFile file;
  if (pc::Status opened = file.Open(path, mode); !opened.ok()) return opened;
  pc::Status status = pc::Status::Ok();
  if (file.Write(bytes.data(), bytes.size()) != bytes.size()) status = file.status();
  if (status.ok()) status = file.Flush(/*to_disk=*/true);
  pc::Status closed = file.Close();
  if (status.ok()) status = closed;
  if (!status.ok()) pc::DeleteFile(path).IgnoreError();
  return status;
}

// Text as lines ended by a single line feed (text mode stores CR LF).
std::string AsLines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  return out;
}

template <size_t N>
bool Fits(const char (&)[N], const std::string& text, const char* what) {
  if (text.size() <= N - 1 && text.find('\0') == std::string::npos) return true;
  pc::ErrF("gwy: %s \"%s\" is longer than %zu characters\n", what, text.c_str(), N - 1);
  return false;
}

// The number that the folder entry `name` gives a mail text ("12.TXT", in
// any case), or 0 for any other name.
int MailTextNumber(const std::string& name) {
  if (name.size() < 5 || !common::EqualNoCase(std::string_view(name).substr(name.size() - 4), ".TXT")) return 0;
  std::string digits = name.substr(0, name.size() - 4);
  if (digits.empty() || digits.size() > 5 || digits[0] == '0') return 0;
  uint64_t number = 0;
  return common::ReadDecimal(digits, kMostMailNumber, &number) ? static_cast<int>(number) : 0;
}

}  // namespace

int FirstFreeMailNumber() {
  std::string host;
  std::vector<std::string> names;
  if (pc::ResolvePath(kMailDir, &host).ok() && pc::M().files->ListDir(host, &names).ok()) {
    std::vector<bool> taken(kMostMailNumber + 1, false);
    for (const std::string& name : names) taken[static_cast<size_t>(MailTextNumber(name))] = true;
    int number = 1;
    while (number <= kMostMailNumber && taken[static_cast<size_t>(number)]) ++number;
    return number;
  }
  // A folder that cannot be listed: asked name by name, as before.
  int number = 1;
  while (number <= kMostMailNumber && pc::PathExists(formats::MailTextPath(static_cast<uint32_t>(number)))) ++number;
  return number;
}

pc::Status AppendQueuedRecord(lists::TransitRecord* record, lists::HeaderCheck* header) {
  pc::DosFile list;
  if (pc::Status opened = lists::AppendList(lists::kOutList, &list, header); !opened.ok()) return opened;
  // One more than the highest number in the list: numbers stay unique when
  // a purge has taken records out (a count would give a number again that a
  // record still has). gwy cancel and requeue name records by it.
  uint16_t highest = 0;
  if (!lists::HighestRecordNumber(lists::kOutList, &highest)) {
    pc::Status failed = list.status().ok() ? pc::Status::Error(EIO, "read", lists::kOutList) : list.status();
    list.Close().IgnoreError();
    return failed;
  }
  record->recordNumber = static_cast<uint16_t>(highest + 1);
  int64_t length = -1;
  pc::Status status = list.Length(&length);
  if (!status.ok()) length = -1;
  if (status.ok()) status = lists::WriteList(list, *record);
  if (status.ok()) status = list.Flush(/*to_disk=*/true);
  // A record that did not reach the disk is taken back, so that no record
  // names files its caller takes away. One on the disk is queued, whatever
  // the close says.
  if (!status.ok() && length >= 0) list.Truncate(length).IgnoreError();
  list.Close().IgnoreError();
  if (status.ok()) lists::NoteHighestRecordNumber(lists::kOutList, std::max(highest, record->recordNumber));
  return status;
}

EnqueueResult Enqueue(const std::vector<QueuedFile>& files, lists::TransitRecord* record, bool sync_after_undo,
                      const std::function<void(lists::TransitRecord*)>& before_append) {
  EnqueueResult result;
  std::vector<std::string> written;
  auto undo = [&written, sync_after_undo] {
    for (const std::string& path : written) pc::DeleteFile(path).IgnoreError();
    if (sync_after_undo && !written.empty()) pc::SyncFolderOf(written.front()).IgnoreError();
  };
  for (const QueuedFile& file : files) {
    if (pc::Status status = WriteWhole(file.path, file.bytes, file.mode); !status.ok()) {
      undo();
      result.step = EnqueueStep::kWrite;
      result.path = file.path;
      result.status = status;
      return result;
    }
    written.push_back(file.path);
  }
  // The mail's files are in the folder for good before a record names them.
  if (!files.empty()) {
    if (pc::Status synced = pc::SyncFolderOf(files.front().path); !synced.ok()) {
      undo();
      result.step = EnqueueStep::kSync;
      result.status = synced;
      return result;
    }
  }
  if (before_append) before_append(record);
  if (pc::Status status = AppendQueuedRecord(record, &result.header); !status.ok()) {
    undo();
    result.step = EnqueueStep::kAppend;
    result.status = status;
  }
  return result;
}

CommandStatus QueueMail(const ParsedArgs& args) {
  for (const char* required : {"from", "to", "address"}) {
    if (args.Value(required).empty()) {
      pc::ErrF("gwy: queue needs --%s\n", required);
      return CommandStatus::kBadArguments;
    }
  }
  if (args.Has("text") && args.Has("text-file")) {
    pc::Err("gwy: give --text or --text-file, not both\n");
    return CommandStatus::kBadArguments;
  }
  std::string tries_text = args.Value("tries", "3");
  char* end = nullptr;
  long tries = std::strtol(tries_text.c_str(), &end, 10);
  if (tries_text.empty() || *end != '\0' || tries < 0 || tries > 32767) {
    pc::ErrF("gwy: --tries \"%s\" is not a number of attempts (0 .. 32767)\n", tries_text.c_str());
    return CommandStatus::kBadArguments;
  }
  std::vector<std::string> attachments;
  if (args.Has("attach")) attachments = args.options.at("attach");
  if (attachments.size() > kMostAttachments) {
    pc::ErrF("gwy: at most %d attachments\n", kMostAttachments);
    return CommandStatus::kBadArguments;
  }

  std::string service = args.Value("service");
  if (service.empty()) {
    setup::ServiceName names[24] = {};
    if (!setup::ReportIfFatal(setup::ListServicesByDriver(setup::kTelexDriverName, names)).found) {
      pc::Err("gwy: the setup has no service with driver " + std::string(setup::kTelexDriverName) + "; give --service\
");
      return CommandStatus::kFailed;
    }
    service = std::string(common::AreaText(names[0]));
  }

  std::string body;
  if (args.Has("text-file")) {
    if (ReadHostFile(args.Value("text-file"), &body) != 0) return CommandStatus::kFailed;
  } else {
    body = args.Value("text");
  }
  std::vector<std::string> attachment_bytes(attachments.size());
  for (size_t i = 0; i < attachments.size(); ++i) {
    if (ReadHostFile(attachments[i], &attachment_bytes[i]) != 0) return CommandStatus::kFailed;
  }

  // Held from the choice of the mail number to the close of the append:
  // queue commands take their turns, and no pass replaces OUTLIST meanwhile.
  lists::ListLock lock;
  if (CommandStatus held = HoldListForCommand(lists::kOutList, &lock); held != CommandStatus::kDone) {
    return held;
  }

  int number = FirstFreeMailNumber();
  if (number > kMostMailNumber) {
    pc::ErrF("gwy: no free mail number up to %d in %s\n", kMostMailNumber, kMailDir);
    return CommandStatus::kFailed;
  }

  lists::TransitRecord record = lists::BlankTransitRecord();
  std::vector<QueuedFile> files;
  files.push_back({formats::MailTextPath(static_cast<uint32_t>(number)), "", "w"});
  for (size_t i = 0; i < attachments.size(); ++i) {
    files.push_back({formats::MailPartPath(static_cast<uint32_t>(number), static_cast<int>(i + 1)),
                     std::move(attachment_bytes[i]), "wb"});
  }
  std::vector<std::string> paths;
  for (const QueuedFile& file : files) paths.push_back(file.path);
  std::string body_files = formats::JoinBodyFiles(paths);
  if (!Fits(record.service, service, "service") || !Fits(record.sender, args.Value("from"), "sender") ||
      !Fits(record.recipientName, args.Value("to"), "recipient") ||
      !Fits(record.recipientAddress, args.Value("address"), "address") ||
      !Fits(record.bodyFiles, body_files, "file list")) {
    return CommandStatus::kBadArguments;
  }

  formats::MailFileHead head;
  head.from = args.Value("from");
  head.to = args.Value("to");
  if (args.Has("subject")) head.subject = args.Value("subject");
  files[0].bytes = formats::MailFileText(head, AsLines(body));

  common::SetAreaText(record.service, service);
  common::SetAreaText(record.bodyFiles, body_files);
  common::SetAreaText(record.sender, args.Value("from"));
  common::SetAreaText(record.recipientName, args.Value("to"));
  common::SetAreaText(record.recipientAddress, args.Value("address"));
  record.triesLeft = static_cast<int16_t>(tries);
  record.state = lists::TransitState::Pending;
  record.notBefore = 0;

  EnqueueResult queued = Enqueue(files, &record, /*sync_after_undo=*/false);
  switch (queued.step) {
    case EnqueueStep::kDone:
      break;
    case EnqueueStep::kWrite:
      pc::ErrF("gwy: %s: %s\n", queued.path.c_str(), pc::ErrorText(queued.status.error_number()).c_str());
      return CommandStatus::kFailed;
    case EnqueueStep::kSync:
      pc::ErrF("gwy: %s: %s\n", kMailDir, pc::ErrorText(queued.status.error_number()).c_str());
      return CommandStatus::kFailed;
    case EnqueueStep::kAppend: {
      const lists::HeaderCheck& header = queued.header;
      std::string why = header.problem != lists::HeaderProblem::kNone ? HeaderProblemText(header)
                                                                        : pc::ErrorText(queued.status.error_number());
      pc::ErrF("gwy: %.*s: %s\n", static_cast<int>(lists::kOutList.size()), lists::kOutList.data(), why.c_str());
      return CommandStatus::kFailed;
    }
  }
  pc::OutF("%u\n", record.recordNumber);  // the id that cancel, requeue and retry take
  return CommandStatus::kDone;
}

}  // namespace gateway
