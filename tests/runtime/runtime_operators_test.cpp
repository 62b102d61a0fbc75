// Runtime operators of generated models: golden values, limits and error paths.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime_operators.h"
#include "runtime_test_support.h"

namespace {

// Operators run inside a model call on a block of their own; messages are captured.
class RuntimeOperatorsTest : public ::testing::Test {
 protected:
  // True when body was left by a runtime error.
  template <typename Body>
  bool Unwinds(Body body) {
    return run_model_call(block_.block, body) == 1;
  }
  bool Contains(const std::string& text, int level) const {
    for (const CapturedMessage& m : capture_.messages())
      if (m.text == text && m.level == level) return true;
    return false;
  }

  MessageCapture capture_;
  HeapBlock block_;
};

TEST_F(RuntimeOperatorsTest, HomotopyBlendsWithLambdaAndMarksTheBlock) {
  HeapBlock block;
  EXPECT_EQ(RuntimeHomotopy(3, 5, block.block), 3.0);  // default lambda 1: the actual value
  EXPECT_EQ(block->homotopyUsed, 1);

  block->homotopyUsed = 0;
  block->homotopyLambda = 0.25;
  EXPECT_EQ(RuntimeHomotopy(3, 5, block.block), 4.5);
  EXPECT_EQ(block->homotopyUsed, 1);

  // No block: the block of the model call in progress.
  block_->homotopyLambda = 0.5;
  double result = 0;
  EXPECT_FALSE(Unwinds([&] { result = RuntimeHomotopy(3, 5, nullptr); }));
  EXPECT_EQ(result, 4.0);
  EXPECT_EQ(block_->homotopyUsed, 1);
}

TEST_F(RuntimeOperatorsTest, SmoothStepGoldenValuesAndLimits) {
  struct Case {
    double x, w, expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.5, 1, 0.8807970779778824},  // (1 + tanh(tan(pi/4))) / 2
      {-0.5, -1, 0.8807970779778824}, {-0.5, 1, 1 - 0.8807970779778824},
      {0, 1, 0.5},  {-1, 1, 0.0},     {1, 1, 1.0},  {2, -1, 0.0}, {-2, 1, 0.0},
      {0, 0, 0.0},  {1e-300, 0, 1.0}, {-inf, 1, 0}, {inf, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SmoothStep(c.x, c.w), c.expected) << "x=" << c.x << " w=" << c.w;
}

// The derivatives against central differences of SmoothStep along x + dx t, w + dw t.
TEST_F(RuntimeOperatorsTest, SmoothStepDerMatchesDifferenceQuotients) {
  struct Case {
    double x, w, dx, dw;
  };
  const Case inside[] = {{0.3, 1, 1, 0}, {-0.7, 2, 0.5, 0.25}, {0.2, -0.5, -1, 2},
                         {0, 1, 3, 1}};
  const double h = 1e-6;
  for (const Case& c : inside) {
    const double quotient =
        (SmoothStep(c.x + c.dx * h, c.w + c.dw * h) - SmoothStep(c.x - c.dx * h, c.w - c.dw * h)) /
        (2 * h);
    EXPECT_NEAR(SmoothStepDer(c.x, c.w, c.dx, c.dw), quotient, 1e-7) << "x=" << c.x;
  }
  // Outside the open interval (-|w|, |w|) the step is flat.
  for (const Case& c : {Case{1, 1, 1, 1}, Case{-1, 1, 1, 1}, Case{5, -2, 1, 0}, Case{0, 0, 1, 0}})
    EXPECT_EQ(SmoothStepDer(c.x, c.w, c.dx, c.dw), 0.0) << "x=" << c.x << " w=" << c.w;
}

TEST_F(RuntimeOperatorsTest, SmoothBlendDerIgnoresBranchesWithoutWeight) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // s = 0: only y2 counts; s = 1: only y1.
  EXPECT_EQ(SmoothBlendDer(7, 8, -2, 1, inf, 3, 1, 0), 3.0);
  EXPECT_EQ(SmoothBlendDer(7, 8, -2, 1, nan, 3, 1, 0), 3.0);
  EXPECT_EQ(SmoothBlendDer(7, 8, 2, 1, 4, nan, 1, 0), 4.0);
  EXPECT_EQ(SmoothBlendDer(7, 8, 2, 1, 4, inf, 1, 0), 4.0);

  // Inside: the derivative of s y1 + (1 - s) y2 along a path, by central differences.
  const double x = 0.4, w = 1.5, dx = 0.8, dw = -0.3;
  const double y1 = 2.0, y2 = -1.0, dy1 = 0.5, dy2 = 1.5;
  auto blend = [&](double t) {
    const double s = SmoothStep(x + dx * t, w + dw * t);
    return s * (y1 + dy1 * t) + (1 - s) * (y2 + dy2 * t);
  };
  const double h = 1e-6;
  EXPECT_NEAR(SmoothBlendDer(y1, y2, x, w, dy1, dy2, dx, dw), (blend(h) - blend(-h)) / (2 * h),
              1e-7);
}

TEST_F(RuntimeOperatorsTest, PackShapeNamesAndNumbers) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"box", 101},     {"sphere", 102},     {"cylinder", 103}, {"cone", 104},
      {"pipe", 105},    {"beam", 106},       {"wirebox", 107},  {"gearwheel", 108},
      {"vector", 109},  {"pipecylinder", 110}, {"spring", 111}, {"tire", 112},
      {"tyre", 112},    {"Box", 200},        {"box ", 200},     {"", 200},
      {nullptr, 200},   {"17", 217},         {"12abc", 212},    {" 3", 203},
      {"-5", 195},
      // Far beyond the int range: the leading integer saturates instead of overflowing.
      {"99999999999999999999", 200.0 + INT_MAX},
      {"-99999999999999999999", 200.0 + INT_MIN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PackShape(c.text), c.expected) << (c.text ? c.text : "NULL");
}

TEST_F(RuntimeOperatorsTest, PackColorGoldenValuesAndUnsafeInputs) {
  struct Case {
    double r, g, b, specular, expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.5, 0.5, 0.5, 0.5, 4949494},  // 49, 49, 49 and 4
      {1, 0, 0, 0, 9900000},
      {0, 1, 0, 0, 99000},
      {0, 0, 1, 1, 999},
      {1, 1, 1, 1, 9999999},
      {0, 0, 0, 0, 0},
      {0.01, 0.02, 0.03, 0.25, 0 * 100000 + 1 * 1000 + 2 * 10 + 2},
      {2, -1, 0.5, 7, 9900000 + 490 + 9},
      // Values no int can hold and NaN: limited first, never converted out of range.
      {nan, nan, nan, nan, 0},
      {1e300, -1e300, inf, -inf, 9900000 + 990},
      {-inf, inf, 1e300, 1e300, 99000 + 990 + 9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PackColor(c.r, c.g, c.b, c.specular), c.expected)
        << c.r << ' ' << c.g << ' ' << c.b << ' ' << c.specular;
}

TEST_F(RuntimeOperatorsTest, AppendMatrixColumnFillsAndPadsColumns) {
  // 3 rows, 4 columns, row-major with row stride 4.
  double matrix[12];
  for (double& m : matrix) m = -1;
  int column = 0;
  const double first[] = {1, 2};
  const double second[] = {3, 4, 5, 6};  // more values than rows: the surplus is not read
  AppendMatrixColumn(matrix, 4, 3, &column, first, 2);
  EXPECT_EQ(column, 1);
  AppendMatrixColumn(matrix, 4, 3, &column, second, 4);
  EXPECT_EQ(column, 2);
  AppendMatrixColumn(matrix, 4, 3, &column, nullptr, 0);  // an all-zero column
  EXPECT_EQ(column, 3);
  const double expected[12] = {1, 3, 0, -1,  //
                               2, 4, 0, -1,  //
                               0, 5, 0, -1};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(matrix[k], expected[k]) << "element " << k;
}

TEST_F(RuntimeOperatorsTest, AppendMatrixColumnRefusesColumnsOutsideTheMatrix) {
  double matrix[4] = {-1, -1, -1, -1};  // 2 by 2
  const double values[] = {7, 8};
  struct Case {
    int column;
    int ld;
  };
  for (const Case& c : {Case{2, 2}, Case{-1, 2}, Case{INT_MAX, 2}, Case{0, 0}}) {
    capture_.clear();
    int column = c.column;
    EXPECT_TRUE(Unwinds([&] { AppendMatrixColumn(matrix, c.ld, 2, &column, values, 2); }))
        << "column " << c.column;
    EXPECT_EQ(column, c.column);
    ASSERT_FALSE(capture_.messages().empty());
    EXPECT_EQ(capture_.messages().back().level, 2);
  }
  EXPECT_TRUE(Unwinds([&] { AppendMatrixColumn(matrix, 2, 2, nullptr, values, 2); }));
  int column = 0;
  EXPECT_TRUE(Unwinds([&] { AppendMatrixColumn(nullptr, 2, 2, &column, values, 2); }));
  EXPECT_TRUE(Unwinds([&] { AppendMatrixColumn(matrix, 2, 2, &column, nullptr, 1); }));
  EXPECT_EQ(column, 0);
  for (double m : matrix) EXPECT_EQ(m, -1);
}

TEST_F(RuntimeOperatorsTest, MemoryOperatorsReadWriteAndRefuseScalars) {
  double memory[2] = {1.5, 9};
  EXPECT_FALSE(Unwinds([&] {
    EXPECT_EQ(getMemory(memory, 2, 1), 1.5);
    EXPECT_EQ(putMemory(0, memory, 2, 1, 4.0), 0.0);
    EXPECT_EQ(memory[0], 1.5);
    EXPECT_EQ(putMemory(1, memory, 1, 2, 4.0), 0.0);
    EXPECT_EQ(memory[0], 4.0);
  }));
  EXPECT_EQ(memory[1], 9);

  EXPECT_TRUE(Unwinds([&] { getMemory(memory, 1, 1); }));
  EXPECT_TRUE(Contains("Memory argument to getMemory must be a vector.", 2));
  EXPECT_TRUE(Unwinds([&] { putMemory(1, memory, 1, 1, 8.0); }));
  EXPECT_TRUE(Contains("Memory argument to putMemory must be a vector.", 2));
  EXPECT_EQ(memory[0], 4.0);

  capture_.clear();
  EXPECT_TRUE(Unwinds([&] { getMemory(nullptr, 2, 1); }));
  EXPECT_TRUE(Unwinds([&] { putMemory(1, nullptr, 2, 1, 8.0); }));
  EXPECT_TRUE(Contains("Memory argument to putMemory must be a vector.", 2));
}

TEST_F(RuntimeOperatorsTest, CheckEnumerationAcceptsTheRangeAndFailsOutside) {
  EXPECT_FALSE(Unwinds([&] {
    EXPECT_EQ(CheckEnumeration(3, 3, "colour"), 3);
    EXPECT_EQ(CheckEnumeration(1, 3, "colour"), 1);
  }));
  EXPECT_TRUE(capture_.messages().empty());

  for (int value : {0, 4, INT_MIN}) {
    capture_.clear();
    EXPECT_TRUE(Unwinds([&] { CheckEnumeration(value, 3, "Enumeration out of range"); }))
        << value;
    EXPECT_TRUE(Contains("toConvert >= 1 && toConvert <= maxEnumValue", 2));
    EXPECT_TRUE(Contains("Enumeration out of range", 2));
  }
}

TEST_F(RuntimeOperatorsTest, ClockIsMonotonicThroughLateAndUnavailableReadings) {
  const double perTick = CLOCKS_PER_SEC / 1000;  // raw readings per millisecond
  ClockState state;
  EXPECT_EQ(AdvanceClock(&state, static_cast<clock_t>(5 * perTick)), 5.0);
  AdvanceClock(&state, static_cast<clock_t>(4000 * perTick));
  // A reading taken before the latest one but arriving after it (another thread's) shows the
  // latest: no jump forward, no step back.
  EXPECT_EQ(AdvanceClock(&state, static_cast<clock_t>(3 * perTick)), 4000.0);
  EXPECT_EQ(AdvanceClock(&state, static_cast<clock_t>(4001.9 * perTick)), 4001.0);
  // An unavailable clock gives 0 and changes nothing.
  const int64_t kept = state.latest;
  EXPECT_EQ(AdvanceClock(&state, static_cast<clock_t>(-1)), 0.0);
  EXPECT_EQ(state.latest, kept);

  double previous = RuntimeClockTicks();
  EXPECT_GE(previous, 0.0);
  for (int i = 0; i < 1000; ++i) {
    const double now = RuntimeClockTicks();
    EXPECT_GE(now, previous);
    previous = now;
  }
}

TEST_F(RuntimeOperatorsTest, TimerCountsSecondsFromItsStart) {
  double start = -1;
  const double t0 = RuntimeClockTicks();
  const double raw = RuntimeTimer(&start, 0);
  EXPECT_EQ(start, raw);
  EXPECT_GE(raw, t0);
  EXPECT_GE(RuntimeTimer(nullptr, 0), raw);  // no place to store: only the reading

  const double seconds = RuntimeTimer(&start, 1);
  const double t1 = RuntimeClockTicks();
  EXPECT_GE(seconds, 0.0);
  EXPECT_LE(seconds, 0.001 * (t1 - start));

  // Started without a start value: counted from tick 0 instead of reading through NULL.
  const double a = RuntimeClockTicks();
  const double fromZero = RuntimeTimer(nullptr, 1);
  const double b = RuntimeClockTicks();
  EXPECT_GE(fromZero, 0.001 * a);
  EXPECT_LE(fromZero, 0.001 * b);
}

double* hookStart = nullptr;
int hookStarted = -1;
double Hook(double* start, int started) {
  hookStart = start;
  hookStarted = started;
  return 42.0;
}

TEST_F(RuntimeOperatorsTest, TimerHookReplacesTheClock) {
  double start = 3;
  const RuntimeTimerHook previous = SetRuntimeTimerHook(Hook);
  EXPECT_EQ(RuntimeTimer(&start, 1), 42.0);
  EXPECT_EQ(hookStart, &start);
  EXPECT_EQ(hookStarted, 1);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(SetRuntimeTimerHook(previous), Hook);

  hookStarted = -1;  // the clock again
  const double reading = RuntimeTimer(&start, 0);
  EXPECT_EQ(start, reading);
  EXPECT_EQ(hookStarted, -1);
}

// The process timer: the first call gives the raw reading, later calls the seconds since.
// Burns processor time until the clock has moved on by ms milliseconds; the clock value.
double SpendProcessorTime(double ms) {
  const double from = RuntimeClockTicks();
  volatile double sink = 0;
  double now = from;
  while (now < from + ms) {
    for (int i = 0; i < 10000; ++i) sink = sink + i;
    now = RuntimeClockTicks();
  }
  return now;
}

// The process timer starts at the first call in the process, whichever test makes it: the
// checks run in a fresh process (the child re-runs only this test, so nothing called the
// timer before).
TEST_F(RuntimeOperatorsTest, ElapsedTimeCountsFromTheFirstCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const double before = RuntimeClockTicks();
        const double first = RuntimeElapsedTime();  // the raw tick count
        const double after = RuntimeClockTicks();
        const double beforeSecond = SpendProcessorTime(20);
        const double second = RuntimeElapsedTime();  // seconds since the first call
        const double afterSecond = SpendProcessorTime(20);
        const double third = RuntimeElapsedTime();  // still since the first, not the second
        const double end = RuntimeClockTicks();
        const bool ok = first >= before && first <= after &&
                        second >= 0.001 * (beforeSecond - first) &&
                        second <= 0.001 * (afterSecond - first) &&
                        third >= 0.001 * (afterSecond - first) && third <= 0.001 * (end - first);
        fprintf(stderr, "ticks %.0f..%.0f: first %.0f, second %g, third %g\n", before, end,
                first, second, third);
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
