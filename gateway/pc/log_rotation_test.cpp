/*
 * Drives RotateTraceLog on real files in a temporary folder and compares names and contents
 * afterwards. One test walks through ordinary rotations, one cuts a rotation short at different
 * points and lets a second call finish it, and one reads the limits from fake settings. Files are
 * written and read through host paths, while the rotation itself uses DOS paths to the same
 * folder.
 */
#include "gateway/pc/log_rotation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pc/dos/dos_path.h"
#include "testing/fake_machine.h"
#include "testing/power_cut_sweep.h"

namespace gateway {
namespace {

// Two entries as the server writes them, with bytes a rewrite would not keep.
const std::string kEntries =
    " 3 Jun 24 14:05:09  TELEX             smith@lan  123456 ALPHA CH  Status: 00 01\n"
    "                   E300  MAIL\\1.TXT                     OUTGOING\\TLX001.000\n\n"
    " 3 Jun 24 14:06:10  TELEX             smith@lan           222222  Status: 02 02\n"
    "                   E104  MAIL\\2.TXT\x1a\xff                 OUTGOING\\TLX002.000\n\n";

// The path is relative to the current directory, so EnterTempDir has to come first.
std::string Read(const std::string& name) { return pc::FakeMachine::ReadHostFile("LOG/" + name); }
bool Has(const std::string& name) { return pc::FakeMachine::HostFileExists("LOG/" + name); }

TEST(LogRotationTest, TheFullLogMovesWholeAndTheOlderOnesMoveUp) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  ASSERT_TRUE(pc::MakeDirectory("LOG").ok());
  TraceLimits limits;
  // Exactly the size of the entries: a log that has just reached the limit is already due, since
  // only a smaller one is left alone.
  limits.limit_bytes = static_cast<int64_t>(kEntries.size());
  limits.keep = 2;

  pc::FakeMachine::WriteHostFile("LOG/TRACE.LOG", kEntries.substr(0, 10));
  EXPECT_EQ(RotateTraceLog(limits), Rotation::kNotDue) << "under the limit";
  EXPECT_EQ(Read("TRACE.LOG"), kEntries.substr(0, 10));

  pc::FakeMachine::WriteHostFile("LOG/TRACE.LOG", kEntries);
  ASSERT_EQ(RotateTraceLog(limits), Rotation::kRotated);
  EXPECT_FALSE(Has("TRACE.LOG"));
  EXPECT_EQ(Read("TRACE.1"), kEntries) << "byte for byte";

  // The second rotation finds place 2 free and moves the first log there. The third finds both
  // places taken, so it removes that first log, moves "second" up and puts "third" in place 1.
  pc::FakeMachine::WriteHostFile("LOG/TRACE.LOG", kEntries + "second");
  ASSERT_EQ(RotateTraceLog(limits), Rotation::kRotated);
  pc::FakeMachine::WriteHostFile("LOG/TRACE.LOG", kEntries + "third");
  ASSERT_EQ(RotateTraceLog(limits), Rotation::kRotated);
  EXPECT_EQ(Read("TRACE.1"), kEntries + "third");
  EXPECT_EQ(Read("TRACE.2"), kEntries + "second");
  EXPECT_FALSE(Has("TRACE.3")) << "two old logs are kept";

  // With keep at 0 the full log is deleted and the numbered files are not touched, so TRACE.1
  // still holds "third".
  limits.keep = 0;
  pc::FakeMachine::WriteHostFile("LOG/TRACE.LOG", kEntries);
  ASSERT_EQ(RotateTraceLog(limits), Rotation::kRotated);
  EXPECT_FALSE(Has("TRACE.LOG")) << "none kept: the full log goes";
  EXPECT_EQ(Read("TRACE.1"), kEntries + "third");

  ASSERT_TRUE(pc::DeleteFile("LOG\\TRACE.1").ok());
  EXPECT_EQ(RotateTraceLog(limits), Rotation::kNotDue) << "no log yet";
}

// A rotation that loses power after any of its file operations, followed by
// the next rotation: the oldest log is gone, every other one has moved up
// by one, each whole and once.
TEST(LogRotationTest, ARotationCutShortIsFinishedByTheNextOne) {
  pc::FakeMachine fake;
  fake.EnterTempDir();
  TraceLimits limits;
  // One byte makes any log that is not empty due. If the cut comes after the last rename, the
  // second call finds no trace log and changes nothing.
  limits.limit_bytes = 1;
  limits.keep = 3;
  pc::PowerCutSweep sweep;
  // All three places are taken, so the work needs one delete and three renames. Suppose power
  // fails once TRACE.2 has become TRACE.3: the next call finds place 2 free, moves "one" there and
  // then the newest log to place 1, without deleting again.
  sweep.prepare = [] {
    ::mkdir("LOG", 0700);
    pc::FakeMachine::WriteHostFile("LOG/TRACE.LOG", "newest" + kEntries);
    pc::FakeMachine::WriteHostFile("LOG/TRACE.1", "one");
    pc::FakeMachine::WriteHostFile("LOG/TRACE.2", "two");
    pc::FakeMachine::WriteHostFile("LOG/TRACE.3", "oldest");
  };
  sweep.work = [&] { RotateTraceLog(limits); };
  sweep.recover = [&] { RotateTraceLog(limits); };
  sweep.check = [&](int cut) {
    EXPECT_FALSE(Has("TRACE.LOG")) << "cut " << cut;
    EXPECT_EQ(Read("TRACE.1"), "newest" + kEntries) << "cut " << cut;
    EXPECT_EQ(Read("TRACE.2"), "one") << "cut " << cut;
    EXPECT_EQ(Read("TRACE.3"), "two") << "cut " << cut;
    EXPECT_FALSE(Has("TRACE.4")) << "cut " << cut;
  };
  // The delete and the three renames are each followed by a sync of the folder, so there are more
  // than four operations to cut.
  EXPECT_GT(pc::RunPowerCutSweep(&fake, sweep), 4);
}

TEST(LogRotationTest, TheLimitsComeFromTheSettings) {
  pc::FakeMachine fake;
  TraceLimits limits = TraceLimitsFromSettings();
  EXPECT_EQ(limits.limit_bytes, 1024 * 1024);
  EXPECT_EQ(limits.keep, 4);
  fake.env.values["KAVLO_TRACE_LIMIT_KB"] = "64";
  fake.env.values["KAVLO_TRACE_KEEP"] = "9";
  limits = TraceLimitsFromSettings();
  EXPECT_EQ(limits.limit_bytes, 64 * 1024);
  EXPECT_EQ(limits.keep, 9);
  EXPECT_EQ(fake.console.err, "");
  // One value just below its range and one just above. Both fall back to the default, not to the
  // nearest bound, so 100 gives 4 and not 99.
  fake.env.values["KAVLO_TRACE_LIMIT_KB"] = "0";
  fake.env.values["KAVLO_TRACE_KEEP"] = "100";
  limits = TraceLimitsFromSettings();
  EXPECT_EQ(limits.limit_bytes, 1024 * 1024);
  EXPECT_EQ(limits.keep, 4);
  EXPECT_EQ(fake.console.err,
            "gwy: KAVLO_TRACE_LIMIT_KB=0 is not a whole number from 1 to 1048576; 1024 is used\n"
            "gwy: KAVLO_TRACE_KEEP=100 is not a whole number from 0 to 99; 4 is used\n");
}

}  // namespace
}  // namespace gateway
