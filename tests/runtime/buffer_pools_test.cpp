// Array pools, marks, simple strings and the array records' queries.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "buffer_pools.h"
#include "runtime_test_support.h"

namespace {

// Keeps the calling thread's record in ts, so that tests can compare its marks and pool ends
// directly.
class BufferPools : public PoolsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PoolsTest::SetUp());
    ts = GetThreadState();
  }
  ThreadState* ts = nullptr;
};

// A fresh thread has no pools yet: its first PushMark allocates them, and the returned mark holds
// each pool base both as place and as lastMarkPlace.
TEST(BufferPoolsFresh, FirstPoolOperationOfAThreadAllocatesAndMarkHoldsBasesTwice) {
  std::thread([] {
    ThreadState* ts = GetThreadState();
    ASSERT_NE(nullptr, ts);
    EXPECT_EQ(nullptr, ts->EndRealbuffer);
    EXPECT_EQ(nullptr, ts->currentBlock);
    EXPECT_EQ(nullptr, ts->functionNameStack);
    BufferMark m = PushMark();
    ASSERT_NE(nullptr, ts->EndRealbuffer);
    EXPECT_EQ(m.place.Realbuffer, ts->startMark.place.Realbuffer);
    EXPECT_EQ(m.lastMarkPlace.Realbuffer, ts->startMark.place.Realbuffer);
    EXPECT_EQ(m.place.Stringbuffer, m.lastMarkPlace.Stringbuffer);
    EXPECT_EQ(ts->EndRealbuffer, ts->startMark.place.Realbuffer + kRealPool);
    EXPECT_EQ(ts->Endsimplestring, ts->Startsimplestring + kSimpleStringPool);
  }).join();
}

// For each pool, size-1 elements fit but size elements fail, with the room condition as the first
// message.
TEST_F(BufferPools, RoomIsTestedBeforeTheTopMoves) {
  struct Case {
    const char* name;
    int size;
    void* (*alloc)(int);
    const char* cond;
  };
  const Case cases[] = {
      {"reals", kRealPool, [](int n) -> void* { return AllocReals(n); },
       "currentMark.place.Realbuffer<EndRealbuffer"},
      {"integers", kIntegerPool, [](int n) -> void* { return AllocIntegers(n); },
       "currentMark.place.Integerbuffer<EndIntegerbuffer"},
      {"sizes", kSizePool, [](int n) -> void* { return AllocSizes(n); },
       "currentMark.place.Sizebuffer<EndSizebuffer"},
      {"strings", kStringPointerPool, [](int n) -> void* { return AllocStringPointers(n); },
       "currentMark.place.Stringbuffer<EndStringbuffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    ResetMarks();
    void* first = nullptr;
    // From the base, size-1 elements leave the top at base+size-1, still strictly below the end,
    // so the condition holds.
    EXPECT_EQ(0, run_model_call(block.block, [&] { first = c.alloc(c.size - 1); }));
    // The marks are reset again so that the failing request also starts from the pool base.
    ResetMarks();
    BufferMark before = PushMark();
    PopMark(before);
    // Requesting size elements would put the top exactly at the end, which the strict condition
    // refuses, and run_model_call returns 1.
    EXPECT_EQ(1, run_model_call(block.block, [&] { c.alloc(c.size); }));
    ASSERT_GE(capture.messages().size(), 3u);
    EXPECT_EQ(c.cond, capture.texts()[0]);
    // The whole mark is compared byte for byte, proving the failed request moved no top.
    EXPECT_EQ(0, memcmp(&before, &ts->currentMark, sizeof before));
    // The failed request left the pool usable.
    EXPECT_EQ(0, run_model_call(block.block, [&] { EXPECT_EQ(first, c.alloc(1)); }));
    // The error flag is cleared so that the next case starts clean.
    block->errorFlag = 0;
  }
}

TEST_F(BufferPools, OutOfMemoryMessageForReals) {
  run_model_call(block.block, [] { AllocReals(kRealPool); });
  EXPECT_EQ(
      "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
      "uninitialized variables.\nYou can change the memory size by setting the variable "
      "Advanced.RealBufferSize.",
      capture.texts().at(2));
}

TEST_F(BufferPools, NegativeAndOverflowingSizesAreRefused) {
  double* top = ts->currentMark.place.Realbuffer;
  EXPECT_EQ(1, run_model_call(block.block, [] { AllocReals(-1); }));
  EXPECT_EQ("n>=0", capture.texts().at(0));
  EXPECT_EQ(top, ts->currentMark.place.Realbuffer);
  // 70000 times 70000 is 4 900 000 000, beyond the 32-bit int range, and the request must still be
  // refused.
  EXPECT_EQ(1, run_model_call(block.block, [] { RealArray2(70000, 70000); }));
  EXPECT_EQ(1, run_model_call(block.block, [] { RealArray1(-3); }));
  EXPECT_EQ(1, run_model_call(block.block, [] { AllocRealsNon(-1); }));
  EXPECT_EQ(1, run_model_call(block.block, [] { AllocSimpleString(-2); }));
  // Zero elements do not move the top, so two such requests return the same pointer.
  EXPECT_EQ(0, run_model_call(block.block, [] { EXPECT_EQ(0, AllocReals(0) - AllocReals(0)); }));
}

TEST_F(BufferPools, NonMarkedPoolRefusesWithoutMoving) {
  double* top = currentMarkNon.place.Realbuffer;
  // room is everything left between the top and the end, and taking all of it would put the top on
  // the end.
  int room = static_cast<int>(EndRealbufferNon - top);
  EXPECT_EQ(1, run_model_call(block.block, [&] { AllocRealsNon(room); }));
  EXPECT_EQ("currentMarkNon.place.Realbuffer<EndRealbufferNon", capture.texts().at(0));
  EXPECT_EQ(top, currentMarkNon.place.Realbuffer);
  // The top stayed where it was, so the next request starts at it.
  EXPECT_EQ(0, run_model_call(block.block, [&] { EXPECT_EQ(top, AllocRealsNon(2)); }));
}

TEST_F(BufferPools, PushPopAndReleaseToMark) {
  BufferMark outer = PushMark();
  BufferMark saved = ts->currentMark;
  BufferMark m = PushMark();
  AllocReals(3);
  AllocIntegers(4);
  AllocStringPointers(5);
  // PopMark restores the mark saved before the inner push, undoing all three allocations.
  PopMark(m);
  EXPECT_EQ(0, memcmp(&saved, &ts->currentMark, sizeof saved));

  PushMark();
  double* a = AllocReals(8);
  // ReleaseToMark frees back to the latest pushed mark, so the same 8 reals come back at the same
  // address.
  ReleaseToMark();
  EXPECT_EQ(a, AllocReals(8));
  PopMark(outer);

  BufferPlace place;
  BufferPlace expected = ts->currentMark.place;
  // PushMarkPlace writes the current place into the given record, and a null record is accepted.
  PushMarkPlace(&place);
  EXPECT_EQ(0, memcmp(&expected, &place, sizeof place));
  PushMarkPlace(nullptr);
}

TEST_F(BufferPools, SimpleStringsAndKeepingOneAcrossARelease) {
  char* mark = SimpleStringMark();
  char* before = AllocSimpleString(3);
  strcpy(before, "old");
  char* mark2 = SimpleStringMark();
  AllocSimpleString(10);
  char* kept = AllocSimpleString(5);
  strcpy(kept, "hello");
  // The kept string is copied down to mark2, and the mark then lies just past its terminator: 5
  // characters plus 1 gives mark2 + 6.
  const char* r = RestoreSimpleStringMarkKeep(kept, mark2);
  EXPECT_EQ(mark2, r);
  EXPECT_STREQ("hello", r);
  EXPECT_EQ(mark2 + 6, SimpleStringMark());

  // A string that already lies below the restored mark stays in place, and only the mark goes
  // back.
  EXPECT_EQ(before, RestoreSimpleStringMarkKeep(before, mark2));
  EXPECT_EQ(mark2, SimpleStringMark());
  // A null mark leaves the string top unchanged.
  RestoreSimpleStringMark(nullptr);
  EXPECT_EQ(mark2, SimpleStringMark());
  RestoreSimpleStringMark(mark);
  EXPECT_EQ(mark, SimpleStringMark());

  // 9999 characters need 10000 with the terminator, which reach the end.
  EXPECT_EQ(1, run_model_call(block.block, [] { AllocSimpleString(kSimpleStringPool - 1); }));
  // The messages are the failed condition, the time of detection and the kind of failure.
  EXPECT_EQ((std::vector<std::string>{"stringmark+len+1<Endsimplestring",
                                      "The following error was detected at time: 0",
                                      "Room to allocate string"}),
            capture.texts());
  EXPECT_EQ(mark, SimpleStringMark());
  // 9998 characters plus the terminator end one below the end, so the condition holds.
  EXPECT_EQ(0, run_model_call(block.block, [] { AllocSimpleString(kSimpleStringPool - 2); }));
}

TEST_F(BufferPools, ModelicaAllocateStringVariants) {
  // Four characters reserve five bytes, and the string starts empty.
  char* s = ModelicaAllocateString(4);
  EXPECT_EQ('\0', s[0]);
  EXPECT_EQ(s + 5, SimpleStringMark());
  // The error-return variant answers null for sizes that do not fit, down to the largest size_t,
  // and reports no message.
  EXPECT_EQ(nullptr, ModelicaAllocateStringWithErrorReturn(kSimpleStringPool));
  EXPECT_EQ(nullptr, ModelicaAllocateStringWithErrorReturn(static_cast<size_t>(-1)));
  EXPECT_NE(nullptr, ModelicaAllocateStringWithErrorReturn(10));
  EXPECT_TRUE(capture.messages().empty());

  // In a fresh thread this variant also sets up that thread's pools.
  std::thread([] {
    char* fresh = ModelicaAllocateStringWithErrorReturn(20);
    EXPECT_NE(nullptr, fresh);
    EXPECT_NE(nullptr, GetThreadState()->EndRealbuffer);
  }).join();
}

TEST_F(BufferPools, ConstructorsAndQueries) {
  RealArray v = RealArray1(4);
  EXPECT_EQ(1, v.ndims);
  EXPECT_EQ(4, v.dims[0]);
  RealArray m = RealArray2(2, 3);
  EXPECT_EQ(6, RealNrElements(m));
  // A zero among the dimensions gives zero elements.
  RealArray d = RealArrayDims(3, 2, 0, 5);
  EXPECT_EQ(0, RealNrElements(d));
  RealArray same = RealArraySameSize(m);
  EXPECT_EQ(1, RealMatchingSizes(m, same));
  // The same-size array gets dimension storage of its own, not the original's.
  EXPECT_NE(m.dims, same.dims);
  EXPECT_EQ(0, RealMatchingSizes(m, RealArray2(3, 2)));
  // An array with no dimensions counts one element and matches only another with ndims 0, not one
  // with -1 or a vector.
  RealArray scalar = {0, nullptr, nullptr};
  EXPECT_EQ(1, RealNrElements(scalar));
  EXPECT_EQ(1, RealMatchingSizes(scalar, RealArray{0, nullptr, nullptr}));
  EXPECT_EQ(0, RealMatchingSizes(scalar, RealArray{-1, nullptr, nullptr}));
  EXPECT_EQ(0, RealMatchingSizes(scalar, v));

  IntegerArray i = IntegerArrayDimsNon(2, 3, 4);
  EXPECT_EQ(12, IntegerNrElements(i));
  EXPECT_EQ(12, IntegerNrElements(IntegerArraySameSize(i)));
  StringArray s = StringArrayDimsNon(1, 7);
  EXPECT_EQ(7, StringNrElements(StringArraySameSize(s)));
  EXPECT_EQ(1, StringMatchingSizes(s, StringArraySameSize(s)));
  RealArray r = RealArrayDimsNon(2, 2, 2);
  EXPECT_EQ(4, RealNrElements(r));
  // The non-marked constructors take their data from the non-marked pool, between its last mark
  // and its end.
  EXPECT_GE(r.data, currentMarkNon.lastMarkPlace.Realbuffer);
  EXPECT_LT(r.data, EndRealbufferNon);
}

TEST_F(BufferPools, ArrayIndexIsRowMajorAndChecksBounds) {
  const int32_t dims[] = {2, 3};
  // Indices are 1-based and row-major: (2,1) in a 2×3 array gives (2-1)*3+(1-1) = 3, and (2,3)
  // gives 5.
  EXPECT_EQ(3, ArrayIndex(2, dims, 2, 1));
  EXPECT_EQ(5, ArrayIndex(2, dims, 2, 3));
  for (int bad : {0, 4}) {
    capture.clear();
    // Columns 0 and 4 lie outside 1..3, so the bounds check fails on j.
    EXPECT_EQ(1, run_model_call(block.block, [&] { ArrayIndex(2, dims, 1, bad); }));
    EXPECT_EQ("(j>=1)&&(j<=dim)", capture.texts().at(0));
    EXPECT_EQ("Index out of bounds", capture.texts().at(2));
  }
}

TEST_F(BufferPools, FreeBuffersTwiceThenFreshPools) {
  // Freeing twice or with a null record is accepted, the pool pointers are null afterwards, and
  // the next allocation sets them up again.
  FreeBuffers(ts);
  FreeBuffers(ts);
  FreeBuffers(nullptr);
  EXPECT_EQ(nullptr, ts->EndRealbuffer);
  EXPECT_EQ(nullptr, ts->stringmark);
  AllocIntegers(2);
  EXPECT_NE(nullptr, ts->EndRealbuffer);
}

}  // namespace
