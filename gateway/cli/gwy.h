// gwy: the stand-in for the gateway's own programs around the telex server.
// It makes a gateway home, edits its setup, queues mail for the telex
// service and shows transit lists. Paths on its command line are host paths;
// names inside the gateway home are DOS names, as the gateway uses them.
#pragma once

namespace gateway {

struct ParsedArgs;

// `queue --mail`: reads the message on standard input and queues it,
// answering the exit code (mail_intake.h).
using MailQueueCommand = int (*)(const ParsedArgs& args);

// Where the mail program lies: beside gwy in a build, under lib/kavlo of the
// prefix when installed.
constexpr const char* kMailProgram = "gwy-mail";
constexpr const char* kMailProgramInstalled = "lib/kavlo/gwy-mail";

// Runs one gwy command and turns its answer into the exit code: 0 done,
// 1 failed (the reason is on the error stream), 2 bad command line, 3 the
// reset command ran in place of the PC's reset (gwy run).
//
// gwy links no mail library, so that its other commands start fast: without
// `queue_mail` it hands a `queue --mail` command line, whole and unread, to
// the mail program (gwy-mail), which takes gwy's place in the same process
// and runs the same commands with `queue_mail` given.
int GwyMain(int argc, const char* const* argv, MailQueueCommand queue_mail = nullptr);

}  // namespace gateway
