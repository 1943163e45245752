/*
 * Hands one message to a mail server over plain TCP SMTP, and reads the server name and the
 * credentials for it. SubmitBySmtp checks the addresses and the rule for credentials before it
 * connects, then takes a Session through greeting, EHLO or HELO, optional AUTH, MAIL FROM, RCPT
 * TO, DATA and the message, in the order the protocol asks for. Session::Step sends a command and
 * reads its whole reply. A failure in the session passes through Session::Fail, which writes it
 * into the status returned to the caller.
 */
#include "gateway/mail/smtp_submit.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "common/decimal.h"
#include "pc/host/clock.h"
#include "pc/host/error.h"
#include "pc/host/event_wait.h"
#include "pc/host/host_files.h"
#include "pc/host/tcp.h"
#include "pc/machine.h"

namespace gateway {
namespace {

constexpr size_t kMostReplyBytes = 64 * 1024;

// One SMTP session on a connection: whole replies read, commands written.
class Session {
 public:
  // `server` is kept by reference and `failure` as a pointer, so both must outlive the session.
  // The total time starts here, before connecting, and covers the whole submission.
  Session(const SmtpServer& server, pc::Status* failure) : server_(server), failure_(failure) {
    deadline_ms_ = pc::M().clock->MonotonicMs() + server.total_timeout_ms;
  }

  bool Open() {
    if (int e = tcp_.Connect(server_.host, server_.port); e != 0) return HostError("connecting", e);
    // The connect is only started above. The socket becomes writable once it has ended either way,
    // and FinishConnect then tells which.
    if (!WaitFor(/*write=*/true)) return false;
    if (int e = tcp_.FinishConnect(); e != 0) return HostError("connecting", e);
    return true;
  }

  // Reads one whole reply (its lines "NNN-..." up to "NNN ..."). True with
  // the code and the reply's text.
  bool Reply(int* code, std::string* text) {
    text->clear();
    for (;;) {
      size_t end = buffer_.find('\n');
      while (end != std::string::npos) {
        // Bytes after this line stay in `buffer_` for the next turn or the next Reply call, since
        // one read may bring several lines.
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The lines of a reply are joined with one blank, so "250-mx" and "250 SIZE" become
        // "250-mx 250 SIZE". OffersPlain relies on this form to find where a line ends.
        if (!text->empty()) *text += " ";
        *text += line;
        if (line.size() < 3 || line[0] < '1' || line[0] > '5') return Fail("the server's reply \"" + line + "\" is not SMTP");
        // A blank after the code, or nothing at all, marks the last line; with "-" the loop goes
        // on to the next.
        if (line.size() == 3 || line[3] == ' ') {
          *code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
          return true;
        }
        end = buffer_.find('\n');
      }
      // Whole lines have been taken out above, so the limit applies to a line whose end has not
      // come yet.
      if (buffer_.size() > kMostReplyBytes) return Fail("the server's reply is too long");
      if (!WaitFor(/*write=*/false)) return false;
      uint8_t chunk[4096];
      size_t got = 0;
      bool closed = false;
      if (int e = tcp_.Read(chunk, sizeof chunk, &got, &closed); e != 0) return HostError("reading", e);
      buffer_.append(reinterpret_cast<const char*>(chunk), got);
      if (got == 0 && closed) return Fail("the server closed the connection");
    }
  }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      size_t put = 0;
      // A write may take only part of the bytes. `done` moves on by what was taken, and the wait
      // for room follows only while something is left.
      if (int e = tcp_.Write(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done, &put);
          e != 0) {
        return HostError("writing", e);
      }
      done += put;
      if (done < bytes.size() && !WaitFor(/*write=*/true)) return false;
    }
    return true;
  }

  // Sends `command` (without its line end; none for a reply alone) and
  // reads the reply; true when its code is of the class of `wanted`.
  bool Step(const std::string& command, int wanted, const std::string& what) {
    if (!command.empty() && !Send(command + "\r\n")) return false;
    int code = 0;
    std::string text;
    if (!Reply(&code, &text)) return false;
    // The code is kept even when the step then fails, because SubmitBySmtp looks at it to tell a
    // refusal from a broken connection.
    last_code_ = code;
    last_text_ = text;
    // Only the first digit counts: with 250 wanted, 251 passes as well, while 354 or 550 fails.
    if (code / 100 != wanted / 100) return Fail(what + ": " + text);
    return true;
  }

  // The code and the text of the last reply read (0 and empty before one).
  int last_code() const { return last_code_; }
  const std::string& last_text() const { return last_text_; }

  // The answer is always false, so that callers can report and leave in one statement. A later
  // failure replaces an earlier one.
  bool Fail(const std::string& why, int error_number = 0) {
    *failure_ = pc::Status::Refused("SMTP " + server_.host + ":" + std::to_string(server_.port) + ": " + why,
                                    error_number);
    return false;
  }

 private:
  bool HostError(const char* doing, int error) {
    // A connection reset by the other side gets the same words as one closed in the orderly way,
    // which Reply notices as an end of input.
    if (error == EPIPE || error == ECONNRESET) return Fail("the server closed the connection", error);
    return Fail(std::string(doing) + ": " + pc::ErrorText(error), error);
  }

  bool WaitFor(bool write) {
    int64_t left = deadline_ms_ - pc::M().clock->MonotonicMs();
    if (left <= 0) return Fail("the submission took too long");
    std::vector<pc::WaitItem> items(1);
    items[0].fd = tcp_.fd();
    items[0].read = !write;
    items[0].write = write;
    // The shorter of the two times applies: with 5000 ms left in total and 30000 ms allowed for a
    // reply, the wait ends after 5 s, and the message says so.
    int limit = static_cast<int>(left < server_.reply_timeout_ms ? left : server_.reply_timeout_ms);
    pc::WaitResult waited = pc::WaitResult::kTimeout;
    if (pc::Status status = pc::WaitForAny(&items, limit, &waited); !status.ok()) {
      return HostError("waiting", status.error_number());
    }
    switch (waited) {
      case pc::WaitResult::kInput: return true;
      case pc::WaitResult::kTimeout: return Fail("no answer within " + std::to_string(limit / 1000) + " s");
      case pc::WaitResult::kStop: return Fail("stopped");
    }
    return false;
  }

  const SmtpServer& server_;
  pc::Status* failure_;
  pc::TcpConnection tcp_;
  std::string buffer_;
  int64_t deadline_ms_ = 0;
  int last_code_ = 0;
  std::string last_text_;
};

// Whether `host` is this host's loopback, the only place credentials go
// without TLS.
bool Loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Whether an EHLO reply offers AUTH PLAIN: a line "250-AUTH ... PLAIN ...".
bool OffersPlain(const std::string& ehlo) {
  size_t at = ehlo.find("AUTH");
  while (at != std::string::npos) {
    // In "250-mx 250-AUTH LOGIN PLAIN 250 SIZE" the part looked at is "AUTH LOGIN PLAIN", so a
    // PLAIN on some other line does not count. The older form "AUTH=PLAIN" is accepted too.
    size_t end = ehlo.find(" 250", at);
    std::string_view line = std::string_view(ehlo).substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find(" PLAIN") != std::string_view::npos || line.find("=PLAIN") != std::string_view::npos) return true;
    at = ehlo.find("AUTH", at + 4);
  }
  return false;
}

// The message as DATA carries it: CR LF line ends, a leading "." doubled,
// then the final ".".
std::string DataOf(const std::string& message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32 + 8);
  bool line_start = true;
  for (char c : message) {
    // The text ".a\nb" becomes "..a\r\nb\r\n.\r\n". Without the doubling, a line holding a single
    // dot would end the message early.
    if (line_start && c == '.') out.push_back('.');
    if (c == '\n') {
      out += "\r\n";
      line_start = true;
      continue;
    }
    // Carriage returns are dropped and one is written with each line feed, so both kinds of line
    // end come out the same.
    if (c == '\r') continue;
    out.push_back(c);
    line_start = false;
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

// An address fit for MAIL FROM and RCPT TO: no blanks, controls or brackets.
bool PathAddress(const std::string& address) {
  // An empty address passes, which allows the null sender "<>"; SubmitBySmtp checks separately
  // that the recipient is not empty. Refusing controls keeps an address from ending its command
  // line.
  for (char c : address) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

}  // namespace

std::string Base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes give four digits, and a missing byte counts as zero bits and shows as "=": "Ma"
  // gives "TWE=" and "M" gives "TQ==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kDigits[(n >> 18) & 63]);
    out.push_back(kDigits[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[n & 63] : '=');
  }
  return out;
}

pc::Status ReadSmtpCredentials(const std::string& path, SmtpServer* server) {
  pc::HostFiles* files = pc::M().files;
  pc::HostStat stat;
  const std::string name = "KAVLO_SMTP_AUTH " + path;
  if (pc::Status got = files->Stat(path, &stat); !got.ok()) {
    return pc::Status::Error(got.error_number(), got.operation(), name);
  }
  // Any permission for the group or others refuses the file: 0640 & 077 leaves 040, while 0600
  // leaves 0.
  if (stat.is_directory || !stat.owned_by_me || (stat.mode_bits & 077u) != 0) {
    return pc::Status::Refused(name + " must be a file of the gateway's user, readable by it alone (chmod 600)",
                               EACCES);
  }
  pc::HostFile file(files);
  if (pc::Status opened = file.Open(path, pc::OpenFlag::kRead | pc::OpenFlag::kNoFollow); !opened.ok()) {
    return pc::Status::Error(opened.error_number(), opened.operation(), name);
  }
  char buffer[1024] = {};
  size_t got = 0;
  pc::Status read = files->Read(file.handle(), buffer, sizeof buffer, &got);
  file.Close().IgnoreError();
  std::string text(buffer, got);
  text = text.substr(0, text.find_first_of("\r\n"));
  size_t blank = text.find(' ');
  if (!read.ok() || blank == std::string::npos || blank == 0 || blank + 1 >= text.size()) {
    return pc::Status::Refused(name + " does not hold one line \"USER PASSWORD\"");
  }
  // The split is at the first blank, so the password may contain blanks and the user may not: "joe
  // a b" gives "joe" and "a b".
  server->user = text.substr(0, blank);
  server->password = text.substr(blank + 1);
  return pc::Status::Ok();
}

pc::Status ParseSmtpServer(const std::string& text, SmtpServer* server) {
  // Work is done on a copy, so a refused text leaves `*server` as it was. A part not given keeps
  // its value: ":2525" changes only the port, "mail.lan" only the host.
  SmtpServer parsed = *server;
  std::string host = text;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    uint64_t value = 0;
    if (!common::ReadDecimal(port, 65535, &value) || value == 0) {
      return pc::Status::Refused("the SMTP server \"" + text + "\" has no port number 1 to 65535 after \":\"");
    }
    parsed.port = static_cast<int>(value);
  }
  if (!host.empty()) parsed.host = host;
  if (!PathAddress(parsed.host)) return pc::Status::Refused("the SMTP server \"" + text + "\" is not a host name");
  *server = parsed;
  return pc::Status::Ok();
}

Submitted SubmitBySmtp(const SmtpServer& server, const std::string& from, const std::string& to,
                       const std::string& message) {
  Submitted answer;
  Session session(server, &answer.status);
  if (!PathAddress(from) || to.empty() || !PathAddress(to)) {
    session.Fail("the address \"" + (PathAddress(from) ? to : from) + "\" cannot be sent");
    return answer;
  }
  if (!server.user.empty() && !Loopback(server.host)) {
    session.Fail("credentials go only to a mail server on this host (there is no TLS)");
    return answer;
  }
  if (!session.Open() || !session.Step("", 220, "the server's greeting")) return answer;
  // A server that refuses EHLO is asked with HELO.
  bool ehlo = session.Step("EHLO " + server.helo, 250, "EHLO");
  if (!ehlo && (session.last_code() / 100 != 5 || !session.Step("HELO " + server.helo, 250, "HELO"))) {
    return answer;
  }
  if (!server.user.empty()) {
    // A server that took only HELO has listed no extensions, so credentials cannot be used with
    // it.
    if (!ehlo || !OffersPlain(session.last_text())) {
      session.Fail("the server offers no AUTH PLAIN for the credentials of KAVLO_SMTP_AUTH");
      return answer;
    }
    // The command holds the password: only the server's reply is told.
    const std::string plain = std::string(1, '\0') + server.user + std::string(1, '\0') + server.password;
    if (!session.Step("AUTH PLAIN " + Base64(plain), 235, "AUTH PLAIN")) return answer;
  }
  auto refused = [&session, &answer] {
    // Only a 5xx reply is final. If the connection breaks instead, the last code is still that of
    // the step before, such as 250 or 354, and the refusal does not count as one for good.
    answer.refused_for_good = session.last_code() / 100 == 5;
    return answer;
  };
  if (!session.Step("MAIL FROM:<" + from + ">", 250, "MAIL FROM") ||
      !session.Step("RCPT TO:<" + to + ">", 250, "RCPT TO")) {
    return refused();
  }
  if (!session.Step("DATA", 354, "DATA") || !session.Send(DataOf(message))) return answer;
  if (!session.Step("", 250, "the message")) return refused();
  session.Send("QUIT\r\n");  // the message is taken; the goodbye does not matter
  // A new answer is returned because `answer.status` may still hold the failure of an EHLO that
  // HELO made up for, or of the QUIT just sent.
  return Submitted{};
}

}  // namespace gateway
