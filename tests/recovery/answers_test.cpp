// Answers (messages 17 and 60) are outside input: only the slot that the running recovery
// awaits takes one, and only when it names the key or rank the slot was asked for; every other
// answer leaves the buffers, the counts and the event alone.
#include "parity_bucket/recovery/answers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "parity_bucket/base/collection.h"

namespace {
class Answers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CollectionSetup());
    EventReset(CollectionEvent);  // an earlier test may have ended a collection
  }
  void TearDown() override {
    Lock lock(CollectionLock);
    CollectionEndLocked();
  }
  static void Begin(CollectionOwner owner, int askedSlots) {
    Lock lock(CollectionLock);
    ASSERT_TRUE(CollectionBeginLocked(owner));
    for (int k = 0; k < kGroupSize; ++k) {
      if (askedSlots & 1 << k) {
        CollectionAskLocked(k, Tag(k));
      } else {
        CollectionSkipLocked(k);
      }
    }
  }
  static int32_t Tag(int slot) { return 1000 + slot; }  // the key or rank slot is asked for
  static std::string Buffers() {
    Lock lock(CollectionLock);
    return std::string(reinterpret_cast<const char*>(PositionBuffers), sizeof PositionBuffers);
  }
  static int Done() {
    Lock lock(CollectionLock);
    return RepliesDone;
  }
};

uint8_t kData[kRecordSize];

TEST_F(Answers, TheAwaitedSlotOfARecoveryTakesTheAnswerAndTheLastOneEndsTheWait) {
  memset(kData, 0x5A, sizeof kData);
  for (CollectionOwner owner : {kRecordCollection, kBucketCollection}) {
    Begin(owner, 0b0110);
    EXPECT_TRUE(AcceptPositionReply(kData, 1, Tag(1)));
    EXPECT_EQ(CollectionWait(0), kWaitTimeout) << "slot 2 still awaited";
    {
      // Asking slot 2 again keeps what came and still awaits one answer.
      Lock lock(CollectionLock);
      CollectionAskLocked(2, Tag(2));
      EXPECT_EQ(RepliesPending, 1);
    }
    EXPECT_TRUE(AcceptPositionReply(kData, 2, Tag(2)));
    EXPECT_EQ(CollectionWait(0), kWaitSignalled);
    Lock lock(CollectionLock);
    EXPECT_EQ(0, memcmp(PositionBuffers[2], kData, kRecordSize));
    EXPECT_EQ(PositionBuffers[0][0], 0) << "a skipped slot keeps its zeros";
    EXPECT_EQ(RepliesPending, 0);
    CollectionEndLocked();
  }
}

TEST_F(Answers, AnswersNobodyAwaitsChangeNothing) {
  memset(kData, 0xC3, sizeof kData);
  struct Case {
    const char* name;
    CollectionOwner owner;  // kNoCollection: none runs
    int slot;
    bool answerFirst;  // the slot has already answered once
    int32_t tag;
  } cases[] = {
      {"no collection runs", kNoCollection, 1, false, Tag(1)},
      {"a creation slice runs", kSliceCollection, 1, false, Tag(1)},
      {"slot below 0", kRecordCollection, -1, false, Tag(1)},
      {"slot above 3", kRecordCollection, 4, false, Tag(1)},
      {"slot served locally", kRecordCollection, 0, false, Tag(0)},
      {"slot already answered", kRecordCollection, 1, true, Tag(1)},
      {"answer of another key or rank", kBucketCollection, 1, false, Tag(2)},
  };
  for (const Case& c : cases) {
    if (c.owner != kNoCollection) Begin(c.owner, 0b0110);
    if (c.answerFirst) {
      ASSERT_TRUE(AcceptPositionReply(kData, c.slot, c.tag));
    }
    std::string before = Buffers();
    int done = Done();
    uint8_t other[kRecordSize];
    memset(other, 0x11, sizeof other);
    EXPECT_FALSE(AcceptPositionReply(other, c.slot, c.tag)) << c.name;
    EXPECT_EQ(Buffers(), before) << c.name;
    EXPECT_EQ(Done(), done) << c.name;
    EXPECT_EQ(CollectionWait(0), kWaitTimeout) << c.name << ": the event stays unset";
    Lock lock(CollectionLock);
    CollectionEndLocked();
  }
}
}  // namespace
