#include "lists/list_numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "testing/fake_machine.h"
#include "testing/test_home.h"

namespace lists {
namespace {

TransitRecord Numbered(int number) {
  TransitRecord record = BlankTransitRecord();
  record.recordNumber = static_cast<uint16_t>(number);
  return record;
}

class ListNumbersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.EnterTempDir();
    ASSERT_TRUE(pc::MakeDirectory("TRANSITLIST").ok());
    ASSERT_TRUE(tests::WriteListRecords(kOutList, {Numbered(4), Numbered(9), Numbered(2)}));
  }
  uint16_t Highest() {
    uint16_t highest = 0;
    EXPECT_TRUE(HighestRecordNumber(kOutList, &highest));
    return highest;
  }
  pc::FakeMachine fake_;
};

// A note of the list's version is taken as it is (the list is not read);
// any other version of the list is read again, and noted.
TEST_F(ListNumbersTest, TheNoteCountsOnlyForTheListFileItWasMadeFor) {
  EXPECT_EQ(Highest(), 9) << "no note yet: read from the records";
  uint16_t noted = 0;
  ASSERT_TRUE(NotedHighestRecordNumber(kOutList, &noted));
  EXPECT_EQ(noted, 9);
  NoteHighestRecordNumber(kOutList, 500);
  EXPECT_EQ(Highest(), 500) << "the note is used, not the records";

  // Changes by a program that does not know the note: a list made anew
  // (the same length), and a record appended.
  ASSERT_TRUE(tests::WriteListRecords(kOutList, {Numbered(4), Numbered(7), Numbered(2)}));
  EXPECT_EQ(Highest(), 7);
  NoteHighestRecordNumber(kOutList, 500);
  pc::DosFile list;
  ASSERT_TRUE(AppendList(kOutList, &list).ok());
  ASSERT_TRUE(WriteList(list, Numbered(3)).ok());
  ASSERT_TRUE(list.Close().ok());
  EXPECT_EQ(Highest(), 7);
}

TEST_F(ListNumbersTest, ADamagedNoteIsNotUsed) {
  ASSERT_EQ(Highest(), 9);
  std::string note = pc::FakeMachine::ReadHostFile("TRANSITLIST/OUTLIST.NUM");
  ASSERT_EQ(note.back(), '\n');
  std::string raised = note.substr(0, note.rfind(' ') + 1) + "500\n";
  for (const std::string& damaged :
       {std::string(), note.substr(0, note.size() - 1), raised + "x", raised.substr(1), std::string("\n"),
        note.substr(0, note.rfind(' ')) + " 70000\n"}) {
    pc::FakeMachine::WriteHostFile("TRANSITLIST/OUTLIST.NUM", damaged);
    EXPECT_EQ(Highest(), 9) << "note \"" << damaged << "\"";
  }
}

// Every rewrite of the outgoing list notes its new highest number, whether
// it replaced the list or kept it as it was.
TEST_F(ListNumbersTest, ARewriteNotesTheNewListsHighestNumber) {
  for (bool drop_highest : {false, true}) {
    ListRewrite rewrite(kOutList);
    ASSERT_EQ(rewrite.Open(), RewriteFailure::kNone);
    TransitRecord record{};
    while (rewrite.Next(&record)) {
      if (drop_highest && record.recordNumber == 9) continue;
      ASSERT_TRUE(rewrite.Put(record));
    }
    ASSERT_EQ(rewrite.Commit(), RewriteFailure::kNone);
    EXPECT_EQ(rewrite.kept_list(), !drop_highest);
    uint16_t noted = 0;
    ASSERT_TRUE(NotedHighestRecordNumber(kOutList, &noted)) << drop_highest;
    EXPECT_EQ(noted, drop_highest ? 4 : 9);
  }
}

}  // namespace
}  // namespace lists
