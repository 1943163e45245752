#include "gateway/mail/notify.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "common/text_area.h"
#include "formats/home_layout.h"
#include "formats/mail_file.h"
#include "gateway/common/home.h"
#include "gateway/mail/mail_record.h"
#include "gateway/spool/list_hold.h"
#include "gateway/spool/list_view.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/machine.h"

namespace gateway {
namespace {

std::string Problem(const std::string& what, int error) { return what + ": " + pc::ErrorText(error); }

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The line recorded before a notice is handed on.
constexpr const char* kSendPrefix = "SEND ";

std::string DoneLine(const MailOrigin& origin) {
  return "MAIL " + std::to_string(origin.mailNumber) + " " + std::to_string(origin.queuedAt);
}

// The lines of NOTIFIED that are whole, in their order; `*ends_whole` false
// when the file ends in a piece of a line. 0, or -1 with `*problem` set.
int ReadDone(std::vector<std::string>* lines, bool* ends_whole, std::string* problem) {
  *ends_whole = true;
  if (!pc::PathExists(kNotifiedFile)) return 0;
  pc::DosFile file;
  if (pc::Status opened = file.Open(kNotifiedFile, "rb"); !opened.ok()) {
    *problem = Problem(kNotifiedFile, opened.error_number());
    return -1;
  }
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = file.Read(buffer, sizeof buffer)) > 0) text.append(buffer, got);
  if (file.error()) {
    *problem = Problem(kNotifiedFile, file.status().error_number());
    return -1;
  }
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines->push_back(text.substr(start, end - start));
  }
  *ends_whole = start == text.size();
  return 0;
}

// Replaces NOTIFIED by `lines`: written whole to a new file and on the disk
// before it is renamed over the old one, so that a kill leaves either the old
// list or the new one. 0; -1 with `*problem` set and the old file in place;
// -2 with `*problem` set when the rename is done but not known to be on the
// disk.
int ReplaceDone(const std::vector<std::string>& lines, std::string* problem) {
  const std::string temp = std::string(kNotifiedFile) + ".TMP";
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  pc::DosFile file;
  pc::Status status = file.Open(temp, "wb");
  if (status.ok()) {
    if (!text.empty() && file.Write(text.data(), text.size()) != text.size()) {
      status = file.status();
    } else {
      status = file.Flush(/*to_disk=*/true);
    }
    pc::Status closed = file.Close();
    if (status.ok()) status = closed;
    if (status.ok()) status = pc::RenameFile(temp, kNotifiedFile);
  }
  if (!status.ok()) {
    pc::DeleteFile(temp).IgnoreError();
    *problem = Problem(kNotifiedFile, status.error_number());
    return -1;
  }
  if (pc::Status synced = pc::SyncFolderOf(kNotifiedFile); !synced.ok()) {
    *problem = Problem(kNotifiedFile, synced.error_number());
    return -2;
  }
  return 0;
}

// Appends `line` to NOTIFIED and puts it on the disk. 0, or -1 with `*problem` set.
int AppendDone(const std::string& line, bool* ends_whole, std::string* problem) {
  bool made = !pc::PathExists(kNotifiedFile);
  pc::DosFile file;
  if (pc::Status opened = file.Open(kNotifiedFile, "ab"); !opened.ok()) {
    *problem = Problem(kNotifiedFile, opened.error_number());
    return -1;
  }
  std::string text = (*ends_whole ? "" : "\n") + line + "\n";
  pc::Status status = pc::Status::Ok();
  if (file.Write(text.data(), text.size()) != text.size()) status = file.status();
  if (status.ok()) status = file.Flush(/*to_disk=*/true);
  pc::Status closed = file.Close();
  if (status.ok()) status = closed;
  bool ok = status.ok();
  int error = status.error_number();
  if (ok && made) {
    if (pc::Status synced = pc::SyncFolderOf(kNotifiedFile); !synced.ok()) {
      ok = false;
      error = synced.error_number();
    }
  }
  if (!ok) {
    *problem = Problem(kNotifiedFile, error);
    return -1;
  }
  *ends_whole = true;
  return 0;
}

}  // namespace

namespace {

// The header lines of "MAIL\<n>.TXT" of a mail's record, up to the line of
// twenty "=": empty when the record has no origin or the file is gone.
std::vector<std::string> HeadLines(const lists::TransitRecord& record) {
  std::vector<std::string> lines;
  MailOrigin origin{};
  if (!ReadMailOrigin(record, &origin)) return lines;
  const std::string text_file = formats::MailTextPath(origin.mailNumber);
  pc::DosFile file;
  char head[2048] = {};
  size_t got = 0;
  if (pc::PathExists(text_file) && file.Open(text_file, "rb").ok()) got = file.Read(head, sizeof head);
  return formats::MailHeadLines(std::string_view(head, got));
}

// The record's notice as one tidy paragraph: runs of blanks made one, a
// blank after a full stop that is glued to the next word.
std::string TidyNotice(std::string_view notice) {
  std::string out;
  for (size_t i = 0; i < notice.size(); ++i) {
    char c = notice[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      continue;
    }
    bool after_stop = !out.empty() && out.back() == '.' && i >= 2 && notice[i - 2] >= 'a' && notice[i - 2] <= 'z';
    if (after_stop && c >= 'A' && c <= 'Z') out.push_back(' ');
    out.push_back(c);
  }
  return Trimmed(out);
}

// A field value of the delivery-status part: plain ASCII on one line.
std::string FieldText(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u >= 0x7F ? ' ' : c);
  }
  return Trimmed(out);
}

// The message/delivery-status part of a notice (RFC 3464): the gateway as
// the reporting MTA, the telex address as the final recipient, the outcome
// as action and status, the record's notice as the diagnostic.
std::string DeliveryStatus(const lists::TransitRecord& record, const std::string& from, int64_t now) {
  MailOrigin origin{};
  ReadMailOrigin(record, &origin);
  const std::string domain = from.substr(from.find('@') + 1);
  // The recipient as it was mailed: the number, "+" and the answerback's
  // words with dots between them.
  std::string local = FieldText(common::AreaText(record.recipientAddress));
  size_t blank = local.find(' ');
  if (blank != std::string::npos) {
    std::string words = local.substr(blank + 1);
    for (char& c : words) c = c == ' ' ? '.' : c;
    local = local.substr(0, blank) + "+" + words;
  }
  const std::string outcome = NotifyOutcome(record);
  const char* action = outcome == "Sent" ? "delivered" : outcome == "Delayed" ? "delayed" : "failed";
  const char* status = outcome == "Sent" ? "2.0.0" : outcome == "Delayed" ? "4.0.0" : "5.0.0";
  std::string text = "Reporting-MTA: dns; " + domain + "\n";
  text += "Arrival-Date: " + MailDate(origin.queuedAt) + "\n\n";
  text += "Final-Recipient: rfc822; " + local + "@" + domain + "\n";
  text += std::string("Action: ") + action + "\n";
  text += std::string("Status: ") + status + "\n";
  const std::string notice = FieldText(TidyNotice(common::AreaText(record.notice)));
  if (!notice.empty()) text += "Diagnostic-Code: X-TELEX; " + notice + "\n";
  text += "Last-Attempt-Date: " + MailDate(now) + "\n";
  return text;
}

}  // namespace

MailHead ReadMailHead(const lists::TransitRecord& record) {
  std::vector<std::string> lines = HeadLines(record);
  MailHead head;
  head.subject = formats::MailHeadField(lines, "Subject");
  std::string id = formats::MailHeadField(lines, "Message-ID");
  if (id.size() > 2 && id.front() == '<' && id.back() == '>') head.message_id = id.substr(1, id.size() - 2);
  return head;
}

std::string SenderAddress(const lists::TransitRecord& record) {
  std::string address = formats::MailHeadField(HeadLines(record), "From");
  if (address.find('@') != std::string::npos) return address;
  std::string sender = Trimmed(common::AreaText(record.sender));
  return sender.find('@') != std::string::npos ? sender : "";
}

std::string NotifyOutcome(const lists::TransitRecord& record) {
  switch (record.state) {
    case lists::TransitState::Sent:
      return "Sent";
    case lists::TransitState::Failed:
      return "Failed";
    case lists::TransitState::Rejected:
      return "Rejected";
    case lists::TransitState::Pending:
      return record.triesLeft <= 0 ? "Delayed" : "";
  }
  return "";
}

std::string BuildNotice(const lists::TransitRecord& record, const MailHead& head, const std::string& to,
                        const std::string& from, const std::string& message_id, int64_t now) {
  MailOrigin origin{};
  ReadMailOrigin(record, &origin);
  const std::string outcome = NotifyOutcome(record);
  const std::string address = Trimmed(common::AreaText(record.recipientAddress));
  const std::string name = Trimmed(common::AreaText(record.recipientName));
  const std::string notice = TidyNotice(common::AreaText(record.notice));
  MailParts parts;
  parts.from = from;
  parts.from_name = "Telex gateway";
  parts.to = to;
  parts.subject = "Telex to " + address + ": " + outcome + (head.subject.empty() ? "" : " (" + head.subject + ")");
  parts.date = now;
  parts.message_id = message_id;
  parts.extra = {{"Auto-Submitted", "auto-replied"}};
  if (!head.message_id.empty()) {
    parts.extra.emplace_back("In-Reply-To", "<" + head.message_id + ">");
    parts.extra.emplace_back("References", "<" + head.message_id + ">");
  }
  parts.extra.emplace_back("X-Telex-To", address);
  parts.extra.emplace_back("X-Telex-Outcome", outcome);
  std::string body = "Your mail to the telex " + address + (name.empty() ? "" : " (" + name + ")");
  if (!head.subject.empty()) body += ", subject \"" + head.subject + "\"";
  body += ", queued " + MailDate(origin.queuedAt) + ":\n\n" + outcome + ".\n";
  if (!notice.empty()) body += "\n" + notice + "\n";
  body += "\nThis notice was sent by the telex gateway; replies to it are not read.\n";
  parts.body = body;
  parts.delivery_status = DeliveryStatus(record, from, now);
  return BuildMail(parts);
}

CommandStatus NotifySenders(const NotifyWay& way) {
  const std::string list_name(lists::kOutList);
  // One notify at a time: a run that drops lines must not lose the line
  // another run appends meanwhile.
  lists::ListLock lock;
  if (CommandStatus held = HoldListForCommand(kNotifiedFile, &lock); held != CommandStatus::kDone) return held;
  std::vector<std::string> lines;
  bool ends_whole = true;
  std::string problem;
  if (ReadDone(&lines, &ends_whole, &problem) != 0) {
    pc::ErrF("gwy: %s\n", problem.c_str());
    return CommandStatus::kFailed;
  }
  std::set<std::string> done;
  std::set<std::string> sending;  // recorded as being sent
  for (const std::string& line : lines) {
    if (line.rfind(kSendPrefix, 0) == 0) {
      sending.insert(line.substr(std::strlen(kSendPrefix)));
    } else {
      done.insert(line);
    }
  }
  lists::HeaderCheck header;
  pc::DosFile list;
  if (pc::Status opened = lists::OpenList(lists::kOutList, &list, &header); !opened.ok()) {
    if (header.problem == lists::HeaderProblem::kNone && opened.error_number() == ENOENT) {
      pc::Out("gwy: nothing to notify\n");
      return CommandStatus::kDone;
    }
    pc::ErrF("gwy: %s: %s\n", list_name.c_str(),
             header.problem != lists::HeaderProblem::kNone ? HeaderProblemText(header).c_str()
                                                            : pc::ErrorText(opened.error_number()).c_str());
    return CommandStatus::kFailed;
  }
  std::vector<lists::TransitRecord> due;
  std::set<std::string> listed;  // the done lines of every mail OUTLIST still holds
  lists::TransitRecord record = lists::BlankTransitRecord();
  bool got = false;
  while (lists::ReadRecord(list, &record, &got).ok() && got) {
    MailOrigin origin{};
    if (!ReadMailOrigin(record, &origin)) continue;
    listed.insert(DoneLine(origin));
    if (!NotifyOutcome(record).empty() && done.count(DoneLine(origin)) == 0) {
      done.insert(DoneLine(origin));  // one notice for a mail even if its record is listed twice
      due.push_back(record);
    }
  }
  if (lists::ListReadError(list)) {
    pc::ErrF("gwy: %s\n", Problem(list_name, list.status().error_number()).c_str());
    return CommandStatus::kFailed;
  }
  list.Close().IgnoreError();

  // The lines of mails whose records the purge has taken away are dropped;
  // a record never comes back, so neither can its notice.
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    const std::string mail = line.rfind(kSendPrefix, 0) == 0 ? line.substr(std::strlen(kSendPrefix)) : line;
    if (listed.count(mail) != 0 && seen.insert(line).second) kept.push_back(line);
  }
  const size_t dropped = lines.size() - kept.size();
  if (dropped > 0) {
    int replaced = ReplaceDone(kept, &problem);
    if (replaced == -2) {
      pc::ErrF("gwy: %s; no notice is sent\n", problem.c_str());
      return CommandStatus::kFailed;
    }
    if (replaced == 0) {
      ends_whole = true;
      pc::OutF("gwy: %s: %zu line%s of mails no longer listed dropped\n", kNotifiedFile, dropped,
               dropped == 1 ? "" : "s");
    } else {
      pc::ErrF("gwy: %s; its old lines are kept\n", problem.c_str());
    }
  }

  const std::string domain = way.from.substr(way.from.find('@') + 1);
  int sent = 0;
  int failed = 0;
  for (const lists::TransitRecord& item : due) {
    MailOrigin origin{};
    ReadMailOrigin(item, &origin);
    const std::string line = DoneLine(origin);
    const std::string unique =
        "kavlo-notice." + std::to_string(origin.mailNumber) + "." + std::to_string(origin.queuedAt);
    const std::string to = SenderAddress(item);
    problem.clear();
    Submitted put;
    if (to.empty()) {
      put.status = pc::Status::Refused("");
      problem = "no address of the sender: " + formats::MailTextPath(origin.mailNumber) +
                " has no \"From: \" line with one";
    } else if (sending.count(line) == 0 && AppendDone(kSendPrefix + line, &ends_whole, &problem) != 0) {
      // Not recorded, so not sent: a notice goes out only when a later run
      // knows that it may have.
      put.status = pc::Status::Refused(problem);
    } else {
      const std::string message =
          BuildNotice(item, ReadMailHead(item), to, way.from, unique + "@" + domain, pc::M().clock->Now());
      if (!way.maildir.empty()) {
        if (!InMaildir(way.maildir, unique)) put.status = PutIntoMaildir(way.maildir, unique, message);
      } else {
        put = SubmitMail(way.submission, /*from=*/"", to, message);
      }
      if (!put.status.ok()) problem = put.status.ToString();
    }
    if (put.refused_for_good) {
      // The mail server will never take it (a dead address): told as far
      // as anyone can be, so it is recorded and not tried again.
      const std::string refusal = problem;
      if (AppendDone(line, &ends_whole, &problem) == 0) {
        pc::ErrF("gwy: the notice of mail %u to %s is refused for good: %s\n", origin.mailNumber, to.c_str(),
                 refusal.c_str());
        continue;
      }
    }
    if (put.status.ok() && AppendDone(line, &ends_whole, &problem) == 0) {
      ++sent;
      pc::OutF("gwy: told %s: %s\n", to.c_str(), NotifyOutcome(item).c_str());
      continue;
    }
    ++failed;
    const std::string whom = to.empty() ? Trimmed(common::AreaText(item.sender)) : to;
    pc::ErrF("gwy: the notice of mail %u to %s is not sent: %s\n", origin.mailNumber, whom.c_str(), problem.c_str());
  }
  pc::OutF("gwy: %d notices sent, %d not\n", sent, failed);
  return failed == 0 ? CommandStatus::kDone : CommandStatus::kFailed;
}

}  // namespace gateway
