// Time events, the sample operator and the crossing step control.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

#include "crossing_step_control.h"
#include "runtime_globals.h"
#include "runtime_test_support.h"
#include "time_events.h"

namespace {

constexpr double kNone = 1e100;  // sharedReals[2] as the model entry sets it at an event pass

// A block linked to its own shared arrays, with another instance's arrays registered, as
// after the creation of a second instance.
class TimeEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedReals_ = RuntimeSharedReals();
    savedInts_ = RuntimeSharedInts();
    RuntimeRegisterShared(otherReals, otherInts);
    block->sharedRealsLink = sharedReals;
    block->sharedIntsLink = sharedInts;
  }
  void TearDown() override { RuntimeRegisterShared(savedReals_, savedInts_); }

  HeapBlock block;
  double sharedReals[4] = {0, 1.0, kNone, 0};
  int sharedInts[11] = {};
  double otherReals[4] = {0, 1.0, kNone, 0};
  int otherInts[11] = {};

 private:
  double* savedReals_ = nullptr;
  int* savedInts_ = nullptr;
};

using TimeEventRegistration = TimeEventTest;

TEST_F(TimeEventRegistration, KeepsTheEarliestAndMergesWithinTheTolerance) {
  RegisterTimeEvent(2.0, block.block);
  EXPECT_EQ(sharedReals[2], 2.0);
  RegisterTimeEvent(3.0, block.block);
  EXPECT_EQ(sharedReals[2], 2.0);
  RegisterTimeEvent(2.0 + 1e-15, block.block);  // within 1.33e-15 * 2: the later one wins
  EXPECT_EQ(sharedReals[2], 2.0 + 1e-15);
  RegisterTimeEvent(2.0 + 1e-14, block.block);  // beyond the tolerance: ignored
  EXPECT_EQ(sharedReals[2], 2.0 + 1e-15);
  RegisterTimeEvent(1.0, block.block);
  EXPECT_EQ(sharedReals[2], 1.0);
  EXPECT_EQ(block->nextTimeEventCandidate, 1.0);
  EXPECT_EQ(otherReals[2], kNone) << "the registered instance is not the caller";

  // The next event pass starts afresh.
  sharedReals[2] = kNone;
  RegisterTimeEvent(5.0, block.block);
  EXPECT_EQ(sharedReals[2], 5.0);
}

TEST_F(TimeEventRegistration, ToleranceGrowsWithTheTimeScale) {
  sharedReals[3] = 1e3;  // eps = 1.33e-15 * 1002, about 1.3e-12
  RegisterTimeEvent(2.0, block.block);
  RegisterTimeEvent(2.0 + 1e-12, block.block);
  EXPECT_EQ(sharedReals[2], 2.0 + 1e-12);
}

TEST_F(TimeEventRegistration, WithoutABlockUsesTheRunningCallsArrays) {
  ModelDataBlock* statics = StaticModelDataBlock();
  double savedCandidate = statics->nextTimeEventCandidate;
  EXPECT_EQ(run_model_call(block.block, [] { RegisterTimeEvent(4.0, nullptr); }), 0);
  EXPECT_EQ(sharedReals[2], 4.0);
  EXPECT_EQ(otherReals[2], kNone);
  statics->nextTimeEventCandidate = savedCandidate;

  // Outside a model call and with nothing registered there is nowhere to write: neither the
  // arrays of the call that ended nor the static block take the event.
  ClearThreadDataBlock(block.block);
  RuntimeRegisterShared(nullptr, nullptr);
  sharedReals[2] = kNone;
  RegisterTimeEventStatic(3.0);
  EXPECT_EQ(sharedReals[2], kNone);
  EXPECT_EQ(otherReals[2], kNone);
  EXPECT_EQ(statics->nextTimeEventCandidate, savedCandidate);
  statics->nextTimeEventCandidate = savedCandidate;
}

TEST(TimeEventSampleIndex, CountsInstantsAtOrAfterT) {
  EXPECT_EQ(SampleIndex(0.0, 0.0, 0.5), 1.0);
  EXPECT_EQ(SampleIndex(0.3, 0.0, 0.5), 2.0);
  EXPECT_EQ(SampleIndex(0.5, 0.0, 0.5), 2.0);
  EXPECT_EQ(SampleIndex(1.0, 2.0, 0.5), -1.0);
}

using TimeEventSampling = TimeEventTest;

// sample(0, 0.5) in event passes that re-synchronise (mode 1): result and next registered
// instant at each time.
TEST_F(TimeEventSampling, ResynchronisedCallsHitTheInstants) {
  struct Case {
    double t;
    int result;
    double next;
  };
  const Case cases[] = {{0.0, 1, 0.5}, {0.3, 0, 0.5}, {0.5 - 1e-15, 1, 1.0}, {1.2, 0, 1.5}};
  for (const Case& c : cases) {
    sharedReals[2] = kNone;
    EXPECT_EQ(RuntimeSample(block.block, c.t, 0.0, 0.5, 3, 1, 1), c.result) << c.t;
    EXPECT_EQ(sharedReals[2], c.next) << c.t;
    EXPECT_EQ(block->sampleFlags[4], 1);
  }
  EXPECT_EQ(otherReals[2], kNone);
}

// Normal calls (mode 0) start the counter on first use and then count every instant from
// that start up to t, so they hit whenever an instant lies at or before t.
TEST_F(TimeEventSampling, NormalCallsCountFromTheStartedCounter) {
  struct Case {
    double t;
    int result;
    double next;
    double passed;  // counter index + 1
  };
  const Case cases[] = {{-1.0, 0, 0.0, 1}, {0.25, 1, 0.5, 2}, {0.5, 1, 1.0, 3}, {0.75, 1, 1.0, 3}};
  for (const Case& c : cases) {
    sharedReals[2] = kNone;
    EXPECT_EQ(RuntimeSample(block.block, c.t, 0.0, 0.5, 0, 0, 1), c.result) << c.t;
    EXPECT_EQ(sharedReals[2], c.next) << c.t;
    EXPECT_EQ(block->sampleCounters[1], c.passed) << c.t;
    EXPECT_EQ(block->sampleCounters[0], 1.0) << c.t;
  }
}

TEST_F(TimeEventSampling, ModeTwoAndInactiveCallsAnswerZero) {
  EXPECT_EQ(RuntimeSample(block.block, 1.0, -3.0, 0.5, 1, 2, 1), 0);
  EXPECT_EQ(block->sampleCounters[1], 0.0);
  EXPECT_EQ(block->sampleCounters[2], 0.0);
  EXPECT_EQ(sharedReals[3], 0.0);

  // Inactive: the counter starts, nothing is counted or registered.
  EXPECT_EQ(RuntimeSample(block.block, 1.0, -3.0, 0.5, 1, 1, 0), 0);
  EXPECT_EQ(block->sampleCounters[1], 9.0);
  EXPECT_EQ(block->sampleCounters[2], 0.0);
  EXPECT_EQ(block->sampleFlags[2], 0);
  EXPECT_EQ(sharedReals[2], kNone);
  EXPECT_EQ(sharedReals[3], 3.0) << "the time scale follows the largest start";
  EXPECT_EQ(otherReals[3], 0.0);
}

TEST_F(TimeEventSampling, EveryNthInstant) {
  // factor 2: shift 0 hits instants 1, 3, ...; shift 1 hits 0, 2, ...
  struct Case {
    int shift;
    int results[4];
    double next[4];
  };
  const Case cases[] = {{0, {0, 1, 0, 1}, {1, 3, 3, 5}}, {1, {1, 0, 1, 0}, {2, 2, 4, 4}}};
  for (const Case& c : cases) {
    HeapBlock fresh;
    fresh->sharedRealsLink = sharedReals;
    for (int k = 0; k < 4; ++k) {
      sharedReals[2] = kNone;
      EXPECT_EQ(RuntimeSampleNth(fresh.block, k, 0.0, 1.0, c.shift, 2, 0, 0, 1), c.results[k])
          << "shift " << c.shift << " t " << k;
      EXPECT_EQ(sharedReals[2], c.next[k]) << "shift " << c.shift << " t " << k;
    }
  }
}

TEST_F(TimeEventSampling, AdvanceCounterCountsItself) {
  EXPECT_EQ(AdvanceSampleCounter(block.block, 0.0, 0.0, 1.0, 5, 0, 1), 1);
  EXPECT_EQ(block->sampleCounters[5], 2.0);
  EXPECT_EQ(block->sampleCounters[6], 2.0);
  EXPECT_EQ(block->sampleFlags[6], 1);
  EXPECT_EQ(sharedReals[2], 1.0);

  // Without an interval check a zero interval must not keep the counter running forever.
  block->sampleFlags[7] = 1;
  block->sampleCounters[7] = 1;
  sharedReals[2] = kNone;
  EXPECT_EQ(AdvanceSampleCounter(block.block, 1.0, 0.0, 0.0, 7, 0, 1), 1);
  EXPECT_EQ(block->sampleCounters[7], 2.0);
}

TEST_F(TimeEventSampling, BadIntervalFactorOrIndexIsARuntimeError) {
  struct Case {
    const char* name;
    void (*call)(ModelDataBlock*);
    const char* message;
  };
  const Case cases[] = {
      {"zero interval", [](ModelDataBlock* b) { RuntimeSample(b, 0, 0, 0.0, 0, 0, 1); },
       "Sample did not have positive sample interval"},
      {"NaN interval", [](ModelDataBlock* b) { RuntimeSample(b, 0, 0, NAN, 0, 0, 1); },
       "Sample did not have positive sample interval"},
      {"zero factor", [](ModelDataBlock* b) { RuntimeSampleNth(b, 0, 0, 1, 0, 0, 0, 0, 1); },
       "Sample did not have positive sample interval"},
      {"index past the counters",
       [](ModelDataBlock* b) { RuntimeSample(b, 0, 0, 1, kBlockSamples + 1, 0, 1); },
       "Sample index 33 is outside the sample counters (0 to 32) of the model."},
      {"negative index", [](ModelDataBlock* b) { AdvanceSampleCounter(b, 0, 0, 1, -1, 0, 1); },
       "Sample index -1 is outside the sample counters (0 to 32) of the model."},
  };
  for (const Case& c : cases) {
    MessageCapture capture;
    ModelDataBlock* b = block.block;
    auto call = c.call;
    EXPECT_EQ(run_model_call(b, [b, call] { call(b); }), 1) << c.name;
    auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u) << c.name;
    EXPECT_EQ(texts[1], c.message) << c.name;
    EXPECT_EQ(block->errorFlag, 1);
    block->errorFlag = 0;
  }
  EXPECT_EQ(block->sampleCounters[kBlockSamples + 1], 0.0);
}

// The crossing step control on one relation (two crossing values) with two derivatives.
class TimeEventCrossingControl : public TimeEventTest {
 protected:
  // One model call's control at time t with both crossing values at g; returns sharedReals[1].
  double Call(double t, double g, int initCall = 0, int eventInCall = 0) {
    values[0] = values[1] = g;
    derivatives[0] = 3.0;
    derivatives[1] = -4.0;
    CrossingStepControl(block.block, t, initCall, eventInCall, values, relations, derivatives,
                        2, sharedReals);
    return sharedReals[1];
  }
  const CrossingControlState& state() const { return *GetCrossingControlState(block.block); }

  int relations = 1;
  double values[2] = {};
  double derivatives[2] = {};
};

TEST_F(TimeEventCrossingControl, NoCrossingNoEventLeavesTimeUnscaled) {
  relations = 0;
  Call(0.5, 0, 1, 1);
  EXPECT_EQ(block->crossRefStep, 0.0);
  for (double t : {1.5, 2.5, 3.5}) {
    EXPECT_EQ(Call(t, 0), 1.0) << t;
    EXPECT_EQ(derivatives[0], 3.0);
    EXPECT_EQ(derivatives[1], -4.0);
    EXPECT_EQ(block->crossScaledStep, 1.0);
  }
  EXPECT_EQ(block->crossRefStep, 1.0);
}

// Calls at 0.5, 1.5 and then back at 1.0 (a repeated step): no crossing was predicted at
// 1.5, so the call at 1.0 must not be scaled (the factor of the empty window is 0).
TEST_F(TimeEventCrossingControl, EarlierCallWithoutWindowIsNotScaled) {
  relations = 0;
  Call(0.5, 0, 1, 1);
  EXPECT_EQ(Call(1.5, 0), 1.0);
  EXPECT_EQ(Call(1.0, 0), 1.0);
  EXPECT_EQ(derivatives[0], 3.0);
  EXPECT_EQ(derivatives[1], -4.0);
  EXPECT_EQ(block->crossScaledStep, block->crossRefStep);
}

TEST_F(TimeEventCrossingControl, TimeEventWithinTwoStepsOpensTheWindows) {
  relations = 0;
  Call(0.0, 0, 1, 1);
  sharedReals[2] = 1.5;  // half a reference step after the call at 1.0
  EXPECT_EQ(Call(1.0, 0), 0.5);
  EXPECT_EQ(derivatives[0], 1.5);
  EXPECT_EQ(derivatives[1], -2.0);
  EXPECT_EQ(block->crossScaledStep, 0.5);
  EXPECT_EQ(state().windowEnd1, 1.0 + 0.9999999999);
  EXPECT_EQ(state().windowEnd2, 1.0 + 1.9999999999);

  EXPECT_EQ(Call(2.5, 0), 1.5) << "the compensating window";
  EXPECT_EQ(block->crossScaledStep, 1.5);
  EXPECT_EQ(state().stepStart, state().windowEnd1);

  sharedReals[2] = kNone;
  EXPECT_EQ(Call(3.0, 0), 1.0);
  EXPECT_EQ(derivatives[0], 3.0);
}

// A relation falling on a straight line, 0.3 per reference step (0.5): 1.0, 0.7 one step
// later and 0.1 two steps after that reaches zero a third of a step after 1.5. The quadratic
// fit through the three values finds that root; the factor is 1/3 + 0.04.
TEST_F(TimeEventCrossingControl, PredictedCrossingSlowsThenCompensates) {
  block->relationActive[1] = 1;
  Call(0.0, 1.0, 1, 1);
  EXPECT_EQ(Call(0.5, 0.7), 1.0);
  EXPECT_EQ(block->crossRefStep, 0.5);

  const double factor = 0.04 + 1.0 / 3.0;
  EXPECT_NEAR(Call(1.5, 0.1), factor, 1e-12);
  EXPECT_NEAR(derivatives[0], 3.0 * factor, 1e-12);
  EXPECT_NEAR(block->crossScaledStep, 0.5 * factor, 1e-12);
  EXPECT_EQ(state().stepRatio, 2.0);
  EXPECT_EQ(block->crossHistory[0][0], 0.7) << "previous";
  EXPECT_EQ(block->crossHistory[1][0], 0.1) << "current";
  EXPECT_EQ(block->crossHistory[2][0], 1.0) << "older";

  // A repeated step at an earlier time inside the open window keeps the factor and does
  // not shift the history.
  EXPECT_NEAR(Call(1.0, 0.4), factor, 1e-12);
  EXPECT_EQ(block->crossHistory[0][0], 0.7);
  EXPECT_EQ(block->crossHistory[1][0], 0.4);

  EXPECT_NEAR(Call(2.2, 0.05), 2.0 - factor, 1e-12);  // [1.99999999995, 2.49999999995)
  block->relationActive[1] = 0;
  EXPECT_EQ(Call(2.6, -0.1), 1.0);
  EXPECT_EQ(block->crossHistory[1][0], 0.0) << "an inactive relation records 0";
}

// After a step of zero length (a call in the compensating window right after another) the
// quadratic fit has no defined coefficients: the linear estimate stands and nothing is
// divided by zero.
TEST_F(TimeEventCrossingControl, ZeroLengthStepSkipsTheQuadraticFit) {
  block->relationActive[1] = 1;
  Call(0.0, 1.0, 1, 1);
  sharedReals[2] = 1.5;
  EXPECT_EQ(Call(1.0, 0.9), 0.5);
  sharedReals[2] = kNone;
  Call(2.2, 0.8);
  Call(2.5, 0.6);
  EXPECT_EQ(state().stepRatio, 0.0);

  std::feclearexcept(FE_ALL_EXCEPT);
  double factor = Call(3.5, 0.2);
  EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_INVALID));
  EXPECT_EQ(state().previousStepRatio, 0.0);
  const double ratio = (3.5 - (1.0 + 0.9999999999)) / 1.0;
  const double linear = -0.2 / ((0.2 - 0.6) / ratio) + 0.19999999999999996;
  EXPECT_DOUBLE_EQ(factor, linear);
}

TEST_F(TimeEventCrossingControl, MoreRelationsThanTheBlockHoldsIsARuntimeError) {
  MessageCapture capture;
  ModelDataBlock* b = block.block;
  double* sr = sharedReals;
  static double g[2 * (kBlockRelations + 1)];
  auto call = [b, sr] {
    CrossingStepControl(b, 0, 1, 1, g, kBlockRelations + 1, nullptr, 0, sr);
  };
  EXPECT_EQ(run_model_call(b, call), 1);
  ASSERT_EQ(capture.texts().size(), 2u);
  EXPECT_EQ(capture.texts()[1],
            "Crossing step control: 17 relations exceed the 16 of the model data block.");
}

}  // namespace
