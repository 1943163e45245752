// What `gwy deliver` costs, against a plain program doing the same work
// (bench/deliver_reference.c: the list's lock, the stamped list written,
// synced and renamed, each telex renamed into the mailbox with both folders
// synced, the emptied list written the same way), run in turns with it:
//
//   deliver N telexes, F files in the mailbox
//                       gwy deliver of an INLIST of N records, each naming
//                       one received telex under INCOMING for the same
//                       recipient, whose mailbox folder already holds F
//                       files; against the reference in the same home.
//   the same, F files against an empty mailbox
//                       gwy deliver with F files against gwy deliver into an
//                       empty mailbox: what the mailbox holds must not count.
//
// BENCH_QUICK=1 takes fewer runs and shows the goals without enforcing them;
// otherwise the program exits with 1 when a goal is missed. Exit code 2: the
// bench could not run.
#include <chrono>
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
#include "lists/list_format.h"
#include "pc/host/clock.h"
#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace {

namespace fs = std::filesystem;
using bench::Count;

constexpr const char* kBox = "SMITH";
// Where gwy deliver keeps a record's stamp (its DeliveryStamp).
constexpr size_t kStampAt = offsetof(lists::TransitRecord, reserved1356);

class DeliverBench : public bench::BenchGateway {
 public:
  DeliverBench() : BenchGateway("deliver_bench") {}

  // A gateway home whose mailbox already holds `files` delivered telexes.
  std::string MakeHome(const std::string& name, int files) {
    std::string home = BenchGateway::MakeHome(name);
    fs::create_directories(home + "/MAILBOX/" + kBox);
    for (int i = 1; i <= files; ++i) {
      pc::FakeMachine::WriteHostFile(home + "/MAILBOX/" + kBox + "/" + std::to_string(i) + ".TLX",
                                     "an earlier telex\r\n");
    }
    return home;
  }

  // Puts `telexes` received telexes under INCOMING and their records in
  // INLIST, and takes away what an earlier delivery put into the mailbox
  // after its first `files` files; then syncs, so that a run pays only for
  // its own writing.
  void Prepare(const std::string& home, int telexes, int files) {
    std::string mailbox = home + "/MAILBOX/" + kBox;
    for (int i = files + 1; fs::exists(mailbox + "/" + std::to_string(i) + ".TLX"); ++i) {
      fs::remove(mailbox + "/" + std::to_string(i) + ".TLX");
    }
    setup::GatewayFileHeader header = lists::MakeListHeader();
    std::ofstream list(home + "/TRANSITLIST/INLIST", std::ios::binary | std::ios::trunc);
    list.write(reinterpret_cast<const char*>(&header), sizeof header);
    for (int i = 1; i <= telexes; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "TLX000.%03d", i);
      pc::FakeMachine::WriteHostFile(home + "/INCOMING/" + name, "ATTN: SMITH\r\nA TELEX OF THE BENCH.\r\n");
      lists::TransitRecord record = lists::BlankTransitRecord();
      record.recordNumber = static_cast<uint16_t>(i);
      record.triesLeft = 1;
      record.state = lists::TransitState::Pending;
      common::SetAreaText(record.service, "TELEX");
      common::SetAreaText(record.bodyFiles, std::string("INCOMING\\") + name);
      common::SetAreaText(record.recipientName, kBox);
      list.write(reinterpret_cast<const char*>(&record), sizeof record);
    }
    list.close();
    if (!list) Fail("cannot write the list of " + home);
    SyncAll();
  }

  // gwy deliver in `home`: its seconds; every telex must have left INCOMING
  // for the mailbox's next numbers.
  double Deliver(const std::string& home, int telexes, int files) {
    Prepare(home, telexes, files);
    double took_s = Timed(home, "exec '" + Program("gwy") + "' deliver > DELIVER.LOG 2>&1");
    Delivered(home, telexes, files);
    return took_s;
  }

  double Reference(const std::string& home, int telexes, int files) {
    Prepare(home, telexes, files);
    char command[512];
    std::snprintf(command, sizeof command, "exec '%s' %s %d %d %zu %zu %zu", (KAVLO_BUILD_DIR "/bench/deliver_reference"),
                  kBox, files + 1, telexes, lists::kListHeaderBytes, lists::kTransitRecordBytes, kStampAt);
    double took_s = Timed(home, command);
    Delivered(home, telexes, files);
    return took_s;
  }

 private:
  void Delivered(const std::string& home, int telexes, int files) {
    std::string last = home + "/MAILBOX/" + kBox + "/" + std::to_string(files + telexes) + ".TLX";
    if (!fs::exists(last) || fs::file_size(home + "/TRANSITLIST/INLIST") != lists::kListHeaderBytes) {
      Fail("the delivery in " + home + " did not deliver every telex: " +
           pc::FakeMachine::ReadHostFile(home + "/DELIVER.LOG"));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // "deliver_bench prepare HOME TELEXES FILES": only puts the telexes and
  // their records into the home made by an earlier "prepare", for a look
  // at one delivery with a profiler.
  if (argc == 5 && std::string(argv[1]) == "prepare") {
    DeliverBench bench;
    std::string home = argv[2];
    int files = std::atoi(argv[4]);
    if (!fs::exists(home)) fs::rename(bench.MakeHome("made", files), home);
    bench.Prepare(home, std::atoi(argv[3]), files);
    return 0;
  }
  const bool quick = bench::Quick();
  const int runs = quick ? 3 : 15;
  const int telexes = 100;
  const int full_files = 10000;
  bool met = true;
  DeliverBench bench;
  std::string empty = bench.MakeHome("deliver-empty", 0);
  std::string full = bench.MakeHome("deliver-full", full_files);
  bench.Deliver(empty, telexes, 0);  // the first runs warm the caches
  bench.Deliver(full, telexes, full_files);
  std::vector<double> empty_s, full_s, empty_ref_s, full_ref_s;
  for (int i = 0; i < runs; ++i) {
    empty_s.push_back(bench.Deliver(empty, telexes, 0));
    empty_ref_s.push_back(bench.Reference(empty, telexes, 0));
    full_s.push_back(bench.Deliver(full, telexes, full_files));
    full_ref_s.push_back(bench.Reference(full, telexes, full_files));
  }
  double e = bench::Median(empty_s), er = bench::Median(empty_ref_s);
  double f = bench::Median(full_s), fr = bench::Median(full_ref_s);
  char note[96];
  std::snprintf(note, sizeof note, "%.1f ms vs %.1f ms", 1000 * e, 1000 * er);
  met &= bench::Print({"deliver 100 telexes, empty mailbox", "the same renames and syncs (C)", bench::Goal::kAtMost,
                       1.2, e / er, "x", note});
  std::snprintf(note, sizeof note, "%.1f ms vs %.1f ms", 1000 * f, 1000 * fr);
  met &= bench::Print({"deliver 100 telexes, " + Count(full_files) + " files in the mailbox",
                       "the same renames and syncs (C)", bench::Goal::kAtMost, 1.2, f / fr, "x", note});
  std::snprintf(note, sizeof note, "%.1f ms vs %.1f ms", 1000 * f, 1000 * e);
  met &= bench::Print({"", "deliver into an empty mailbox", bench::Goal::kNone, 0, f / e, "x", note});
  return met || quick ? 0 : 1;
}
