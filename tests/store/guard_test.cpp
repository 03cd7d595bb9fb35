// The single-writer/multiple-reader guard, with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "parity_bucket/base/guard.h"
#include "platform/clock.h"

namespace {

// Tests the condition before the deadline, so one that already holds succeeds even with ms at 0.
// After that it polls with sleeps of 1 ms and gives up with false, so a hang becomes a failed
// expectation.
template <class Pred>
bool WaitUntil(Pred pred, int ms = 30000) {
  int64_t deadline = ClockMs() + ms;
  while (!pred()) {
    if (ClockMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Something that must not happen is given this long to happen.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Gives each test its own guard and at most one helper writer. StartWriter needs a later
// StopWriter: destroying a std::thread that was not joined ends the process.
class Guard : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(GuardOpen(&g)); }
  void TearDown() override { GuardClose(&g); }

  // A thread that locks for writing, then waits to be told to leave.
  void StartWriter() {
    writer = std::thread([this] {
      // The result is stored before the flag is raised, so a test that has seen in as true also
      // reads the final result.
      result = LockForWriting(g, kInfinite);
      in = true;
      // The wait has the 30 second limit of WaitUntil, after which the writer leaves even without
      // being told.
      WaitUntil([this] { return leave.load(); });
      in = false;
      // The flag is lowered before the unlock, so whoever gets in next does not find it still
      // raised.
      UnlockWriting(g);
    });
  }
  void StopWriter() {
    leave = true;
    writer.join();
  }

  SWMRG* g = nullptr;
  std::thread writer;
  std::atomic<bool> in{false}, leave{false};
  std::atomic<int> result{-1};
};

TEST_F(Guard, AWriterWaitsUntilTheLastReaderLeaves) {
  ASSERT_EQ(LockForReading(g, kInfinite), kWaitSignalled);
  // Both read locks belong to this one thread and still count as two readers, so it takes two
  // unlocks to admit the writer.
  ASSERT_EQ(LockForReading(g, kInfinite), kWaitSignalled);
  StartWriter();
  Settle();
  EXPECT_FALSE(in);
  UnlockReading(g);
  Settle();
  EXPECT_FALSE(in) << "one reader is still inside";
  UnlockReading(g);
  EXPECT_TRUE(WaitUntil([this] { return in.load(); }));
  EXPECT_EQ(result, kWaitSignalled);
  StopWriter();
}

TEST_F(Guard, AWriterInsideKeepsReadersAndWritersOut) {
  StartWriter();
  ASSERT_TRUE(WaitUntil([this] { return in.load(); }));
  std::atomic<bool> read{false};
  std::thread reader([&] {
    LockForReading(g, kInfinite);
    read = true;
    UnlockReading(g);
  });
  // Tried while the writer is known to be inside, so this attempt has to use up its 50 ms.
  EXPECT_EQ(LockForWriting(g, 50), kWaitTimeout);
  Settle();
  EXPECT_FALSE(read);
  StopWriter();
  EXPECT_TRUE(WaitUntil([&] { return read.load(); }));
  reader.join();
}

TEST_F(Guard, ATimedOutReaderLeavesTheGuardAsItWas) {
  ASSERT_EQ(LockForWriting(g, kInfinite), kWaitSignalled);
  int64_t t0 = ClockMs();
  // The read is tried from another thread because this one holds the write lock. Joining at once
  // makes the measured time cover the whole wait.
  std::thread([this] { EXPECT_EQ(LockForReading(g, 100), kWaitTimeout); }).join();
  EXPECT_GE(ClockMs() - t0, 99);
  UnlockWriting(g);
  EXPECT_EQ(LockForWriting(g, 0), kWaitSignalled) << "no reader was counted in";
  UnlockWriting(g);
}

TEST_F(Guard, ATimedOutWriterLeavesTheGuardAsItWas) {
  ASSERT_EQ(LockForReading(g, kInfinite), kWaitSignalled);
  int64_t t0 = ClockMs();
  EXPECT_EQ(LockForWriting(g, 100), kWaitTimeout);
  EXPECT_GE(ClockMs() - t0, 99);
  EXPECT_EQ(LockForReading(g, 0), kWaitSignalled) << "readers still get in";
  // Two unlocks match the two successful reads; the write that timed out must not be unlocked.
  UnlockReading(g);
  UnlockReading(g);
  EXPECT_EQ(LockForWriting(g, 0), kWaitSignalled);
  UnlockWriting(g);
}

TEST_F(Guard, AWaitingWriterDoesNotHoldBackNewReaders) {
  ASSERT_EQ(LockForReading(g, kInfinite), kWaitSignalled);
  StartWriter();
  Settle();
  // Held back, the new reader could never get in: the first one leaves only after it. So it
  // gets in at once or times out, however long it is given.
  EXPECT_EQ(LockForReading(g, 30000), kWaitSignalled) << "the waiting writer held the new reader back";
  UnlockReading(g);
  Settle();
  EXPECT_FALSE(in);
  UnlockReading(g);
  EXPECT_TRUE(WaitUntil([this] { return in.load(); }));
  StopWriter();
}

TEST_F(Guard, ManyThreadsNeverMeetAWriterAndEndBalanced) {
  std::atomic<int> readers{0}, writers{0}, faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng{unsigned(t)};
      for (int i = 0; i < 3000; ++i) {
        if (rng() % 4 == 0) {
          LockForWriting(g, kInfinite);
          // The counters change only under the guard, so a second writer makes the count 2 and a
          // reader inside makes readers nonzero. Both are lowered again before the unlock, or the
          // next thread in would be counted as a fault.
          if (++writers != 1 || readers != 0) ++faults;
          --writers;
          UnlockWriting(g);
        } else {
          LockForReading(g, kInfinite);
          ++readers;
          if (writers != 0) ++faults;
          --readers;
          UnlockReading(g);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(LockForWriting(g, 0), kWaitSignalled) << "balanced calls leave no reader inside";
  UnlockWriting(g);
}

TEST(GuardOpenClose, OnlyUnnamedGuardsAreOffered) {
  SWMRG* g = nullptr;
  EXPECT_FALSE(GuardOpen(&g, "Store"));
  EXPECT_EQ(g, nullptr);
  ASSERT_TRUE(GuardOpen(&g));
  GuardClose(&g);
  EXPECT_EQ(g, nullptr);
}

}  // namespace
