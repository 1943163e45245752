// Mail handed to a mail server over SMTP, as a mail program submits it: no
// privilege needed, so it works where a setgid sendmail cannot (a service
// with NoNewPrivileges). One message to one recipient per connection.
#pragma once

#include <string>
#include <string_view>

#include "pc/host/status.h"

namespace gateway {

struct SmtpServer {
  std::string host = "127.0.0.1";
  int port = 25;
  std::string helo = "localhost";  // the name given in EHLO
  int reply_timeout_ms = 60'000;   // the most any one reply may take
  int total_timeout_ms = 300'000;  // the most the whole submission may take
  // Credentials for AUTH PLAIN, when the server asks for them. There is no
  // TLS here, so they are given only to a server on this host's loopback.
  std::string user;
  std::string password;
};

// RFC 4648 base64 of `bytes`, without line breaks.
std::string Base64(std::string_view bytes);

// Reads the credentials file of KAVLO_SMTP_AUTH, a host path: one line
// "USER PASSWORD", the file owned by this process's user and readable by
// it alone (mode 0600 or stricter). Ok with `server` filled; a failure
// whose text never holds the file's contents.
pc::Status ReadSmtpCredentials(const std::string& path, SmtpServer* server);

// Reads "HOST", "HOST:PORT" or ":PORT" (KAVLO_SMTP, --smtp).
pc::Status ParseSmtpServer(const std::string& text, SmtpServer* server);

// What handing a mail on came to: ok once the mail server took it; else the
// failure, and whether the server refused it for good (trying again cannot
// help).
struct Submitted {
  pc::Status status;
  bool refused_for_good = false;
};

// Submits `message` (lines ended by LF) from `from` (empty: the null sender
// "<>") to `to`: EHLO (HELO when EHLO is refused), AUTH PLAIN when the
// server has credentials and offers it, MAIL FROM, RCPT TO, DATA
// with the message's lines ended by CR LF and dot-stuffed, QUIT. Ok once the
// server has taken the message (its 250 after the final dot); refused for
// good when it refused the sender, the recipient or the message with a 5xx
// reply to MAIL FROM, RCPT TO or the final dot; the failure names the step
// and the server's reply, or the host's error.
Submitted SubmitBySmtp(const SmtpServer& server, const std::string& from, const std::string& to,
                       const std::string& message);

}  // namespace gateway
