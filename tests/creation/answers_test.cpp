// Messages 21 and 37 as a worker hands them to the dispatcher: each counts one awaited answer
// of the running collection, and an answer that nobody awaits changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parity_bucket/base/collection.h"
#include "parity_bucket/runtime/dispatcher.h"
#include "platform/console.h"
#include "wire/message.h"

namespace {
// The buffer starts zeroed, so the copied text ends in a NUL as long as it is shorter than
// kMessageSize. Console output is captured only around the handler call, and passing nullptr ends
// the capture before the lines are returned.
std::string Dispatch(const std::string& text) {
  char msg[kMessageSize] = {};
  memcpy(msg, text.data(), text.size());
  std::string lines;
  ConsoleCaptureForTests(&lines);
  TraiterRequete(msg);
  ConsoleCaptureForTests(nullptr);
  return lines;
}

// The message, and the state expected after it. Counted and refused are separate: a value from
// another slot during bucket recovery is neither, yet still raises the maximum to 90.
struct AnswerCase {
  const char* name;
  CollectionOwner owner;  // kNoCollection: none runs
  std::string text;
  bool counted;
  int maxReported;      // MaxReported after (it starts at 50)
  std::string buffer1;  // PositionBuffers[1] after
  bool refused;         // one refusal line
};

// Slot 1 is asked, slot 2 sits out.
const AnswerCase kCases[] = {
    {"ValueForTheSlice", kSliceCollection, "VEK 21 5 70", true, 70, "", false},
    {"SmallerValueCountsAndKeepsTheMaximum", kSliceCollection, "VEK 21 5 20", true, 50, "", false},
    {"ValueOfASlotSittingOut", kSliceCollection, "VEK 21 6 70", false, 50, "", true},
    {"ValueWithoutCollection", kNoCollection, "VEK 21 5 70", false, 50, "", true},
    {"ValueForARecordRecovery", kRecordCollection, "VEK 21 5 70", false, 50, "", true},
    // Bucket recovery takes the value as its bound whichever slot reports it.
    {"ValueForBucketRecovery", kBucketCollection, "VEK 21 5 70", true, 70, "", false},
    {"ValueOfAnotherSlotForBucketRecovery", kBucketCollection, "VEK 21 6 90", false, 90, "", false},
    {"RecordForBucketRecovery", kBucketCollection, "VEK 37 9 hello 3 0", true, 50, "hello", false},
    {"RecordForTheSliceIsOnlyCounted", kSliceCollection, "VEK 37 9 hello 3 0", true, 50, "", false},
    {"RecordOfASlotSittingOut", kRecordCollection, "VEK 37 10 hello 3 0", false, 50, "", true},
    {"RecordWithoutCollection", kNoCollection, "VEK 37 9 hello 3 0", false, 50, "", true},
    {"NegativeDataBucket", kSliceCollection, "VEK 21 -3 70", false, 50, "", true},
};

// Lets gtest name the case in a failure instead of dumping the struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class CollectionAnswers : public ::testing::TestWithParam<AnswerCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(CollectionSetup()); }
  void TearDown() override {
    Lock l(CollectionLock);
    CollectionEndLocked();
  }
};

// The number in the message picks the slot by its remainder by 4: 5 and 9 reach slot 1, which is
// asked, while 6 and 10 reach slot 2, which is skipped.
TEST_P(CollectionAnswers, AnAwaitedAnswerCountsOnceAndAnyOtherChangesNothing) {
  const AnswerCase& c = GetParam();
  {
    Lock l(CollectionLock);
    // Clears whatever runs, so that the begin below can succeed and the kNoCollection cases start
    // with none.
    CollectionEndLocked();
    if (c.owner != kNoCollection) {
      ASSERT_TRUE(CollectionBeginLocked(c.owner));
      CollectionSkipLocked(0);
      CollectionAskLocked(1);
      CollectionSkipLocked(2);
      CollectionAskLocked(3);
    }
    // Lies between the reported 20 and 70, so a kept maximum and a raised one can be told apart.
    MaxReported = 50;
  }
  std::string lines = Dispatch(c.text);
  // Message 21 is echoed first, even when it is then refused.
  if (c.text.rfind("VEK 21", 0) == 0) {
    EXPECT_EQ(lines.rfind("\n" + c.text, 0), 0u) << lines;
  }
  EXPECT_EQ(lines.find("\nMessage refused, no collection awaits this answer: " + c.text) != std::string::npos, c.refused)
      << lines;
  Lock l(CollectionLock);
  // The two skipped slots already count as done, so a counted answer brings the total to 3.
  int doneBefore = c.owner == kNoCollection ? 0 : 2;
  EXPECT_EQ(RepliesDone, doneBefore + (c.counted ? 1 : 0));
  EXPECT_EQ(MaxReported, c.maxReported);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(PositionBuffers[1])), c.buffer1);
}

// The names become test name suffixes, so they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, CollectionAnswers, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Two skipped slots and one answer make 3 of 4. The repeated answer adds nothing, so the wait
// still times out until slot 3 answers.
TEST(CollectionAnswer, TheSecondCopyOfAnAnswerIsRefusedAndTheFourthEndsTheCollection) {
  ASSERT_TRUE(CollectionSetup());
  {
    Lock l(CollectionLock);
    CollectionEndLocked();
    ASSERT_TRUE(CollectionBeginLocked(kSliceCollection));
    CollectionSkipLocked(0);
    CollectionSkipLocked(1);
    CollectionAskLocked(2);
    CollectionAskLocked(3);
  }
  EXPECT_EQ(Dispatch("VEK 21 2 1").find("refused"), std::string::npos);
  EXPECT_NE(Dispatch("VEK 21 2 1").find("\nMessage refused, no collection awaits this answer"), std::string::npos);
  // A zero timeout only polls the state.
  EXPECT_EQ(CollectionWait(0), kWaitTimeout);
  EXPECT_EQ(Dispatch("VEK 37 3 w 0 0").find("refused"), std::string::npos);
  EXPECT_EQ(CollectionWait(0), kWaitSignalled);
  Lock l(CollectionLock);
  EXPECT_EQ(RepliesDone, 4);
  EXPECT_EQ(RepliesPending, 0);
  CollectionEndLocked();
}
}  // namespace
