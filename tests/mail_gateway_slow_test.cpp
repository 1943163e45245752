// The whole gateway behind a private Postfix: a mail sent over SMTP to a
// telex address goes through a pipe transport into `gwy queue --mail`; the
// gateway PC (`gwy run`: the resident driver, the server, telexsim as the
// adapter) sends it as a telex; the batch loop's `gwy notify --smtp` tells
// its sender through Postfix, and its `gwy deliver --smtp` hands a received
// telex to Postfix for the mapped recipient's Maildir, the loop running with
// no new privileges as under the systemd unit. Each of them exactly once,
// however many turns the loop runs. A second test sends what a mail
// administrator meets: faults of the gateway that must defer, mail text that
// must survive or be refused by name, a notice to a dead address.
//
// The Postfix instance is the test's own: its configuration, queue and data
// folders below the test's base directory, smtpd on 127.0.0.1 at a port
// that the system gave a socket bound to port 0, and its own log file. The
// test stops its master by the pid that the master wrote.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "lists/list_format.h"
#include "lists/transit_list.h"
#include "testing/fake_machine.h"
#include "testing/fake_processes.h"
#include "testing/test_home.h"
#include "tests/live_gateway_testutil.h"

namespace tests {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPostfix = "/usr/sbin/postfix";

pc::ProcessResult RunHost(pc::FakeMachine& fake, const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          const std::string& input = "") {
  pc::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.env = env;
  spec.stdin_data = input;
  spec.timeout_ms = kWaitMs;
  pc::ProcessResult result;
  EXPECT_TRUE(fake.machine.processes->Run(spec, &result).ok()) << program;
  return result;
}

// The files in a Maildir's new folder, whole.
std::vector<std::string> NewMail(const std::string& maildir) {
  std::vector<std::string> mails;
  if (!fs::is_directory(maildir + "/new")) return mails;
  for (const auto& entry : fs::directory_iterator(maildir + "/new")) {
    mails.push_back(pc::FakeMachine::ReadHostFile(entry.path().string()));
  }
  return mails;
}

// A private Postfix below `base`, stopped by its destructor.
class PrivatePostfix {
 public:
  PrivatePostfix(pc::FakeMachine& fake, std::string base) : fake_(fake), base_(std::move(base)) {}
  ~PrivatePostfix() { Stop(); }

  std::string conf() const { return base_ + "/postfix/conf"; }
  std::string log() const { return base_ + "/postfix/maillog"; }
  int port = 0;

  // Writes the configuration and starts the master. A fatal failure when it does not start.
  void Start(const std::vector<std::string>& settings, const std::string& telex_pipe_argv) {
    const std::string top = base_ + "/postfix";
    for (const char* dir : {"conf", "queue", "data"}) fs::create_directories(top + "/" + dir);
    fs::copy_file("/etc/postfix/main.cf", conf() + "/main.cf");
    fs::copy_file("/etc/postfix/master.cf", conf() + "/master.cf");
    // The master's lock and the daemons' data belong to the mail owner.
    Expect(RunHost(fake_, "chown", {"postfix", top + "/data"}), "chown data");
    pc::ProcessResult picked = RunHost(
        fake_, "python3",
        {"-c", "import socket;s=socket.socket();s.bind(('127.0.0.1',0));print(s.getsockname()[1])"});
    ASSERT_EQ(picked.exit_code, 0) << picked.err;
    port = std::stoi(picked.out);
    std::vector<std::string> args = {"-c", conf(), "-e",
                                     "queue_directory=" + top + "/queue",
                                     "data_directory=" + top + "/data",
                                     "inet_interfaces=127.0.0.1",
                                     "inet_protocols=ipv4",
                                     "myhostname=gw.test",
                                     "mydestination=",
                                     "relayhost=",
                                     "mynetworks=127.0.0.0/8",
                                     "alias_maps=",
                                     "alias_database=",
                                     "smtputf8_enable=no",
                                     "maillog_file=" + log(),
                                     "maillog_file_prefixes=" + top};
    args.insert(args.end(), settings.begin(), settings.end());
    Expect(RunHost(fake_, "postconf", args), "postconf -e");
    // smtpd at the chosen port only; the telex pipe; a log service for maillog_file.
    std::string master = pc::FakeMachine::ReadHostFile(conf() + "/master.cf");
    size_t smtp = master.find("\nsmtp      inet");
    ASSERT_NE(smtp, std::string::npos) << "no smtpd line in /etc/postfix/master.cf";
    master.replace(smtp + 1, master.find('\n', smtp + 1) - smtp - 1,
                   "127.0.0.1:" + std::to_string(port) + " inet n - n - - smtpd");
    if (master.find("\npostlog ") == std::string::npos) master += "postlog unix-dgram n - n - 1 postlogd\n";
    master += "telex unix - n n - 1 pipe\n  flags=R user=nobody argv=" + telex_pipe_argv + "\n";
    pc::FakeMachine::WriteHostFile(conf() + "/master.cf", master);
    pc::ProcessResult checked = RunHost(fake_, kPostfix, {"-c", conf(), "check"});
    ASSERT_EQ(checked.exit_code, 0) << checked.err << pc::FakeMachine::ReadHostFile(log());
    pc::ProcessResult started = RunHost(fake_, kPostfix, {"-c", conf(), "start"});
    ASSERT_EQ(started.exit_code, 0) << started.err << pc::FakeMachine::ReadHostFile(log());
    const std::string pid_file = top + "/queue/pid/master.pid";
    ASSERT_TRUE(WaitFor([&] { return !pc::FakeMachine::ReadHostFile(pid_file).empty(); }, kWaitMs));
    std::string pid_text = pc::FakeMachine::ReadHostFile(pid_file);
    master_pid_ = std::stoi(pid_text.substr(pid_text.find_first_not_of(' ')));
    // Ready once smtpd answers.
    ASSERT_TRUE(WaitFor(
        [&] {
          return RunHost(fake_, "python3",
                         {"-c", "import smtplib,sys;smtplib.SMTP('127.0.0.1'," + std::to_string(port) +
                                    ",timeout=5).quit()"})
                     .exit_code == 0;
        },
        kWaitMs))
        << pc::FakeMachine::ReadHostFile(log());
  }

  void Stop() {
    if (master_pid_ <= 0) return;
    fake_.machine.processes->Kill(master_pid_, SIGTERM).IgnoreError();  // the wait below tells
    EXPECT_TRUE(WaitFor([&] { return pc::EndedNow(fake_.machine.processes, master_pid_) == 1; }, kWaitMs))
        << "the Postfix master " << master_pid_ << " did not end";
    master_pid_ = -1;
  }

 private:
  pc::FakeMachine& fake_;
  std::string base_;
  int master_pid_ = -1;
};

// The pipe transport runs gwy as nobody: the base is open to it, and the
// home (with the lock folder) and the Maildirs' folder belong to it, whose
// path is the answer.
std::string GiveToThePipeUser(LiveGateway& gw) {
  Expect(RunHost(gw.fake, "chmod", {"0711", gw.base}), "chmod base");
  Expect(RunHost(gw.fake, "chown", {"-R", "nobody:nogroup", gw.home}), "chown home");
  Expect(RunHost(gw.fake, "chown", {"nobody:nogroup", gw.base}), "chown base");
  const std::string mailboxes = gw.base + "/mailboxes";
  fs::create_directories(mailboxes);
  Expect(RunHost(gw.fake, "chown", {"nobody:nogroup", mailboxes}), "chown mailboxes");
  return mailboxes;
}

// Whether the private instance's queue holds no mail (none in flight).
bool QueueEmpty(pc::FakeMachine& fake, const std::string& conf) {
  pc::ProcessResult queue = RunHost(fake, "/usr/sbin/postqueue", {"-c", conf, "-p"});
  return queue.exit_code == 0 && queue.out.find("Mail queue is empty") != std::string::npos;
}

// gwy in the home with no new privileges, as the unit runs it.
pc::ProcessResult RunWithoutNewPrivileges(LiveGateway& gw, const std::vector<std::string>& args) {
  pc::ProcessSpec spec = gw.Spec("gwy", gw.home);
  spec.args = {"--no-new-privs", spec.program};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.program = "setpriv";
  pc::ProcessResult result;
  EXPECT_TRUE(gw.fake.machine.processes->Run(spec, &result).ok());
  return result;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MailGatewaySlowTest, MailBecomesATelexAndItsNoticeAndAReceivedTelexBecomeMailOnce) {
  if (!fs::exists(kPostfix)) GTEST_SKIP() << "postfix is not installed";
  LiveGateway gw(120'000);
  if (RunHost(gw.fake, "id", {"-u"}).out != "0\n") {
    GTEST_SKIP() << "a private Postfix is started as root (its master changes to the mail owner)";
  }
  gw.SetEnv("KAVLO_RTC_RATE", "");
  gw.MakeHome();
  gw.SetUpAdmin();
  gw.SetUpService();
  // The batch loop as an operator leaves it behind a mail server: after
  // each server run, received telexes go out as mail and the senders of
  // finished mail are told.
  pc::FakeMachine::WriteHostFile(gw.home + "/SETUP/MAILMAP", "JONES jones@mail.test\n* admin@mail.test\n");

  const std::string mailboxes = GiveToThePipeUser(gw);

  PrivatePostfix postfix(gw.fake, gw.base);
  const std::string pipe_argv = "/usr/bin/env KAVLO_RUNDIR=" + gw.run_dir + " KAVLO_LOCKDIR=" + gw.base + " " +
                                KAVLO_BIN_DIR "/gwy -C " + gw.home +
                                " queue --mail --sender ${sender} --recipient ${recipient}";
  ASSERT_NO_FATAL_FAILURE(
      postfix.Start({"transport_maps=inline:{lan=telex:}", "telex_destination_recipient_limit=1",
                     "virtual_mailbox_domains=mail.test", "virtual_mailbox_base=" + mailboxes,
                     "virtual_mailbox_maps=inline:{anna@mail.test=anna/,jones@mail.test=jones/}",
                     "virtual_uid_maps=static:65534", "virtual_gid_maps=static:65534"},
                    pipe_argv));
  // SMTP submission to the private instance, which needs no privilege.
  const std::string smtp_at = "127.0.0.1:" + std::to_string(postfix.port);
  pc::FakeMachine::WriteHostFile(gw.home + "/GWY.BAT",
                                 "@echo off\r\n"
                                 "kavlodrv\r\n"
                                 ":start\r\n"
                                 "kavlomar /b\r\n"
                                 "gwy deliver --smtp " + smtp_at + "\r\n"
                                 "gwy notify --smtp " + smtp_at + "\r\n"
                                 "goto start\r\n");

  // A MIME mail: a quoted-printable UTF-8 text and an attachment.
  const std::string smtp =
      "import smtplib,sys\n"
      "from email.message import EmailMessage\n"
      "m = EmailMessage()\n"
      "m['From'] = 'Anna <anna@mail.test>'\n"
      "m['To'] = 'JONES <123456@lan>'\n"
      "m['Subject'] = 'Order'\n"
      "m['Message-ID'] = '<order-1@mail.test>'\n"
      "m.set_content('Gr\\u00fc\\u00dfe aus M\\u00fcnchen\\nBitte zwei Kisten.\\n', charset='utf-8',"
      " cte='quoted-printable')\n"
      "m.add_attachment(b'item;count\\nboxes;2\\n', maintype='text', subtype='csv', filename='order.csv')\n"
      "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
      "s.send_message(m)\n"
      "s.quit()\n";
  Expect(RunHost(gw.fake, "python3", {"-c", smtp, std::to_string(postfix.port)}), "smtplib");
  const std::string outlist = "gateway\\TRANSITLIST\\OUTLIST";
  // Only a list that is there is read: reading makes a missing list, which
  // would then belong to root and not to the pipe's user.
  ASSERT_TRUE(WaitFor(
      [&] {
        return pc::FakeMachine::HostFileExists(gw.home + "/TRANSITLIST/OUTLIST") && ListRecords(outlist).size() == 1;
      },
      kWaitMs))
      << pc::FakeMachine::ReadHostFile(postfix.log());
  lists::TransitRecord record = ListRecords(outlist)[0];
  EXPECT_EQ(common::AreaText(record.sender), "anna@mail.test");
  EXPECT_EQ(common::AreaText(record.recipientAddress), "123456");
  EXPECT_EQ(common::AreaText(record.recipientName), "JONES");
  EXPECT_EQ(record.state, lists::TransitState::Pending);
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(gw.home + "/MAIL/1.A01"),
            "Attached file: order.csv\r\nitem;count\r\nboxes;2\r\n");

  // The adapter, with a telex from the line waiting in its inbox.
  ASSERT_TRUE(gw.fake.files.MakeDir(gw.outbox).ok());
  ASSERT_TRUE(gw.fake.files.MakeDir(gw.inbox).ok());
  pc::FakeMachine::WriteHostFile(gw.base + "/thanks.txt", "ATTN: JONES\nDANKE FUER DIE BESTELLUNG.\nBETA D\n");
  ASSERT_TRUE(gw.fake.files.Rename(gw.base + "/thanks.txt", gw.inbox + "/thanks.txt").ok());
  ASSERT_NO_FATAL_FAILURE(gw.Start({"--outbox", gw.outbox, "--inbox", gw.inbox, "--call-setup-ms", "1200",
                                    "--verdict-ms", "300", "--quiet"}));

  // The gateway PC runs until the telex is out, its sender told and the
  // received telex delivered.
  const std::string anna = mailboxes + "/anna";
  const std::string jones = mailboxes + "/jones";
  // As under the unit's NoNewPrivileges: no program of the loop gains any.
  pc::ProcessSpec spec = gw.Spec("gwy", gw.home);
  spec.args = {"--no-new-privs", spec.program, "run", "--duration", "600", "--pause", "0.5"};
  spec.program = "setpriv";
  spec.pipe_output = true;
  int pid = -1;
  ASSERT_TRUE(gw.fake.machine.processes->Start(spec, &pid).ok());
  std::string loop_out;
  bool ended = false;
  auto take_output = [&] {
    pc::ProcessResult part;
    if (!ended && pc::WaitedNow(gw.fake.machine.processes, pid, 0, &part) == 0) ended = true;
    loop_out += part.out;
  };
  // Stopped once the gateway has recorded it all too (the notice's line,
  // the received telex's record gone), not in the middle of a command that
  // has handed its mail over and not yet recorded it.
  auto recorded = [&] {
    return pc::FakeMachine::ReadHostFile(gw.home + "/TRANSITLIST/NOTIFIED").find("MAIL 1 ") != std::string::npos &&
           pc::FakeMachine::HostFileExists(gw.home + "/TRANSITLIST/INLIST") &&
           ListRecords("gateway\\TRANSITLIST\\INLIST").empty();
  };
  bool done = WaitFor(
      [&] {
        take_output();
        return !ended && gw.OutboxFiles().size() == 1 && NewMail(anna).size() == 1 && NewMail(jones).size() == 1 &&
               recorded();
      },
      4 * kWaitMs);
  if (!ended) {
    EXPECT_TRUE(gw.fake.machine.processes->Kill(pid, SIGTERM).ok());
    EXPECT_TRUE(WaitFor([&] { take_output(); return ended; }, kWaitMs)) << "gwy run did not stop";
  }
  ASSERT_TRUE(done) << "the loop's output, its end:\n"
                    << loop_out.substr(loop_out.size() > 8000 ? loop_out.size() - 8000 : 0) << "\n--- maillog:\n"
                    << pc::FakeMachine::ReadHostFile(postfix.log());

  // The telex at the remote: the text converted, the attachment's text after it.
  std::vector<std::string> telexes = gw.OutboxFiles();
  ASSERT_EQ(telexes.size(), 1u);
  std::string telex = pc::FakeMachine::ReadHostFile(gw.outbox + "/" + telexes[0]);
  EXPECT_NE(telex.find("GRUESSE AUS MUENCHEN"), std::string::npos) << telex;
  EXPECT_NE(telex.find("BITTE ZWEI KISTEN."), std::string::npos) << telex;
  EXPECT_GT(telex.find("ATTACHED FILE: ORDER.CSV"), telex.find("BITTE ZWEI KISTEN."))
      << "the attachment's text follows, named\n" << telex;
  EXPECT_GT(telex.find("BOXES,2"), telex.find("ATTACHED FILE: ORDER.CSV")) << telex;

  // The Sent notice in the sender's Maildir, as a delivery report: from the
  // null sender, threaded with the original, marked as automatic.
  std::string notice = NewMail(anna)[0];
  for (const char* line : {"Return-Path: <>\n", "Subject: Telex to 123456: Sent (Order)\n",
                           "Auto-Submitted: auto-replied\n", "In-Reply-To: <order-1@mail.test>\n",
                           "References: <order-1@mail.test>\n", "X-Telex-Outcome: Sent\n",
                           "Action: delivered\nStatus: 2.0.0\n"}) {
    EXPECT_NE(notice.find(line), std::string::npos) << line << notice;
  }
  // As a mail program reads it: a report of a text and a delivery status.
  pc::FakeMachine::WriteHostFile(gw.base + "/notice.eml", notice);
  pc::ProcessResult parsed = RunHost(
      gw.fake, "python3",
      {"-c", "import email,sys;m=email.message_from_binary_file(open(sys.argv[1],'rb'));"
             "print(m.get_content_type(),m.get_param('report-type'),[p.get_content_type() for p in m.get_payload()])",
       gw.base + "/notice.eml"});
  EXPECT_EQ(parsed.out, "multipart/report delivery-status ['text/plain', 'message/delivery-status']\n")
      << parsed.err << notice;

  // The received telex in the mapped recipient's Maildir.
  std::string delivered = NewMail(jones)[0];
  EXPECT_NE(delivered.find("To: jones@mail.test\n"), std::string::npos) << delivered;
  // The line names no sender: the Subject says when, no empty X-Telex-From.
  EXPECT_NE(delivered.find("Subject: Telex, received "), std::string::npos) << delivered;
  EXPECT_EQ(delivered.find("X-Telex-From"), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("\n\nATTN: JONES\nDANKE FUER DIE BESTELLUNG.\nBETA D\n"), std::string::npos)
      << delivered;

  // More turns repeat none of it.
  pc::ProcessResult more = RunWithoutNewPrivileges(gw, {"run", "--turns", "3", "--pause", "0"});
  Expect(more, "gwy run --turns 3");
  EXPECT_EQ(Count(more.out, "gwy: 0 notices sent, 0 not"), 3u) << more.out;
  EXPECT_TRUE(WaitFor([&] { return QueueEmpty(gw.fake, postfix.conf()); }, kWaitMs))
      << "mail still in the queue\n" << pc::FakeMachine::ReadHostFile(postfix.log());
  EXPECT_EQ(gw.OutboxFiles().size(), 1u) << more.out;
  EXPECT_EQ(NewMail(anna).size(), 1u) << more.out;
  EXPECT_EQ(NewMail(jones).size(), 1u) << more.out;
  postfix.Stop();
}

// Sends `raw` (a whole message, lines ended by CR LF) over SMTP.
void SendRaw(LiveGateway& gw, int port, const std::string& from, const std::string& to, const std::string& raw) {
  const std::string smtp =
      "import smtplib,sys\n"
      "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
      "s.sendmail(sys.argv[2], [sys.argv[3]], sys.argv[4].encode('utf-8', 'surrogateescape'))\n"
      "s.quit()\n";
  Expect(RunHost(gw.fake, "python3", {"-c", smtp, std::to_string(port), from, to, raw}), "smtplib " + to);
}

// The lines of the private instance's log that hold `part`.
size_t LogLines(const PrivatePostfix& postfix, const std::string& part) {
  return Count(pc::FakeMachine::ReadHostFile(postfix.log()), part);
}

// What a mail administrator meets behind Postfix: every fault of the gateway
// defers the mail and nothing bounces for it, the mail arriving once the
// fault is mended; typographic text, names and HTML become telex text, and
// a part or a character a telex cannot carry bounces at once, named; a
// notice to a dead address bounces to nobody and never comes back into the
// pipe.
TEST(MailGatewaySlowTest, LocalFaultsDeferTextSurvivesOrIsRefusedByNameAndADeadNoticeStaysOut) {
  if (!fs::exists(kPostfix)) GTEST_SKIP() << "postfix is not installed";
  LiveGateway gw(120'000);
  if (RunHost(gw.fake, "id", {"-u"}).out != "0\n") {
    GTEST_SKIP() << "a private Postfix is started as root (its master changes to the mail owner)";
  }
  gw.MakeHome();
  gw.SetUpAdmin();
  gw.SetUpService();
  const std::string mailboxes = GiveToThePipeUser(gw);
  // The pipe's configuration file: a good one, made bad for one fault.
  const std::string conf = gw.base + "/gateway.conf";
  pc::FakeMachine::WriteHostFile(conf, "KAVLO_MAIL_MAX_BYTES=8000\n");

  PrivatePostfix postfix(gw.fake, gw.base);
  const std::string pipe_argv = "/usr/bin/env KAVLO_RUNDIR=" + gw.run_dir + " KAVLO_LOCKDIR=" + gw.base + " " +
                                KAVLO_BIN_DIR "/gwy --config " + conf + " -C " + gw.home +
                                " queue --mail --sender ${sender} --recipient ${recipient}";
  // Unknown recipients of mail.test are taken and then bounce, as a dead
  // address at another site does.
  ASSERT_NO_FATAL_FAILURE(
      postfix.Start({"transport_maps=inline:{lan=telex:}", "telex_destination_recipient_limit=1",
                     "virtual_mailbox_domains=mail.test", "virtual_mailbox_base=" + mailboxes,
                     "virtual_mailbox_maps=inline:{anna@mail.test=anna/}", "virtual_uid_maps=static:65534",
                     "virtual_gid_maps=static:65534", "smtpd_reject_unlisted_recipient=no"},
                    pipe_argv));
  const std::string outlist = "gateway\\TRANSITLIST\\OUTLIST";
  auto records = [&] {
    return pc::FakeMachine::HostFileExists(gw.home + "/TRANSITLIST/OUTLIST") ? ListRecords(outlist).size() : 0u;
  };
  auto mail = [](const std::string& headers, const std::string& body) {
    return "From: Anna <anna@mail.test>\r\nTo: 123456@lan\r\nSubject: test\r\nMIME-Version: 1.0\r\n" + headers +
           "\r\n" + body;
  };
  const std::string plain = mail("Content-Type: text/plain\r\n", "Hallo\r\n");

  // Each fault of the gateway: the mail is deferred, never bounced.
  const std::string srv = gw.home + "/SETUP/SRV.GWS";
  const std::string adm = gw.home + "/SETUP/ADM.GWS";
  const std::string srv_good = pc::FakeMachine::ReadHostFile(srv);
  const std::string adm_good = pc::FakeMachine::ReadHostFile(adm);
  struct Fault {
    const char* what;
    std::function<void()> make, mend;
  };
  const std::vector<Fault> faults = {
      {"the MAIL folder not writable", [&] { fs::permissions(gw.home + "/MAIL", fs::perms::owner_read | fs::perms::owner_exec); },
       [&] { fs::permissions(gw.home + "/MAIL", fs::perms::owner_all); }},
      {"no telex service", [&] { pc::FakeMachine::WriteHostFile(srv, srv_good.substr(0, 246)); },
       [&] { pc::FakeMachine::WriteHostFile(srv, srv_good); }},
      {"a cut SETUP\\ADM.GWS", [&] { pc::FakeMachine::WriteHostFile(adm, adm_good.substr(0, 300)); },
       [&] { pc::FakeMachine::WriteHostFile(adm, adm_good); }},
      {"an unknown setting in --config", [&] { pc::FakeMachine::WriteHostFile(conf, "KAVLO_MAIL_MAX=1\n"); },
       [&] { pc::FakeMachine::WriteHostFile(conf, "KAVLO_MAIL_MAX_BYTES=8000\n"); }},
      {"-C naming no home", [&] { fs::rename(gw.home, gw.home + ".away"); },
       [&] { fs::rename(gw.home + ".away", gw.home); }},
  };
  for (const Fault& fault : faults) {
    const size_t deferred = LogLines(postfix, "relay=telex, delay");
    fault.make();
    SendRaw(gw, postfix.port, "anna@mail.test", "123456@lan", plain);
    EXPECT_TRUE(WaitFor([&] { return LogLines(postfix, "relay=telex, delay") > deferred; }, kWaitMs)) << fault.what;
    fault.mend();
  }
  std::string log = pc::FakeMachine::ReadHostFile(postfix.log());
  EXPECT_EQ(Count(log, "status=deferred"), faults.size()) << log;
  EXPECT_EQ(Count(log, "status=bounced"), 0u) << log;
  EXPECT_EQ(records(), 0u);
  // Mended, the deferred mail all arrives.
  Expect(RunHost(gw.fake, "/usr/sbin/postqueue", {"-c", postfix.conf(), "-f"}), "postqueue -f");
  EXPECT_TRUE(WaitFor([&] { return records() == faults.size(); }, kWaitMs)) << pc::FakeMachine::ReadHostFile(postfix.log());
  EXPECT_TRUE(WaitFor([&] { return QueueEmpty(gw.fake, postfix.conf()); }, kWaitMs));

  // Text that survives: queued, and the server's preparing pass makes telex
  // text of it.
  const size_t before = records();
  SendRaw(gw, postfix.port, "anna@mail.test", "123456@lan",
          "From: Anna <anna@mail.test>\r\nTo: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <123456@lan>\r\n"
          "Subject: =?utf-8?q?=E2=80=9EAngebot=E2=80=9C?=\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
          "It\xE2\x80\x99s \xE2\x80\x9C" "done\xE2\x80\x9D \xE2\x80\x93 5\xC2\xA0\xE2\x82\xAC\xE2\x80\xA6\r\n"
          "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80\r\n");
  SendRaw(gw, postfix.port, "anna@mail.test", "123456@lan",
          mail("Content-Type: text/html; charset=utf-8\r\n", "<p>Caf&eacute; &amp; Bar &#8364;5</p>\r\n"));
  ASSERT_TRUE(WaitFor([&] { return records() == before + 2; }, kWaitMs)) << pc::FakeMachine::ReadHostFile(postfix.log());
  Expect(RunHost(gw.fake, "chown", {"-R", "root", gw.home}), "chown home for the server");
  Expect(gw.Run("kavlomar", {"/test"}), "kavlomar /test");
  std::string telexes;
  for (const auto& entry : fs::directory_iterator(gw.home + "/OUTGOING")) {
    telexes += pc::FakeMachine::ReadHostFile(entry.path().string());
  }
  for (const char* text : {"ATTN: JUERGEN MUELLER", ",,ANGEBOT'", "IT'S 'DONE' - 5 EUR...", "PRIVET MIR",
                           "CAFE (AND) BAR EUR5"}) {
    EXPECT_NE(telexes.find(text), std::string::npos) << text << "\n" << telexes;
  }
  for (const lists::TransitRecord& record : ListRecords(outlist)) {
    EXPECT_NE(record.state, lists::TransitState::Rejected) << common::AreaText(record.notice);
  }
  Expect(RunHost(gw.fake, "chown", {"-R", "nobody:nogroup", gw.home}), "chown home back");

  // What a telex cannot carry bounces at once, named in the reason.
  const size_t bounced = LogLines(postfix, "status=bounced");
  SendRaw(gw, postfix.port, "anna@mail.test", "123456@lan",
          mail("Content-Type: multipart/mixed; boundary=b\r\n",
               "--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n--b\r\nContent-Type: application/pdf\r\n"
               "Content-Disposition: attachment; filename=offer.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "JVBERi0x\r\n--b--\r\n"));
  SendRaw(gw, postfix.port, "anna@mail.test", "123456@lan",
          mail("Content-Type: text/plain; charset=utf-8\r\n", "ok \xF0\x9F\x98\x80\r\n"));
  EXPECT_TRUE(WaitFor([&] { return LogLines(postfix, "status=bounced") == bounced + 2; }, kWaitMs))
      << pc::FakeMachine::ReadHostFile(postfix.log());
  log = pc::FakeMachine::ReadHostFile(postfix.log());
  EXPECT_NE(log.find("\"offer.pdf\" (application/pdf) is not text"), std::string::npos) << log;
  EXPECT_NE(log.find("U+1F600"), std::string::npos) << log;
  EXPECT_EQ(records(), before + 2);

  // A notice to a dead address: handed on by SMTP with no new privileges,
  // it bounces to the null sender, which is nobody: nothing comes back into
  // the pipe.
  SendRaw(gw, postfix.port, "dead@mail.test", "123456@lan", plain);
  ASSERT_TRUE(WaitFor([&] { return records() == before + 3; }, kWaitMs)) << pc::FakeMachine::ReadHostFile(postfix.log());
  Expect(gw.Run("gwy", {"cancel", std::to_string(+ListRecords(outlist).back().recordNumber)}), "gwy cancel");
  const size_t piped = LogLines(postfix, "relay=telex");
  pc::ProcessResult told = RunWithoutNewPrivileges(gw, {"notify", "--smtp", "127.0.0.1:" + std::to_string(postfix.port)});
  EXPECT_EQ(told.exit_code, 0) << told.out << told.err;
  EXPECT_NE(told.out.find("gwy: told dead@mail.test: Failed"), std::string::npos) << told.out << told.err;
  EXPECT_TRUE(WaitFor([&] {
    return Count(pc::FakeMachine::ReadHostFile(postfix.log()), "to=<dead@mail.test>") > 0 &&
           QueueEmpty(gw.fake, postfix.conf());
  }, kWaitMs)) << pc::FakeMachine::ReadHostFile(postfix.log());
  log = pc::FakeMachine::ReadHostFile(postfix.log());
  EXPECT_NE(log.find("from=<>"), std::string::npos) << log;
  EXPECT_EQ(LogLines(postfix, "relay=telex"), piped) << "a bounce came back into the pipe\n" << log;
  EXPECT_EQ(records(), before + 3);

  // Through Postfix's sendmail (outside the unit, with its privileges) the
  // notice has the null sender too. The pipe's user gets the files that
  // the commands run as root rewrote.
  Expect(RunHost(gw.fake, "chown", {"-R", "nobody:nogroup", gw.home}), "chown home back");
  SendRaw(gw, postfix.port, "anna@mail.test", "123456@lan", plain);
  ASSERT_TRUE(WaitFor([&] { return records() == before + 4; }, kWaitMs)) << pc::FakeMachine::ReadHostFile(postfix.log());
  Expect(gw.Run("gwy", {"cancel", std::to_string(+ListRecords(outlist).back().recordNumber)}), "gwy cancel");
  gw.SetEnv("MAIL_CONFIG", postfix.conf());
  Expect(gw.Run("gwy", {"notify", "--sendmail"}), "gwy notify --sendmail");
  // Anna's Maildir holds the bounces of the PDF and the emoji too.
  auto notices = [&] {
    std::vector<std::string> found;
    for (const std::string& one : NewMail(mailboxes + "/anna")) {
      if (one.find("X-Telex-Outcome: Failed") != std::string::npos) found.push_back(one);
    }
    return found;
  };
  ASSERT_TRUE(WaitFor([&] { return notices().size() == 1; }, kWaitMs)) << pc::FakeMachine::ReadHostFile(postfix.log());
  EXPECT_NE(notices()[0].find("Return-Path: <>\n"), std::string::npos) << notices()[0];
  postfix.Stop();
}

}  // namespace
}  // namespace tests
