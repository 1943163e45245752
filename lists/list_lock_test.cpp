// The list lock between holders in one program and in another process: one
// holder at a time, a bounded wait on the PC clock, and a holder that dies
// leaves the lock free.
#include "lists/list_lock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "lists/list_format.h"
#include "pc/dos/dos_path.h"
#include "testing/fake_machine.h"

namespace lists {
namespace {

class ListLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.EnterTempDir();
    ASSERT_TRUE(pc::MakeDirectory("TRANSITLIST").ok());
  }
  int64_t NowMs() const { return fake_.clock.NowMs(); }

  pc::FakeMachine fake_;
};

TEST_F(ListLockTest, OneHolderAtATimeAndTheWaitIsBounded) {
  ListLock first;
  ASSERT_EQ(TakeListLock(kOutList, 0, &first).wait, LockWait::kTaken);
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(pc::PathExists("TRANSITLIST\\OUTLIST.LCK"));
  EXPECT_FALSE(pc::PathExists("TRANSITLIST\\OUTLIST")) << "the lock makes no list";

  ListLock second;
  int64_t before = NowMs();
  EXPECT_EQ(TakeListLock(kOutList, 1000, &second).wait, LockWait::kBusy);
  EXPECT_FALSE(second.held());
  EXPECT_GE(NowMs() - before, 1000) << "it waited the whole time";
  EXPECT_LE(NowMs() - before, 1000 + kListLockRetryMs);

  ListLock other_list;
  EXPECT_EQ(TakeListLock(kInList, 0, &other_list).wait, LockWait::kTaken) << "each list has its own lock";

  // A move hands the lock on; the moved-from lock holds nothing.
  ListLock moved(std::move(first));
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(first.held());  // NOLINT(bugprone-use-after-move): the move's contract
  EXPECT_EQ(TakeListLock(kOutList, 0, &second).wait, LockWait::kBusy);
  moved.Release();
  EXPECT_FALSE(moved.held());
  EXPECT_EQ(TakeListLock(kOutList, 0, &second).wait, LockWait::kTaken);
  EXPECT_TRUE(pc::PathExists("TRANSITLIST\\OUTLIST.LCK")) << "the lock file is never removed";
}

TEST_F(ListLockTest, AFolderThatIsNotThereIsAFailureNotABusyLock) {
  ListLock lock;
  const LockTaken taken = TakeListLock("NOWHERE\\OUTLIST", 1000, &lock);
  EXPECT_EQ(taken.wait, LockWait::kFailed);
  EXPECT_EQ(taken.failure.error_number(), ENOENT);
  EXPECT_FALSE(lock.held());
}

TEST_F(ListLockTest, HoldListAnswersEachOutcomeWithTheMessageThatNamesIt) {
  ListLock first;
  pc::Status held = HoldList(kOutList, 0, &first);
  EXPECT_TRUE(held.ok());
  EXPECT_FALSE(ListBusy(held));
  EXPECT_TRUE(first.held());

  ListLock second;
  pc::Status busy = HoldList(kOutList, 0, &second);
  EXPECT_TRUE(ListBusy(busy));
  EXPECT_EQ(busy.error_number(), EACCES);
  EXPECT_EQ(busy.what(), std::string(kOutList) + " is in use by another program");
  EXPECT_FALSE(second.held());

  pc::Status failed = HoldList("NOWHERE\\OUTLIST", 0, &second);
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(ListBusy(failed)) << "a lock file that cannot be had is no busy list";
  EXPECT_EQ(failed.error_number(), ENOENT);
  EXPECT_EQ(failed.what(), "NOWHERE\\OUTLIST.LCK");
}

// Another process holds the lock until it is told to let go, or until it is
// killed: a waiter is refused while it holds it, and one that waits has it
// once it is gone.
TEST_F(ListLockTest, AnotherProcessHoldsTheLockUntilItLetsGoOrDies) {
  // The holder to let go when the virtual clock reaches `at_ms`.
  struct Holder {
    pid_t pid = 0;
    int go_fd = -1;
    bool kill = false;
    int64_t at_ms = 0;
    bool told = true;
  } holder;
  fake_.clock.AddTicker([&holder](int64_t now_ms) {
    if (holder.told || now_ms < holder.at_ms) return;
    holder.told = true;
    if (holder.kill) {
      ::kill(holder.pid, SIGKILL);
    } else if (::write(holder.go_fd, "g", 1) != 1) {
      ADD_FAILURE() << "the holder was not told";
    }
  });
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "holder killed" : "holder lets go");
    int held[2];
    int go[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ListLock lock;
      char ok = TakeListLock(kOutList, 0, &lock).wait == LockWait::kTaken ? 'y' : 'n';
      if (::write(held[1], &ok, 1) != 1) ::_exit(2);
      char c = 0;
      if (::read(go[0], &c, 1) != 1) ::_exit(3);
      lock.Release();
      ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(held[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    ListLock lock;
    const LockTaken taken = TakeListLock(kOutList, 200, &lock);
    EXPECT_EQ(taken.wait, LockWait::kBusy);
    EXPECT_EQ(taken.failure.error_number(), EACCES);

    // 300 ms into the next wait the holder goes; the wait has no end in
    // sight, so the lock is had whenever the holder is gone.
    int64_t start = NowMs();
    holder = Holder{pid, go[1], killed, start + 300, false};
    EXPECT_EQ(TakeListLock(kOutList, 1'000'000'000, &lock).wait, LockWait::kTaken);
    EXPECT_TRUE(holder.told);
    EXPECT_GE(NowMs() - start, 300);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(killed, WIFSIGNALED(status));
    for (int fd : {held[0], held[1], go[0], go[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace lists
