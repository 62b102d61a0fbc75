// Time events, the sample operator and the crossing step control.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "crossing_step_control.h"
#include "runtime_globals.h"
#include "runtime_test_support.h"
#include "time_events.h"

namespace {

constexpr double kNone = 1e100;  // sharedReals[2] as the model entry sets it at an event pass
constexpr double kInf = std::numeric_limits<double>::infinity();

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

// One call's passage through the instants, walked one instant at a time from the started
// counter: the reference that the counting of the services must match bit for bit.
struct Walked {
  double count;
  double next;
  int hit;
};
Walked WalkInstants(double count, double scale, double t, double start, double interval) {
  const double eps = 5e-14 * (std::fabs(t) + scale);
  Walked w{count, start + (count - 1) * interval, 0};
  while (t + eps >= w.next) {
    w.count += 1;
    w.next = start + (w.count - 1) * interval;
    w.hit = 1;
  }
  return w;
}

// Random samples of ordinary sizes, with the counter started some instants before t (or
// after it), and t on an instant, just inside its tolerance, or between instants; then the
// largest counts that still step by one. RuntimeSample and AdvanceSampleCounter must stop
// where the walk stops and register the same next instant.
TEST_F(TimeEventSampling, CountsAsAWalkThroughEveryInstant) {
  struct Case {
    double start, interval, scale, counter, t;
  };
  std::vector<Case> cases = {
      {0, 1, 0, 4e15, 4e15 + 7},           // counts near 2^52 with a unit interval
      {0, 0.5, 0, 1.7e15, 0.85e15 + 3.2},  // instants half a unit apart
      {-1e6, 1e-3, 1e6, 1e9, 0.5},         // a start far back, the counter near t
      {1e3, 1e-9, 1e3, 1, 1e3 + 2.5e-7},   // more instants within the tolerance than apart
  };
  std::mt19937_64 random(0x5a3c1e);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < 20000; ++k) {
    Case c;
    c.interval = std::pow(10.0, -3 + 4 * unit(random));
    c.start = (unit(random) - 0.5) * (k % 2 ? 200.0 : 2e4);
    c.scale = k % 3 ? std::fabs(c.start) : 0.0;
    c.counter = 1 + std::floor(1000 * unit(random));
    const double ahead[] = {std::floor(20 * unit(random)) - 3, std::floor(1e5 * unit(random))};
    const double place = c.counter - 1 + ahead[k % 5 == 0];
    const double within[] = {0.0, -1e-15 * std::fabs(c.start), unit(random) * c.interval,
                             -unit(random) * c.interval};
    c.t = c.start + place * c.interval + within[k % 4];
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    const Walked w = WalkInstants(c.counter, c.scale, c.t, c.start, c.interval);
    sharedReals[3] = c.scale;
    sharedReals[2] = kNone;
    block->sampleCounters[0] = c.counter;
    const int sampled = RuntimeSample(block.block, c.t, c.start, c.interval, 0, 0, 1);
    const double sampledCount = block->sampleCounters[1];
    const double sampledNext = sharedReals[2];
    sharedReals[2] = kNone;
    block->sampleFlags[2] = 1;
    block->sampleCounters[2] = c.counter;
    const int advanced = AdvanceSampleCounter(block.block, c.t, c.start, c.interval, 2, 0, 1);
    if (sampled != w.hit || sampledCount != w.count || sampledNext != w.next ||
        advanced != w.hit || block->sampleCounters[2] != w.count || sharedReals[2] != w.next) {
      ADD_FAILURE() << std::hexfloat << "start " << c.start << " interval " << c.interval
                    << " scale " << c.scale << " counter " << c.counter << " t " << c.t
                    << ": walked " << w.count << " " << w.next << " hit " << w.hit
                    << "; sample " << sampledCount << " " << sampledNext << " hit " << sampled
                    << "; advance " << block->sampleCounters[2] << " " << sharedReals[2]
                    << " hit " << advanced;
      break;
    }
  }
}

// Samples whose instants near t lie closer together than double precision resolves: a walk
// through them one by one never ended (from 2^53 on a count no longer grows by one, and
// below it there were up to 2^53 steps). Each call now comes back at once with a refusal
// that names the sample; a child process with an alarm catches a call that still hangs.
TEST_F(TimeEventSampling, InstantsThatCannotBeToldApartAreRefused) {
  enum Service { kSample, kSampleNth, kAdvance };
  struct Case {
    const char* name;
    Service service;
    double start, interval, t;
    double startedAt;  // a first call that starts the counter; NaN: none
  };
  const Case cases[] = {
      {"start -1e300, interval 1e-20", kSample, -1e300, 1e-20, 1e16, NAN},
      {"start -1e300, interval 1e-300", kSample, -1e300, 1e-300, 1e16, NAN},
      {"start -1e17, interval 1e-20", kSample, -1e17, 1e-20, 1e16, NAN},
      {"start -1e17, interval 1e-300", kSample, -1e17, 1e-300, 1e16, NAN},
      {"start -1e17, unit interval", kSample, -1e17, 1, 0, NAN},
      {"Unix seconds, interval 1e-7", kSample, 0, 1e-7, 1.7e9, NAN},
      {"started at 0, then 1e16", kSample, 0, 1, 1e16, 0},
      {"started at 0, then Unix seconds", kSample, 0, 1e-7, 1.7e9, 0},
      {"started at 0, instants closer than the doubles at t", kSample, 0, 0.75, 6e15, 0},
      {"start at Unix seconds, interval 1e-7", kSample, 1.7e9, 1e-7, 1.7e9 + 1, NAN},
      {"every nth, start -1e17, interval 1e-20", kSampleNth, -1e17, 1e-20, 1e16, NAN},
      {"every nth, started at 0, then 1e16", kSampleNth, 0, 1, 1e16, 0},
      {"advance, start -1e300, interval 1e-20", kAdvance, -1e300, 1e-20, 1e16, NAN},
      {"advance, Unix seconds, interval 1e-7", kAdvance, 0, 1e-7, 1.7e9, NAN},
      {"advance, started at 0, then 1e16", kAdvance, 0, 1, 1e16, 0},
  };
  constexpr int kIndex = 4;
  EXPECT_IN_CHILD([&] {
    alarm(kHangSeconds);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      HeapBlock fresh;
      fresh->sharedRealsLink = sharedReals;
      sharedReals[3] = 0;
      ModelDataBlock* b = fresh.block;
      auto call = [&](double t) {
        switch (c.service) {
          case kSample: RuntimeSample(b, t, c.start, c.interval, kIndex, 0, 1); break;
          case kSampleNth: RuntimeSampleNth(b, t, c.start, c.interval, 1, 3, kIndex, 0, 1); break;
          case kAdvance: AdvanceSampleCounter(b, t, c.start, c.interval, kIndex, 0, 1); break;
        }
      };
      if (!std::isnan(c.startedAt)) {
        ASSERT_EQ(0, run_model_call(b, [&] { call(c.startedAt); }));
      }
      MessageCapture capture;
      EXPECT_EQ(1, run_model_call(b, [&] { call(c.t); }));
      const std::vector<std::string> texts = capture.texts();
      const std::string text = texts.empty() ? "" : texts.back();
      EXPECT_EQ(0u, text.rfind("Sample 4 (start ", 0)) << text;
      EXPECT_NE(std::string::npos,
                text.find("cannot be told apart in double precision"))
          << text;
    }
    HeapBlock fresh;
    fresh->sharedRealsLink = sharedReals;
    MessageCapture capture;
    run_model_call(fresh.block, [&] { RuntimeSample(fresh.block, 1e16, -1e17, 1e-20, 2, 0, 1); });
    ASSERT_FALSE(capture.texts().empty());
    EXPECT_EQ("Sample 2 (start -1e+17, interval 1e-20): its instants near time 1e+16 cannot "
              "be told apart in double precision",
              capture.texts().back());
  });
}

// A start or interval that is not finite is refused in a model call of instance a, with
// its own message; afterwards a's event tolerance is still finite, and a's and b's
// registrations through the static block land with their own instance. A registration of
// the static block inside a's call is no refusal.
TEST(TimeEventRefusals, ReportTheirMessageAndLeaveTheInstancesTimeEventsWorking) {
  struct Case {
    const char* name;
    void (*call)();
    const char* message;  // the last text of the refusal's report; nullptr: no refusal
  };
  const Case cases[] = {
      {"sample start NaN", [] { RuntimeSample(nullptr, 0, NAN, 0.5, 0, 1, 1); },
       "Sample did not have finite sample start"},
      {"sample start +inf", [] { RuntimeSample(nullptr, 0, kInf, 0.5, 0, 1, 1); },
       "Sample did not have finite sample start"},
      {"sample start -inf, inactive", [] { RuntimeSample(nullptr, 0, -kInf, 0.5, 0, 1, 0); },
       "Sample did not have finite sample start"},
      {"sample interval +inf", [] { RuntimeSample(nullptr, 0, 0, kInf, 0, 0, 1); },
       "Sample did not have finite sample interval"},
      {"every nth sample, start -inf",
       [] { RuntimeSampleNth(nullptr, 0, -kInf, 1, 0, 2, 0, 1, 1); },
       "Sample did not have finite sample start"},
      {"counter advance, start NaN", [] { AdvanceSampleCounter(nullptr, 0, NAN, 1, 0, 1, 1); },
       "Sample did not have finite sample start"},
      {"static registration in a's call", [] { RegisterTimeEventStatic(2.0); }, nullptr},
  };
  InstanceBlock a, b;
  MessageCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    a.reals[SharedNextTimeEvent] = b.reals[SharedNextTimeEvent] = kNoTimeEvent;
    EXPECT_EQ(c.message != nullptr ? 1 : 0, run_model_call(a.block.block, c.call));
    const std::vector<std::string> texts = capture.texts();
    EXPECT_EQ(c.message != nullptr ? c.message : "", texts.empty() ? "" : texts.back());
    a.block->errorFlag = 0;
    EXPECT_TRUE(std::isfinite(a.reals[SharedEventTimeScale]));

    run_model_call(b.block.block, [] { RegisterTimeEventStatic(1.0); });
    run_model_call(a.block.block, [] { RegisterTimeEventStatic(1.5); });
    EXPECT_EQ(1.5, a.reals[SharedNextTimeEvent]);
    EXPECT_EQ(1.0, b.reals[SharedNextTimeEvent]);
  }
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
