/*
 * Runs the SMTP client and its settings readers against a small mail server on loopback. A
 * ScriptedSmtpServer thread sends a fixed list of replies, takes one command after each but the
 * last, and records what arrived. The submission tests run SubmitBySmtp on the test's own thread,
 * then compare its answer, its failure text or the recorded bytes with what the script should lead
 * to. The recording may be read only through Finish, which joins the server thread first. Settings
 * and credentials files are tested without a server.
 */
#include "gateway/mail/smtp_submit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/event_wait.h"
#include "pc/host/tcp.h"
#include "testing/fake_machine.h"

namespace gateway {
namespace {

// 0, -1, or -2 when refused for good; the failure's text in `*problem`.
int Answer(const Submitted& submitted, std::string* problem) {
  if (submitted.status.ok()) return 0;
  *problem = submitted.status.ToString();
  return submitted.refused_for_good ? -2 : -1;
}

// A bare status has no verdict on trying again, so refused_for_good stays false and a failure
// comes out as -1, never -2.
int Answer(const pc::Status& status, std::string* problem) { return Answer(Submitted{status}, problem); }

// A mail server on a port the system picks that answers each command with
// the next reply of its script and keeps what it was sent.
class ScriptedSmtpServer {
 public:
  // `replies`: the greeting, then one reply per command (DATA's text and
  // its final dot count as one command).
  explicit ScriptedSmtpServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    // Port 0 lets the system pick a free port. Listening starts before the thread does, so port()
    // is valid and a client can connect as soon as the constructor returns.
    EXPECT_EQ(listener_.Listen("127.0.0.1", 0), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedSmtpServer() { Finish(); }
  int port() const { return listener_.port(); }
  // Once the script is done: everything the client sent, as it came.
  std::string Finish() {
    // Both a test and the destructor may call this; the second call finds nothing to join. The
    // join also makes it safe to read received_, which the server thread writes without a lock.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Serve() {
    pc::TcpConnection connection;
    bool got = false;
    while (!got) {
      // Each wait ends after 10 seconds, so a client that never connects or stops sending cannot
      // hang the join in Finish.
      if (pc::WaitResult w{}; !pc::WaitForInput(listener_.fd(), 10'000, &w).ok() || w != pc::WaitResult::kInput) return;
      if (listener_.Accept(&connection, &got) != 0) return;
    }
    bool in_data = false;
    std::string pending;
    for (size_t next = 0; next < replies_.size();) {
      if (!SendAll(&connection, replies_[next++])) return;
      // After the last reply nothing more is read and the connection goes out of scope. A script
      // cut short is thus how a test makes the server hang up in mid-session.
      if (next == replies_.size()) return;
      // The next command: one line, or the whole message after a 354.
      in_data = replies_[next - 1].rfind("354", 0) == 0;
      for (;;) {
        size_t end = in_data ? pending.find("\r\n.\r\n") : pending.find("\r\n");
        // A message without lines is just the final dot, with no CR LF before it for the search
        // above to find.
        if (in_data && pending.rfind(".\r\n", 0) == 0) end = 0;
        if (end != std::string::npos) {
          // The terminator is counted in: "EHLO gw.example" ends at 15, so 17 bytes are taken, and
          // the message "x" ends at 1, so 6 are taken with its CR LF, dot, CR LF. Bytes after that
          // stay in `pending` for the next command.
          size_t length = end + (in_data ? (end == 0 ? 3 : 5) : 2);
          received_ += pending.substr(0, length);
          pending.erase(0, length);
          break;
        }
        if (pc::WaitResult w{}; !pc::WaitForInput(connection.fd(), 10'000, &w).ok() || w != pc::WaitResult::kInput) return;
        uint8_t buf[4096];
        size_t n = 0;
        bool closed = false;
        if (connection.Read(buf, sizeof buf, &n, &closed) != 0) return;
        pending.append(reinterpret_cast<char*>(buf), n);
        if (n == 0 && closed) return;
      }
    }
  }
  static bool SendAll(pc::TcpConnection* connection, const std::string& text) {
    size_t put = 0;
    return connection->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &put) == 0 &&
           put == text.size();
  }

  std::vector<std::string> replies_;
  pc::TcpListener listener_;
  std::string received_;
  std::thread thread_;
};

// A session that succeeds: seven replies for six commands, the greeting being sent before any
// command. The two-line EHLO answer is one entry, since the script counts replies, not lines.
const std::vector<std::string> kTakes = {"220 mx ESMTP\r\n", "250-mx\r\n250 8BITMIME\r\n", "250 ok\r\n",
                                         "250 ok\r\n",       "354 go on\r\n",              "250 queued\r\n",
                                         "221 bye\r\n"};

TEST(SmtpSubmitTest, WhatTheServerSendsIsWhatAMailServerReads) {
  pc::FakeMachine fake;
  std::string problem;
  std::string received;
  {
    ScriptedSmtpServer server(kTakes);
    SmtpServer to;
    to.port = server.port();
    to.helo = "gw.example";
    // The empty sender must come out as "<>", the line starting with a dot must gain a second dot,
    // and "last", which has no LF, must still get its CR LF before the final dot.
    ASSERT_EQ(Answer(SubmitBySmtp(to, "", "ann@lan.example", "Subject: x\n\n.leading dot\nlast"), &problem), 0)
        << problem;
    received = server.Finish();
  }
  EXPECT_EQ(received,
            "EHLO gw.example\r\nMAIL FROM:<>\r\nRCPT TO:<ann@lan.example>\r\nDATA\r\n"
            "Subject: x\r\n\r\n..leading dot\r\nlast\r\n.\r\nQUIT\r\n");
}

TEST(SmtpSubmitTest, ARefusalNamesTheStepAndTheServersReply) {
  pc::FakeMachine fake;
  struct Case {
    std::vector<std::string> replies;
    int answer;  // -2: refused for good
    const char* named;
  };
  // Only a 5xx to MAIL FROM, RCPT TO or the final dot is for good. So 550 at RCPT TO gives -2,
  // while 554 in the greeting, the 4xx replies, a malformed reply and a closed connection give -1.
  const Case cases[] = {
      {{"554 no service\r\n"}, -1, "the server's greeting: 554 no service"},
      {{"220 mx\r\n", "250 mx\r\n", "250 ok\r\n", "550 5.1.1 no such user\r\n"}, -2,
       "RCPT TO: 550 5.1.1 no such user"},
      {{"220 mx\r\n", "250 mx\r\n", "250 ok\r\n", "450 4.2.0 try later\r\n"}, -1, "RCPT TO: 450"},
      {{"220 mx\r\n", "250 mx\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "452 4.3.1 full\r\n"}, -1,
       "the message: 452 4.3.1 full"},
      {{"220 mx\r\n", "garbage\r\n"}, -1, "is not SMTP"},
      {{"220 mx\r\n"}, -1, "closed the connection"},
  };
  for (const Case& c : cases) {
    std::string problem;
    int answer = 0;
    {
      ScriptedSmtpServer server(c.replies);
      SmtpServer to;
      to.port = server.port();
      answer = Answer(SubmitBySmtp(to, "telex@gw", "ann@lan.example", "x\n"), &problem);
    }
    EXPECT_EQ(answer, c.answer) << c.named;
    EXPECT_NE(problem.find(c.named), std::string::npos) << problem;
  }
}

TEST(SmtpSubmitTest, ServerSettingsAreRead) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  // A part left out keeps the default of SmtpServer: port 25 for "mx.lan", the loopback host for
  // ":2525".
  const Case cases[] = {{"mx.lan", "mx.lan", 25}, {"mx.lan:587", "mx.lan", 587}, {":2525", "127.0.0.1", 2525}};
  for (const Case& c : cases) {
    SmtpServer server;
    std::string problem;
    ASSERT_EQ(Answer(ParseSmtpServer(c.text, &server), &problem), 0) << c.text << ": " << problem;
    EXPECT_EQ(server.host, c.host) << c.text;
    EXPECT_EQ(server.port, c.port) << c.text;
  }
  // In turn: an empty port, one below the range, one above 65535, one that is no number, and a
  // host with a space in it.
  for (const char* bad : {"mx:", "mx:0", "mx:70000", "mx:x", "m x:25"}) {
    SmtpServer server;
    std::string problem;
    EXPECT_EQ(Answer(ParseSmtpServer(bad, &server), &problem), -1) << bad;
    EXPECT_FALSE(problem.empty()) << bad;
  }
}

TEST(SmtpSubmitTest, CredentialsGoAsAuthPlainToTheLoopbackOnly) {
  pc::FakeMachine fake;
  std::string received;
  std::string problem;
  {
    // PLAIN stands second among the offered methods and on a middle line of the reply, so the
    // client has to search the whole EHLO answer for it.
    ScriptedSmtpServer server({"220 mx\r\n", "250-mx\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n",
                               "235 2.7.0 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n",
                               "221 bye\r\n"});
    SmtpServer to;
    to.port = server.port();
    to.user = "ann";
    to.password = "s3cret pw";
    ASSERT_EQ(Answer(SubmitBySmtp(to, "telex@gw", "ann@lan.example", "x\n"), &problem), 0) << problem;
    received = server.Finish();
  }
  // The length 14 is needed because the text starts with a NUL: 1 + 3 for the user, 1 + 9 for the
  // password. The CR LF and MAIL FROM around it pin the login to its place between EHLO and the
  // sender.
  EXPECT_NE(received.find("\r\nAUTH PLAIN " + Base64(std::string("\0ann\0s3cret pw", 14)) + "\r\nMAIL FROM:"),
            std::string::npos)
      << received;

  // A refusal names the server's reply, never the password.
  {
    ScriptedSmtpServer server({"220 mx\r\n", "250-mx\r\n250 AUTH PLAIN\r\n", "535 5.7.8 bad credentials\r\n"});
    SmtpServer to;
    to.port = server.port();
    to.user = "ann";
    to.password = "s3cret pw";
    // A refused login is -1 although its reply is a 5xx: the mail itself was not refused, so a
    // later try may succeed.
    EXPECT_EQ(Answer(SubmitBySmtp(to, "telex@gw", "ann@lan.example", "x\n"), &problem), -1);
  }
  EXPECT_NE(problem.find("AUTH PLAIN: 535 5.7.8 bad credentials"), std::string::npos) << problem;
  EXPECT_EQ(problem.find("s3cret"), std::string::npos) << problem;

  // No TLS here: a server elsewhere never gets them.
  SmtpServer remote;
  remote.host = "192.0.2.25";
  remote.user = "ann";
  remote.password = "s3cret pw";
  // No server is set up for this host; the text checked next shows that the failure comes from the
  // loopback rule and not from a connection that failed.
  EXPECT_EQ(Answer(SubmitBySmtp(remote, "telex@gw", "ann@lan.example", "x\n"), &problem), -1);
  EXPECT_NE(problem.find("only to a mail server on this host"), std::string::npos) << problem;
}

TEST(SmtpSubmitTest, TheCredentialsFileMustBeTheUsersAlone) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  // The password holds a space, so only the first space of the line separates it from the user,
  // and the line's end is not part of it.
  pc::FakeMachine::WriteHostFile("auth", "ann s3cret pw\n");
  struct Case {
    std::filesystem::perms perms;
    int answer;
  };
  namespace fs = std::filesystem;
  // Modes 0600, 0440 and 0404: read permission for the group or for others is each enough to have
  // the file refused.
  for (const Case& c : {Case{fs::perms::owner_read | fs::perms::owner_write, 0},
                        Case{fs::perms::owner_read | fs::perms::group_read, -1},
                        Case{fs::perms::owner_read | fs::perms::others_read, -1}}) {
    fs::permissions("auth", c.perms);
    SmtpServer server;
    std::string problem;
    EXPECT_EQ(Answer(ReadSmtpCredentials((fs::current_path() / "auth").string(), &server), &problem), c.answer) << problem;
    EXPECT_EQ(problem.find("s3cret"), std::string::npos) << problem;
    if (c.answer == 0) {
      EXPECT_EQ(server.user, "ann");
      EXPECT_EQ(server.password, "s3cret pw");
    } else {
      EXPECT_NE(problem.find("chmod 600"), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace gateway
