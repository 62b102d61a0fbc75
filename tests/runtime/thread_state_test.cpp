// Per-thread records: one per thread, freed when the thread ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <string>
#include <thread>
#include <vector>

#include "buffer_pools.h"
#include "runtime_test_support.h"

namespace {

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
      EXPECT_EQ(k, pools[k][0]);
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 1; k < 4; ++k) EXPECT_NE(pools[0], pools[k]);
  EXPECT_EQ(before, ThreadStateCount());
}

TEST(RuntimeThreads, ReleasedRecordIsRecreatedZeroFilled) {
  std::thread([] {
    ThreadState* ts = GetThreadState();
    ts->externalState = 5;
    AllocReals(1);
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
  ClearThreadDataBlock(b.block);
  EXPECT_EQ(a.block, RuntimeCurrentBlock());
  ClearThreadDataBlock(a.block);
  EXPECT_EQ(StaticModelDataBlock(), RuntimeCurrentBlock());
}

// A model call made inside another one on the same thread (a host callback of the outer
// call evaluating another instance) works on top of the outer call and gives everything back:
// an error in the inner call lands in the inner call, and the outer call finds its block, its
// jump point, its pool allocations, its function names and its external state as it left them.
TEST(RuntimeThreads, NestedModelCallsGiveBackWhatTheyReplace) {
  HeapBlock outer, inner;
  MessageCapture capture;
  ThreadState* ts = GetThreadState();
  ASSERT_EQ(1, AllocateBuffers());
  double* outerArray = nullptr;
  double* innerArray = nullptr;
  int innerResult = -1;
  static FunctionNameNode outerName = {"OuterFunction", nullptr};
  const int outerResult = run_model_call(outer.block, [&] {
    outerArray = AllocReals(4);
    outerArray[0] = 42;
    outerName.next = ts->functionNameStack;
    ts->functionNameStack = &outerName;
    ts->externalState = 9;
    jmp_buf* const outerJump = ts->jumpPoint;

    innerResult = run_model_call(inner.block, [&] {
      EXPECT_EQ(inner.block, RuntimeCurrentBlock());
      innerArray = AllocReals(4);
      static FunctionNameNode innerName = {"InnerFunction", nullptr};
      innerName.next = ts->functionNameStack;
      ts->functionNameStack = &innerName;
      RuntimeEndOfCall();  // the end of an inner pass releases only the inner call's part
      EXPECT_EQ(&outerName, ts->functionNameStack);
      EXPECT_EQ(9, ts->externalState);
      ts->functionNameStack = &innerName;
      RuntimeError("inner failed");
    });
    EXPECT_EQ(outer.block, RuntimeCurrentBlock());
    EXPECT_EQ(outerJump, ts->jumpPoint);
    EXPECT_EQ(&outerName, ts->functionNameStack);
    EXPECT_EQ(9, ts->externalState);
    EXPECT_EQ(innerArray, AllocReals(4)) << "the inner allocations were released";
    EXPECT_EQ(42, outerArray[0]);
    RuntimeError("outer failed");
  });
  EXPECT_EQ(1, innerResult);
  EXPECT_EQ(1, outerResult);
  EXPECT_EQ(1, inner->errorFlag);
  EXPECT_EQ(1, outer->errorFlag);
  EXPECT_EQ((std::vector<std::string>{"The following error was detected at time: 0",
                                      "inner failed", "The stack of functions is:",
                                      "InnerFunction", "The following error was detected at time: 0",
                                      "outer failed", "The stack of functions is:",
                                      "OuterFunction"}),
            capture.texts())
      << "each report names the functions of its own call only";
  EXPECT_EQ(nullptr, ts->jumpPoint);
  EXPECT_EQ(nullptr, ts->currentBlock);
  EXPECT_EQ(nullptr, ts->nestedCall);
  EXPECT_EQ(nullptr, ts->functionNameStack);
  EXPECT_EQ(ts->startMark.place.Realbuffer, ts->currentMark.place.Realbuffer);
}

// Instances and snapshots made from inside a model call leave the call's block alone.
TEST(RuntimeThreads, BlocksMadeInsideAModelCallKeepTheCallsBlock) {
  HeapBlock outer;
  run_model_call(outer.block, [&] {
    HeapBlock made;
    EXPECT_EQ(outer.block, RuntimeCurrentBlock());
  });
  EXPECT_EQ(nullptr, GetThreadState()->currentBlock);
}

// The record cached in a block belongs to the thread that asks: a block used by one thread
// after another, even one that may reuse the identity of a finished thread, never hands out
// the record of another thread, freed or alive.
TEST(RuntimeThreads, BlockCacheAnswersForTheCallingThreadOnly) {
  HeapBlock block;
  ThreadState* mine = CachedThreadState(&block->threadCache);
  EXPECT_EQ(GetThreadState(), mine);
  EXPECT_EQ(mine, CachedThreadState(&block->threadCache));
  for (int k = 0; k < 4; ++k) {
    std::thread([&] {
      ThreadState* own = GetThreadState();
      EXPECT_EQ(own, CachedThreadState(&block->threadCache));
    }).join();  // the thread's record is freed here; the next thread may get its identity
  }
  EXPECT_EQ(GetThreadState(), CachedThreadState(&block->threadCache));

  // The static block is shared by every caller without a block: it never caches.
  ThreadRecordCache* shared = &StaticModelDataBlock()->threadCache;
  EXPECT_EQ(GetThreadState(), CachedThreadState(shared));
  EXPECT_EQ(kSharedCacheThread, shared->thread);
  EXPECT_EQ(nullptr, shared->record);
}

// Waits until count threads have arrived (one use per object).
class Meeting {
 public:
  explicit Meeting(int count) : count_(count) {}
  void arriveAndWait() {
    arrived_.fetch_add(1);
    while (arrived_.load() < count_) std::this_thread::yield();
  }

 private:
  const int count_;
  std::atomic<int> arrived_{0};
};

// Two model calls run at the same time on two threads. While both are inside their calls,
// the first fails and unwinds; the second, still inside its call, finds its own jump point,
// block and pool allocation untouched, then fails in turn and lands in its own call.
TEST(RuntimeThreads, ModelCallsOnTwoThreadsUnwindToTheirOwnJumpPoints) {
  HeapBlock a;
  HeapBlock b;
  MessageCapture capture;
  Meeting bothInside(2);
  std::atomic<bool> firstUnwound{false};
  int resultA = -1, resultB = -1;
  jmp_buf* jumpOfA = nullptr;
  jmp_buf* jumpOfB = nullptr;
  bool bIntact = false;
  std::thread ta([&] {
    resultA = run_model_call(a.block, [&] {
      jumpOfA = GetThreadState()->jumpPoint;
      bothInside.arriveAndWait();
      RuntimeError("a failed");
    });
    firstUnwound = true;
  });
  std::thread tb([&] {
    resultB = run_model_call(b.block, [&] {
      ThreadState* ts = GetThreadState();
      jumpOfB = ts->jumpPoint;
      double* mine = AllocReals(5);
      mine[4] = 7;
      bothInside.arriveAndWait();
      while (!firstUnwound) std::this_thread::yield();
      bIntact = ts->jumpPoint == jumpOfB && RuntimeCurrentBlock() == b.block && mine[4] == 7 &&
                b->errorFlag == 0;
      RuntimeError("b failed");
    });
  });
  ta.join();
  tb.join();
  EXPECT_EQ(1, resultA);
  EXPECT_EQ(1, resultB);
  EXPECT_NE(jumpOfA, jumpOfB);
  EXPECT_TRUE(bIntact) << "the first thread's unwinding disturbed the second thread's call";
  EXPECT_EQ(1, a->errorFlag);
  EXPECT_EQ(1, b->errorFlag);
  const std::vector<std::string> texts = capture.texts();
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "a failed"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "b failed"));
}

}  // namespace
