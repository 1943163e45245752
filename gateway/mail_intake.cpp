#include "gateway/mail_intake.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text_area.h"
#include "gateway/home.h"
#include "gateway/mail_in.h"
#include "gateway/mail_queue.h"
#include "lists/list_lock.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/machine.h"
#include "setup/setup_records.h"
#include "setup/setup_store.h"

namespace gateway {

const std::vector<OptionSpec> kMailQueueOptions = {
    {"mail", false, false}, {"sender", true, false}, {"recipient", true, false}, {"service", true, false}};

namespace {

constexpr int kMostAttachments = 99;
constexpr char kOriginTag[4] = {'M', 'L', 'I', '1'};
// Where the mail server hands the message.
constexpr const char* kStandardInput = "/dev/stdin";

int Refuse(int code, const std::string& why) {
  pc::ErrF("gwy: %s\n", why.c_str());
  return code;
}

// The exit code of a failed write: the mail server tries again later when
// the disk is full.
int WriteFailure(const std::string& what, int error_number) {
  bool full = error_number == ENOSPC || error_number == EDQUOT;
  return Refuse(full ? kMailExitTempFail : kMailExitCantCreate,
                what + ": " + pc::ErrorText(error_number) + (full ? " (try again later)" : ""));
}

// Reads standard input up to `limit` bytes (0: no limit); *over set when
// there was more.
int ReadInput(int64_t limit, std::string* bytes, bool* over) {
  pc::HostFiles* files = pc::M().files;
  int handle = -1;
  if (int e = files->Open(kStandardInput, pc::OpenFlag::kRead, &handle).error_number()) {
    return Refuse(kMailExitTempFail, std::string("standard input: ") + pc::ErrorText(e));
  }
  bytes->clear();
  *over = false;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    if (int e = files->Read(handle, buf, sizeof buf, &got).error_number()) {
      files->Close(handle).IgnoreError();
      return Refuse(kMailExitTempFail, std::string("standard input: ") + pc::ErrorText(e));
    }
    if (got == 0) break;
    bytes->append(buf, got);
    if (limit > 0 && static_cast<int64_t>(bytes->size()) > limit) {
      *over = true;
      break;
    }
  }
  files->Close(handle).IgnoreError();
  return 0;
}

// Writes a DOS file whole and puts its data on the disk; on a failure
// nothing of it is left. 0, or -1 with the error number in `*error_number`.
int WriteWhole(const std::string& path, const std::string& bytes, const char* mode, int* error_number) {
  pc::DosFile file;
  if (pc::Status opened = file.Open(path, mode); !opened.ok()) {
    *error_number = opened.error_number();
    return -1;
  }
  pc::Status status = pc::Status::Ok();
  if (file.Write(bytes.data(), bytes.size()) != bytes.size()) status = file.status();
  if (status.ok()) status = file.Flush(/*to_disk=*/true);
  pc::Status closed = file.Close();
  if (status.ok()) status = closed;
  *error_number = status.error_number();
  if (!status.ok()) pc::DeleteFile(path).IgnoreError();
  return status.ok() ? 0 : -1;
}

// The mail's header line text: what stands after "From: " and the like.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

bool FitsArea(size_t area_bytes, const std::string& text) {
  return text.size() <= area_bytes - 1 && text.find('\0') == std::string::npos;
}

}  // namespace

bool ReadMailOrigin(const server::TransitRecord& record, MailOrigin* origin) {
  std::memcpy(origin, record.reserved631, sizeof *origin);
  return std::memcmp(origin->tag, kOriginTag, sizeof kOriginTag) == 0;
}

int QueueMailText(std::string_view message, const std::string& sender, const std::string& recipient,
                  const std::string& service_option) {
  std::string max_text = pc::GetSetting("KAVLO_MAIL_MAX_BYTES");
  int64_t max_bytes = kDefaultMailMaxBytes;
  if (!max_text.empty()) {
    char* end = nullptr;
    long long value = std::strtoll(max_text.c_str(), &end, 10);
    if (*end != '\0' || value < 0) {
      return Refuse(kMailExitConfig, "KAVLO_MAIL_MAX_BYTES \"" + max_text + "\" is not a number of bytes");
    }
    max_bytes = value;
  }
  server::TransitRecord record = server::BlankTransitRecord();
  if (sender.empty() || !FitsArea(sizeof record.sender, sender) ||
      sender.find_first_of("\r\n") != std::string::npos) {
    return Refuse(kMailExitDataErr, "the sender \"" + OneLine(sender) + "\" is empty or longer than " +
                                        std::to_string(sizeof record.sender - 1) + " characters");
  }

  char domain[setup::kSettingTextSize] = {};
  std::string telex_domain;
  if (setup::GetDefaultDomain(domain, sizeof domain).found) telex_domain = std::string(common::AreaText(domain));
  TelexAddress address;
  std::string why;
  if (int code = ParseTelexRecipient(recipient, telex_domain, &address, &why); code != 0) return Refuse(code, why);

  IncomingMail mail;
  if (int code = ReadIncomingMail(message, max_bytes, &mail, &why); code != 0) return Refuse(code, why);
  if (mail.attachments.size() > kMostAttachments) {
    return Refuse(kMailExitDataErr, "the message has more than " + std::to_string(kMostAttachments) + " attachments");
  }
  std::string recipient_name = mail.recipient_name.empty() ? address.number : mail.recipient_name;
  if (recipient_name.size() > sizeof record.recipientName - 1) recipient_name.resize(sizeof record.recipientName - 1);

  std::string service = service_option;
  if (service.empty()) {
    setup::ServiceName names[24] = {};
    if (!setup::ListServicesByDriver(setup::kTelexDriverName, names).found) {
      return Refuse(kMailExitConfig,
                    "the setup has no service with driver " + std::string(setup::kTelexDriverName));
    }
    service = std::string(common::AreaText(names[0]));
  }
  if (!FitsArea(sizeof record.service, service)) return Refuse(kMailExitUsage, "--service is too long");

  // Held from the choice of the mail number to the close of the append.
  server::ListLock lock;
  pc::Status lock_failure;
  switch (server::TakeListLock(server::kOutList, server::kListLockWaitMs, &lock, &lock_failure)) {
    case server::LockWait::kTaken: break;
    case server::LockWait::kBusy:
      return Refuse(kMailExitTempFail, std::string(server::kOutList) + " is kept busy by another program; try again");
    case server::LockWait::kFailed:
      return WriteFailure(server::ListLockPath(server::kOutList), lock_failure.error_number());
  }

  auto file_name = [](int n, const std::string& ext) {
    return std::string(kMailDir).append("\\").append(std::to_string(n)).append(ext);
  };
  int number = FirstFreeMailNumber();
  if (number > kMostMailNumber) {
    return Refuse(kMailExitTempFail, "no free mail number up to " + std::to_string(kMostMailNumber) + " in " + kMailDir);
  }
  std::vector<std::string> paths = {file_name(number, ".TXT")};
  for (size_t i = 0; i < mail.attachments.size(); ++i) {
    char ext[24];
    std::snprintf(ext, sizeof ext, ".A%02zu", i + 1);
    paths.push_back(file_name(number, ext));
  }
  std::string body_files;
  for (const std::string& path : paths) body_files.append(body_files.empty() ? "" : ",").append(path);
  if (!FitsArea(sizeof record.bodyFiles, body_files)) {
    return Refuse(kMailExitDataErr, "the message has too many attachments for one record");
  }

  std::string text;
  text.append("From: ").append(OneLine(sender)).append("\nTo: ").append(OneLine(recipient_name)).append("\n");
  if (!mail.subject.empty()) text.append("Subject: ").append(OneLine(mail.subject)).append("\n");
  for (size_t i = 0; i < mail.attachments.size(); ++i) {
    if (mail.attachments[i].file_name.empty()) continue;
    text.append("Attachment: ").append(paths[i + 1]).append(" ").append(OneLine(mail.attachments[i].file_name));
    text.append("\n");
  }
  text.append(20, '=').append("\n").append(mail.text);

  std::vector<std::string> written;
  auto undo = [&written] {
    for (const std::string& path : written) pc::DeleteFile(path).IgnoreError();
    if (!written.empty()) pc::SyncFolderOf(written.front()).IgnoreError();
  };
  int error_number = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& bytes = i == 0 ? text : mail.attachments[i - 1].bytes;
    if (WriteWhole(paths[i], bytes, i == 0 ? "w" : "wb", &error_number) != 0) {
      undo();
      return WriteFailure(paths[i], error_number);
    }
    written.push_back(paths[i]);
  }
  // The files are in the folder for good before a record names them.
  if (pc::Status synced = pc::SyncFolderOf(paths[0]); !synced.ok()) {
    undo();
    return WriteFailure(kMailDir, synced.error_number());
  }

  common::SetAreaText(record.service, service);
  common::SetAreaText(record.bodyFiles, body_files);
  common::SetAreaText(record.sender, sender);
  common::SetAreaText(record.recipientName, recipient_name);
  common::SetAreaText(record.recipientAddress, address.RecordAddress());
  record.triesLeft = 3;
  record.state = server::TransitState::Pending;
  record.notBefore = 0;
  MailOrigin origin = {};
  std::memcpy(origin.tag, kOriginTag, sizeof kOriginTag);
  origin.mailNumber = static_cast<uint32_t>(number);
  origin.queuedAt = pc::M().clock->Now();
  std::memcpy(record.reserved631, &origin, sizeof origin);

  server::HeaderCheck header;
  if (pc::Status status = AppendQueuedRecord(&record, &header); !status.ok()) {
    undo();
    if (header.problem != server::HeaderProblem::kNone) {
      return Refuse(kMailExitTempFail, std::string(server::kOutList) + ": its header is refused; try again later");
    }
    return WriteFailure(std::string(server::kOutList), status.error_number());
  }
  pc::OutF("%u\n", record.recordNumber);  // the id that cancel, requeue and retry take
  return kMailExitQueued;
}

int QueueMailMessage(const ParsedArgs& args) {
  std::string sender = args.Value("sender");
  std::string recipient = args.Value("recipient");
  if (!args.Has("sender") || recipient.empty()) {
    return Refuse(kMailExitUsage, "queue --mail needs --sender and --recipient");
  }
  std::string max_text = pc::GetSetting("KAVLO_MAIL_MAX_BYTES");
  int64_t max_bytes = max_text.empty() ? kDefaultMailMaxBytes : std::strtoll(max_text.c_str(), nullptr, 10);
  std::string message;
  bool over = false;
  if (int code = ReadInput(RawLimit(max_bytes), &message, &over); code != 0) return code;
  if (over) {
    return Refuse(kMailExitDataErr, "the message is over " + std::to_string(RawLimit(max_bytes)) +
                                        " bytes, too long for a telex of at most " + std::to_string(max_bytes) +
                                        " bytes (KAVLO_MAIL_MAX_BYTES)");
  }
  return QueueMailText(message, sender, recipient, args.Value("service"));
}

}  // namespace gateway
