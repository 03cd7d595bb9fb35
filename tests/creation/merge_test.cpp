// The merge of a bucket's contents into an open store, in-process: counts, keys of empty ranks,
// and contents refused before anything is merged.
#include "parity_bucket/creation/whole.h"
#include "tests/store/store_fixture.h"

namespace {
class Merge : public StoreLevel1Test {
 protected:
  static void SetUpTestSuite() {
    BuildGfTables();
    BuildParityMatrix();
  }
  long MergeText(const std::string& text, int position) {
    return MergeContents(text.data(), long(text.size()), position, position);
  }
};

TEST_F(Merge, EmptyRanksCountNothingAndLeaveAKeyWrittenMeanwhile) {
  ASSERT_EQ(MergeText("5 a|-1 |-1 |0 zero|", 0), 4);
  EXPECT_EQ(RecordCount, 2) << "ranks 1 and 2 hold no key";
  // Another position with an empty rank where position 0 has a record, and one where nobody has.
  InsertDataRecord(4, 2, 77, TextField("inserted").data());  // an insert that came first
  ASSERT_EQ(RecordCount, 3);
  ASSERT_EQ(MergeText("-1 |6 b|-1 |-1 |-1 |", 2), 5);
  EXPECT_EQ(RecordCount, 4);
  EXPECT_EQ(RecordAt(4)->KeyList[2], 77) << "an empty rank of the copy does not undo a later insert";
  EXPECT_EQ(RecordAt(3)->KeyList[0], 0) << "key 0 is a key";
  Field parity0 = Times(1, 0, TextField("a"));
  EXPECT_EQ(Hex(ParityOf(RecordAt(0))), Hex(parity0));
  Field parity1 = Times(1, 2, TextField("b"));
  EXPECT_EQ(Hex(ParityOf(RecordAt(1))), Hex(parity1));
  EXPECT_EQ(Hex(ParityOf(RecordAt(2))), Hex(ZeroField()));
  for (int r = 0; r < 4; r++) EXPECT_EQ(RecordAt(r)->KeyList[1], -1);
}

TEST_F(Merge, ContentsThatDoNotHoldTogetherMergeNothing) {
  std::string tooLong;
  for (int r = 0; r <= kMaxSlots; r++) tooLong += "-1 |";
  const std::string bad[] = {"1 a|2 b", "1 a|2 b c|", "1 a|x b|", "1 a|99999999999 b|", "1 " + std::string(100, 'q') + "|",
                             tooLong};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text.substr(0, 40));
    std::string lines = Printed([&] { EXPECT_EQ(MergeText(text, 1), -1); });
    EXPECT_EQ(lines.rfind("\nTransfer from Data Bucket 1 refused, ", 0), 0u) << lines;
    EXPECT_EQ(lines.find('\n', 1), std::string::npos) << lines;
    EXPECT_EQ(SlotBound(), 0);
    EXPECT_EQ(RecordCount, 0);
  }
  EXPECT_EQ(MergeText(std::string("1 a|2 b|\0\0  ", 12), 1), 2) << "blanks and zeros after the last entry are no entry";
}
}  // namespace
