#include "lists/list_idle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "testing/fake_machine.h"
#include "testing/test_home.h"

namespace lists {
namespace {

class ListIdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.EnterTempDir();
    ASSERT_TRUE(pc::MakeDirectory("TRANSITLIST").ok());
    ASSERT_TRUE(tests::WriteListRecords(kOutList, {BlankTransitRecord(), BlankTransitRecord()}));
    // The PC's clock when the list was written.
    ASSERT_TRUE(pc::FileTime(kOutList, &now_s_).ok());
  }
  pc::FileVersion Version() {
    pc::FileVersion version;
    EXPECT_TRUE(ListVersion(kOutList, &version));
    return version;
  }
  pc::FakeMachine fake_;
  int64_t now_s_ = 0;
};

TEST_F(ListIdleTest, StampHoldsForItsPassUntilItsTimeWhileTheListStaysTheSame) {
  EXPECT_FALSE(ListIdle(kOutList, "PREPARE TELEX", now_s_)) << "no stamp yet";
  StampListIdle(kOutList, "PREPARE TELEX", Version(), kIdleForever);
  StampListIdle(kOutList, "TRANSMIT TELEX", Version(), now_s_ + 60);
  EXPECT_TRUE(ListIdle(kOutList, "PREPARE TELEX", now_s_ + 1'000'000));
  EXPECT_TRUE(ListIdle(kOutList, "TRANSMIT TELEX", now_s_ + 60));
  EXPECT_FALSE(ListIdle(kOutList, "TRANSMIT TELEX", now_s_ + 61)) << "a record is due then";
  EXPECT_FALSE(ListIdle(kOutList, "PREPARE FAX", now_s_)) << "another pass";
  EXPECT_FALSE(ListIdle(kOutList, "PREPARE TEL", now_s_));

  // An append to the list and a rewrite of it each make another version.
  pc::DosFile list;
  ASSERT_TRUE(AppendList(kOutList, &list).ok());
  ASSERT_TRUE(WriteList(list, BlankTransitRecord()).ok());
  ASSERT_TRUE(list.Close().ok());
  EXPECT_FALSE(ListIdle(kOutList, "PREPARE TELEX", now_s_));
  StampListIdle(kOutList, "PREPARE TELEX", Version(), kIdleForever);
  EXPECT_TRUE(ListIdle(kOutList, "PREPARE TELEX", now_s_ + 10));
  ASSERT_TRUE(tests::WriteListRecords(kOutList, {BlankTransitRecord(), BlankTransitRecord(), BlankTransitRecord()}));
  EXPECT_FALSE(ListIdle(kOutList, "PREPARE TELEX", now_s_ + 10));
  EXPECT_FALSE(ListIdle(kOutList, "TRANSMIT TELEX", now_s_));
}

TEST_F(ListIdleTest, NoStampForAListThatChangedMeanwhile) {
  pc::FileVersion read = Version();
  // Changed while the pass read it: the same length, written anew.
  ASSERT_TRUE(tests::WriteListRecords(kOutList, {BlankTransitRecord(), BlankTransitRecord()}));
  StampListIdle(kOutList, "PREPARE TELEX", read, kIdleForever);
  EXPECT_FALSE(ListIdle(kOutList, "PREPARE TELEX", now_s_));
  EXPECT_FALSE(pc::FakeMachine::HostFileExists("TRANSITLIST/OUTLIST.IDL"));
}

// A list stamped right after it was written: the stamp takes its name only
// once the file clock has passed the list's times, so that any later change
// of the list, however soon, gets other times.
TEST_F(ListIdleTest, AStampRightAfterAChangeIsLaterThanTheChange) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(tests::WriteListRecords(kOutList, std::vector<TransitRecord>(static_cast<size_t>(i % 3),
                                                                             BlankTransitRecord())));
    pc::FileVersion written = Version();
    StampListIdle(kOutList, "PREPARE TELEX", written, kIdleForever);
    ASSERT_TRUE(ListIdle(kOutList, "PREPARE TELEX", now_s_)) << i;
    pc::FileVersion stamp;
    ASSERT_TRUE(pc::FileVersionOf("TRANSITLIST\\OUTLIST.IDL", &stamp).ok());
    EXPECT_GT(stamp.mtime_ns, std::max(written.mtime_ns, written.ctime_ns)) << i;
    EXPECT_FALSE(pc::FakeMachine::HostFileExists("TRANSITLIST/OUTLIST.IDT")) << "no draft left";
  }
}

TEST_F(ListIdleTest, DamagedStampsAreNotUsed) {
  StampListIdle(kOutList, "PREPARE TELEX", Version(), kIdleForever);
  ASSERT_TRUE(ListIdle(kOutList, "PREPARE TELEX", now_s_));
  std::string good = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST.IDL");
  ASSERT_FALSE(good.empty());
  const std::string damaged[] = {
      good.substr(0, good.size() - 1),      // the line end cut off
      good.substr(0, good.size() - 4),      // the pass's name cut short
      "x" + good,                           // not a number
      std::string(good.size(), '\0'),       // zeros
      "",                                   // empty
  };
  for (const std::string& bytes : damaged) {
    pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST.IDL", bytes);
    EXPECT_FALSE(ListIdle(kOutList, "PREPARE TELEX", now_s_)) << bytes;
  }
}

}  // namespace
}  // namespace lists
