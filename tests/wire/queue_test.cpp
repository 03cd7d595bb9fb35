// The message queue between a receiving thread and its takers: order, the hook that sees each
// message as it leaves, one taker woken per message, and the wake-up of every taker at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "wire/queue.h"

namespace {
// QueuePut is given a pointer and no length, so the text is padded to a full message. The text
// must not exceed kMessageSize.
std::string Msg(const std::string& text) {
  std::string m(kMessageSize, '\0');
  memcpy(&m[0], text.data(), text.size());
  return m;
}

// The steady clock keeps the measured waits unaffected by changes of the system time.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits (bounded) until n takers wait on q.
bool TakersWaiting(MessageQueue* q, int n) {
  // The 5 second limit turns a taker that never arrives into a failed assertion instead of a hang.
  for (int64_t end = NowMs() + 5000; NowMs() < end;) {
    if (QueueWaiting(q) == n) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(MessageQueue, MessagesLeaveInArrivalOrderAndTheHookSeesEachAsItLeaves) {
  MessageQueue q;
  ASSERT_TRUE(QueueOpen(&q));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(QueuePut(&q, Msg("VEK " + std::to_string(i)).data()));
  std::vector<std::string> hooked;
  // The hook captures nothing; the vector reaches it through arg, the last argument of QueueTake.
  auto hook = [](const char* text, void* arg) { static_cast<std::vector<std::string>*>(arg)->push_back(text); };
  char out[kMessageSize];
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(QueueTake(&q, out, 100, hook, &hooked));
    EXPECT_STREQ(out, ("VEK " + std::to_string(i)).c_str());
  }
  EXPECT_EQ(hooked, (std::vector<std::string>{"VEK 0", "VEK 1", "VEK 2", "VEK 3", "VEK 4"}));
  // The queue is empty by now, so this take must give up after its 50 ms.
  EXPECT_FALSE(QueueTake(&q, out, 50));
  QueueClose(&q);
}

// A message wakes one of the waiting takers; the others go on waiting to their time-out.
// The receiving thread may handle a message itself only when that cannot overtake one queued
// before it or still in a taker's hands.
TEST(MessageQueue, AClaimWaitsForEveryEarlierMessageToBeDone) {
  MessageQueue q;
  std::string m = Msg("VEK 9");
  EXPECT_FALSE(QueueClaimIfIdle(&q, m.data()));  // not opened yet
  ASSERT_TRUE(QueueOpen(&q));
  ASSERT_TRUE(QueuePut(&q, Msg("VEK 1").data()));
  EXPECT_FALSE(QueueClaimIfIdle(&q, m.data()));  // one queued
  char out[kMessageSize];
  ASSERT_TRUE(QueueTake(&q, out, 100));
  EXPECT_FALSE(QueueClaimIfIdle(&q, m.data()));  // taken, not done
  QueueDone(&q);
  std::vector<std::string> hooked;
  auto hook = [](const char* text, void* arg) { static_cast<std::vector<std::string>*>(arg)->push_back(text); };
  ASSERT_TRUE(QueueClaimIfIdle(&q, m.data(), hook, &hooked));
  EXPECT_EQ(hooked, (std::vector<std::string>{"VEK 9"}));
  EXPECT_FALSE(QueueClaimIfIdle(&q, m.data()));  // the claimed one is not done either
  QueueDone(&q);
  EXPECT_TRUE(QueueClaimIfIdle(&q, m.data()));
  QueueDone(&q);
  QueueWake(&q);
  EXPECT_FALSE(QueueClaimIfIdle(&q, m.data()));  // stopping: nothing is handled any more
  QueueClose(&q);
}

// A message wakes one of the waiting takers; the others go on waiting to their time-out.
TEST(MessageQueue, OneMessageWakesOneWaitingTaker) {
  MessageQueue q;
  ASSERT_TRUE(QueueOpen(&q));
  constexpr int kTakers = 3, kWaitMs = 1500;
  std::atomic<int> taken{0};
  // A value of -1 means the taker got a message. Each thread writes only its own element and the
  // vector is read after the joins, so it needs no lock.
  std::vector<int64_t> endedEmpty(kTakers, -1);
  // Taken before the threads start, so a taker that waits its full time records at least about
  // kWaitMs.
  int64_t start = NowMs();
  std::vector<std::thread> takers;
  for (int i = 0; i < kTakers; ++i) {
    takers.emplace_back([&, i] {
      char out[kMessageSize];
      if (QueueTake(&q, out, kWaitMs)) {
        taken++;
      } else {
        endedEmpty[i] = NowMs() - start;
      }
    });
  }
  // Without this, the message could arrive before the takers sleep, and one would pick it up
  // without any wake-up being tested.
  ASSERT_TRUE(TakersWaiting(&q, kTakers));
  ASSERT_TRUE(QueuePut(&q, Msg("VEK 1").data()));
  for (std::thread& t : takers) t.join();
  EXPECT_EQ(taken, 1);
  int empty = 0;
  for (int64_t ms : endedEmpty) {
    if (ms < 0) continue;
    ++empty;
    EXPECT_GE(ms, kWaitMs - 100) << "a taker was woken for a message it could not have";
  }
  EXPECT_EQ(empty, kTakers - 1);
  QueueClose(&q);
}

TEST(MessageQueue, WakeEndsEveryWaitAndLaterTakesUntilTheNextOpen) {
  MessageQueue q;
  ASSERT_TRUE(QueueOpen(&q));
  std::vector<std::thread> takers;
  std::atomic<int> ended{0};
  int64_t start = NowMs();
  for (int i = 0; i < 3; ++i) {
    takers.emplace_back([&] {
      char out[kMessageSize];
      // The time-out is 10 seconds while the whole sequence must end within 5, so a wait that
      // merely timed out cannot pass for one that was woken.
      if (!QueueTake(&q, out, 10000)) ended++;
    });
  }
  ASSERT_TRUE(TakersWaiting(&q, 3));
  QueueWake(&q);
  for (std::thread& t : takers) t.join();
  EXPECT_EQ(ended, 3);
  char out[kMessageSize];
  // Nobody is waiting any more, yet this take must also return at once: the wake-up is a lasting
  // state, not a single signal.
  EXPECT_FALSE(QueueTake(&q, out, 10000));
  EXPECT_LT(NowMs() - start, 5000);
  // Opening the same queue again, with no close between, clears that state and lets messages
  // through.
  ASSERT_TRUE(QueueOpen(&q));
  ASSERT_TRUE(QueuePut(&q, Msg("VEK 2").data()));
  EXPECT_TRUE(QueueTake(&q, out, 100));
  QueueClose(&q);
}
}  // namespace
