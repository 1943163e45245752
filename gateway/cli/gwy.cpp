/*
 * Turns a gwy command line into one call of a gateway command and an exit code for the process.
 * GwyMain answers help and version first; RunCommand then reads the options before the command,
 * loads the configuration file, enters the gateway home and branches on the command name. That
 * order counts, since the file may set KAVLO_HOME and the commands work on the home as the current
 * place. Results travel in two ways: a CommandStatus that GwyMain translates, or a number in
 * `*exit_code` that overrides it, as the operator's commands and queue --mail need.
 */
#include "gateway/cli/gwy.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "formats/home_layout.h"
#include "gateway/cli/config.h"
#include "gateway/cli/operator_cli.h"
#include "gateway/common/cli_args.h"
#include "gateway/common/command_status.h"
#include "gateway/common/home.h"
#include "gateway/mail/deliver.h"
#include "gateway/mail/mail_out.h"
#include "gateway/mail/mail_queue.h"
#include "gateway/mail/mail_record.h"
#include "gateway/mail/notify.h"
#include "gateway/pc/batch_loop_run.h"
#include "gateway/pc/setup_check.h"
#include "gateway/pc/setup_edit.h"
#include "gateway/spool/list_view.h"
#include "gateway/spool/status_cmd.h"
#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "pc/host/error.h"
#include "pc/host/process.h"
#include "pc/host/program_dir.h"

namespace gateway {
namespace {

// The help text; the transit lists' folder is named as the home's layout names it.
std::string UsageText() {
  const std::string transit = formats::kTransitDir;
  // Written by hand, not built from the option tables: an option, a default or an exit code that
  // changes elsewhere has to be changed here as well.
  return std::string() +
      "Usage: gwy [-C DIR] [--config FILE] COMMAND [ARGUMENTS]\n"
      "\n"
      "The gateway's own programs, standing in around the telex server.\n"
      "\n"
      "  -C DIR, --home DIR   work in the gateway home DIR (default: KAVLO_HOME, else\n"
      "                       the current directory)\n"
      "  --config FILE        take the KAVLO_* settings of FILE first (one NAME=VALUE\n"
      "                       a line, as /etc/kavlo/<name>.conf); also after the command\n"
      "\n"
      "Commands:\n"
      "  init DIR [--data DATADIR]\n"
      "      Make a gateway home in DIR: SETUP, " + transit + ", INCOMING, OUTGOING, LOG\n"
      "      and MAIL, empty setup files, GWY.BAT, GWY.DAT and GWYINFO.DAT, and the\n"
      "      catalogues, LANGUAGE and its table from DATADIR (default: KAVLO_DATA_DIR,\n"
      "      else the data folder beside gwy's own folder).\n"
      "  status [--json] [--peek]\n"
      "      The gateway at a glance: the PC, the driver, the watchdog, the last\n"
      "      server run, the mail by state, the next call, received telexes, the\n"
      "      setup and the last outcomes. Exit status 0 when all is well, 1 when\n"
      "      something needs attention, 2 when the home cannot be read. Every look\n"
      "      is remembered (not with --peek): records that failed since are told.\n"
      "  setup show\n"
      "      Show the administration record, services, drivers and schedules.\n"
      "  setup check\n"
      "      List every setup item a server run would find missing, at once.\n"
      "  setup admin [--name T] [--domain T] [--watchdog MINUTES] [--port COMn]\n"
      "              [--mail-system T]\n"
      "  setup service NAME [--driver T] [--drivers LIST] [--type T]\n"
      "              [--return-number T] [--timeout SECONDS] [--mode IMMEDIATE|T]\n"
      "              [--name NEWNAME]\n"
      "      Set texts of a service; a service not in the file is added.\n"
      "  setup driver NAME\n"
      "      Add a driver unless the file has it.\n"
      "  setup schedule NAME [--clear] [--entry DAY,START,END,INTERVAL]...\n"
      "      --clear empties the nine entries; each --entry fills the next empty\n"
      "      one (a dash for an empty text), e.g. --entry Mon,09:00,17:00,30\n"
      "  queue --from SENDER --to NAME --address TELEX [--subject T]\n"
      "        [--text T | --text-file FILE] [--attach FILE]... [--tries N]\n"
      "        [--service NAME]\n"
      "      Queue a mail for the telex service: its text as MAIL\\<n>.TXT, its\n"
      "      attachments, and a Pending record in " + transit + "\\OUTLIST (tries 3\n"
      "      unless given; formatting takes one). Prints the record number: the id\n"
      "      that mailq lists and cancel, requeue and retry take.\n"
      "  queue --mail --sender ADDRESS --recipient NUMBER[+ANSWER.BACK][@DOMAIN]\n"
      "        [--service NAME]\n"
      "      Queue the mail message on standard input, as a mail server's pipe\n"
      "      transport hands it: its first text part as the telex text, its other\n"
      "      text parts as attachments named on the telex. Exit codes as mail\n"
      "      servers read them: 0 queued (the id printed), 64 usage, 65 message\n"
      "      refused (the reason on standard error), 67 not a telex address, 75 a\n"
      "      fault of the gateway (home, configuration, setup, folders, disk, a\n"
      "      busy list): try again.\n"
      "      KAVLO_MAIL_MAX_BYTES: the most bytes of text and attachments (8000);\n"
      "      KAVLO_MAIL_NONTEXT=drop: parts that are not text are left out.\n"
      "  showrecs LIST [--json]\n"
      "      Show the records of a list file, e.g. " + transit + "/OUTLIST (a \"/\" for\n"
      "      the DOS \"\\\"; quote a backslash: '" + transit + "\\OUTLIST'). A header\n"
      "      of another version is noted on standard error.\n"
      "  mailq [--active]\n"
      "      The outgoing mail, a line each: its id (the record number), state\n"
      "      (Pending: not prepared yet, Ready, Delayed: tried again later, Sent,\n"
      "      Failed, Rejected), age, tries left, address and the notice's first\n"
      "      words. --active: Pending, Ready and Delayed mail only.\n"
      "  cancel ID...\n"
      "      Each Pending mail is not sent: it becomes Failed, its files stay.\n"
      "  requeue ID... [--tries T]\n"
      "      Each Failed or Rejected mail goes back to Pending with T tries\n"
      "      (default 3; preparing takes one), its telex prepared again from the\n"
      "      mail's own files.\n"
      "  retry ID... | --all\n"
      "      Each Delayed mail (or every one) is due now: the next call sends it.\n"
      "  purge [--older-than DAYS] [--daily]\n"
      "      Finished records (Sent, Failed, Rejected) older than DAYS (default 30)\n"
      "      go to " + transit + "\\OUTLIST.ARC, their files under OUTGOING and MAIL\n"
      "      and delivered telexes under INCOMING are removed, and the trace log is\n"
      "      rotated (KAVLO_TRACE_LIMIT_KB, KAVLO_TRACE_KEEP). Every file of a purged\n"
      "      mail goes (MAIL\\<n>.*, its telex file); the archived record's notice\n"
      "      names them. Telex files under OUTGOING that no record names go too.\n"
      "      --daily: only when the last purge is a day old. cancel, requeue, retry\n"
      "      and purge wait up to 10 s for the list's lock; exit status 75 when it\n"
      "      was not had, 1 when an id was refused (the others are done).\n"
      "  run [DIR] [--turns N | --duration SECONDS] [--pause SECONDS]\n"
      "      [--reset-command COMMAND]    (and the options in KAVLO_RUN_OPTIONS)\n"
      "      Boot the gateway PC in DIR (default: the home) and run its batch loop\n"
      "      GWY.BAT: labels, goto, rem, echo, cd and program lines. kavlomar,\n"
      "      kavlodrv, kavloins, gwy and telexsim run from gwy's own folder, other\n"
      "      programs are looked for in KAVLO_PATH (default: BIN in the home).\n"
      "      --turns stops after N turns of the loop (jumps back), --duration at the\n"
      "      first line after SECONDS; --pause waits between turns (default 1).\n"
      "      When the real-time clock's alarm goes off with its vector at the reset\n"
      "      entry, the watchdog restarts the PC: the running program and the\n"
      "      resident driver end and GWY.BAT boots again; with --reset-command,\n"
      "      COMMAND (default: KAVLO_RESET_COMMAND) runs instead and gwy run ends\n"
      "      (exit code 3). KAVLO_RTC_RATE=N makes the clock's time of day run N\n"
      "      times as fast (tests, demos). In a log or a pipe, the programs' lines\n"
      "      come out whole: a line that a carriage return overwrites, once, as it\n"
      "      ends up.\n"
      "  deliver\n"
      "      Deliver the received telexes listed in " + transit + "\\INLIST into\n"
      "      MAILBOX\\<recipient>\\<n>.TLX (files under INCOMING are moved there)\n"
      "      and take them out of the list (records whose files cannot be delivered\n"
      "      stay). Run again after a crash, it finishes what was begun: each telex\n"
      "      reaches each of its mailboxes once.\n"
      "      --maildir DIR: each telex file goes as one mail (UTF-8 text) into the\n"
      "      Maildir DIR, exactly once, to the address that SETUP\\MAILMAP gives its\n"
      "      ATTN: name (lines \"NAME address\", \"* address\" for the rest).\n"
      "      --smtp [HOST[:PORT]]: the mail goes by SMTP submission to HOST\n"
      "      (default KAVLO_SMTP, else 127.0.0.1:25); it needs no privilege (the\n"
      "      way under the systemd unit). --sendmail [PROGRAM]: the mail goes to\n"
      "      PROGRAM -i -f FROM -- TO (default /usr/sbin/sendmail). Both at least\n"
      "      once: after a kill the same mail (same Message-ID) can be sent again.\n"
      "      --from ADDRESS: the gateway's address (default telex@ and the\n"
      "      default domain).\n"
      "  notify [--smtp [HOST[:PORT]] | --maildir DIR | --sendmail [PROGRAM]]\n"
      "         [--from ADDRESS]\n"
      "      Tell the sender of each mail queued by queue --mail whose telex was\n"
      "      sent, failed, was rejected or has no tries left, once: one notice\n"
      "      like a delivery report (from the null sender <>, Auto-Submitted,\n"
      "      In-Reply-To the original) with the outcome, to the From: address of\n"
      "      MAIL\\<n>.TXT (default: by /usr/sbin/sendmail). Each notice is\n"
      "      recorded in " + transit + "\\NOTIFIED before it is handed on and once it\n"
      "      was; those no longer in OUTLIST are dropped from it.\n"
      "\n"
      "  --help, /?   this text\n"
      "  --version    the version\n"
      "\n"
      "Setup edits change only the texts they set; every other byte of a file is kept.\n"
      "queue and deliver wait up to 10 seconds for another program that is changing\n"
      "the same transit list; then they end with exit code 75 and change nothing:\n"
      "try again.\n";
}

// Shared by deliver and notify. sendmail and smtp are flags although the help shows an argument
// for them: it may be left out, so it arrives as a plain word. "--smtp host:25" gives Has("smtp")
// and words[0] "host:25", which SubmissionArgument picks up. maildir and from must have their
// value.
const std::vector<OptionSpec> kDeliverOptions = {{"maildir", true, false}, {"sendmail", false, false},
                                                 {"smtp", false, false}, {"from", true, false}};

// The way out of deliver and notify other than a Maildir: --smtp [HOST[:PORT]]
// or --sendmail [PROGRAM] (the default). False after saying why.
bool SubmissionArgument(const ParsedArgs& parsed, MailSubmission* way) {
  // Reads the first word and no other, so WayProblem has to have run before: it refuses a second
  // word, and a word without --smtp or --sendmail.
  const std::string word = parsed.words.empty() ? std::string() : parsed.words[0];
  if (!parsed.Has("smtp")) {
    // Also reached when neither option was given, which is how a plain notify comes to use
    // sendmail. An empty word counts as none.
    way->sendmail = word.empty() ? std::string(kDefaultSendmail) : word;
    return true;
  }
  way->smtp = true;
  // The word is passed on even when empty; which server that means is settled in SmtpServerOf.
  pc::Status found = SmtpServerOf(word, &way->server);
  if (found.ok()) return true;
  pc::ErrF("gwy: %s\n", found.ToString().c_str());
  return false;
}

// At most one of --maildir, --sendmail and --smtp, and a word only after
// the last two. Null when the arguments fit, else the problem.
const char* WayProblem(const ParsedArgs& parsed, const char* command) {
  // Counted before the words are looked at, so that two ways at once get the message about the
  // ways and not the one about plain words.
  int ways = (parsed.Has("maildir") ? 1 : 0) + (parsed.Has("sendmail") ? 1 : 0) + (parsed.Has("smtp") ? 1 : 0);
  // The messages are whole literals, not put together from `command`: the caller gets a bare
  // pointer, and a string built here would be gone by then.
  if (ways > 1) return std::string(command) == "deliver" ? "deliver takes one of --maildir, --sendmail and --smtp"
                                                         : "notify takes one of --maildir, --sendmail and --smtp";
  // One word is allowed with --sendmail or --smtp, none otherwise. "deliver --smtp a b" has 2
  // words against 1 and is refused; "deliver --maildir M x" has 1 against 0 and is refused too.
  if (parsed.words.size() > (parsed.Has("sendmail") || parsed.Has("smtp") ? 1u : 0u)) {
    return std::string(command) == "deliver" ? "deliver takes options only" : "notify takes options only";
  }
  return nullptr;
}

// -C, --home and every command's options that take a value: the argument
// after one of them is its value ("--subject /?" is a subject, not a
// request for help).
std::vector<std::string> ValueOptions() {
  // These are named by hand because the tables below do not supply them all: --data, for one,
  // stands in a table written inside RunCommand. A new option with a value must be in one of the
  // tables or in this list, else its value could be mistaken for an option when the line is
  // searched for --config or for help.
  std::vector<std::string> names = {"-C", "--home", "--data", "--config", "--tries", "--older-than"};
  for (const std::vector<OptionSpec>* specs :
       {&kAdminOptions, &kServiceOptions, &kScheduleOptions, &kQueueOptions, &kMailQueueOptions, &kRunOptions,
        &kDeliverOptions}) {
    for (const OptionSpec& spec : *specs) {
      // The tables hold bare names, while the searches compare whole arguments, so "subject" has
      // to become "--subject".
      if (spec.takes_value) names.push_back(std::string("--") + spec.name);
    }
  }
  return names;
}

// Ends a command whose arguments do not fit, so callers can return its result directly. The text
// is used during the call and not kept, which lets them pass c_str() of a temporary string. With a
// null problem just the hint is printed.
CommandStatus Usage(const char* problem) {
  if (problem != nullptr) pc::ErrF("gwy: %s\n", problem);
  pc::Err("Try 'gwy --help'.\n");
  return CommandStatus::kBadArguments;
}

// The --maildir folder as a DOS path; false after saying why when a host
// path lies on no drive of the gateway PC.
bool MaildirArgument(const std::string& given, std::string* dos_path) {
  pc::Status status = MaildirPath(given, dos_path);
  if (status.ok()) return true;
  pc::ErrF("gwy: --maildir %s is on no drive of the gateway PC (%s)\n", given.c_str(), status.ToString().c_str());
  return false;
}

// `at` is the index of the word after "setup"; the options and names of the subcommand start one
// further on. RunCommand enters the home before it comes here with a known subcommand, but comes
// here without a home when the word is missing or unknown, so those two cases must end in Usage
// before any setup file is read.
CommandStatus RunSetup(const std::vector<std::string>& args, size_t at) {
  if (at >= args.size()) return Usage("setup needs show, check, admin, service, driver or schedule");
  const std::string& what = args[at];
  ParsedArgs parsed;
  // Binds the arguments, the start and the result, so that each branch names just the table of
  // options it accepts; {} accepts none.
  auto parse = [&](const std::vector<OptionSpec>& specs) { return ParseArgs(args, at + 1, specs, &parsed); };
  if (what == "show") {
    if (parse({}) != 0) return CommandStatus::kBadArguments;
    if (!parsed.words.empty()) return Usage("setup show takes no arguments");
    return ShowSetup();
  }
  if (what == "check") {
    if (parse({}) != 0) return CommandStatus::kBadArguments;
    if (!parsed.words.empty()) return Usage("setup check takes no arguments");
    // A false answer becomes kFailed and not kBadArguments: the command line was good, the check
    // was not.
    return PrintSetupCheck() ? CommandStatus::kDone : CommandStatus::kFailed;
  }
  if (what == "admin") {
    if (parse(kAdminOptions) != 0) return CommandStatus::kBadArguments;
    if (!parsed.words.empty()) return Usage("setup admin takes options only");
    return EditAdmin(parsed);
  }
  // service, schedule and driver have the same form, one NAME with options, and share the code
  // below. The pointer picks the table, and null means that the word was none of the three.
  const std::vector<OptionSpec>* specs = nullptr;
  if (what == "service") specs = &kServiceOptions;
  if (what == "schedule") specs = &kScheduleOptions;
  // An empty table is not the same as null: driver is a known word that has no options. It is
  // static so that the pointer stays good after this line.
  static const std::vector<OptionSpec> kNone;
  if (what == "driver") specs = &kNone;
  if (specs == nullptr) return Usage(std::string("unknown setup command ").append(what).c_str());
  if (parse(*specs) != 0) return CommandStatus::kBadArguments;
  // A name with blanks has to come as one quoted argument: setup service My Telex gives two words
  // and is refused. So is an empty name.
  if (parsed.words.size() != 1 || parsed.words[0].empty()) {
    return Usage(std::string("setup ").append(what).append(" needs one NAME").c_str());
  }
  const std::string& name = parsed.words[0];
  if (what == "service") return EditService(name, parsed);
  if (what == "schedule") return EditSchedule(name, parsed);
  // Only driver is left here; an unknown word has returned at the null check.
  return EditDriver(name);
}

// Enters the home (`dir`, else KAVLO_HOME, else the current directory) and
// checks that it is one. 0, or -1 with the reason told.
int EnterGatewayHome(const std::string& dir) {
  // A directory from the command line wins over KAVLO_HOME, even over one that the configuration
  // file has just set: with -C /a and KAVLO_HOME=/b the home is /a. The setting is read at this
  // moment, so LoadConfig must have run before.
  std::string home = dir.empty() ? pc::GetSetting("KAVLO_HOME") : dir;
  // With both empty the process stays where it is, and the current directory must still pass the
  // check that follows.
  if (!home.empty() && !EnterHome(home).ok()) return -1;
  return RequireGatewayHome();
}

// Puts the mail program in this process's place with the same arguments:
// beside gwy, else under the prefix's lib/kavlo. Returns only when neither
// could be started; that is a fault of the gateway, which a mail server
// tries again.
CommandStatus HandOverToMailProgram(int argc, const char* const* argv, int* exit_code) {
  // argv is copied whole, program name included, so options such as -C and --config before the
  // command reach the mail program as well.
  const std::vector<std::string> args(argv, argv + argc);
  std::string dir;
  // The status is kept for the case of an empty folder, where its error number is the one that is
  // told.
  const pc::Status found = pc::ProgramDir(&dir);
  std::string program = dir + "/" + kMailProgram;
  int error = 0;
  if (!dir.empty()) {
    // A successful ReplaceProcess does not come back, so everything after it deals with a failed
    // start.
    error = pc::ReplaceProcess(program, args).error_number();
    size_t slash = dir.rfind('/');
    // The second place is tried only when there is no program beside gwy. Any other error, such as
    // a missing permission, means that one is there, and it is that error which should be told.
    if (error == ENOENT && slash != std::string::npos) {
      // Cutting at the last slash gives the prefix: /usr/bin becomes /usr, and the installed name
      // is put below it.
      std::string installed = dir.substr(0, slash) + "/" + kMailProgramInstalled;
      int installed_error = pc::ReplaceProcess(installed, args).error_number();
      // When the second place has no program either, the message keeps the path beside gwy.
      // Otherwise it names the installed program with its own error, as that is the one that was
      // found and failed.
      if (installed_error != ENOENT) {
        program = installed;
        error = installed_error;
      }
    }
  } else {
    error = found.error_number();
    // The folder of gwy is not known, so nothing is started; the bare name serves the message.
    program = kMailProgram;
  }
  pc::ErrF("gwy: cannot start %s: %s (try again later)\n", program.c_str(), pc::ErrorText(error).c_str());
  *exit_code = kMailExitTempFail;
  // The status has no effect on the way out, because the exit code set above takes its place in
  // GwyMain.
  return CommandStatus::kFailed;
}

// Runs the command that the arguments name. A command that answers with an
// exit code of its own (queue --mail, the operator's commands) puts it into
// `*exit_code`.
CommandStatus RunCommand(int argc, const char* const* argv, MailQueueCommand queue_mail, int* exit_code) {
  // Without the program name, so index 0 is the first real argument. HandOverToMailProgram needs
  // the untouched argv instead.
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t at = 0;
  std::string home;
  std::string config;
  // Takes the options that stand before the command and stops at the first other word, which is
  // the command. When an option is repeated, the last one counts.
  while (at < args.size()) {
    if (args[at] == "-h") {
      pc::Out(UsageText());
      return CommandStatus::kDone;
    }
    if (args[at] == "-C" || args[at] == "--home" || args[at] == "--config") {
      // An option at the very end has no value to take; checking this first keeps the read of at +
      // 1 inside the list.
      if (at + 1 >= args.size()) return Usage((args[at] + " needs a " + (args[at] == "--config" ? "file" : "directory")).c_str());
      (args[at] == "--config" ? config : home) = args[at + 1];
      at += 2;
      continue;
    }
    if (args[at].rfind("--config=", 0) == 0) {
      // 9 is the length of "--config=", so "--config=/etc/a.conf" leaves "/etc/a.conf". The home
      // has no such joined form in this loop.
      config = args[at].substr(9);
      ++at;
      continue;
    }
    break;
  }
  if (at >= args.size()) return Usage("no command given");
  // From here on `at` is the index of the command's first own argument, and the parsers below
  // start from it.
  const std::string command = args[at++];
  // A mail server's pipe transport reads the exit code: a fault of the
  // gateway (its configuration, its home) must make it try again, not bounce.
  const bool mail_pipe =
      command == "queue" && std::find(args.begin() + static_cast<long>(at), args.end(), "--mail") != args.end();
  // Done before the configuration file is loaded or a home is entered: the program that takes over
  // gets the whole command line. Past this line a mail_pipe command has a queue_mail that is not
  // null.
  if (mail_pipe && queue_mail == nullptr) return HandOverToMailProgram(argc, argv, exit_code);
  // The shared way out for a configuration or a home that cannot be used. For a mail server it
  // also sets the exit code that means "try again"; other commands get the plain failure.
  auto local_fault = [&]() {
    if (mail_pipe) *exit_code = kMailExitTempFail;
    return CommandStatus::kFailed;
  };
  // Takes --config out of the command's own arguments, and has to come before they are parsed,
  // since tables such as kDeliverOptions do not know it. ValueOptions tells it which arguments are
  // values: in --subject --config the second word is a subject.
  if (TakeConfigOption(&args, at, ValueOptions(), &config) != 0) {
    // A command line that is wrong stays wrong however often it is tried, so this is the usage
    // code and not the one for trying again.
    if (mail_pipe) *exit_code = kMailExitUsage;
    return Usage("--config needs a file");
  }
  // The settings of the file come first: the home, the state directory and
  // the ports of what follows may be among them.
  if (!config.empty() && LoadConfig(config) != 0) return local_fault();

  // The one command that does not ask for an existing gateway home, because it makes one. -C is
  // entered when given, without the check that it is a home, and KAVLO_HOME is not consulted for
  // it.
  if (command == "init") {
    ParsedArgs parsed;
    if (ParseArgs(args, at, {{"data", true, false}}, &parsed) != 0) return CommandStatus::kBadArguments;
    if (parsed.words.size() != 1) return Usage("init needs one DIR");
    if (!home.empty() && !EnterHome(home).ok()) return CommandStatus::kFailed;
    return InitHome(parsed.words[0], DataDir(parsed.Value("data")));
  }
  if (command == "run") {
    GatewayRunOptions options;
    // The configuration file is loaded by now, so a KAVLO_RUN_OPTIONS that it sets is already in
    // the environment.
    if (ReadRunArguments(args, at, &options) != 0) return CommandStatus::kBadArguments;
    // The DIR of run wins over -C; with neither, EnterGatewayHome falls back to KAVLO_HOME and
    // then to the current directory.
    if (EnterGatewayHome(options.home.empty() ? home : options.home) != 0) return CommandStatus::kFailed;
    // The home has been entered, so its name has done its work. Left in place, a relative DIR such
    // as "gw" could be looked for a second time, inside itself.
    options.home.clear();
    return RunGateway(options);
  }
  // Mistakes that the arguments alone show are told before the home is entered. After that there
  // are three ways out: the mailboxes, a Maildir, or a mail submission, each handed to
  // DeliverIncoming as its sink or as no sink at all.
  if (command == "deliver") {
    ParsedArgs parsed;
    if (ParseArgs(args, at, kDeliverOptions, &parsed) != 0) return CommandStatus::kBadArguments;
    bool by_mail = parsed.Has("maildir") || parsed.Has("sendmail") || parsed.Has("smtp");
    if (const char* problem = WayProblem(parsed, "deliver")) return Usage(problem);
    // Delivery into mailboxes makes no mail, so a sender address would go unused. notify has no
    // such check, because it sends mail whichever way is chosen.
    if (parsed.Has("from") && !by_mail) return Usage("--from goes with --maildir, --sendmail or --smtp");
    if (EnterGatewayHome(home) != 0) return CommandStatus::kFailed;
    if (!by_mail) return DeliverIncoming();
    MailMap map;
    // Read before any telex is delivered: with an unreadable map the run ends here and the
    // incoming list stays as it is.
    if (pc::Status read = ReadMailMap(&map); !read.ok()) {
      pc::ErrF("gwy: %s\n", read.ToString().c_str());
      return CommandStatus::kFailed;
    }
    // Worked out once for both kinds of sink, and after the home is entered.
    std::string from = GatewayAddress(parsed.Value("from"));
    if (parsed.Has("maildir")) {
      std::string maildir;
      if (!MaildirArgument(parsed.Value("maildir"), &maildir)) return CommandStatus::kBadArguments;
      // The map can be moved here and again further down, since this branch returns and just one
      // of the two moves ever happens. The sink lives on the stack until DeliverIncoming is done
      // with it.
      MaildirSink sink(maildir, std::move(map), from);
      return DeliverIncoming(&sink);
    }
    MailSubmission way;
    if (!SubmissionArgument(parsed, &way)) return CommandStatus::kBadArguments;
    // `way` and `map` are given up to the sink and must not be read after this line.
    SubmitSink sink(std::move(way), std::move(map), from);
    return DeliverIncoming(&sink);
  }
  // Uses the same options and the same check as deliver, but with no way named it still sends
  // mail, by sendmail.
  if (command == "notify") {
    ParsedArgs parsed;
    if (ParseArgs(args, at, kDeliverOptions, &parsed) != 0) return CommandStatus::kBadArguments;
    if (const char* problem = WayProblem(parsed, "notify")) return Usage(problem);
    if (EnterGatewayHome(home) != 0) return CommandStatus::kFailed;
    NotifyWay way;
    // The folder is converted only when --maildir was given. Otherwise way.maildir stays empty and
    // the next test fills way.submission, so one of the two is set and not both.
    if (parsed.Has("maildir") && !MaildirArgument(parsed.Value("maildir"), &way.maildir)) {
      return CommandStatus::kBadArguments;
    }
    if (!parsed.Has("maildir") && !SubmissionArgument(parsed, &way.submission)) return CommandStatus::kBadArguments;
    way.from = GatewayAddress(parsed.Value("from"));
    return NotifySenders(way);
  }
  // These commands give finished exit codes, not a CommandStatus, so both paths below fill
  // `*exit_code` and return kDone merely to have a status.
  if (IsOperatorCommand(command)) {
    // A status that cannot look at the home says so with its own exit status.
    if (EnterGatewayHome(home) != 0) {
      *exit_code =
          command == "status" ? StatusExitCode(StatusOutcome::kNoHome) : CommandExitCode(CommandStatus::kFailed);
      return CommandStatus::kDone;
    }
    *exit_code = RunOperatorCommand(command, args, at);
    return CommandStatus::kDone;
  }
  // Told before the home is entered, so a mistyped command is reported as such and not hidden
  // behind a complaint about the home.
  if (command != "setup" && command != "queue" && command != "showrecs") {
    return Usage(std::string("unknown command ").append(command).c_str());
  }
  if (command == "setup") {
    // Must hold the same words as RunSetup. One that RunSetup knows but this list lacks would be
    // run by the early call below, without a home having been entered.
    static const char* const kSetupCommands[] = {"show", "check", "admin", "service", "driver", "schedule"};
    bool known = false;
    // The index is tested before the word is read, so a bare "setup" leaves `known` false and
    // RunSetup tells which words it wants.
    for (const char* what : kSetupCommands) known = known || (at < args.size() && args[at] == what);
    if (!known) return RunSetup(args, at);  // tells what is wrong with the command line
  }
  // Shared by setup, queue and showrecs. With queue --mail a home that cannot be used ends with
  // the code for trying again, so the mail stays with the mail server.
  if (EnterGatewayHome(home) != 0) return local_fault();
  if (command == "setup") return RunSetup(args, at);
  ParsedArgs parsed;
  // Ahead of the plain queue below, which has the same command name but another table of options.
  // A mistake in the arguments gives the mail server's usage code; otherwise the result of
  // queue_mail is the exit code as it stands.
  if (mail_pipe) {
    if (ParseArgs(args, at, kMailQueueOptions, &parsed) != 0 || !parsed.words.empty()) {
      *exit_code = kMailExitUsage;
      return CommandStatus::kBadArguments;
    }
    *exit_code = queue_mail(parsed);
    return CommandStatus::kDone;
  }
  if (command == "queue") {
    if (ParseArgs(args, at, kQueueOptions, &parsed) != 0) return CommandStatus::kBadArguments;
    if (!parsed.words.empty()) return Usage("queue takes options only");
    return QueueMail(parsed);
  }
  // showrecs is what remains, as the other commands have returned by now.
  if (ParseArgs(args, at, {{"json", false, false}}, &parsed) != 0) return CommandStatus::kBadArguments;
  if (parsed.words.size() != 1) return Usage("showrecs needs one LIST");
  return ShowRecords(parsed.words[0], parsed.Has("json"));
}

}  // namespace

// `queue_mail` decides what queue --mail does: when it is null the process is replaced by the mail
// program, otherwise the function is called in this process. `argv` must hold at least the program
// name, which RunCommand skips.
int GwyMain(int argc, const char* const* argv, MailQueueCommand queue_mail) {
  // Help and version wherever they stand, before anything is read or made.
  if (common::AnswerInfoRequest(argc, argv, "gwy", UsageText(), ValueOptions())) return 0;
  // -1 stands for "no code of its own". It cannot be 0, since 0 is a real answer, for example for
  // a mail that was queued.
  int exit_code = -1;
  CommandStatus status = RunCommand(argc, argv, queue_mail, &exit_code);
  // A number from the command wins over the status, so kFailed together with kMailExitTempFail
  // ends the process with the latter.
  return exit_code >= 0 ? exit_code : CommandExitCode(status);
}

}  // namespace gateway
