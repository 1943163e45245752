/*
 * Turns received telexes into mails and hands them to a Maildir folder or to a mail server, by
 * SMTP or through a sendmail program. Both sinks go through ComposeDelivery, which looks up the
 * address in the mail map, derives a unique name from the record and builds the message around the
 * telex file. The unique name is computed, not drawn at random, so the same delivery gets the same
 * file name and Message-ID again, and MaildirSink can tell that it was placed before. The mail
 * text uses bare "\n" line ends throughout.
 */
#include "gateway/mail/mail_out.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/text_area.h"
#include "pc/bios/screen.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/environment.h"
#include "pc/host/error.h"
#include "pc/host/process.h"
#include "setup/setup_store.h"

namespace gateway {
namespace {

// Mail lines may hold at most 998 bytes besides their line end; this stays well below.
constexpr size_t kMostLineBytes = 900;
constexpr size_t kMostMapBytes = 1 << 20;

// `failed` told of `what`: "<what>: <system error text>".
pc::Status Of(const std::string& what, const pc::Status& failed) {
  return pc::Status::Error(failed.error_number(), failed.operation(), what);
}

// The carriage return is stripped too, so a file with CR LF line ends gives the same lines as one
// with LF. A text of blanks alone gives an empty string.
std::string Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// Reads a whole file of at most `most` bytes.
pc::Status ReadWhole(const std::string& path, size_t most, std::string* text) {
  pc::DosFile file;
  if (pc::Status opened = file.Open(path, "rb"); !opened.ok()) return Of(path, opened);
  char buffer[4096];
  size_t got = 0;
  while ((got = file.Read(buffer, sizeof buffer)) > 0 && text->size() <= most) text->append(buffer, got);
  if (file.error()) return Of(path, file.status());
  file.Close().IgnoreError();
  if (text->size() > most) return pc::Status::Refused(path + ": longer than " + std::to_string(most) + " bytes", EFBIG);
  return pc::Status::Ok();
}

// An address fit for a header and a command line: no blanks, no control
// characters, no angle brackets, not starting with "-".
bool PlainAddress(std::string_view address) {
  // A leading "-" would be read as an option on a command line, and an empty address is no
  // address.
  if (address.empty() || address.front() == '-') return false;
  for (char c : address) {
    unsigned char u = static_cast<unsigned char>(c);
    // Besides the blanks and brackets, a comma and a quote are refused, because in a header they
    // would split or quote the address. Bytes from 0x7F up are refused as well.
    if (u <= ' ' || u >= 0x7F || c == '<' || c == '>' || c == ',' || c == '"') return false;
  }
  return true;
}

// Takes the running hash as an argument, so calls can be chained over several pieces of data; the
// first call passes the FNV offset basis.
uint64_t Fnv(uint64_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
  return hash;
}

}  // namespace

// Fills the map line by line and stops at the first bad line. On a refusal the map holds the lines
// read so far, so it is for use only after an ok status.
pc::Status ParseMailMap(std::string_view text, MailMap* map) {
  *map = MailMap{};
  int line_number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    // For a last line without a line end this goes one past the text, which ends the loop.
    start = end + 1;
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    // The last blank divides the line, so a name may hold blanks: "ACME TRADING box" gives the
    // name "ACME TRADING" and the address "box". A line without a blank has no name and is refused
    // below.
    size_t blank = line.find_last_of(" \t");
    std::string name = blank == std::string::npos ? "" : Trim(std::string_view(line).substr(0, blank));
    std::string address = blank == std::string::npos ? line : line.substr(blank + 1);
    if (name.empty() || !PlainAddress(address)) {
      return pc::Status::Refused(std::string(kMailMapFile) + " line " + std::to_string(line_number) +
                                 ": not \"NAME address\"");
    }
    // When there are several "*" lines the last one holds, whereas among equal names MapRecipient
    // takes the first.
    if (name == "*") {
      map->administrator = address;
    } else {
      map->names.emplace_back(name, address);
    }
  }
  return pc::Status::Ok();
}

pc::Status ReadMailMap(MailMap* map) {
  std::string text;
  if (pc::Status read = ReadWhole(kMailMapFile, kMostMapBytes, &text); !read.ok()) return read;
  return ParseMailMap(text, map);
}

// Falls back to the address of the "*" line, which is empty when the map has none; callers must
// test for that.
std::string MapRecipient(const MailMap& map, std::string_view name) {
  std::string wanted = Trim(name);
  for (const auto& [listed, address] : map.names) {
    if (common::EqualNoCase(listed, wanted)) return address;
  }
  return map.administrator;
}

std::string TelexTextToUtf8(std::string_view cp437) {
  std::string out;
  size_t line_bytes = 0;
  for (size_t i = 0; i < cp437.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(cp437[i]);
    if (c == '\r') {
      while (i + 1 < cp437.size() && cp437[i + 1] == '\r') ++i;
      // Any run of carriage returns with the line feed after it counts as one line end: "A\r\r\nB"
      // becomes "A\nB", and a lone "\r" also ends the line.
      if (i + 1 < cp437.size() && cp437[i + 1] == '\n') ++i;
      c = '\n';
    }
    if (c == '\n') {
      out.push_back('\n');
      line_bytes = 0;
      continue;
    }
    if ((c < ' ' && c != '\t') || c == 0x7F) continue;
    std::string_view utf8 = c < 0x80 ? std::string_view(&cp437[i], 1) : pc::Cp437ToUtf8(c);
    // Counts UTF-8 bytes and breaks before the character that would not fit, so no character is
    // cut in two. After 900 bytes the next character starts a new line.
    if (line_bytes + utf8.size() > kMostLineBytes) {
      out.push_back('\n');
      line_bytes = 0;
    }
    out.append(utf8);
    line_bytes += utf8.size();
  }
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  return out;
}

// Control characters, line breaks and tabs among them, are dropped, so a value cannot begin a
// header line of its own. Plain ASCII is returned readable; anything else goes out as encoded
// words.
std::string HeaderValue(std::string_view cp437) {
  std::string utf8;
  bool plain = true;
  for (char ch : cp437) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < ' ' || c == 0x7F) continue;
    if (c >= 0x80) {
      plain = false;
      utf8.append(pc::Cp437ToUtf8(c));
    } else {
      utf8.push_back(ch);
    }
  }
  // A plain text that holds "=?" is encoded as well, since a mail reader could take it for an
  // encoded word.
  if (plain && utf8.find("=?") == std::string::npos) return utf8;
  // Encoded words of at most 45 bytes of text, whole characters each.
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    // 45 bytes make 60 Base64 characters and, with the 12 around them, a word of 72, within the
    // limit of 75. The loop below moves the end back to the start of a character: when a two-byte
    // character begins at byte 44, the word ends after 44 bytes.
    size_t end = std::min(utf8.size(), at + 45);
    while (end < utf8.size() && end > at && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    // Continuation lines begin with a blank; readers drop the white space between two encoded
    // words, so the text joins up again.
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + Base64(std::string_view(utf8).substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

std::string MailDate(int64_t seconds) {
  static const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounds down for times before 1970 too: -1 gives day -1 and a rest of 86399, which is 23:59:59
  // on 31 Dec 1969.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  // Civil date of a day count since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  // Years are counted from March, so the leap day comes last. For day 0, z = 719468 gives era 4,
  // doe 135080, yoe 369 and doy 306; then mp is 10, day 1 and month 1, and the year is 369 + 1600
  // + 1 = 1970.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  // Day 0 was a Thursday, hence the order of kDays; adding 7 before the second remainder keeps the
  // index from going negative.
  std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d +0000", kDays[((days % 7) + 7) % 7],
                static_cast<int>(day), kMonths[month - 1], static_cast<long long>(year),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

// An empty delivery_status gives a plain text mail; otherwise the result is a two-part report with
// the text first and the status second. Subject and extra values pass through HeaderValue, while
// the addresses and the Message-ID are written as they come.
std::string BuildMail(const MailParts& parts) {
  std::string mail;
  mail += "From: " + (parts.from_name.empty() ? parts.from : parts.from_name + " <" + parts.from + ">") + "\n";
  mail += "To: " + parts.to + "\n";
  mail += "Subject: " + HeaderValue(parts.subject) + "\n";
  mail += "Date: " + MailDate(parts.date) + "\n";
  mail += "Message-ID: <" + parts.message_id + ">\n";
  for (const auto& [name, value] : parts.extra) mail += name + ": " + HeaderValue(value) + "\n";
  mail += "MIME-Version: 1.0\n";
  if (parts.delivery_status.empty()) {
    mail += "Content-Type: text/plain; charset=UTF-8\n";
    mail += "Content-Transfer-Encoding: 8bit\n";
    mail += "\n";
    mail += TelexTextToUtf8(parts.body);
    return mail;
  }
  // The boundary comes from the Message-ID: the telex text is capitals,
  // digits and signs, so it cannot hold this mixed-case line.
  char boundary[64];
  std::snprintf(boundary, sizeof boundary, "=_Kavlo_Report_%016llx",
                static_cast<unsigned long long>(
                    Fnv(14695981039346656037ULL, parts.message_id.data(), parts.message_id.size())));
  mail += "Content-Type: multipart/report; report-type=delivery-status;\n boundary=\"" + std::string(boundary) +
          "\"\n\n";
  mail += "--" + std::string(boundary) + "\n";
  mail += "Content-Type: text/plain; charset=UTF-8\n";
  mail += "Content-Transfer-Encoding: 8bit\n\n";
  mail += TelexTextToUtf8(parts.body);
  // The line end before a boundary belongs to the boundary, so this extra one leaves the text's
  // own last line end in place.
  mail += "\n--" + std::string(boundary) + "\n";
  mail += "Content-Type: message/delivery-status\n\n";
  mail += parts.delivery_status;
  if (mail.back() != '\n') mail += "\n";
  mail += "\n--" + std::string(boundary) + "--\n";
  return mail;
}

std::string GatewayAddress(const std::string& option) {
  if (!option.empty()) return option;
  char domain[setup::kSettingTextSize] = {};
  std::string name;
  if (setup::ReportIfFatal(setup::GetDefaultDomain(domain, sizeof domain)).found) name = Trim(common::AreaText(domain));
  // A missing or unfit domain gives "localhost", so there is always a domain part to build the
  // Message-ID from.
  if (name.empty() || !PlainAddress(name)) name = "localhost";
  return "telex@" + name;
}

std::string DeliveryUnique(const lists::TransitRecord& record, const std::string& box, uint32_t number) {
  lists::TransitRecord plain = record;
  // reserved1356 is blanked in a copy so that what is stored there does not change the name. All
  // other bytes of the record count, so a change to any other field gives a new name, and the
  // delivery then looks like one not yet made.
  std::memset(plain.reserved1356, 0, sizeof plain.reserved1356);
  uint64_t hash = Fnv(14695981039346656037ULL, &plain, sizeof plain);
  hash = Fnv(hash, box.data(), box.size());
  char text[64];
  std::snprintf(text, sizeof text, "kavlo.%016llx.%u", static_cast<unsigned long long>(hash), number);
  return text;
}

pc::Status BuildTelexMail(const lists::TransitRecord& record, const std::string& file, const std::string& from,
                          const std::string& to, const std::string& message_id, std::string* message) {
  std::string text;
  if (pc::Status read = ReadWhole(file, 16u << 20, &text); !read.ok()) return read;
  int64_t received = 0;
  // The file's time stands for the time of receipt, so building the mail again later gives the
  // same date.
  if (pc::Status timed = pc::FileTime(file, &received); !timed.ok()) return Of(file, timed);
  std::string sender(common::AreaText(record.sender));
  std::string when = MailDate(received);
  MailParts parts;
  parts.from = from;
  parts.to = to;
  // Characters 5 to 21 of the date leave out the weekday and the seconds, as in "Telex from X,
  // received 01 Jan 1970 00:00 UTC".
  parts.subject = "Telex" + (Trim(sender).empty() ? std::string() : " from " + Trim(sender)) + ", received " +
                  when.substr(5, 17) + " UTC";
  parts.date = received;
  parts.message_id = message_id;
  // The line tells no sender: X-Telex-From only when the record names one.
  if (!Trim(sender).empty()) parts.extra.emplace_back("X-Telex-From", Trim(sender));
  parts.extra.emplace_back("X-Telex-Received", when);
  parts.body = text;
  *message = BuildMail(parts);
  return pc::Status::Ok();
}

pc::Status PutIntoMaildir(const std::string& dir, const std::string& unique, const std::string& message) {
  for (const std::string& folder : {dir, pc::JoinDosPath(dir, "tmp"), pc::JoinDosPath(dir, "new"),
                                    pc::JoinDosPath(dir, "cur")}) {
    if (pc::IsDirectory(folder)) continue;
    // A failed creation is passed over when the folder is there after all, as when another program
    // made it in the meantime. `dir` comes first in the list because the other three lie inside
    // it.
    if (pc::Status made = pc::MakeDirectory(folder); !made.ok() && !pc::IsDirectory(folder)) return Of(folder, made);
    if (pc::Status synced = pc::SyncFolderOf(folder); !synced.ok()) return Of(folder, synced);
  }
  const std::string temp = pc::JoinDosPath(pc::JoinDosPath(dir, "tmp"), unique);
  const std::string place = pc::JoinDosPath(pc::JoinDosPath(dir, "new"), unique);
  // A new file of our own: whatever stands at the name (a file left by a
  // kill, a planted link) is removed, never written through.
  pc::DosFile file;
  // "x" makes the open fail when the name exists. The old entry is then deleted and the open tried
  // once more.
  pc::Status opened = file.Open(temp, "wbx");
  if (opened.error_number() == EEXIST && pc::DeleteFile(temp).ok()) opened = file.Open(temp, "wbx");
  if (!opened.ok()) return Of(temp, opened);
  pc::Status status = pc::Status::Ok();
  if (file.Write(message.data(), message.size()) != message.size()) status = file.status();
  if (status.ok()) status = file.Flush(/*to_disk=*/true);
  pc::Status closed = file.Close();
  if (status.ok()) status = closed;
  // Renamed only after the data is on the disk, so a reader of "new" finds the whole mail or none.
  if (status.ok()) status = pc::RenameFile(temp, place);
  if (!status.ok()) {
    pc::DeleteFile(temp).IgnoreError();  // what is left in tmp is never read
    return Of(temp, status);
  }
  // A failure here is reported although the mail already stands in "new"; InMaildir will find it
  // there.
  if (pc::Status synced = pc::SyncFolderOf(place); !synced.ok()) return Of(place, synced);
  pc::SyncFolderOf(temp).IgnoreError();  // tmp's entry is gone either way
  return pc::Status::Ok();
}

// A mail program moves a mail it has noticed from "new" to "cur" and adds ":2," and flags to the
// name, "S" for seen, so both places are looked at.
bool InMaildir(const std::string& dir, const std::string& unique) {
  const std::string cur = pc::JoinDosPath(dir, "cur");
  return pc::PathExists(pc::JoinDosPath(pc::JoinDosPath(dir, "new"), unique)) ||
         pc::PathExists(pc::JoinDosPath(cur, unique + ":2,")) ||
         pc::PathExists(pc::JoinDosPath(cur, unique + ":2,S"));
}

pc::Status HandToSendmail(const std::string& program, const std::string& from, const std::string& to,
                          const std::string& message) {
  if ((!from.empty() && !PlainAddress(from)) || !PlainAddress(to)) {
    return pc::Status::Refused("the address \"" + (PlainAddress(to) ? from : to) + "\" cannot be given to " + program);
  }
  pc::ProcessSpec spec;
  spec.program = program;
  // "-i" keeps a line with a single dot from ending the message, "-f" sets the envelope sender,
  // and "--" ends the options before the recipient. An empty sender becomes "<>", the null sender,
  // to which no bounce is sent.
  spec.args = {"-i", "-f", from.empty() ? std::string("<>") : from, "--", to};
  spec.stdin_data = message;
  spec.timeout_ms = 5 * 60 * 1000;
  pc::ProcessResult result;
  if (pc::Status ran = pc::RunProcess(spec, &result); !ran.ok()) {
    return pc::Status::Refused(program + ": " + pc::ErrorText(ran.error_number()), ran.error_number());
  }
  if (result.exit_code != 0) {
    std::string err = Trim(result.err.substr(0, 200));
    // The timeout is tested first so that a program stopped for running too long is reported as
    // such, whatever its exit code says.
    return pc::Status::Refused(program + (result.timed_out        ? std::string(" took too long")
                                          : result.exit_code < 0 ? " ended by signal " + std::to_string(result.signal)
                                                                 : " answered " + std::to_string(result.exit_code)) +
                               (err.empty() ? "" : ": " + err));
  }
  return pc::Status::Ok();
}

std::string MailSubmission::Name() const {
  return smtp ? "SMTP " + server.host + ":" + std::to_string(server.port) : sendmail;
}

// `given` goes before the KAVLO_SMTP setting, and with neither the defaults of SmtpServer stay.
// Credentials are read after the server text is parsed, into the same object, so this order must
// be kept.
pc::Status SmtpServerOf(const std::string& given, SmtpServer* server) {
  *server = SmtpServer{};
  std::string text = given.empty() ? pc::GetSetting("KAVLO_SMTP") : given;
  if (!text.empty()) {
    if (pc::Status parsed = ParseSmtpServer(text, server); !parsed.ok()) return parsed;
  }
  std::string credentials = pc::GetSetting("KAVLO_SMTP_AUTH");
  if (!credentials.empty()) {
    if (pc::Status read = ReadSmtpCredentials(credentials, server); !read.ok()) return read;
  }
  // EHLO names the gateway by its telex domain when it has one.
  char domain[setup::kSettingTextSize] = {};
  if (setup::ReportIfFatal(setup::GetDefaultDomain(domain, sizeof domain)).found) {
    std::string name = Trim(common::AreaText(domain));
    if (!name.empty() && PlainAddress(name)) server->helo = name;
  }
  return pc::Status::Ok();
}

Submitted SubmitMail(const MailSubmission& way, const std::string& from, const std::string& to,
                     const std::string& message) {
  if (way.smtp) return SubmitBySmtp(way.server, from, to, message);
  return Submitted{HandToSendmail(way.sendmail, from, to, message)};
}

// Only a path that starts with "/" is taken as a host path and translated; others, an empty one
// included, pass unchanged.
pc::Status MaildirPath(const std::string& given, std::string* dos_path) {
  if (given.empty() || given.front() != '/') {
    *dos_path = given;
    return pc::Status::Ok();
  }
  return pc::DosPathOfHost(given, dos_path);
}

namespace {

// One received telex as both sinks hand it on: the mapped address, the
// delivery's unique name and the whole mail.
struct ComposedMail {
  std::string to;
  std::string unique;
  std::string message;
};

pc::Status ComposeDelivery(const MailMap& map, const std::string& from, const lists::TransitRecord& record,
                           const std::string& file, const std::string& box, uint32_t number, ComposedMail* mail) {
  mail->to = MapRecipient(map, common::AreaText(record.recipientName));
  // Tested before the telex file is read, as without an address there is nothing to build.
  if (mail->to.empty()) {
    return pc::Status::Refused(std::string(kMailMapFile) + " has no address for \"" +
                               std::string(common::AreaText(record.recipientName)) + "\" and no \"*\" line");
  }
  mail->unique = DeliveryUnique(record, box, number);
  // When `from` has no "@", find gives npos, and adding 1 wraps to 0, so the whole text serves as
  // the domain.
  const std::string domain = from.substr(from.find('@') + 1);
  return BuildTelexMail(record, file, from, mail->to, mail->unique + "@" + domain, &mail->message);
}

}  // namespace

MaildirSink::MaildirSink(std::string dir, MailMap map, std::string from)
    : dir_(std::move(dir)), map_(std::move(map)), from_(std::move(from)) {}

// Answers for the same record, box and number that Place was given, since the name is computed
// from these three. Place does not ask this itself.
bool MaildirSink::Placed(const lists::TransitRecord& record, const std::string& box, uint32_t number) const {
  return InMaildir(dir_, DeliveryUnique(record, box, number));
}

pc::Status MaildirSink::Place(const lists::TransitRecord& record, const std::string& file, const std::string& box,
                              uint32_t number) const {
  ComposedMail mail;
  if (pc::Status composed = ComposeDelivery(map_, from_, record, file, box, number, &mail); !composed.ok()) {
    return composed;
  }
  return PutIntoMaildir(dir_, mail.unique, mail.message);
}

SubmitSink::SubmitSink(MailSubmission way, MailMap map, std::string from)
    : way_(std::move(way)), map_(std::move(map)), from_(std::move(from)) {}

pc::Status SubmitSink::Place(const lists::TransitRecord& record, const std::string& file, const std::string& box,
                             uint32_t number) const {
  ComposedMail mail;
  if (pc::Status composed = ComposeDelivery(map_, from_, record, file, box, number, &mail); !composed.ok()) {
    return composed;
  }
  // Only the status of the submission is passed on; the mapped address is the sole recipient.
  return SubmitMail(way_, from_, mail.to, mail.message).status;
}

}  // namespace gateway
