/*
 * Takes one mail from standard input and turns it into a queued telex: numbered text files in the
 * mail folder and one Pending record in the out list. QueueMailMessage checks the options and
 * reads the bytes, and QueueMailText does the rest. Settings, addresses and the mail's texts are
 * checked and converted first, while nothing is on the disk. Only then is the list lock taken, a
 * mail number chosen, the files written and synced, and last of all the record appended. A failure
 * is told through Refuse, which prints one line and passes the exit code back, and files already
 * written are deleted.
 */
#include "gateway/mail/mail_intake.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text_area.h"
#include "gateway/common/home.h"
#include "gateway/mail/mail_in.h"
#include "gateway/mail/mail_queue.h"
#include "gateway/mail/mail_text.h"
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
#include "setup/setup_file.h"
#include "setup/setup_records.h"
#include "setup/setup_store.h"

namespace gateway {

namespace {

// Keeps the part number in the file extension at two digits, .A01 to .A99, so that each name stays
// within the three-character extension of a DOS file.
constexpr int kMostAttachments = 99;
// Where the mail server hands the message.
constexpr const char* kStandardInput = "/dev/stdin";

int Refuse(int code, const std::string& why) {
  pc::ErrF("gwy: %s\n", why.c_str());
  return code;
}

// A file that cannot be written (a full disk, a folder the user may not
// write): the gateway's fault, so the mail server tries again later.
int WriteFailure(const std::string& what, int error_number) {
  return Refuse(kMailExitTempFail, what + ": " + pc::ErrorText(error_number) + " (try again later)");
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
    // Tested after the append, so the buffer may pass the limit by up to one read and the rest of
    // the input stays unread; callers go by *over. A message of exactly `limit` bytes is accepted.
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
  // The first failure is the one reported: a later step replaces the status only while it is still
  // ok. Close runs even after a failed write, since it can fail itself and has to come before the
  // file is deleted.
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
    // A line break inside a value would start a new header line in the text file, so both break
    // characters become blanks.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// One byte of the area is kept free, so an area of 10 bytes takes 9 characters. A text with a zero
// byte inside does not fit at any length.
bool FitsArea(size_t area_bytes, const std::string& text) {
  return text.size() <= area_bytes - 1 && text.find('\0') == std::string::npos;
}

// A text for a message line: control characters as "?".
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 in a quoted text survives while a line break
    // cannot split the one-line message.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// An attachment as it is queued: its name on the telex and its file's text.
struct QueuedPart {
  std::string name;   // code page 437; may be empty
  std::string bytes;  // code page 437 text, its first line naming the file
};

// KAVLO_MAIL_MAX_BYTES. 0, or -1 with `*why` set.
int MailMaxBytes(int64_t* max_bytes, std::string* why) {
  std::string text = pc::GetSetting("KAVLO_MAIL_MAX_BYTES");
  *max_bytes = kDefaultMailMaxBytes;
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // Parsing must use up the whole text: "12x" stops at the "x" and is refused, as is a number too
  // big for long long. errno is cleared before the call because strtoll sets it only on failure.
  // Zero is accepted and means no limit.
  if (*end != '\0' || value < 0 || errno == ERANGE) {
    *why = "KAVLO_MAIL_MAX_BYTES \"" + Printable(text) + "\" is not a number of bytes";
    return -1;
  }
  *max_bytes = value;
  return 0;
}

// KAVLO_MAIL_NONTEXT: "refuse" (the default) or "drop". 0, or -1 with `*why` set.
int NontextSetting(bool* drop, std::string* why) {
  std::string text = pc::GetSetting("KAVLO_MAIL_NONTEXT");
  *drop = text == "drop";
  // The comparison is exact, so "DROP" is an error and not a silent fall back to refusing.
  if (text.empty() || text == "drop" || text == "refuse") return 0;
  *why = "KAVLO_MAIL_NONTEXT \"" + Printable(text) + "\" is neither refuse nor drop";
  return -1;
}

// The telex domain and the first telex service (when `service` is given),
// read from the setup files without the setup store, whose fatal exits
// would end the command with a code the mail server bounces. 0, or -1 with
// `*why` naming the file and what the administrator can do.
int ReadTelexSetup(std::string* domain, std::string* service, std::string* why) {
  setup::GatewayFileHeader header;
  std::vector<setup::AdminRecord> admins;
  pc::Status failure;
  setup::SetupFileStatus read = setup::ReadSetupFile(setup::kAdminFile, &header, &admins, &failure);
  const std::string admin_file(setup::kAdminFile);
  // A missing administration file is no failure: the domain is left blank and the work goes on.
  // Other open or read errors, and a file without a whole record, stop here.
  if (read == setup::SetupFileStatus::kCannotOpen && failure.error_number() == ENOENT) {
    domain->clear();
  } else if (read == setup::SetupFileStatus::kCannotOpen || read == setup::SetupFileStatus::kReadError) {
    *why = admin_file + ": " + pc::ErrorText(failure.error_number());
    return -1;
  } else if (read != setup::SetupFileStatus::kOk || admins.empty()) {
    *why = admin_file + " holds no whole administration record (" +
           (read == setup::SetupFileStatus::kOk ? std::string("cut short") : std::string(setup::SetupFileStatusText(read))) +
           "); gwy setup admin writes one";
    return -1;
  } else {
    *domain = std::string(common::AreaText(admins[0].defaultDomain));
  }
  // A caller that already has a service name passes null, and the service file is then not read at
  // all, so trouble with it cannot stop the mail.
  if (service == nullptr) return 0;
  std::vector<setup::ServiceRecord> services;
  read = setup::ReadSetupFile(setup::kServiceFile, &header, &services, &failure);
  const std::string service_file(setup::kServiceFile);
  // A missing service file passes this test with no records, so it ends in the "no service with
  // driver" message at the bottom, which tells the administrator what to set up.
  if (read == setup::SetupFileStatus::kCannotOpen && failure.error_number() != ENOENT) {
    *why = service_file + ": " + pc::ErrorText(failure.error_number());
    return -1;
  }
  if (read == setup::SetupFileStatus::kShortHeader || read == setup::SetupFileStatus::kReadError) {
    *why = service_file + ": " + std::string(setup::SetupFileStatusText(read));
    return -1;
  }
  for (const setup::ServiceRecord& record : services) {
    // The first record with the telex driver wins, so the order of the service file decides when
    // there are several.
    if (common::EqualNoCase(common::AreaText(record.serviceDriver), setup::kTelexDriverName)) {
      *service = std::string(common::AreaText(record.serviceName));
      return 0;
    }
  }
  *why = "the setup has no service with driver " + std::string(setup::kTelexDriverName) +
         " (the telex add-on is not installed, or gwy setup service NAME --driver HASLER)";
  return -1;
}

}  // namespace

// Does its work in an order that keeps failures cheap: settings, envelope, setup, parsing and
// conversion come before the lock, the files after it, and the record last. The record is what
// makes the files a queued mail, so a failure before it needs only the files taken away. An empty
// `service_option` means the first telex service of the setup.
int QueueMailText(std::string_view message, const std::string& sender, const std::string& recipient,
                  const std::string& service_option) {
  const int local_fault = MailExitCode(MailOutcome::kLocalFault);
  const int bad_message = MailExitCode(MailOutcome::kBadMessage);
  int64_t max_bytes = 0;
  std::string why;
  if (MailMaxBytes(&max_bytes, &why) != 0) return Refuse(local_fault, why);
  bool drop_nontext = false;
  if (NontextSetting(&drop_nontext, &why) != 0) return Refuse(local_fault, why);
  // Made this early because the sizes of its areas are the limits for the checks below; its fields
  // are filled only once the files are in place.
  lists::TransitRecord record = lists::BlankTransitRecord();
  if (sender.empty() || !FitsArea(sizeof record.sender, sender)) {
    return Refuse(bad_message, "the sender \"" + Printable(sender) + "\" is empty or longer than " +
                                   std::to_string(sizeof record.sender - 1) + " characters");
  }
  for (char c : sender) {
    unsigned char u = static_cast<unsigned char>(c);
    // Refuses blanks, control characters, DEL and bytes from 0x80 up. The sender is also written
    // into the "From: " line without OneLine, which relies on this test having kept line breaks
    // out.
    if (u <= 0x20 || u >= 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", u);
      return Refuse(bad_message, "the sender \"" + Printable(sender) + "\" holds the character " + code +
                                     ", which no mail address holds");
    }
  }

  std::string telex_domain;
  std::string service = service_option;
  if (ReadTelexSetup(&telex_domain, service_option.empty() ? &service : nullptr, &why) != 0) {
    return Refuse(local_fault, why);
  }
  if (!FitsArea(sizeof record.service, service)) return Refuse(kMailExitUsage, "--service is too long");
  TelexAddress address;
  if (int code = ParseTelexRecipient(recipient, telex_domain, &address, &why); code != 0) return Refuse(code, why);

  IncomingMail mail;
  if (int code = ReadIncomingMail(message, max_bytes, &mail, &why); code != 0) return Refuse(code, why);
  if (mail.attachments.size() > kMostAttachments) {
    return Refuse(bad_message, "the message has more than " + std::to_string(kMostAttachments) + " attachments");
  }

  // Every text that reaches the line, in the form the server's table takes.
  LineText line;
  if (line.Load(&why) != 0) return Refuse(local_fault, why);
  if (!line.Takes(sender)) {
    return Refuse(bad_message, "the sender \"" + sender + "\" holds a character that the telex cannot carry");
  }
  std::string bad;
  bool gateway_fault = false;
  // Shared by the subject, the name, the text and the parts. On -2 from Convert `bad` already
  // holds the whole reason and the fault is the gateway's; on other failures it names what the
  // telex cannot carry, and `where` says in which text.
  auto convert = [&](const std::string& utf8, const std::string& where, std::string* cp437) {
    int converted = line.Convert(utf8, cp437, &bad);
    if (converted == 0) return true;
    gateway_fault = converted == -2;
    why = gateway_fault ? bad : where + " holds " + bad + ", which the telex cannot carry";
    return false;
  };
  std::string subject;
  std::string name;
  std::string text;
  if (!convert(mail.subject, "the subject", &subject) || !convert(mail.recipient_name, "the To: name", &name) ||
      !convert(mail.text, "the text", &text)) {
    return Refuse(gateway_fault ? local_fault : bad_message, why);
  }
  // The server writes the ATTN name onto the line as it stands: it gets the
  // table's telex text here, as the body gets it from the server.
  std::string recipient_name = name.empty() ? address.number : line.Telex(name);
  // A name that is too long is cut to the area and not refused, in contrast to the sender. The cut
  // comes after the telex conversion, so it is the converted length that counts.
  if (recipient_name.size() > sizeof record.recipientName - 1) recipient_name.resize(sizeof record.recipientName - 1);

  std::vector<QueuedPart> parts;
  std::string left_out;
  // Remembers whether there is anything to send. Text of blanks, tabs and line ends alone does not
  // count, but a text part with content sets it later even when the body is empty.
  bool telex_text = text.find_first_not_of(" \t\n") != std::string::npos;
  for (size_t i = 0; i < mail.attachments.size(); ++i) {
    const MailAttachment& attachment = mail.attachments[i];
    std::string part_name;
    // The body counts as part 1, so the first attachment without a name, at i = 0, is called "part
    // 2".
    const std::string label = attachment.file_name.empty() ? "part " + std::to_string(i + 2)
                                                           : "the part \"" + attachment.file_name + "\"";
    if (!convert(attachment.file_name, "the name of " + label, &part_name)) return Refuse(bad_message, why);
    if (!attachment.is_text) {
      if (!drop_nontext) {
        return Refuse(bad_message, label + " (" + attachment.type +
                                       ") is not text, and a telex carries text only (KAVLO_MAIL_NONTEXT=drop "
                                       "leaves such parts out)");
      }
      std::string type;
      if (!convert(attachment.type, "the type of " + label, &type)) return Refuse(bad_message, why);
      // The line on the telex gives the size of the attachment's bytes as ReadIncomingMail
      // delivered them, not of the converted text.
      left_out += "Left out: " + (part_name.empty() ? std::string("a part") : part_name) + " (" + type + ", " +
                  std::to_string(attachment.bytes.size()) + " bytes), not text\n";
      continue;
    }
    std::string part_text;
    if (!convert(attachment.bytes, label, &part_text)) return Refuse(bad_message, why);
    // A blank part gets no file, so the part files are numbered by their place in `parts` and not
    // by their place in the mail.
    if (part_text.find_first_not_of(" \t\n") == std::string::npos) continue;
    telex_text = true;
    // Ends the part with a line end, so that its last line is whole.
    if (!part_text.empty() && part_text.back() != '\n') part_text.push_back('\n');
    QueuedPart queued;
    queued.name = part_name;
    queued.bytes = (part_name.empty() ? std::string("Attached file:\n") : "Attached file: " + part_name + "\n") +
                   part_text;
    parts.push_back(std::move(queued));
  }
  // Stands before the "Left out" lines are added: a mail made up only of dropped parts is refused,
  // and the notes about them do not pass for text.
  if (!telex_text) {
    return Refuse(bad_message, "the message gives an empty telex: it holds no text to send");
  }
  text += left_out;

  // Held from the choice of the mail number to the close of the append.
  lists::ListLock lock;
  const lists::LockTaken taken = lists::TakeListLock(lists::kOutList, lists::kListLockWaitMs, &lock);
  switch (taken.wait) {
    case lists::LockWait::kTaken: break;
    case lists::LockWait::kBusy:
      return Refuse(local_fault, std::string(lists::kOutList) + " is kept busy by another program; try again");
    case lists::LockWait::kFailed:
      return WriteFailure(lists::ListLockPath(lists::kOutList), taken.failure.error_number());
  }

  auto file_name = [](int n, const std::string& ext) {
    return std::string(kMailDir).append("\\").append(std::to_string(n)).append(ext);
  };
  // The number stays free only because the lock is held; two intakes choosing without it could
  // take the same number and write over each other's files. A result above kMostMailNumber means
  // that none is free.
  int number = FirstFreeMailNumber();
  if (number > kMostMailNumber) {
    return Refuse(local_fault, "no free mail number up to " + std::to_string(kMostMailNumber) + " in " + kMailDir);
  }
  // The text file must be first: below, paths[0] gets the head and text, and paths[i + 1] belongs
  // to parts[i].
  std::vector<std::string> paths = {file_name(number, ".TXT")};
  for (size_t i = 0; i < parts.size(); ++i) {
    char ext[24];
    std::snprintf(ext, sizeof ext, ".A%02zu", i + 1);
    paths.push_back(file_name(number, ext));
  }
  std::string body_files;
  // Gives a comma-separated list such as "MAIL\7.TXT,MAIL\7.A01" for mail 7 with one part. Its
  // length grows with each part, so the record's area can run out before the limit of 99 is
  // reached.
  for (const std::string& path : paths) body_files.append(body_files.empty() ? "" : ",").append(path);
  if (!FitsArea(sizeof record.bodyFiles, body_files)) {
    return Refuse(bad_message, "the message has too many attachments for one record");
  }

  std::string head;
  head.append("From: ").append(sender).append("\nTo: ").append(OneLine(recipient_name)).append("\n");
  if (!subject.empty()) head.append("Subject: ").append(OneLine(subject)).append("\n");
  // The original's Message-ID, for the notice's In-Reply-To; only one the
  // server's table takes can stand in the text file.
  const std::string message_id = "Message-ID: <" + OneLine(mail.message_id) + ">";
  if (!mail.message_id.empty() && line.Takes(message_id)) head.append(message_id).append("\n");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].name.empty()) continue;
    head.append("Attachment: ").append(paths[i + 1]).append(" ").append(OneLine(parts[i].name)).append("\n");
  }
  // Twenty "=" close the mail header; what follows is the telex text.
  head.append(20, '=').append("\n").append(text);

  std::vector<std::string> written;
  // Needs to list only whole files, since WriteWhole removes its own partial one. All paths share
  // one folder, so a single sync makes the deletions last.
  auto undo = [&written] {
    for (const std::string& path : written) pc::DeleteFile(path).IgnoreError();
    if (!written.empty()) pc::SyncFolderOf(written.front()).IgnoreError();
  };
  int error_number = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& bytes = i == 0 ? head : parts[i - 1].bytes;
    if (WriteWhole(paths[i], bytes, "w", &error_number) != 0) {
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
  record.state = lists::TransitState::Pending;
  record.notBefore = 0;
  // The origin lies over a reserved area of the record and is copied as bytes, so the area needs
  // no alignment of its own. MailOrigin must not outgrow reserved631, which nothing here checks at
  // run time.
  MailOrigin origin = {};
  std::memcpy(origin.tag, kMailOriginTag, sizeof kMailOriginTag);
  origin.mailNumber = static_cast<uint32_t>(number);
  origin.queuedAt = pc::M().clock->Now();
  std::memcpy(record.reserved631, &origin, sizeof origin);

  lists::HeaderCheck header;
  // Until this succeeds no record names the files, so undo can still delete them. After it they
  // belong to the queued mail and must stay.
  if (pc::Status status = AppendQueuedRecord(&record, &header); !status.ok()) {
    undo();
    if (header.problem != lists::HeaderProblem::kNone) {
      return Refuse(local_fault, std::string(lists::kOutList) + ": its header is refused; try again later");
    }
    return WriteFailure(std::string(lists::kOutList), status.error_number());
  }
  pc::OutF("%u\n", record.recordNumber);  // the id that cancel, requeue and retry take
  return kMailExitQueued;
}

// Applies the size limit twice: RawLimit bounds the raw bytes while they are read, and max_bytes
// itself goes to ReadIncomingMail later. An empty --sender passes here, since only the option's
// presence is tested, and QueueMailText then refuses it as a bad message, not as wrong usage.
int QueueMailMessage(const ParsedArgs& args) {
  std::string sender = args.Value("sender");
  std::string recipient = args.Value("recipient");
  if (!args.Has("sender") || recipient.empty()) {
    return Refuse(kMailExitUsage, "queue --mail needs --sender and --recipient");
  }
  int64_t max_bytes = 0;
  std::string why;
  // Read here for the input limit and once more inside QueueMailText, which can also be called
  // without this function.
  if (MailMaxBytes(&max_bytes, &why) != 0) return Refuse(kMailExitTempFail, why);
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
