// Delay and spatial-distribution buffers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "child_process.h"
#include "delay_buffers.h"
#include "runtime_globals.h"
#include "runtime_test_support.h"

namespace {

using Point = std::pair<double, double>;  // (position, value)

// Model calls without a block of their own use the process-wide tables: every test starts
// and ends with them empty.
class DelayBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { RuntimeFreeDelays(); }
  void TearDown() override { RuntimeFreeDelays(); }

  static DelayBuffer& Buffer(int index) { return GetRuntimeGlobals()->delayTables.delays[index]; }

  // The points from the oldest to the newest.
  static std::vector<Point> Points(int index) {
    const DelayBuffer& d = Buffer(index);
    std::vector<Point> out;
    for (int s = d.oldest;; s = (s + 1) % d.size) {
      out.emplace_back(d.times[s], d.values[s]);
      if (s == d.newest) break;
    }
    return out;
  }

  // Reads at x from the high end (positiveVelocity 0): the value at x.
  static double ReadAt(int index, double x) {
    double out0 = 0, out1 = 0;
    DelayBufferRead(-1, -2, x, 0, index, &out0, &out1);
    EXPECT_EQ(out1, -2);
    return out0;
  }

  // Runs f as a model call; returns the message of the runtime error it raised ("" when
  // none).
  template <class F>
  std::string ErrorOf(F f) {
    MessageCapture capture;
    if (run_model_call(StaticModelDataBlock(), f) != 1) return "";
    auto texts = capture.texts();
    return texts.size() == 2 ? texts[1] : "unexpected messages";
  }
};

using DelayBufferTable = DelayBufferTest;

TEST_F(DelayBufferTable, NewDelayHoldsTwoPoints) {
  EXPECT_EQ(RuntimeNewDelay(2.0, 10.0, 5.0, 3.0), 0.0);
  EXPECT_EQ(Points(0), (std::vector<Point>{{5 - 2 - 1e6, 3}, {5, 3}}));
  const DelayBuffer& d = Buffer(0);
  EXPECT_EQ(d.size, 10);
  EXPECT_EQ(d.maxDelay, 2.0);
  EXPECT_EQ(d.values, d.times + 10);
  EXPECT_EQ(d.readPos, 1);
  EXPECT_EQ(RuntimeNewDelay(-1.0, 1.95, 0.0, 0.0), 1.0) << "1.95 + 0.1 holds 2 points";
  EXPECT_EQ(Buffer(1).times[0], -1 - 1e6);
}

TEST_F(DelayBufferTable, The2001stBufferIsARuntimeError) {
  for (int i = 0; i < kDelayTableSize; ++i) ASSERT_EQ(RuntimeNewDelay(1, 2, 0, 0), i);
  EXPECT_EQ(ErrorOf([] { RuntimeNewDelay(1, 2, 0, 0); }),
            "The maximum number of delays (= 2000) is reached.\nNo more delay memory is "
            "available\n");
  EXPECT_EQ(GetRuntimeGlobals()->delayTables.delaysLast, kDelayTableSize - 1);

  RuntimeFreeDelays();
  EXPECT_EQ(RuntimeNewDelay(1, 2, 0, 0), 0.0) << "numbering starts again";
}

// Sizes that cannot hold the points the buffer writes are refused before anything is
// written.
TEST_F(DelayBufferTable, SizesTooSmallOrOutOfRangeAreRuntimeErrors) {
  EXPECT_EQ(ErrorOf([] { RuntimeNewDelay(1, 1.8, 0, 0); }),
            "The delay buffer size 1.8 cannot hold the 2 points it needs.\n");
  EXPECT_EQ(ErrorOf([] { RuntimeNewDelay(1, NAN, 0, 0); }),
            "The delay buffer size nan cannot hold the 2 points it needs.\n");
  EXPECT_EQ(ErrorOf([] { RuntimeNewDelay(1, 1e10, 0, 0); }),
            "The delay buffer size 10000000000 is out of range.\n");
  EXPECT_EQ(ErrorOf([] { SpatialDistributionNew(3, 0, 0); }),
            "The delay buffer size 3 cannot hold the 4 points it needs.\n");
  EXPECT_EQ(ErrorOf([] { SpatialDistributionNew(21, 0, 0); }), "") << "21 holds 2 + 4";
  EXPECT_EQ(GetRuntimeGlobals()->delayTables.delaysLast, 0) << "only the last creation succeeded";
}

// A maximum delay or start time that is not finite, or a maximum delay so large that the
// first point overflows, would put that point at -inf or NaN; it is refused before an index
// is taken, naming the index the buffer would have had.
TEST_F(DelayBufferTable, MaximumDelaysAndStartsThatAreNotFiniteAreRuntimeErrors) {
  ASSERT_EQ(RuntimeNewDelay(1, 4, 0, 7), 0.0);
  struct Case {
    double maxDelay;
    double t0;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {INFINITY, 0, "Delay 1 did not have finite maximum delay (inf).\n"},
      {-INFINITY, 0, "Delay 1 did not have finite maximum delay (-inf).\n"},
      {NAN, 0, "Delay 1 did not have finite maximum delay (nan).\n"},
      {1, INFINITY, "Delay 1 did not have finite start time (inf).\n"},
      {1, -INFINITY, "Delay 1 did not have finite start time (-inf).\n"},
      {NAN, NAN, "Delay 1 did not have finite start time (nan).\n"},
      {DBL_MAX, -1e308, "Delay 1 did not have finite maximum delay (1.79769e+308).\n"},
      {1e300, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxDelay << " " << c.t0);
    const double maxDelay = c.maxDelay;
    const double t0 = c.t0;
    EXPECT_EQ(ErrorOf([maxDelay, t0] { RuntimeNewDelay(maxDelay, 4, t0, 7); }),
              c.message ? c.message : "");
    EXPECT_EQ(GetRuntimeGlobals()->delayTables.delaysLast, c.message ? 0 : 1);
  }
  EXPECT_EQ(Points(1), (std::vector<Point>{{-1e300, 7}, {0, 7}}));
  EXPECT_EQ(ReadAt(1, -1e299), 7.0) << "reads before the start stay defined";
}

// The heap cannot hold the points: the creation is refused with the number of points asked
// for, the index it took names an absent buffer, and later creations go on. The address
// space of a child process is capped 100 MB above what it uses, so that the request of 1.6 GB
// fails there.
TEST_F(DelayBufferTable, HeapExhaustionIsARuntimeError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves address space beyond any cap";
#endif
  EXPECT_IN_CHILD([&] {
    ASSERT_TRUE(CapAddressSpace(100u << 20));
    EXPECT_EQ(ErrorOf([] { RuntimeNewDelay(1, 1e8, 0, 0); }),
              "Failed to allocate memory for delay.\n You might decrease the number of "
              "delays\n  or the 'double Buffersize=100000000;' in tolvane/source/dsblock5\n");
    EXPECT_EQ(ReadAt(0, 0.5), -1.0) << "the index taken names an absent buffer";
    EXPECT_EQ(RuntimeNewDelay(1, 4, 0, 7), 1.0);
    EXPECT_EQ(ReadAt(1, 0), 7.0);
  });
}

TEST_F(DelayBufferTable, AbsentBuffersPassInputsThrough) {
  RuntimeNewDelay(1, 4, 0, 7);
  for (int index : {-1, 1, kDelayTableSize - 1, kDelayTableSize, 1 << 30}) {
    double out0 = 0, out1 = 0;
    DelayBufferInsert(1, 2, 3, 0, index);
    DelayBufferUpdate(1, 2, 3, 1, index, &out0, &out1);
    EXPECT_EQ(out0, 1) << index;
    EXPECT_EQ(out1, 2) << index;
  }
  EXPECT_EQ(ReadAt(0, 10), 7);

  // Freed buffers are absent, in both tables.
  DelayBuffer& second = GetRuntimeGlobals()->delayTables.delays2[0];
  second.times = static_cast<double*>(malloc(4 * sizeof(double)));
  GetRuntimeGlobals()->delayTables.delays2Last = 0;
  RuntimeFreeDelays();
  EXPECT_EQ(ReadAt(0, 10), -1);
  EXPECT_EQ(second.times, nullptr);
  EXPECT_EQ(GetRuntimeGlobals()->delayTables.delaysLast, -1);
  EXPECT_EQ(GetRuntimeGlobals()->delayTables.delays2Last, -1);
}

TEST_F(DelayBufferTable, ResetCountersClearsBoth) {
  GetRuntimeGlobals()->delayTables.delayCounters[0] = 4;
  GetRuntimeGlobals()->delayTables.delayCounters[1] = 9;
  RuntimeResetDelayCounters();
  EXPECT_EQ(GetRuntimeGlobals()->delayTables.delayCounters[0], 0);
  EXPECT_EQ(GetRuntimeGlobals()->delayTables.delayCounters[1], 0);
}

// Each instance's model keeps its buffers in its own block: numbering, reads and the reset at
// terminate of one block leave every other block's buffers alone.
TEST_F(DelayBufferTable, EachBlockHasItsOwnBuffers) {
  HeapBlock a, b;
  EXPECT_EQ(nullptr, a->delayTables) << "no tables before the first buffer";
  double index = -1, read = 0;
  run_model_call(a.block, [&] { index = RuntimeNewDelay(1, 4, 0, 7); });
  EXPECT_EQ(0, index);
  run_model_call(b.block, [&] {
    index = RuntimeNewDelay(1, 4, 0, 8);
    DelayBufferRead(-1, -2, 10, 0, 0, &read, nullptr);
  });
  EXPECT_EQ(0, index) << "numbering is per block";
  EXPECT_EQ(8, read);
  EXPECT_EQ(-1, GetRuntimeGlobals()->delayTables.delaysLast) << "process tables untouched";

  ResetModelData(b.block);
  run_model_call(a.block, [&] { DelayBufferRead(-1, -2, 10, 0, 0, &read, nullptr); });
  EXPECT_EQ(7, read) << "a's buffer survives the reset of b";
  run_model_call(b.block, [&] { DelayBufferRead(-1, -2, 10, 0, 0, &read, nullptr); });
  EXPECT_EQ(-1, read) << "b's buffer is gone";
}

using DelayBufferPoints = DelayBufferTest;

// A delay buffer of 6 slots holding (t0 - 1 - 1e6, 0), (0, 0), (1, 10), (2, 20), (3, 30).
class DelayBufferFilled : public DelayBufferTest {
 protected:
  void SetUp() override {
    DelayBufferTest::SetUp();
    index = static_cast<int>(RuntimeNewDelay(1.0, 6, 0.0, 0.0));
    for (int k = 1; k <= 3; ++k) DelayBufferInsert(0, 10.0 * k, k - 1.0, 0, index);
  }
  int index = 0;
};

TEST_F(DelayBufferFilled, ReadsInterpolateBetweenPoints) {
  struct Case {
    double x, value;
  };
  const Case cases[] = {{2, 20},  {2.5, 25},  {3, 30},    {7, 30},   {0.25, 2.5},
                        {1, 10},  {0, 0},     {-5, 0},    {-2e6, 0}, {2.75, 27.5}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ReadAt(index, c.x), c.value) << c.x;

  // The low-end read looks at x + 1 and passes in0 through.
  double out0 = 0, out1 = 0;
  DelayBufferRead(-1, -2, 0.5, 1, index, &out0, &out1);
  EXPECT_EQ(out0, -1);
  EXPECT_DOUBLE_EQ(out1, 15);
  EXPECT_EQ(Points(index).size(), 5u) << "reads change no point";
}

TEST_F(DelayBufferFilled, HighEndInsertBelowTheNewestDropsThePointsAbove) {
  DelayBufferInsert(0, 15, 0.5, 0, index);  // position 1.5 lies below 2 and 3
  EXPECT_EQ(Points(index), (std::vector<Point>{{-1 - 1e6, 0}, {0, 0}, {1, 10}, {1.5, 15}}));
  EXPECT_DOUBLE_EQ(ReadAt(index, 3), 15);
}

TEST_F(DelayBufferFilled, EqualOrCrowdedPositionsOverwrite) {
  DelayBufferInsert(0, 31, 2.0, 0, index);     // the newest position itself
  DelayBufferInsert(0, 32, 2.0625, 0, index);  // a new point
  DelayBufferInsert(0, 33, 2.09375, 0, index);  // within 0.7 / 6 of the point before the newest
  EXPECT_EQ(Points(index),
            (std::vector<Point>{{-1 - 1e6, 0}, {0, 0}, {1, 10}, {2, 20}, {3, 31}, {3.09375, 33}}));
}

TEST_F(DelayBufferFilled, FullBufferDropsThePointAtTheOtherEnd) {
  DelayBufferInsert(0, 40, 3, 0, index);  // the sixth slot: now full
  DelayBufferInsert(0, 50, 4, 0, index);
  EXPECT_EQ(Points(index), (std::vector<Point>{{0, 0}, {1, 10}, {2, 20}, {3, 30}, {4, 40},
                                               {5, 50}}));
  DelayBufferInsert(-9, 0, -1, 1, index);  // low end: the newest point goes
  EXPECT_EQ(Points(index), (std::vector<Point>{{-1, -9}, {0, 0}, {1, 10}, {2, 20}, {3, 30},
                                               {4, 40}}));
  EXPECT_DOUBLE_EQ(ReadAt(index, -0.5), -4.5);
}

TEST_F(DelayBufferFilled, LowEndInsertAboveTheOldestDropsThePointsBelow) {
  DelayBufferInsert(5, 0, 1.5, 1, index);
  EXPECT_EQ(Points(index), (std::vector<Point>{{1.5, 5}, {2, 20}, {3, 30}}));
  EXPECT_DOUBLE_EQ(ReadAt(index, 1.75), 12.5);
  EXPECT_DOUBLE_EQ(ReadAt(index, 0), 5);
}

// A read whose search starts at the oldest point must not look at the slot before it: here
// that slot was never written (it is filled with a poison that would be picked up).
TEST_F(DelayBufferPoints, ReadsNeverLookBelowTheOldestPoint) {
  int index = static_cast<int>(RuntimeNewDelay(1.0, 4, 0.0, 0.0));
  DelayBuffer& d = Buffer(index);
  for (int s = 2; s < 4; ++s) {
    d.times[s] = -1e300;
    d.values[s] = 999;
  }
  // A low-end point above the only other point: the search position moves onto it and it
  // becomes the single (oldest and newest) point.
  DelayBufferInsert(4, 0, 5, 1, index);
  ASSERT_EQ(d.oldest, 1);
  ASSERT_EQ(d.newest, 1);
  ASSERT_EQ(d.readPos, 1);
  for (double x : {-1e7, 4.0, 5.0, 10.0}) EXPECT_EQ(ReadAt(index, x), 4) << x;
  double out0 = 0, out1 = 0;
  DelayBufferRead(0, 0, -1e7, 1, index, &out0, &out1);
  EXPECT_EQ(out1, 4);

  // A single point with a poisoned slot before it, reached from the high end.
  int other = static_cast<int>(RuntimeNewDelay(1.0, 5, 0.0, 0.0));
  DelayBuffer& e = Buffer(other);
  e.times[4] = 1e300;
  e.values[4] = 999;
  DelayBufferInsert(0, 6, -2e6 - 1, 0, other);  // position -2e6 lies below both points
  ASSERT_EQ(e.oldest, e.newest);
  for (double x : {-3e6, 0.0, 10.0}) EXPECT_EQ(ReadAt(other, x), 6) << x;
}

using DelayBufferSpatial = DelayBufferTest;

TEST_F(DelayBufferSpatial, NewBufferIsPrefilledOverOneLength) {
  ASSERT_EQ(SpatialDistributionNew(20, 0, 7), 0);
  EXPECT_EQ(Points(0), (std::vector<Point>{{0, 7}, {1e-9, 7}, {0.25, 7}, {0.75, 7},
                                           {1 - 1e-9, 7}, {1, 7}}));
  EXPECT_EQ(Buffer(0).newest, 5);
  EXPECT_EQ(Buffer(0).maxDelay, 1.0);

  ASSERT_EQ(SpatialDistributionNew(4, 2, 1), 1) << "no interior points";
  EXPECT_EQ(Points(1), (std::vector<Point>{{2, 1}, {2 + 1e-9, 1}, {3 - 1e-9, 1}, {3, 1}}));
}

TEST_F(DelayBufferSpatial, InitPlacesTheInitialPoints) {
  int32_t dims[1] = {3};
  double points[3] = {0, 0.5, 1};
  double values[3] = {1, 2, 3};
  RealArray p = {1, dims, points};
  RealArray v = {1, dims, values};
  int index = SpatialDistributionInit(20, 0.0, 0, p, v);
  ASSERT_EQ(index, 0);
  std::vector<Point> got = Points(index);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], Point(0, 1));
  EXPECT_EQ(got[1], Point(1e-13, 1));
  EXPECT_EQ(got[2], Point(0.5, 2));
  EXPECT_EQ(got[3], Point(1, 3));
  EXPECT_EQ(got[8], Point(2, 3));
  EXPECT_NEAR(ReadAt(index, 0.25), 1.5, 1e-12);
  EXPECT_DOUBLE_EQ(ReadAt(index, 0.75), 2.5);

  // No initial values: an empty buffer of value 0 at x.
  int32_t none[1] = {0};
  RealArray empty = {1, none, nullptr};
  int second = SpatialDistributionInit(20, 4.0, 0, empty, empty);
  EXPECT_EQ(Points(second).front(), Point(4, 0));
  EXPECT_EQ(Points(second).back(), Point(5, 0));
}

TEST_F(DelayBufferSpatial, InitChecksTheShapes) {
  int32_t dims[2] = {2, 1};
  int32_t three[1] = {3};
  double data[3] = {0, 0.5, 1};
  RealArray matrix = {2, dims, data};
  RealArray vector2 = {1, dims, data};
  RealArray vector3 = {1, three, data};
  struct Case {
    RealArray points, values;
    const char* condition;
    const char* message;
  };
  const Case cases[] = {
      {matrix, vector2, "initialPoints.ndims==1", "Initial Points should be a vector"},
      {vector2, matrix, "initialValues.ndims==1", "Initial Values should be a vector"},
      {vector2, vector3, "initialPoints.dims[0]==initialValues.dims[0]",
       "Initial Points and Values should have size"},
  };
  for (const Case& c : cases) {
    MessageCapture capture;
    RealArray points = c.points, values = c.values;
    auto init = [points, values] { SpatialDistributionInit(20, 0, 0, points, values); };
    EXPECT_EQ(run_model_call(StaticModelDataBlock(), init), 1);
    auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 3u) << c.condition;
    EXPECT_EQ(texts[0], c.condition);
    EXPECT_EQ(texts[2], c.message);
  }
  EXPECT_EQ(GetRuntimeGlobals()->delayTables.delaysLast, -1);
}

// The operator addresses the buffer at -x: in0 enters at the low end with positive
// velocity, in1 at the high end otherwise.
TEST_F(DelayBufferSpatial, OperatorUsesTheNegatedPosition) {
  int index = SpatialDistributionNew(20, -1, 0);
  SpatialDistributionPair out = SpatialDistribution(index, 5, 6, 0.25, 1);
  EXPECT_EQ(out.out0, 5);
  EXPECT_EQ(out.out1, 0);
  EXPECT_EQ(Points(index).front(), Point(-0.25, 5));

  out = SpatialDistribution(index, 5, 6, -0.5, 0);
  EXPECT_EQ(out.out1, 6);
  EXPECT_DOUBLE_EQ(out.out0, 2);  // at 0.5, between (0, 0) and the new (1.5, 6)
  EXPECT_EQ(Points(index).back(), Point(1.5, 6));
}

}  // namespace
