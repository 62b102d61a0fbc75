// Per-thread records: one per thread, freed when the thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "buffer_pools.h"
#include "runtime_test_support.h"

namespace {

// Expects a nonzero readiness value, one record per thread that repeated calls return unchanged,
// and a different record on another thread.
TEST(RuntimeThreads, LibraryIsReadyAndARecordIsStablePerThread) {
  EXPECT_NE(0, RuntimeLibraryReady());
  ThreadState* mine = GetThreadState();
  ASSERT_NE(nullptr, mine);
  EXPECT_EQ(mine, GetThreadState());
  ThreadState* other = nullptr;
  std::thread([&] { other = GetThreadState(); }).join();
  EXPECT_NE(nullptr, other);
  EXPECT_NE(mine, other);
}

TEST(RuntimeThreads, EndingThreadsFreeTheirRecordsAndPools) {
  // Creating this thread's record first keeps it out of the change measured below.
  GetThreadState();
  const int before = ThreadStateCount();
  std::vector<std::thread> threads;
  std::vector<double*> pools(4);
  std::atomic<int> alive{0};
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&pools, &alive, k] {
      pools[k] = AllocReals(10);
      pools[k][0] = k;
      // Keep every thread alive until all have their pools, so none can reuse another's.
      alive.fetch_add(1);
      while (alive.load() < 4) std::this_thread::yield();
      // Still k once all four threads hold pools, so no other thread's allocation reused or wrote
      // this memory.
      EXPECT_EQ(k, pools[k][0]);
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 1; k < 4; ++k) EXPECT_NE(pools[0], pools[k]);
  // Back to the starting count after the joins, so each thread's record was freed when that thread
  // ended.
  EXPECT_EQ(before, ThreadStateCount());
}

TEST(RuntimeThreads, ReleasedRecordIsRecreatedZeroFilled) {
  std::thread([] {
    ThreadState* ts = GetThreadState();
    ts->externalState = 5;
    AllocReals(1);
    // The record built after the release must not carry over the 5 or an EndRealbuffer from the
    // earlier AllocReals(1).
    ReleaseThreadState();
    ThreadState* fresh = GetThreadState();
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(0, fresh->externalState);
    EXPECT_EQ(nullptr, fresh->EndRealbuffer);
  }).join();
}

TEST(RuntimeThreads, CurrentBlockIsPerThreadAndClearedForAFreedBlock) {
  HeapBlock a;
  HeapBlock b;
  a->time = 2.0;
  ASSERT_EQ(1, SetThreadDataBlock(a.block));
  EXPECT_EQ(2.0, RuntimeCurrentTime());
  std::thread([&] {
    // No model call on this thread yet: the static block answers.
    EXPECT_EQ(StaticModelDataBlock(), RuntimeCurrentBlock());
    EXPECT_EQ(&StaticModelDataBlock()->errorFlag, RuntimeErrorFlag());
    SetThreadDataBlock(b.block);
    EXPECT_EQ(b.block, RuntimeCurrentBlock());
  }).join();
  EXPECT_EQ(a.block, RuntimeCurrentBlock());
  // Clearing b, which is not this thread's block, leaves a current; clearing a then falls back to
  // the static block.
  ClearThreadDataBlock(b.block);
  EXPECT_EQ(a.block, RuntimeCurrentBlock());
  ClearThreadDataBlock(a.block);
  EXPECT_EQ(StaticModelDataBlock(), RuntimeCurrentBlock());
}

TEST(RuntimeThreads, ModelCallsOnTwoThreadsUnwindToTheirOwnJumpPoints) {
  HeapBlock a;
  HeapBlock b;
  MessageCapture capture;
  int resultA = -1, resultB = -1;
  // The threads run one after the other; only the call raising RuntimeError returns 1 and sets its
  // own block's error flag.
  std::thread ta([&] { resultA = run_model_call(a.block, [] { RuntimeError("a"); }); });
  ta.join();
  std::thread tb([&] { resultB = run_model_call(b.block, [] { AllocReals(5); }); });
  tb.join();
  EXPECT_EQ(1, resultA);
  EXPECT_EQ(0, resultB);
  EXPECT_EQ(1, a->errorFlag);
  EXPECT_EQ(0, b->errorFlag);
}

}  // namespace
