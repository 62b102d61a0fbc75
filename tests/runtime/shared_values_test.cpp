// Which instance's shared arrays and bookkeeping the runtime services act on when two
// instances exist: the quiet switch, time events and sampling all find them the same way.
#include <gtest/gtest.h>

#include "runtime_globals.h"
#include "runtime_test_support.h"
#include "shared_slots.h"
#include "time_events.h"

namespace {

// Instances a and b, with b registered as the instance created last.
class SharedValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedReals_ = RegisteredSharedReals();
    savedInts_ = RegisteredSharedInts();
    RuntimeRegisterShared(b.reals, b.ints);
  }
  void TearDown() override { RuntimeRegisterShared(savedReals_, savedInts_); }

  InstanceBlock a, b;

 private:
  double* savedReals_ = nullptr;
  int* savedInts_ = nullptr;
};

// Every service finds the arrays by one chain: the given block's, else those of the running
// call, else the registered ones.
TEST_F(SharedValuesTest, EveryServiceFindsTheArraysOfTheSamePlace) {
  HeapBlock unlinked;
  struct Case {
    const char* situation;
    ModelDataBlock* running;  // block of the model call in progress, or none
    ModelDataBlock* given;
    InstanceBlock* expected;
  };
  const Case cases[] = {
      {"own block, no call", nullptr, a.block.block, &a},
      {"own block in another's call", b.block.block, a.block.block, &a},
      {"no block in a's call", a.block.block, nullptr, &a},
      {"unlinked block in a's call", a.block.block, unlinked.block, &a},
      {"no block, no call", nullptr, nullptr, &b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    double* reals = nullptr;
    int* ints = nullptr;
    auto look = [&] {
      reals = BlockSharedReals(c.given);
      ints = BlockSharedInts(c.given);
    };
    if (c.running != nullptr)
      run_model_call(c.running, look);
    else
      look();
    EXPECT_EQ(c.expected->reals, reals);
    EXPECT_EQ(c.expected->ints, ints);
  }
}

// A registration without a block keeps its candidate in the running call's block. Were
// it kept in the static block, a's second registration below would be compared with the
// candidate b left there (1.0) and a would miss its event at 1.5.
TEST_F(SharedValuesTest, TimeEventsWithoutABlockKeepEachInstancesCandidate) {
  ModelDataBlock* statics = StaticModelDataBlock();
  const double staticCandidate = statics->nextTimeEventCandidate;
  run_model_call(a.block.block, [] { RegisterTimeEvent(2.0, nullptr); });
  run_model_call(b.block.block, [] { RegisterTimeEvent(1.0, nullptr); });
  run_model_call(a.block.block, [] { RegisterTimeEvent(1.5, nullptr); });
  EXPECT_EQ(1.5, a.reals[SharedNextTimeEvent]);
  EXPECT_EQ(1.5, a.block->nextTimeEventCandidate);
  EXPECT_EQ(1.0, b.reals[SharedNextTimeEvent]);
  EXPECT_EQ(1.0, b.block->nextTimeEventCandidate);
  EXPECT_EQ(staticCandidate, statics->nextTimeEventCandidate);
}

// Sampling without a block counts in the running call's block and registers its next
// instant with that instance.
TEST_F(SharedValuesTest, SamplingWithoutABlockCountsInTheRunningCallsBlock) {
  ModelDataBlock* statics = StaticModelDataBlock();
  const double staticCounter = statics->sampleCounters[3];
  int hit = -1;
  run_model_call(a.block.block, [&] { hit = RuntimeSample(nullptr, 0.0, 0.0, 0.5, 3, 1, 1); });
  EXPECT_EQ(1, hit);
  EXPECT_EQ(1.0, a.block->sampleCounters[3]);
  EXPECT_EQ(1, a.block->sampleFlags[4]);
  EXPECT_EQ(0.5, a.reals[SharedNextTimeEvent]);
  EXPECT_EQ(kNoTimeEvent, b.reals[SharedNextTimeEvent]);
  EXPECT_EQ(staticCounter, statics->sampleCounters[3]);
}

// The quiet switch of an error report is the running call's instance's, not the
// registered one's.
TEST_F(SharedValuesTest, QuietSwitchIsTheRunningCallsInstances) {
  MessageCapture capture;
  a.ints[SharedMessageFlags] = kQuietFlag;
  EXPECT_EQ(1, run_model_call(a.block.block, [] { RuntimeError("hidden"); }));
  EXPECT_TRUE(capture.messages().empty());
  b.ints[SharedMessageFlags] = kQuietFlag;
  a.ints[SharedMessageFlags] = 0;
  EXPECT_EQ(1, run_model_call(a.block.block, [] { RuntimeError("shown"); }));
  ASSERT_EQ(2u, capture.messages().size());
  EXPECT_EQ("shown", capture.texts()[1]);
}

}  // namespace
