// Mail handed to a mail server over SMTP, as a mail program submits it: no
// privilege needed, so it works where a setgid sendmail cannot (a service
// with NoNewPrivileges). One message to one recipient per connection.
#pragma once

#include <string>

namespace gateway {

struct SmtpServer {
  std::string host = "127.0.0.1";
  int port = 25;
  std::string helo = "localhost";  // the name given in EHLO
  int reply_timeout_ms = 60'000;   // the most any one reply may take
  int total_timeout_ms = 300'000;  // the most the whole submission may take
};

// Reads "HOST", "HOST:PORT" or ":PORT" (KAVLO_SMTP, --smtp). 0, or -1 with
// `*problem` set.
int ParseSmtpServer(const std::string& text, SmtpServer* server, std::string* problem);

// Submits `message` (lines ended by LF) from `from` (empty: the null sender
// "<>") to `to`: EHLO (HELO when EHLO is refused), MAIL FROM, RCPT TO, DATA
// with the message's lines ended by CR LF and dot-stuffed, QUIT. 0 once the
// server has taken the message (its 250 after the final dot); -2 when it
// refused the sender, the recipient or the message for good (a 5xx reply
// to MAIL FROM, RCPT TO or the final dot: trying again cannot help); -1
// otherwise; either with `*problem` naming the step and the server's reply,
// or the host's error.
int SubmitBySmtp(const SmtpServer& server, const std::string& from, const std::string& to,
                 const std::string& message, std::string* problem);

}  // namespace gateway
