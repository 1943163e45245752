// What a server run costs, on whole programs against reference commands.
//
// Every figure is the median wall time of several runs of a command started
// through /bin/sh with its output going to a file, as the gateway's batch
// loop starts the server and keeps its log, against a reference command
// started the same way in turns with it:
//
//   idle run            kavlomar /b with nothing queued and nothing received,
//                       the simulated adapter (telexsim) idle behind the
//                       resident driver kavlodrv, against `sleep F`: F is the
//                       protocol's floor for that run (IdleRunFloorMs), the
//                       waits the server must make whatever its own speed.
//   idle run, N records the same run with N finished records in OUTLIST,
//                       against the idle run with an empty list; the first
//                       run after another program wrote the list, and the
//                       first idle run after a run that prepared and sent a
//                       telex queued into it, against the same.
//   preparing pass      kavlomar /test over a list of N records whose first
//                       is a new telex (a one-line mail) and the others
//                       finished ones: the list is rewritten once, flushed
//                       to the disk and put in the old list's place, which
//                       frees the old list; against `dd bs=64k conv=fsync`
//                       copying the same list over a file of the list's size
//                       (a copy of it), which its truncation frees: the same
//                       reads, writes, one flush and the freeing of a list.
//                       Also shown: the same dd into a new file (nothing to
//                       free), and that dd followed by `mv` over the list.
//                       The goal is against the same-work reference
//                       (bench/run_reference.c): a plain C program doing
//                       every file operation of the run with the same syncs
//                       (the setup files read once each, the alarm, the
//                       list's copy with its write-back started every 4 MiB,
//                       the converted and telex files, the console's
//                       progress lines, the trace log entry, the number note
//                       and the two idle stamps).
//                       Before each command a scratch file of the list's
//                       size is written and removed (ReuseFreedMemory), so
//                       that no command pays for memory that a virtual
//                       machine's host took back.
//   conversion          kavlomar /test /l with one queued mail of 2 MB (lines
//                       of 70 characters): conversion, header strip and
//                       wrapping into its telex file; against the same-work
//                       reference (bench/run_reference.c, as for the pass),
//                       whose goal it has; and, as a row of its own with no
//                       goal so that nothing is hidden, `tr a-z A-Z` from the
//                       same mail file into a file (one file, no sync).
//   queueing            gwy queue and gwy queue --mail into an OUTLIST of N
//                       records. gwy queue against queue_reference
//                       (bench/queue_reference.cpp): a plain program that
//                       takes the list's lock, writes a mail file and
//                       appends a record with the same three syncs.
//                       queue --mail against queue_mail_reference
//                       (bench/queue_mail_reference.cpp): the same lock,
//                       writes and syncs, and before them the message read
//                       from standard input and parsed with GMime (its
//                       subject, To: name, Message-ID and text part, the
//                       charset made UTF-8) and its text made code page 437,
//                       so that the goal is on our own cost, not GMime's;
//                       queue --mail against the plain queue_reference is
//                       shown too, without a goal. Flat at any size: queue
//                       --mail at N records against the same into a list
//                       that holds only what the bench queued, and the most
//                       memory each command took against the same into that
//                       list.
//   routing step        kavlomar /b that finds a capture of 100 telexes left
//                       in "TELEX" and routes them into INCOMING holding N
//                       files, less an idle run of the same home taken right
//                       after it (the step itself: the rest of the run is
//                       the same waits for the adapter), against the same
//                       step into an empty INCOMING. The whole runs are
//                       shown too.
//
// BENCH_ONLY="conversion pass" runs only the groups it names (conversion,
// idle, pass, queue, routing), for a developer's look at one figure.
// BENCH_QUICK=1 takes fewer runs and the small sizes only, and shows the
// goals without enforcing them; otherwise the program exits with 1 when a
// goal is missed. Exit code 2: the bench could not run.
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_gateway.h"
#include "bench/goal_table.h"
#include "common/text_area.h"
#include "driver_link/driver_link.h"
#include "lists/list_format.h"
#include "pc/bios/resident.h"
#include "pc/host/clock.h"
#include "pc/host/host_files.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The protocol of an idle run: the reception pass collects the adapter's
// output until a second of silence, finds nothing, and polls the adapter
// (ENQ); the answer is read until the next second of silence. A second of
// silence is ten pauses of 100 ms between looks at the driver. The
// reception pass reads by kept reading (the driver drops what it took only
// once it is on the disk), which looks once a pause: the answer is taken at
// the first look after it arrived.
constexpr int kSilenceMs = 1000;
constexpr int kPauseMs = 100;
// The idle adapter's answer to ENQ: STX "V: A IDLE" ETX.
constexpr int kIdleAnswerChars = 11;
// The adapter line: 9600 baud, 8 data bits and 2 stop bits, 11 bits a character.
constexpr double kLineCharMs = 11 * 1000.0 / 9600;
// The time from ENQ to the whole answer on that line, which the simulated
// adapter is told to take (on a pty it could answer faster than any line).
const int kAdapterAnswerMs = static_cast<int>(std::ceil((1 + kIdleAnswerChars) * kLineCharMs));

// The floor of an idle run: the silence that ends the collection; the
// answer's time on the line, to the next look; the silence that ends the
// answer.
int IdleRunFloorMs() {
  return kSilenceMs + (kAdapterAnswerMs + kPauseMs - 1) / kPauseMs * kPauseMs + kSilenceMs;
}

constexpr int kTelexesRouted = 100;
constexpr size_t kBigMailBytes = 2 << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "run_cost_bench: %s\n", what.c_str());
  std::exit(2);
}

using bench::Count;
using bench::Quoted;

// The server's gateway, with the idle run that most figures are made of.
class RunCostBench : public bench::BenchGateway {
 public:
  RunCostBench() : BenchGateway("run_cost_bench") {}

  void StartAdapter(const std::string& home) {
    BenchGateway::StartAdapter(home, "--answer-ms " + std::to_string(kAdapterAnswerMs) +
                                         " --call-setup-ms 500 --verdict-ms 100");
  }

  // A kavlomar /b run in `home`; its seconds. A run that stopped short of
  // its passes (no adapter answer) is no figure.
  double IdleRun(const std::string& home) {
    double took_s = Timed(home, Kavlomar("/b"));
    std::string log = pc::FakeMachine::ReadHostFile(home + "/RUN.LOG");
    if (log.find("Preparing outgoing telexes") == std::string::npos || log.find("Error") != std::string::npos) {
      Fail("the run in " + home + " did not get through: " + log);
    }
    return took_s;
  }
};

// ---- Lists ----

std::string ReadFile(const std::string& path) { return pc::FakeMachine::ReadHostFile(path); }

// Writes a list of `count` records: `first`, then copies of `rest`; flushed
// to the disk.
void WriteList(RunCostBench& bench, const std::string& path, const lists::TransitRecord& first,
               const lists::TransitRecord& rest, int count) {
  setup::GatewayFileHeader header = lists::MakeListHeader();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  if (count > 0) out.write(reinterpret_cast<const char*>(&first), sizeof first);
  std::string block;
  for (int i = 0; i < 29; ++i) block.append(reinterpret_cast<const char*>(&rest), sizeof rest);
  int left = count - 1;
  while (left > 0) {
    int now = std::min(left, 29);
    out.write(block.data(), static_cast<std::streamsize>(now * sizeof rest));
    left -= now;
  }
  out.close();
  if (!out) Fail("cannot write " + path);
  int handle = -1;
  pc::HostFiles& files = bench.fake().files;
  if (!files.Open(path, pc::OpenFlag::kRead, &handle).ok() || !files.Sync(handle).ok()) Fail("cannot sync " + path);
  files.Close(handle).IgnoreError();
}

// Puts `record` back as the list's first record, on the disk.
void PatchFirstRecord(RunCostBench& bench, const std::string& path, const lists::TransitRecord& record) {
  pc::HostFiles& files = bench.fake().files;
  int handle = -1;
  int64_t at = 0;
  size_t put = 0;
  if (!files.Open(path, pc::OpenFlag::kRead | pc::OpenFlag::kWrite, &handle).ok() ||
      !files.Seek(handle, static_cast<int64_t>(lists::kListHeaderBytes), 0, &at).ok() ||
      !files.Write(handle, &record, sizeof record, &put).ok() || put != sizeof record || !files.Sync(handle).ok()) {
    Fail("cannot patch " + path);
  }
  files.Close(handle).IgnoreError();
}

// The record that `gwy queue` made last in the home's OUTLIST.
lists::TransitRecord QueuedRecord(const std::string& home) {
  std::string list = ReadFile(home + "/TRANSITLIST/OUTLIST");
  if (list.size() < lists::kListHeaderBytes + lists::kTransitRecordBytes) Fail("no queued record");
  lists::TransitRecord record;
  std::memcpy(&record, list.data() + list.size() - sizeof record, sizeof record);
  return record;
}

// The list's last whole record, read from its end.
lists::TransitRecord LastRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::streamoff size = in.tellg();
  lists::TransitRecord record{};
  std::streamoff records = (size - static_cast<std::streamoff>(lists::kListHeaderBytes)) /
                           static_cast<std::streamoff>(sizeof record);
  if (!in || records <= 0) Fail("no record in " + path);
  in.seekg(static_cast<std::streamoff>(lists::kListHeaderBytes) + (records - 1) * static_cast<std::streamoff>(sizeof record));
  in.read(reinterpret_cast<char*>(&record), sizeof record);
  if (!in) Fail("cannot read " + path);
  return record;
}

lists::TransitRecord Finished(lists::TransitRecord record) {
  record.state = lists::TransitState::Sent;
  common::SetAreaText(record.telexFile, "OUTGOING\\TLX001.000");
  common::SetAreaText(record.notice, "Telex mail sent at 1 June 2026 10:00\nOK DELIVERED TO 123456 ALPHA CH\n");
  return record;
}

void RemoveOutputs(const std::string& home) {
  std::error_code ec;
  for (const char* name : {"OUTGOING", "MAIL"}) {
    for (const auto& entry : fs::directory_iterator(home + "/" + name, ec)) {
      std::string file = entry.path().filename().string();
      if (std::string(name) == "OUTGOING" || file.find(".FLT") != std::string::npos ||
          file.find(".RJC") != std::string::npos) {
        fs::remove(entry.path(), ec);
      }
    }
  }
  for (const char* file : {"RUN.LOG", "TEMPFILE", "TR.OUT", "TRANSITLIST/COPY"}) fs::remove(home + "/" + file, ec);
}

// The plain C program that writes the same files with the same syncs as a
// kavlomar /test run that prepares the home's mail `mail` (bench/run_reference.c).
std::string SameWorkReference(const std::string& home, const std::string& mail) {
  return "exec '" KAVLO_BUILD_DIR "/bench/run_reference' '" + home + "/../run/ALARM.REF' " + mail +
         " OUTGOING/TLX001.000 > REF.LOG 2>&1";
}

// ---- The rows ----

struct Plan {
  int runs = 5;
  std::vector<int> idle_records;
  std::vector<int> pass_records;
  std::vector<int> incoming_files;
  std::vector<int> queue_records;
  int queue_runs = 21;
  int conversion_runs = 15;
};

class Table {
 public:
  void Add(const bench::Row& row) {
    if (!bench::Print(row)) missed_ = true;
  }
  bool missed() const { return missed_; }

 private:
  bool missed_ = false;
};

void IdleRuns(RunCostBench& bench, const std::string& home, const Plan& plan, Table* table) {
  const int floor_ms = IdleRunFloorMs();
  char sleep_text[32];
  std::snprintf(sleep_text, sizeof sleep_text, "sleep %.3f", floor_ms / 1000.0);
  const std::string sleep_command = std::string("exec ") + sleep_text + " > SLEEP.LOG";
  bench.IdleRun(home);  // the first run makes the list and the logs
  std::vector<double> idle_s;
  std::vector<double> floor_s;
  for (int i = 0; i < plan.runs; ++i) {
    idle_s.push_back(bench.IdleRun(home));
    floor_s.push_back(bench.Timed(home, sleep_command));
  }
  double idle = bench::Median(idle_s);
  double floor = bench::Median(floor_s);
  char note[96];
  std::snprintf(note, sizeof note, "%.3f s vs %.3f s (floor %d ms)", idle, floor, floor_ms);
  table->Add({"idle run: kavlomar /b, nothing to do", std::string(sleep_text) + " (the protocol's floor)",
              bench::Goal::kAtMost, 1.02, idle / floor, "x", note});

  // Each size in a home of its own, so that the lists stay as they are
  // between the runs: a run that finds its list unchanged since a run that
  // read it to the end does not read it again, and the first run after a
  // change does.
  // A record as gwy queue makes it, from a home of its own (the group runs
  // without the others too).
  std::string queued = bench.MakeHome("idle-record");
  bench.Run(queued, RunCostBench::Program("gwy"),
            {"queue", "--from", "smith", "--to", "jones", "--address", "123456 ALPHA CH", "--text", "HELLO"});
  lists::TransitRecord finished = Finished(QueuedRecord(queued));
  fs::remove_all(queued);
  for (int records : plan.idle_records) {
    std::string full_home = bench.MakeHome("idle-" + std::to_string(records));
    WriteList(bench, full_home + "/TRANSITLIST/OUTLIST", finished, finished, records);
    bench.SyncAll();
    double first = bench.IdleRun(full_home);
    double second = bench.IdleRun(full_home);
    std::vector<double> with_s;
    std::vector<double> empty_s;
    for (int i = 0; i < plan.runs; ++i) {
      with_s.push_back(bench.IdleRun(full_home));
      empty_s.push_back(bench.IdleRun(home));
    }
    double with = bench::Median(with_s);
    double empty = bench::Median(empty_s);
    char note[96];
    std::snprintf(note, sizeof note, "%.3f s vs %.3f s", with, empty);
    table->Add({"idle run, " + Count(records) + " records in OUTLIST", "idle run, empty OUTLIST",
                bench::Goal::kAtMost, 1.05, with / empty, "x", note});
    std::snprintf(note, sizeof note, "%.3f s, the second %.3f s", first, second);
    table->Add({"  the first run after another program wrote it", "idle run, empty OUTLIST", bench::Goal::kNone, 0,
                first / empty, "x", note});

    // A telex queued into the list, and a run that prepares and sends it:
    // each pass stamps the list it wrote, and the next idle run reads none.
    std::vector<double> after_s;
    empty_s.clear();
    for (int i = 0; i < plan.runs; ++i) {
      bench.Run(full_home, RunCostBench::Program("gwy"),
                {"queue", "--from", "smith", "--to", "jones", "--address", "123456 ALPHA CH", "--text", "HELLO"});
      bench.IdleRun(full_home);
      if (LastRecord(full_home + "/TRANSITLIST/OUTLIST").state != lists::TransitState::Sent) {
        Fail("the run did not send the telex queued: " + ReadFile(full_home + "/RUN.LOG"));
      }
      after_s.push_back(bench.IdleRun(full_home));
      empty_s.push_back(bench.IdleRun(home));
    }
    double after = bench::Median(after_s);
    empty = bench::Median(empty_s);
    std::snprintf(note, sizeof note, "%.3f s vs %.3f s", after, empty);
    table->Add({"  the first idle run after a telex went out", "idle run, empty OUTLIST", bench::Goal::kAtMost, 1.05,
                after / empty, "x", note});
    fs::remove_all(full_home);
  }
}

// Writes a scratch file of `bytes` in the bench's folder and removes it
// unsynced, so that the page cache the next command fills comes from memory
// just freed. On a virtual machine that hands freed memory back to its host,
// memory freed a while before costs a fault on the host at its next use:
// for a list of 1M records that is seconds, and it falls on whichever
// command of a round comes after the host took the memory, not on what the
// command does. Each command of a round gets the same start.
void ReuseFreedMemory(RunCostBench& bench, uint64_t bytes) {
  const std::string scratch = bench.base() + "/SCRATCH";
  static const std::string block(1 << 20, '\0');
  std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
  for (uint64_t done = 0; done < bytes && out; done += block.size()) out.write(block.data(), block.size());
  out.close();
  if (!out) Fail("cannot write " + scratch);
  std::error_code ec;
  fs::remove(scratch, ec);
}

void PreparingPasses(RunCostBench& bench, const std::string& home, const Plan& plan, Table* table) {
  // A one-line mail, queued as the gateway queues it: its record is the
  // list's first, the new telex of the pass.
  std::string list = home + "/TRANSITLIST/OUTLIST";
  bench.Run(home, RunCostBench::Program("gwy"),
            {"queue", "--from", "smith", "--to", "jones", "--address", "123456 ALPHA CH", "--text", "HELLO"});
  lists::TransitRecord fresh = QueuedRecord(home);
  lists::TransitRecord finished = Finished(fresh);
  // Run over a copy of the list, dd truncates it first and so frees as many
  // blocks as the pass frees with the old list; run where there is no copy,
  // it writes a new file and frees nothing.
  const std::string dd = "exec dd if=TRANSITLIST/OUTLIST of=TRANSITLIST/COPY bs=64k conv=fsync status=none";
  // The copy into a new file taking the list's place, as the pass's rewrite
  // does: the old list is freed by the rename.
  const std::string dd_mv = "dd if=TRANSITLIST/OUTLIST of=TRANSITLIST/COPY bs=64k conv=fsync status=none && "
                            "exec mv TRANSITLIST/COPY TRANSITLIST/OUTLIST";
  const std::string copy = home + "/TRANSITLIST/COPY";
  for (int records : plan.pass_records) {
    WriteList(bench, list, fresh, finished, records);
    bench.SyncAll();
    std::vector<double> pass_s;
    std::vector<double> dd_over_s;
    std::vector<double> dd_new_s;
    std::vector<double> dd_mv_s;
    std::vector<double> same_s;
    std::string mail;
    for (const auto& entry : fs::directory_iterator(home + "/MAIL")) {
      if (entry.path().extension() == ".TXT") mail = "MAIL/" + entry.path().filename().string();
    }
    const std::string same_work = SameWorkReference(home, mail);
    // The room each command's copy of the list takes in the page cache.
    const uint64_t list_bytes = fs::file_size(list) + (8u << 20);
    auto ready = [&] {
      bench.SyncAll();
      ReuseFreedMemory(bench, list_bytes);
    };
    for (int i = 0; i < plan.runs; ++i) {
      PatchFirstRecord(bench, list, fresh);
      RemoveOutputs(home);
      ready();
      pass_s.push_back(bench.Timed(home, RunCostBench::Kavlomar("/test")));
      if (ReadFile(home + "/OUTGOING/TLX001.000").empty()) Fail("the preparing pass wrote no telex");
      RemoveOutputs(home);
      std::error_code copied;
      fs::copy_file(list, copy, fs::copy_options::overwrite_existing, copied);
      if (copied || fs::file_size(copy, copied) != fs::file_size(list, copied)) Fail("cannot copy " + list);
      ready();
      dd_over_s.push_back(bench.Timed(home, dd));
      RemoveOutputs(home);
      ready();
      dd_new_s.push_back(bench.Timed(home, dd));
      RemoveOutputs(home);
      ready();
      dd_mv_s.push_back(bench.Timed(home, dd_mv));
      PatchFirstRecord(bench, list, fresh);
      RemoveOutputs(home);
      ready();
      same_s.push_back(bench.Timed(home, same_work));
    }
    double pass = bench::Median(pass_s);
    double over = bench::Median(dd_over_s);
    double fresh_copy = bench::Median(dd_new_s);
    double replace = bench::Median(dd_mv_s);
    double same = bench::Median(same_s);
    char note[64];
    std::snprintf(note, sizeof note, "%.3f s vs %.3f s", pass, over);
    // A small list is all fixed costs of a run (the start, the telex made):
    // the goal is for the lists whose copy takes the time.
    bool goal = records >= 100000;
    std::snprintf(note, sizeof note, "%.3f s vs %.3f s", pass, same);
    table->Add({"preparing pass, " + Count(records) + " records", "the same files and syncs (C)",
                goal ? bench::Goal::kAtMost : bench::Goal::kNone, 1.1, pass / same, "x", note});
    std::snprintf(note, sizeof note, "%.3f s vs %.3f s", pass, over);
    table->Add({"", "dd bs=64k conv=fsync over a copy", goal ? bench::Goal::kAtMost : bench::Goal::kNone, 1.3,
                pass / over, "x", note});
    std::snprintf(note, sizeof note, "%.3f s vs %.3f s", pass, fresh_copy);
    table->Add({"", "the same dd into a new file", bench::Goal::kNone, 0, pass / fresh_copy, "x", note});
    std::snprintf(note, sizeof note, "%.3f s vs %.3f s", pass, replace);
    table->Add({"", "the same dd, then mv over the list", bench::Goal::kNone, 0, pass / replace, "x", note});
  }
  fs::remove(list);
  RemoveOutputs(home);
}

void Conversion(RunCostBench& bench, const std::string& home, const Plan& plan, Table* table) {
  std::string text;
  const std::string line = "the quick brown fox jumps over the lazy dog, 0123456789 times: (ok) ";
  while (text.size() + line.size() + 2 <= kBigMailBytes) text += line + "\r\n";
  pc::FakeMachine::WriteHostFile(bench.base() + "/big-mail.txt", text);
  bench.Run(home, RunCostBench::Program("gwy"),
            {"queue", "--from", "smith", "--to", "jones", "--address", "123456 ALPHA CH", "--subject", "figures",
             "--text-file", bench.base() + "/big-mail.txt"});
  std::string list = ReadFile(home + "/TRANSITLIST/OUTLIST");
  std::string mail;
  for (const auto& entry : fs::directory_iterator(home + "/MAIL")) mail = "MAIL/" + entry.path().filename().string();
  const std::string tr = "exec tr a-z A-Z < " + mail + " > TR.OUT";
  std::vector<double> run_s;
  std::vector<double> tr_s;
  std::vector<double> same_s;
  const std::string same_work = SameWorkReference(home, mail);
  for (int i = 0; i < plan.conversion_runs; ++i) {
    pc::FakeMachine::WriteHostFile(home + "/TRANSITLIST/OUTLIST", list);
    RemoveOutputs(home);
    bench.SyncAll();
    run_s.push_back(bench.Timed(home, RunCostBench::Kavlomar("/test /l")));
    if (ReadFile(home + "/OUTGOING/TLX001.000").size() < kBigMailBytes) Fail("the conversion wrote no whole telex");
    RemoveOutputs(home);
    bench.SyncAll();
    tr_s.push_back(bench.Timed(home, tr));
    pc::FakeMachine::WriteHostFile(home + "/TRANSITLIST/OUTLIST", list);
    RemoveOutputs(home);
    bench.SyncAll();
    same_s.push_back(bench.Timed(home, same_work));
  }
  double run = bench::Median(run_s);
  double reference = bench::Median(tr_s);
  char note[64];
  std::snprintf(note, sizeof note, "%.1f ms vs %.1f ms", 1000 * run, 1000 * reference);
  double same = bench::Median(same_s);
  std::snprintf(note, sizeof note, "%.1f ms vs %.1f ms", 1000 * run, 1000 * same);
  table->Add({"conversion and wrap of a 2 MB mail (/test /l)", "the same files and syncs (C)", bench::Goal::kAtMost,
              1.1, run / same, "x", note});
  // Shown so that nothing is hidden: tr writes one file and syncs nothing.
  std::snprintf(note, sizeof note, "%.1f ms vs %.1f ms", 1000 * run, 1000 * reference);
  table->Add({"", "tr a-z A-Z of the mail file", bench::Goal::kNone, 0, run / reference, "x", note});
}

// gwy queue and gwy queue --mail into a list of N records, in turns with
// the plain programs that do the same work (queue_reference for both, and
// queue_mail_reference, which also parses the message with GMime, for
// --mail) and with the same command into a list that holds only what the
// bench queued; and the most memory a queue took, against the same into
// that list.
void Queueing(RunCostBench& bench, const Plan& plan, Table* table) {
  const std::string gwy = RunCostBench::Program("gwy");
  const std::string mail = bench.base() + "/queued.eml";
  pc::FakeMachine::WriteHostFile(mail, "From: smith@lan\r\nTo: 123456@lan\r\nSubject: Order\r\n\r\n"
                                       "Please send two boxes.\r\n");
  const std::vector<std::string> plain = {"queue",           "--from", "smith", "--to",   "jones",
                                          "--address",       "123456 ALPHA CH", "--text", "HELLO"};
  const std::vector<std::string> piped = {"queue", "--mail", "--sender", "smith@lan", "--recipient", "123456@lan"};
  const std::string plain_reference = "exec " + Quoted(RunCostBench::BenchProgram("queue_reference"));
  const std::string mail_reference = "exec " + Quoted(RunCostBench::BenchProgram("queue_mail_reference"));
  struct Kind {
    const char* what;
    const std::vector<std::string>* args;
    std::string input;
    // Its same-work reference: the program and what the row calls it.
    const std::string* reference;
    const char* reference_name;
  };
  const Kind kinds[] = {
      {"gwy queue", &plain, "", &plain_reference, "queue_reference: lock, writes, 3 syncs"},
      {"gwy queue --mail", &piped, mail, &mail_reference, "queue_mail_reference: the same, GMime"}};
  auto command = [&](const Kind& kind) {
    std::string text = "exec " + Quoted(gwy);
    for (const std::string& arg : *kind.args) text += " " + Quoted(arg);
    if (!kind.input.empty()) text += " < " + Quoted(kind.input);
    return text + " > QUEUE.LOG 2>&1";
  };
  auto reference_command = [&](const std::string& program, const Kind& kind, int number) {
    std::string text = program + " " + std::to_string(number);
    if (!kind.input.empty()) text += " < " + Quoted(kind.input);
    return text + " > REF.LOG";
  };

  std::string empty = bench.MakeHome("queue-empty");
  bench.Run(empty, gwy, plain);
  long empty_kb[2] = {bench.MaxRssKb(empty, gwy, plain), bench.MaxRssKb(empty, gwy, piped, mail)};
  int reference_number = 0;
  for (int records : plan.queue_records) {
    std::string home = bench.MakeHome("queue-" + std::to_string(records));
    bench.Run(home, gwy, plain);
    lists::TransitRecord finished = Finished(QueuedRecord(home));
    WriteList(bench, home + "/TRANSITLIST/OUTLIST", finished, finished, records);
    bench.SyncAll();
    // Written by another program: the first queue reads the list once.
    bench.Run(home, gwy, plain);
    for (size_t k = 0; k < 2; ++k) {
      const Kind& kind = kinds[k];
      const bool piped_kind = kind.args == &piped;
      std::vector<double> queue_s, same_s, plain_s, empty_s;
      for (int i = 0; i < plan.queue_runs; ++i) {
        queue_s.push_back(bench.Timed(home, command(kind)));
        same_s.push_back(bench.Timed(home, reference_command(*kind.reference, kind, ++reference_number)));
        if (piped_kind) {
          plain_s.push_back(bench.Timed(home, reference_command(plain_reference, kind, ++reference_number)));
          empty_s.push_back(bench.Timed(empty, command(kind)));
        }
      }
      double queue = bench::Median(queue_s);
      double same = bench::Median(same_s);
      char note[64];
      std::snprintf(note, sizeof note, "%.2f ms vs %.2f ms", 1000 * queue, 1000 * same);
      table->Add({std::string(kind.what) + ", " + Count(records) + " records", kind.reference_name,
                  bench::Goal::kAtMost, 1.5, queue / same, "x", note});
      if (piped_kind) {
        // Shown so that nothing is hidden: the plain program parses no
        // message and loads no mail library.
        double plain_program = bench::Median(plain_s);
        std::snprintf(note, sizeof note, "%.2f ms vs %.2f ms", 1000 * queue, 1000 * plain_program);
        table->Add({"", "queue_reference (no message parsed)", bench::Goal::kNone, 0, queue / plain_program, "x",
                    note});
        double into_empty = bench::Median(empty_s);
        std::snprintf(note, sizeof note, "%.2f ms vs %.2f ms", 1000 * queue, 1000 * into_empty);
        table->Add({"", "the same into an empty OUTLIST", bench::Goal::kAtMost, 1.1, queue / into_empty, "x", note});
      }
      long kb = piped_kind ? bench.MaxRssKb(home, gwy, piped, mail) : bench.MaxRssKb(home, gwy, plain);
      std::snprintf(note, sizeof note, "%ld KiB vs %ld KiB", kb, empty_kb[k]);
      table->Add({std::string("  its memory, ") + Count(records) + " records",
                  std::string(kind.what) + " into an empty OUTLIST", bench::Goal::kAtMost, 1.1,
                  static_cast<double>(kb) / static_cast<double>(empty_kb[k]), "x", note});
    }
    fs::remove_all(home);
  }
  fs::remove_all(empty);
}

// A capture of 100 telexes, each with its recipient line.
std::string Capture() {
  std::string capture;
  for (int i = 0; i < kTelexesRouted; ++i) {
    capture += "\x01" "ATTN: SMITH\r\nTELEX NUMBER " + std::to_string(i) + " OF THE BENCH, ALL WELL.\r\n\x03";
  }
  return capture;
}

double RoutingRun(RunCostBench& bench, const std::string& home, const std::string& capture) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home + "/INCOMING", ec)) {
    if (entry.path().filename().string().rfind("TLX", 0) == 0) fs::remove(entry.path(), ec);
  }
  fs::remove(home + "/TRANSITLIST/INLIST", ec);
  pc::FakeMachine::WriteHostFile(home + "/TELEX", capture);
  bench.SyncAll();
  double took_s = bench.IdleRun(home);
  if (fs::exists(home + "/TELEX")) Fail("the capture was not routed: " + ReadFile(home + "/RUN.LOG"));
  return took_s;
}

// The routing step of a run: a run that routes the capture less an idle run
// of the same home (the same waits for the adapter, nothing received),
// taken pair by pair.
std::vector<double> RoutingSteps(RunCostBench& bench, const std::string& home, const std::string& capture, int runs,
                                 std::vector<double>* whole_s) {
  std::vector<double> steps;
  for (int i = 0; i < runs; ++i) {
    double routed = RoutingRun(bench, home, capture);
    bench.SyncAll();
    double idle = bench.IdleRun(home);
    whole_s->push_back(routed);
    steps.push_back(routed - idle);
  }
  return steps;
}

void Routing(RunCostBench& bench, const Plan& plan, Table* table) {
  const std::string capture = Capture();
  std::string empty = bench.MakeHome("route-empty");
  RoutingRun(bench, empty, capture);
  for (int files : plan.incoming_files) {
    std::string home = bench.MakeHome("route-" + std::to_string(files));
    for (int i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/INCOMING/F%07d.OLD", i);
      pc::FakeMachine::WriteHostFile(home + name, "an earlier telex\r\n");
    }
    RoutingRun(bench, home, capture);
    std::vector<double> full_s, empty_s, full_steps, empty_steps;
    for (int i = 0; i < plan.runs; ++i) {
      std::vector<double> f = RoutingSteps(bench, home, capture, 1, &full_s);
      std::vector<double> e = RoutingSteps(bench, empty, capture, 1, &empty_s);
      full_steps.insert(full_steps.end(), f.begin(), f.end());
      empty_steps.insert(empty_steps.end(), e.begin(), e.end());
    }
    double full = bench::Median(full_steps);
    double none = bench::Median(empty_steps);
    char note[64];
    std::snprintf(note, sizeof note, "%.1f ms vs %.1f ms", 1000 * full, 1000 * none);
    table->Add({"routing step, 100 telexes, " + Count(files) + " in INCOMING", "the same into an empty INCOMING",
                bench::Goal::kAtMost, 1.2, full / none, "x", note});
    std::snprintf(note, sizeof note, "%.3f s vs %.3f s", bench::Median(full_s), bench::Median(empty_s));
    table->Add({"  the whole run", "the same into an empty INCOMING", bench::Goal::kNone, 0,
                bench::Median(full_s) / bench::Median(empty_s), "x", note});
    fs::remove_all(home);
  }
}

// True when the group `name` is to run: BENCH_ONLY unset or empty runs
// every group, otherwise only the groups it names (blank-separated).
bool Wanted(const std::string& name) {
  const char* only = std::getenv("BENCH_ONLY");
  if (only == nullptr || *only == '\0') return true;
  std::string list = std::string(" ") + only + " ";
  return list.find(" " + name + " ") != std::string::npos;
}

}  // namespace

int main() {
  const bool quick = bench::Quick();
  Plan plan;
  if (quick) {
    plan.runs = 3;
    plan.idle_records = {10000};
    plan.pass_records = {10000};
    plan.incoming_files = {10000};
    plan.queue_records = {10000};
    plan.queue_runs = 9;
    plan.conversion_runs = 9;
  } else {
    plan.runs = 5;
    plan.idle_records = {1000, 10000, 100000, 1000000};
    plan.pass_records = {1000, 10000, 100000, 1000000};
    plan.incoming_files = {10000, 100000};
    plan.queue_records = {1000, 100000, 1000000};
  }
  if (const char* only = std::getenv("BENCH_ONLY"); only != nullptr) {
    std::string word;
    for (const char* c = only;; ++c) {
      if (*c != ' ' && *c != '\0') {
        word += *c;
        continue;
      }
      if (!word.empty() && word != "conversion" && word != "idle" && word != "pass" && word != "queue" &&
          word != "routing") {
        std::fprintf(stderr,
                     "run_cost_bench: BENCH_ONLY names \"%s\", not one of conversion, idle, pass, queue, routing\n",
                     word.c_str());
        return 2;
      }
      word.clear();
      if (*c == '\0') break;
    }
  }
  Table table;
  {
    RunCostBench bench;
    std::string conversion = bench.MakeHome("conversion");
    std::string idle = bench.MakeHome("idle");
    bench.StartAdapter(idle);
    // Before each group what the last one wrote reaches the disk, so that
    // a group does not pay for the write-back of another.
    bench.SyncAll();
    if (Wanted("conversion")) Conversion(bench, conversion, plan, &table);
    bench.SyncAll();
    if (Wanted("idle")) IdleRuns(bench, idle, plan, &table);
    bench.SyncAll();
    if (Wanted("pass")) PreparingPasses(bench, bench.MakeHome("pass"), plan, &table);
    bench.SyncAll();
    if (Wanted("queue")) Queueing(bench, plan, &table);
    bench.SyncAll();
    if (Wanted("routing")) Routing(bench, plan, &table);
  }
  if (table.missed() && !quick) return 1;
  return 0;
}
