// The model data block: default image, copies, reset, accessors and string slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "delay_buffers.h"
#include "runtime_globals.h"
#include "runtime_test_support.h"

namespace {

// Records, in call order, the int that each destroyed object points to; destroyed_count indexes it
// and is global to every test, so the reset test zeroes it before resetting. The array has
// kBlockExternalObjects entries, so a reset that destroys every slot cannot overrun it.
int destroyed_order[kBlockExternalObjects];
int destroyed_count = 0;
// Destructor stub that appends the object's int, so the order of the calls shows which slot reset
// destroys first.
void destroy_object(void* object) { destroyed_order[destroyed_count++] = *static_cast<int*>(object); }

// A new block carries the image's nonzero defaults, while links, call mode, iteration limit and
// string slots start null or zero; ModelDataSize reports the same size as sizeof.
TEST(ModelDataBlockTest, FreshBlockHoldsTheDefaultImage) {
  HeapBlock block;
  EXPECT_EQ(1.0, block->homotopyLambda);
  EXPECT_EQ(0.1, block->homotopyStep);
  EXPECT_EQ(1e30, block->crossLastEventTime);
  EXPECT_EQ(1.0, block->reservedReals[0]);
  EXPECT_EQ(1.0, block->reservedReals[1]);
  EXPECT_EQ(-1e30, block->reservedReals[2]);
  EXPECT_EQ(-1e33, block->eventTimeMarks[0]);
  EXPECT_EQ(-1e33, block->eventTimeMarks[1]);
  EXPECT_EQ(100000, block->workBufferCapacity);
  EXPECT_EQ(nullptr, block->sharedRealsLink);
  EXPECT_EQ(0, block->callMode);
  EXPECT_EQ(0, block->maxIterations);
  EXPECT_EQ(nullptr, block->stringSlots[0]);
  EXPECT_EQ(sizeof(ModelDataBlock), ModelDataSize());
}

// The static block is changed before both heap blocks are made and restored right after. The new
// blocks therefore show that they do not copy it: they hold 1.0 and 0 and equal each other byte
// for byte.
TEST(ModelDataBlockTest, NewBlocksComeFromThePristineImageNotTheStaticBlock) {
  ModelDataBlock* s = StaticModelDataBlock();
  const double lambda = s->homotopyLambda;
  const int count = s->initCount;
  s->homotopyLambda = 0.25;
  s->initCount = 9;
  HeapBlock fresh;
  HeapBlock second;
  s->homotopyLambda = lambda;
  s->initCount = count;
  EXPECT_EQ(1.0, fresh->homotopyLambda);
  EXPECT_EQ(0, fresh->initCount);
  EXPECT_EQ(0, memcmp(fresh.block, second.block, sizeof(ModelDataBlock)));
}

// Making b is what clears the current block set to a and the external state; the call with null is
// checked only in that it returns.
TEST(ModelDataBlockTest, InitClearsTheThreadsCurrentBlockAndExternalState) {
  HeapBlock a;
  SetThreadDataBlock(a.block);
  GetThreadState()->externalState = 4;
  HeapBlock b;
  EXPECT_EQ(nullptr, GetThreadState()->currentBlock);
  EXPECT_EQ(0, GetThreadState()->externalState);
  ModelDataInit(nullptr);  // no effect
}

// A snapshot copy carries the model's state, never what ties a block to its instance.
TEST(ModelDataBlockTest, CopyCarriesTheModelStateOnly) {
  HeapBlock from, to;
  double reals[4], otherReals[4];
  int owner = 0, otherOwner = 0;
  from->sharedRealsLink = otherReals;
  from->owner = &otherOwner;
  from->homotopyLambda = 0.5;
  from->initCount = 3;
  // The source's slot aims at the source's own buffer, so a raw carry-over would leave the target
  // pointing into the source.
  from->stringSlots[0] = from->stringBuffers[0];
  to->sharedRealsLink = reals;
  to->owner = &owner;
  // A delay made in a model call on the target gives it a delay table; the copy must keep that
  // pointer rather than take the source's.
  run_model_call(to.block, [] { RuntimeNewDelay(1, 4, 0, 7); });
  DelayTables* delays = to->delayTables;
  ASSERT_NE(nullptr, delays);
  // The thread cache is filled and saved so that the copy can be seen to keep the target's record.
  CachedThreadState(&to->threadCache);
  const ThreadRecordCache cache = to->threadCache;

  ModelDataCopy(to.block, from.block, sizeof(ModelDataBlock));
  EXPECT_EQ(0.5, to->homotopyLambda);
  EXPECT_EQ(3, to->initCount);
  EXPECT_EQ(reals, to->sharedRealsLink);
  EXPECT_EQ(&owner, to->owner);
  EXPECT_EQ(delays, to->delayTables);
  EXPECT_EQ(cache.record, to->threadCache.record);
  EXPECT_EQ(to->stringBuffers[0], to->stringSlots[0]) << "slots point into the own buffers";
}

// Null stands for the static block in both setter and getter; the saved mode is written back so
// later tests find the static block as before.
TEST(ModelDataBlockTest, AccessorsUseTheStaticBlockForNull) {
  const int saved = GetCallMode(nullptr);
  SetCallMode(nullptr, 3);
  EXPECT_EQ(3, StaticModelDataBlock()->callMode);
  EXPECT_EQ(3, GetCallMode(nullptr));
  SetCallMode(nullptr, saved);

  HeapBlock block;
  SetCallMode(block.block, 5);
  SetInlineMode(block.block, 1);
  block->eventHandled = 1;
  EXPECT_EQ(5, GetCallMode(block.block));
  EXPECT_EQ(1, block->inlineIntegration);
  EXPECT_EQ(1, GetEventFlag(block.block));
  block->profilingCount = 1;
  int count = -1;
  // The table pointer is returned whether or not a count pointer is given; the count is written
  // only through a non-null pointer.
  EXPECT_EQ(block->profilingTable, GetProfilingTable(block.block, &count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(block->profilingTable, GetProfilingTable(block.block, nullptr));

  double A[1];
  int result = 7;
  // result starts at 7 so that the check shows the call wrote 0; ny takes the third of the counts,
  // 3.
  StoreLinearizationRequest(block.block, A, nullptr, nullptr, nullptr, 1, 2, 3, 0, 0, 0, 0,
                            &result);
  EXPECT_EQ(0, result);
  EXPECT_EQ(1, block->linearizationRequest.hasResult);
  EXPECT_EQ(A, block->linearizationRequest.A);
  EXPECT_EQ(3, block->linearizationRequest.ny);
  SetLinearizationRequest(block.block, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(0, block->linearizationRequest.hasResult);
  EXPECT_EQ(nullptr, block->linearizationRequest.A);
}

// Until the block has links of its own, both the block and null resolve to the registered arrays;
// once the links are set, the block's arrays are returned.
TEST(ModelDataBlockTest, SharedArraysOfTheBlockWinOverTheRegistration) {
  double reals[4] = {5, 5, 5, 5};
  int ints[11] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  double registered[4];
  int registeredInts[11];
  RuntimeRegisterShared(registered, registeredInts);
  HeapBlock block;
  EXPECT_EQ(registered, BlockSharedReals(block.block));
  EXPECT_EQ(registered, BlockSharedReals(nullptr));
  block->sharedRealsLink = reals;
  block->sharedIntsLink = ints;
  EXPECT_EQ(reals, BlockSharedReals(block.block));
  EXPECT_EQ(ints, BlockSharedInts(block.block));
  RuntimeUnregisterShared(registered, registeredInts);

  // From reals {5,5,5,5} and ints[5] = 1, reset leaves reals {0,1,5,0} and ints[5] = 0; the call
  // with null for both is checked only in that it returns.
  ResetSharedArrays(reals, ints);
  EXPECT_EQ(0.0, reals[0]);
  EXPECT_EQ(1.0, reals[1]);
  EXPECT_EQ(5.0, reals[2]);  // next time event kept
  EXPECT_EQ(0.0, reals[3]);
  EXPECT_EQ(0, ints[5]);
  ResetSharedArrays(nullptr, nullptr);
}

// Slot 3 has a destructor but no object, and the count of 3 shows it is skipped. Object 3 coming
// first and object 1 last shows the slots are destroyed from the end back.
TEST(ModelDataBlockTest, ResetClearsArraysMarksAndDestroysObjectsInReverse) {
  HeapBlock block;
  block->callMode = 3;
  block->time = 4.0;
  block->homotopyLambda = 0.5;
  block->workReals[17] = 1;
  block->relationValues[0] = 2;
  block->relationActive[1] = 1;
  block->sampleCounters[3] = 8;
  block->crossHistory[2][1] = 3;
  block->eventTimeMarks[0] = 5;
  block->profilingCount = 1;
  block->profilingTable[0].calls = 12;
  int objects[3] = {1, 2, 3};
  for (int k = 0; k < 3; ++k) block->externalObjects[k] = {&objects[k], destroy_object};
  block->externalObjects[3] = {nullptr, destroy_object};
  destroyed_count = 0;
  ResetModelData(block.block);
  ASSERT_EQ(3, destroyed_count);
  EXPECT_EQ(3, destroyed_order[0]);
  EXPECT_EQ(1, destroyed_order[2]);
  for (const auto& slot : block->externalObjects) {
    EXPECT_EQ(nullptr, slot.object);
    EXPECT_EQ(nullptr, slot.destructor);
  }
  EXPECT_EQ(0.0, block->workReals[17]);
  EXPECT_EQ(0.0, block->relationValues[0]);
  EXPECT_EQ(0, block->relationActive[1]);
  EXPECT_EQ(0.0, block->sampleCounters[3]);
  EXPECT_EQ(0.0, block->crossHistory[2][1]);
  EXPECT_EQ(-1e33, block->eventTimeMarks[0]);
  EXPECT_EQ(0, block->profilingTable[0].calls);
  // Model state outside the cleared arrays and marks survives the reset unchanged.
  EXPECT_EQ(3, block->callMode);
  EXPECT_EQ(4.0, block->time);
  EXPECT_EQ(0.5, block->homotopyLambda);
}

// A 600-character text is stored as 499 characters, with one message naming the cut and the cut
// text. Indexes 1 and -1 are rejected with one error each, and reading such an index gives an
// empty string.
TEST(ModelDataBlockTest, StringVariablesAreCutRangeCheckedAndNeverShared) {
  MessageCapture capture;
  HeapBlock block;
  std::string text(600, 's');
  SetStringVariable(block.block, text.c_str(), 0);
  EXPECT_EQ(std::string(499, 's'), GetStringVariable(block.block, 0));
  EXPECT_EQ((std::vector<std::string>{"Truncated string variable to", std::string(499, 's')}),
            capture.texts());

  capture.clear();
  SetStringVariable(block.block, "x", 1);
  SetStringVariable(block.block, "x", -1);
  EXPECT_EQ((std::vector<std::string>{"Internal error in String handling.",
                                      "Internal error in String handling."}),
            capture.texts());
  EXPECT_STREQ("", GetStringVariable(block.block, 1));
  EXPECT_STREQ("", GetStringVariable(block.block, -4));

  // A whole-block copy (a snapshot) gets its own string storage.
  HeapBlock copy;
  // The raw copy carries the source's slot pointers, yet writing through the copy leaves the
  // source's 499 characters untouched.
  memcpy(copy.block, block.block, sizeof(ModelDataBlock));
  SetStringVariable(copy.block, "copy", 0);
  EXPECT_EQ(std::string(499, 's'), GetStringVariable(block.block, 0));
  EXPECT_STREQ("copy", GetStringVariable(copy.block, 0));

  capture.clear();
  char* names[2] = {const_cast<char*>("a"), const_cast<char*>("b")};
  int32_t dims[1] = {2};
  // Index 1 is rejected above, so a two-element array starting at 0 reaches past the slots and is
  // refused; with one element, the first name is stored.
  SetStringArray(block.block, StringArray{1, dims, names}, 0);
  EXPECT_EQ((std::vector<std::string>{"Internal error in String array handling."}),
            capture.texts());
  dims[0] = 1;
  SetStringArray(block.block, StringArray{1, dims, names}, 0);
  EXPECT_STREQ("a", GetStringVariable(block.block, 0));
}

// While the block is the thread's current one, these services read its time, initial time, event
// flag, error flag and external objects; after it is cleared, they read the static block.
TEST(ModelDataBlockTest, CurrentBlockServicesFallBackToTheStaticBlock) {
  HeapBlock block;
  block->time = 3.0;
  block->initTime = 1.0;
  block->eventInCall = 1;
  SetThreadDataBlock(block.block);
  EXPECT_EQ(3.0, RuntimeCurrentTime());
  EXPECT_EQ(1.0, RuntimeInitialTime());
  EXPECT_EQ(1, RuntimeEventInCall());
  EXPECT_EQ(&block->errorFlag, RuntimeErrorFlag());
  EXPECT_EQ(block->externalObjects, RuntimeExternalObjects());
  ClearThreadDataBlock(block.block);
  EXPECT_EQ(StaticModelDataBlock()->time, RuntimeCurrentTime());
  EXPECT_EQ(&StaticModelDataBlock()->errorFlag, RuntimeErrorFlag());
}

}  // namespace
