// The generated Oscillator1 equations called directly, inside a minimal model call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "buffer_pools.h"
#include "model_interface.h"
#include "runtime_test_support.h"

namespace {

using Texts = std::vector<std::string>;
constexpr double kUnset = -12345.0;

class Oscillator1 : public ::testing::Test {
 protected:
  void SetUp() override {
    int qi = 0;
    declare_(x, p, u, nullptr, &qi);
    block->sharedRealsLink = sharedReals;
    block->sharedIntsLink = sharedInts;
    for (double* a : {der, y, w})
      for (int k = 0; k < 2; ++k) a[k] = kUnset;
  }

  // One pass of the equations as the model entry makes it; an unwound error gives QiErr 1.
  int call(int demand, int eventInCall = 0) {
    block->time = time;
    block->eventInCall = eventInCall;
    block->errorFlag = 0;
    qiErr = 0;
    int d = demand;
    if (run_model_call(block.block, [&] {
          model_equations_(&d, &computedLevel, &time, x, nullptr, u, p, nullptr, nullptr, der,
                           y, w, nullptr, sharedReals, sharedInts, nullptr, block.block,
                           &qiErr);
        }) == 1) {
      qiErr = 1;
    }
    return qiErr;
  }

  // Derivatives (demand 2) at the given parameters, states and force, from nothing computed.
  int derivatives_at(double c1, double d1, double m1, double x1, double v1, double fk) {
    p[0] = c1;
    p[1] = d1;
    p[2] = m1;
    x[0] = x1;
    x[1] = v1;
    u[0] = fk;
    computedLevel = 0;
    return call(2);
  }

  // The first call of an initialization: demand 0 in CallMode 2.
  int initialize() {
    block->initCall = 1;
    block->callMode = 2;
    computedLevel = 0;
    return call(0, 1);
  }

  MessageCapture capture;
  HeapBlock block;
  double x[2], u[1], p[3], der[2], y[2], w[2];
  double time = 0.0;
  double sharedReals[4] = {0, 1, 1e37, 0};
  int sharedInts[11] = {};
  int computedLevel = 0;
  int qiErr = 0;
};

TEST_F(Oscillator1, InitializationWithDefaultsGivesTheStartPoint) {
  EXPECT_EQ(0, initialize());
  EXPECT_EQ(1.0, y[0]);
  EXPECT_EQ(0.0, y[1]);
  EXPECT_EQ(0.0, der[0]);
  EXPECT_EQ(-1.0, der[1]);
  EXPECT_EQ(0.0, w[0]);
  EXPECT_EQ(-1.0, w[1]);
  EXPECT_EQ(1, block->eventTriggered);
  EXPECT_EQ(1, block->initCall);
  EXPECT_EQ(3, computedLevel);
  EXPECT_TRUE(capture.messages().empty());
}

// der(v1) = (fk - (c1*x1 + d1*v1)) / m1 exactly as written: each product rounded, then the
// sum, then the difference. Cases whose result another association, or a multiply-add
// that skips the rounding of one product, would change.
TEST_F(Oscillator1, AccelerationKeepsTheGeneratedAssociation) {
  struct Case {
    const char* what;
    double c1, d1, m1, x1, v1, fk;
    double expected;
  };
  const double e = 0x1p-30;  // both products below are inexact
  const Case cases[] = {
      // (0.3 - (0.1 + 0.2)) with 0.1 + 0.2 = 0.30000000000000004: not the 0 of other orders.
      {"association", 0.1, 0.2, 1.0, 1.0, 1.0, 0.3, -5.551115123125783e-17},
      // c1*x1 = 1 + 2^-29 + 2^-60 and d1*v1 = -(1 + 2^-30 + 2^-31 + 2^-61) round to
      // 1 + 2^-29 and -(1 + 2^-30 + 2^-31); their sum is 2^-31. Fused with either product
      // unrounded it would be 2^-31 + 2^-60 or 2^-31 - 2^-61.
      {"contraction", 1 + e, 1 + e, 1.0, 1 + e, -(1 + e / 2), 0.0, -0x1p-31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(0, derivatives_at(c.c1, c.d1, c.m1, c.x1, c.v1, c.fk));
    EXPECT_EQ(c.expected, der[1]);
    EXPECT_EQ(der[1], w[1]);
    EXPECT_EQ(c.v1, der[0]);
  }
  // The contraction case does tell the orders apart: a fused multiply-add of either product
  // gives another value.
  const Case& fused = cases[1];
  const volatile double cx = fused.c1 * fused.x1, dv = fused.d1 * fused.v1;
  EXPECT_EQ(-fused.expected, cx + dv);
  EXPECT_NE(-fused.expected, std::fma(fused.c1, fused.x1, dv));
  EXPECT_NE(-fused.expected, std::fma(fused.d1, fused.v1, cx));
}

TEST_F(Oscillator1, StatesAndInputsDriveTheDerivatives) {
  struct Case {
    double x1, v1, fk, c1, expected;
  } cases[] = {
      {0.5, 0.25, 0.0, 1.0, -0.75},
      {1.0, 0.0, 2.0, 1.0, 1.0},
      {1.0, 0.0, 0.0, 2.0, -2.0},
      {1.0, 0.0, 1.0, 1.0, 0.0},  // fk = 1 holds the mass at rest
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, derivatives_at(c.c1, 1.0, 1.0, c.x1, c.v1, c.fk));
    EXPECT_EQ(c.expected, der[1]);
    EXPECT_EQ(c.v1, der[0]);
    EXPECT_EQ(c.x1, y[0]);
    EXPECT_EQ(c.v1, y[1]);
    EXPECT_EQ(c.v1, w[0]);
  }
}

// A caller may leave out any output array: it is not written, the others are.
TEST_F(Oscillator1, MissingOutputArraysAreNotWritten) {
  x[0] = 0.5;
  x[1] = 0.25;
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    for (double* a : {der, y, w})
      for (int k = 0; k < 2; ++k) a[k] = kUnset;
    double* arrays[3] = {der, y, w};
    arrays[missing] = nullptr;
    int demand = 2;
    computedLevel = 0;
    qiErr = 0;
    ASSERT_EQ(0, run_model_call(block.block, [&] {
      model_equations_(&demand, &computedLevel, &time, x, nullptr, u, p, nullptr, nullptr,
                       arrays[0], arrays[1], arrays[2], nullptr, sharedReals, sharedInts,
                       nullptr, block.block, &qiErr);
    }));
    EXPECT_EQ(0, qiErr);
    EXPECT_EQ(2, computedLevel);
    const double expected[3][2] = {{0.25, -0.75}, {0.5, 0.25}, {0.25, -0.75}};
    const double* const given[3] = {der, y, w};
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(a == missing ? kUnset : expected[a][k], given[a][k]) << a << "," << k;
  }
}

TEST_F(Oscillator1, LevelSectionsRunOnlyWhenDue) {
  EXPECT_EQ(0, call(1));
  EXPECT_EQ(1, computedLevel);
  EXPECT_EQ(kUnset, der[0]);  // level 2 not demanded
  EXPECT_EQ(-1.0, der[1]);

  x[1] = 0.5;  // the level-1 section is not run again
  EXPECT_EQ(0, call(2));
  EXPECT_EQ(2, computedLevel);
  EXPECT_EQ(0.5, der[0]);
  EXPECT_EQ(0.0, y[1]);

  EXPECT_EQ(0, call(2));  // nothing due
  EXPECT_EQ(0.0, w[0]);

  EXPECT_EQ(0, call(4));  // full recomputation
  EXPECT_EQ(3, computedLevel);
  EXPECT_EQ(0.5, y[1]);
  EXPECT_EQ(-1.5, der[1]);

  x[1] = 0.25;
  EXPECT_EQ(0, call(1, 1));  // an event call evaluates every level
  EXPECT_EQ(3, computedLevel);
  EXPECT_EQ(0.25, der[0]);

  block->callMode = -1;
  computedLevel = 0;
  x[1] = 2.0;
  EXPECT_EQ(0, call(4));
  EXPECT_EQ(0, computedLevel);
  EXPECT_EQ(0.25, y[1]);
}

TEST_F(Oscillator1, NaNMassGivesNaNWithoutAnError) {
  p[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(0, call(2));
  EXPECT_TRUE(std::isnan(der[1]));
  EXPECT_TRUE(std::isnan(w[1]));
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(Oscillator1, ZeroMassReportsTheDivisionAndTheNextCallSucceeds) {
  p[2] = 0.0;
  time = 0.5;
  EXPECT_EQ(1, call(1));
  std::vector<CapturedMessage> expected = {
      {"The following error was detected at time: 0.5", 1, 2},
      {"\nModel error - division by zero: "
       "(fk-(c1*_StatesForOutputs.x1+d1*_StatesForOutputs.v1)) / (m1) = (-1) / (0)\n",
       1, 2},
  };
  EXPECT_EQ(expected, capture.messages());
  EXPECT_EQ(1, block->errorFlag);
  EXPECT_EQ(1, computedLevel);  // as far as the interrupted pass got
  ThreadState* ts = GetThreadState();
  EXPECT_EQ(nullptr, ts->jumpPoint);
  EXPECT_EQ(nullptr, ts->functionNameStack);

  p[2] = 1.0;
  computedLevel = 0;  // the model entry's landing resets the computed level
  capture.clear();
  EXPECT_EQ(0, call(1));
  EXPECT_EQ(-1.0, der[1]);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(Oscillator1, QuietModeHidesTheDivisionReport) {
  p[2] = 0.0;
  sharedInts[1] = 0x400;
  EXPECT_EQ(1, call(1));
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(Oscillator1, TerminateInTheCallEndsWithQiErrMinus999Once) {
  block->time = time;
  block->errorFlag = 0;
  int demand = 1;
  qiErr = 0;
  EXPECT_EQ(0, run_model_call(block.block, [&] {
              RuntimeTerminate("stop here");
              RuntimeTerminate("stop here");
              model_equations_(&demand, &computedLevel, &time, x, nullptr, u, p, nullptr,
                               nullptr, der, y, w, nullptr, sharedReals, sharedInts, nullptr,
                               block.block, &qiErr);
            }));
  EXPECT_EQ(-999, qiErr);
  EXPECT_EQ((Texts{"Simulation successfully terminated", "stop here"}), capture.texts());
}

TEST_F(Oscillator1, HomotopyContinuationSkipsTheLevelsAndReportsMinus996) {
  block->homotopyActive = 1;
  block->homotopyLambda = 0.3;
  EXPECT_EQ(-996, initialize());
  EXPECT_EQ(kUnset, w[0]);  // level sections skipped
  EXPECT_EQ(-1.0, der[1]);  // the initial section ran

  block->homotopyLambda = 1.0;
  EXPECT_EQ(0, initialize());
  EXPECT_EQ(0, block->homotopyActive);
  EXPECT_EQ(1.0, block->homotopyLambda);
}

TEST_F(Oscillator1, EndOfCallReleasesThePools) {
  ThreadState* ts = GetThreadState();
  ASSERT_EQ(1, AllocateBuffers());
  AllocReals(100);
  EXPECT_EQ(0, call(1));
  EXPECT_EQ(ts->startMark.place.Realbuffer, ts->currentMark.place.Realbuffer);
}

TEST(Oscillator1Entries, SizesStartValuesAndTables) {
  int s[11];
  for (int& v : s) v = -1;
  model_sizes_(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9], &s[10]);
  EXPECT_EQ((std::vector<int>{2, 0, 1, 2, 2, 3, 0, 0, 0, 0, 0}), std::vector<int>(s, s + 11));
  int s9[9];
  model_sizes9_(&s9[0], &s9[1], &s9[2], &s9[3], &s9[4], &s9[5], &s9[6], &s9[7], &s9[8]);
  EXPECT_EQ((std::vector<int>{2, 0, 1, 2, 2, 3, 0, 0, 0}), std::vector<int>(s9, s9 + 9));
  int s10[10];
  for (int& v : s10) v = -1;
  model_sizes10_(&s10[0], &s10[1], &s10[2], &s10[3], &s10[4], &s10[5], &s10[6], &s10[7],
                 &s10[8], &s10[9]);
  for (int v : s10) EXPECT_EQ(0, v);

  double x[2] = {9, 9}, p[3] = {9, 9, 9}, u[1] = {9};
  int qiErr = 77;
  declare_(nullptr, nullptr, nullptr, nullptr, &qiErr);
  EXPECT_EQ(77, qiErr);
  declare_(x, p, u, nullptr, &qiErr);
  EXPECT_EQ(77, qiErr);
  EXPECT_EQ((std::vector<double>{1, 0, 1, 1, 1, 0}),
            (std::vector<double>{x[0], x[1], p[0], p[1], p[2], u[0]}));

  EXPECT_EQ(nullptr, model_library_list[0]);
  EXPECT_EQ(0, JacobianGroups[0]);
  EXPECT_EQ(ModelDataSize(), model_block_size_());
  EXPECT_EQ(0, model_zero_());
  model_noop_();
  double a[2] = {3, 4}, b[2] = {1, 1};
  model_state_delta_(1, a, b);
  EXPECT_EQ((std::vector<double>{3, 4, 1, 1}), (std::vector<double>{a[0], a[1], b[0], b[1]}));

  ModelDataBlock* s0 = StaticModelDataBlock();
  const int initCall = s0->initCall, eventInCall = s0->eventInCall;
  model_section_entry_(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1, 1, 0);
  EXPECT_EQ(1, s0->initCall);
  EXPECT_EQ(1, s0->eventInCall);
  s0->initCall = initCall;
  s0->eventInCall = eventInCall;
}

}  // namespace
