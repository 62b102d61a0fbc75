// Element-wise arithmetic, reductions, ranges, and the matrix and vector products.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "array_arith.h"
#include "array_products.h"
#include "array_test_support.h"

namespace {

class ArrayArith : public ArrayFixture {};

// Results are compared in storage order. b mixes a fraction and a negative, so every operation
// changes each slot differently: the third slot of the sum is 3 + -1 = 2 and of the difference 3 -
// -1 = 4.
TEST_F(ArrayArith, ElementWiseOperations) {
  RealArray a = Reals({2, 2}, {1, 2, 3, 4});
  RealArray b = Reals({2, 2}, {0.5, 0.25, -1, 8});
  EXPECT_EQ((Doubles{1.5, 2.25, 2, 12}), ValuesOf(RealAdd(a, b)));
  EXPECT_EQ((Doubles{0.5, 1.75, 4, -4}), ValuesOf(RealSubtract(a, b)));
  EXPECT_EQ((Doubles{-2, -4, -6, -8}), ValuesOf(RealScale(a, -2)));
  EXPECT_EQ((Doubles{-1, -2, -3, -4}), ValuesOf(RealNegate(a)));
  // The Into form writes into its first argument and hands that same array back, as the data
  // pointers show. The aliasing is harmless because each result element reads only the same slot
  // of a and b.
  RealArray same = RealAddInto(a, a, b);  // the result may be an argument
  EXPECT_EQ(a.data, same.data);
  EXPECT_EQ((Doubles{1.5, 2.25, 2, 12}), ValuesOf(a));
  // The expectation is -0.0 and not +0.0, which == cannot tell apart, hence signbit. The sign bit
  // is flipped rather than the value subtracted from zero.
  EXPECT_TRUE(std::signbit(RealNegate(Reals({1}, {0.0})).data[0]));

  // Integer arithmetic wraps modulo 2^32 and never asserts. INT_MAX + 1 gives INT_MIN, INT_MAX * 2
  // gives -2, INT_MIN * 2 gives 0, and negating INT_MIN gives INT_MIN again.
  IntegerArray max = Ints({2}, {INT_MAX, INT_MIN});
  IntegerArray one = Ints({2}, {1, 1});
  EXPECT_EQ((Ints32{INT_MIN, INT_MIN + 1}), ValuesOf(IntegerAdd(max, one)));
  EXPECT_EQ((Ints32{INT_MAX - 1, INT_MAX}), ValuesOf(IntegerSubtract(max, one)));
  EXPECT_EQ((Ints32{-2, 0}), ValuesOf(IntegerScale(max, 2)));
  EXPECT_EQ((Ints32{-INT_MAX, INT_MIN}), ValuesOf(IntegerNegate(max)));
}

TEST_F(ArrayArith, ElementWiseChecksArgumentsFirstThenTheResult) {
  RealArray a = Reals({2}, {1, 2});
  RealArray b = Reals({3}, {1, 2, 3});
  // Here both arguments have 2 elements and agree, while the result has 3, so only the result
  // check can fire.
  ExpectAssert([&] { RealAddInto(b, a, a); }, "RealMatchingSizes(res,a)",
               "Add of arrays require result of matching size");
  // This time the result b also differs from a, yet the argument check (a,b) is the one reported.
  // The arguments are therefore checked before the result.
  ExpectAssert([&] { RealAddInto(b, a, b); }, "RealMatchingSizes(a,b)",
               "Add of arrays require arguments of matching size");
  // The allocating form sizes its own result, so only the argument rule remains to break.
  ExpectAssert([&] { RealSubtract(a, b); }, "RealMatchingSizes(a,b)",
               "Subtract of arrays require arguments of matching size");
  ExpectAssert([&] { RealSubtractInto(b, a, a); }, "RealMatchingSizes(res,a)",
               "Subtract of arrays require result of matching size");
  // Scale and negate take a single array, so the result check is the only size rule they have.
  ExpectAssert([&] { RealScaleInto(b, a, 2); }, "RealMatchingSizes(res,a)",
               "Array times scalar require result of matching size");
  ExpectAssert([&] { RealNegateInto(b, a); }, "RealMatchingSizes(res,a)",
               "Negating a matrix require result of matching size");
  IntegerArray i = Ints({2}, {1, 2});
  IntegerArray j = Ints({1}, {1});
  // Integer arrays follow the same order, with conditions named IntegerMatchingSizes.
  ExpectAssert([&] { IntegerAdd(i, j); }, "IntegerMatchingSizes(a,b)",
               "Add of arrays require arguments of matching size");
  ExpectAssert([&] { IntegerScaleInto(j, i, 3); }, "IntegerMatchingSizes(res,a)",
               "Array times scalar require result of matching size");
}

TEST_F(ArrayArith, Reductions) {
  // Empty reductions give each operation's identity: sum 0 and product 1. Max and min start from
  // the finite extremes -DBL_MAX and DBL_MAX, not from infinities, and the integer forms from
  // INT_MIN and INT_MAX.
  RealArray empty = Reals({0}, {});
  EXPECT_EQ(0, RealSum(empty));
  EXPECT_EQ(1, RealProduct(empty));
  EXPECT_EQ(-DBL_MAX, RealMax(empty));
  EXPECT_EQ(DBL_MAX, RealMin(empty));
  IntegerArray none = Ints({0}, {});
  EXPECT_EQ(INT_MIN, IntegerMax(none));
  EXPECT_EQ(INT_MAX, IntegerMin(none));

  // A NaN element never becomes the maximum or the minimum: {NaN, 2, 5, 1} gives 5 and 1. A sum of
  // absolute values carries the NaN through.
  RealArray m = Reals({2, 2}, {NAN, 2, 5, 1});
  EXPECT_EQ(5, RealMax(m));
  EXPECT_EQ(1, RealMin(m));
  EXPECT_TRUE(std::isnan(RealSumAbs(m)));
  // Storage order: 1e16 + 1 + 1 rounds twice, 1 + 1 + 1e16 does not.
  EXPECT_EQ(1e16, RealSum(Reals({3}, {1e16, 1, 1})));
  // Doubles near 1e16 lie 2 apart. Adding 1 to 1e16 is a tie that rounds back to 1e16, whereas 1 +
  // 1 first makes 2, which lands exactly on 1e16 + 2.
  EXPECT_EQ(1e16 + 2, RealSum(Reals({3}, {1, 1, 1e16})));
  EXPECT_EQ(6, RealSumAbs(Reals({3}, {-1, 2, -3})));
  EXPECT_EQ(-24, RealProduct(Reals({3}, {-2, 3, 4})));

  // The absolute value wraps too: |INT_MIN| cannot be held and stays INT_MIN. The sum wraps past
  // INT_MAX, and 65536 * 65536 = 2^32 wraps to 0.
  EXPECT_EQ(INT_MIN, IntegerSumAbs(Ints({1}, {INT_MIN})));
  EXPECT_EQ(INT_MIN, IntegerSum(Ints({2}, {INT_MAX, 1})));
  EXPECT_EQ(0, IntegerProduct(Ints({2}, {65536, 65536})));
  EXPECT_EQ(7, IntegerMax(Ints({3}, {-1, 7, 3})));
  EXPECT_EQ(-1, IntegerMin(Ints({3}, {-1, 7, 3})));
}

TEST_F(ArrayArith, RelativeDifferenceComparesElementCounts) {
  // Only the element counts must agree: a 2x3 matrix is compared with a 6-vector.
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  RealArray b = Reals({6}, {1, 2, 3, 4, 5, 7});
  // Both expectations match the largest element difference over the largest magnitude: |6 - 7| / 7
  // here, and |0 - 0.5| / 1 on the next line.
  EXPECT_DOUBLE_EQ(1.0 / 7.0, RealDiff(a, b));
  EXPECT_DOUBLE_EQ(0.5, RealDiff(Reals({2}, {1, 0}), Reals({2}, {1, 0.5})));
  // Six elements against five trips the count check, whose text names max_elem.
  ExpectAssert([&] { RealDiff(a, Reals({5}, {1, 2, 3, 4, 5})); }, "max_elem==RealNrElements(b)",
               "Diff");
}

TEST_F(ArrayArith, RealRangeCountsStopsReachedUpToRounding) {
  // In double, 0.3 / 0.1 is 2.9999999999999996, so the stop still counts as reached and there are
  // 4 elements. The last one is 3 * 0.1 = 0.30000000000000004, computed from start and stride and
  // not clamped to the stop.
  RealArray r = RealRange(0, 0.3, 0.1);
  ASSERT_EQ((Dims{4}), DimsOf(r));
  EXPECT_EQ(0.30000000000000004, r.data[3]);
  EXPECT_EQ((Doubles{3, 2, 1}), ValuesOf(RealRange(3, 1, -1)));
  // A stop behind the start in the stride's direction gives an empty range, and so does a NaN
  // start; neither asserts.
  EXPECT_EQ((Dims{0}), DimsOf(RealRange(1, 0, 1)));
  EXPECT_EQ((Dims{0}), DimsOf(RealRange(NAN, 1, 1)));
  EXPECT_EQ((Doubles{1, 1.5, 2}), ValuesOf(RealRange(1, 2, 0.5)));
  ExpectAssert([&] { RealRange(0, 1, 0); }, "stride!=0", "range requires non-zero stride");
  // 1e300 unit strides give a count far past INT_MAX, which the count check refuses before any
  // allocation.
  ExpectAssert([&] { RealRange(0, 1e300, 1); }, "nrElements<=2147483647", "Array too large.");
}

TEST_F(ArrayArith, IntegerRange) {
  // The count is (10 - 1) / 3 + 1 = 4, and the last element lands exactly on the stop. With a
  // stride of 3, going from 1 to 2 reaches only the start.
  EXPECT_EQ((Ints32{1, 4, 7, 10}), ValuesOf(IntegerRange(1, 10, 3)));
  EXPECT_EQ((Ints32{10, 7, 4, 1}), ValuesOf(IntegerRange(10, 1, -3)));
  EXPECT_EQ((Ints32{1}), ValuesOf(IntegerRange(1, 2, 3)));
  EXPECT_EQ((Dims{0}), DimsOf(IntegerRange(1, 0, 1)));
  // Ends further apart than the Integer range still give every element.
  EXPECT_EQ((Ints32{-2000000000, -1000000000, 0, 1000000000, 2000000000}),
            ValuesOf(IntegerRange(-2000000000, 2000000000, 1000000000)));
  // The span INT_MAX - INT_MIN = 2^32 - 1 over INT_MAX is a little above 2, so there are 3
  // elements. The third is INT_MAX - 2*INT_MAX = INT_MIN + 1, and no element wraps.
  EXPECT_EQ((Ints32{INT_MAX, 0, INT_MIN + 1}), ValuesOf(IntegerRange(INT_MAX, INT_MIN, -INT_MAX)));
  ExpectAssert([&] { IntegerRange(1, 2, 0); }, "stride!=0", "range requires non-zero stride");
}

TEST_F(ArrayArith, LinspaceAndDivisionByAScalar) {
  // The step 0.9 / 3 is 0.3 in double. The last point is x2 itself, since 3 * 0.3 in double would
  // be 0.8999999999999999.
  RealArray l = RealLinspace(0, 0.9, 4);
  EXPECT_EQ((Doubles{0, 0.3, 0.6, 0.9}), ValuesOf(l));
  EXPECT_EQ(0.3, l.data[1]);
  // A single point leaves n - 1 = 0 to divide by, so n must be at least 2.
  ExpectAssert([&] { RealLinspace(0, 1, 1); }, "n>=2", "Linspace number of point>=2");

  // Multiplied by the reciprocal, not divided.
  RealArray d = RealScaleDiv(Reals({2}, {1, 3}), 3);
  EXPECT_EQ(1 * (1.0 / 3), d.data[0]);
  EXPECT_EQ(3 * (1.0 / 3), d.data[1]);
  // -0.0 compares equal to 0, so the t != 0 check refuses both signed zeros.
  for (double zero : {0.0, -0.0})
    ExpectAssert([&] { RealScaleDiv(Reals({1}, {1}), zero); }, "t!=0",
                 "Division by zero in function RealScaleDiv");
}

// kInf is the positive infinity that the limit cases use as a stride, an end or a divisor.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each element as its exact bits (hexadecimal floating point), so that signed zeros and
// NaN compare and a failure shows the value that differs.
std::vector<std::string> Exactly(const Doubles& values) {
  std::vector<std::string> out;
  for (double v : values) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    // NaN is spelled as one fixed word because %a output of a NaN depends on its sign. Zeros of
    // either sign do print differently ("0x0p+0" and "-0x0p+0"), so a sign difference fails the
    // comparison.
    out.push_back(std::isnan(v) ? "nan" : text);
  }
  return out;
}

// Elements that the ordinary formulas make overflow or NaN, though double holds them. The
// expected values are the mathematically right elements; numpy (1.24) agrees where noted,
// and elsewhere forms 0*inf, inf - inf or an overflowing stop - start as the old formulas
// here did.
TEST_F(ArrayArith, RangesLinspaceAndQuotientsAtTheLimitsOfDouble) {
  // Each call sits in a lambda, so it runs inside the loop under its own trace; expected holds the
  // exact elements in storage order.
  struct Case {
    const char* name;
    std::function<RealArray()> call;
    Doubles expected;
  };
  const Case cases[] = {
      // An infinite stride reaches only its start; numpy.arange agrees on all three.
      {"RealRange(0, 1, inf)", [] { return RealRange(0, 1, kInf); }, {0}},
      {"RealRange(1, 0, -inf)", [] { return RealRange(1, 0, -kInf); }, {1}},
      {"RealRange(1, 0, inf)", [] { return RealRange(1, 0, kInf); }, {}},
      // (stop - start) / stride underflows to -0 before floor; numpy.arange gives [].
      {"RealRange(1e-300, 0, 1e300)", [] { return RealRange(1e-300, 0, 1e300); }, {}},
      // stop - start overflows: start + k*stride (numpy.arange refuses the length).
      {"RealRange(-1e308, 1e308, 1e308)", [] { return RealRange(-1e308, 1e308, 1e308); },
       {-1e308, 0, 1e308}},
      {"RealRange(1e308, -1e308, -5e307)", [] { return RealRange(1e308, -1e308, -5e307); },
       {1e308, 5e307, 0, -5e307, -1e308}},
      {"RealRange(-DBL_MAX, DBL_MAX, DBL_MAX)",
       [] { return RealRange(-DBL_MAX, DBL_MAX, DBL_MAX); }, {-DBL_MAX, 0, DBL_MAX}},
      {"RealRange(-1e308, 1e308, inf)", [] { return RealRange(-1e308, 1e308, kInf); },
       {-1e308}},
      // No count at all (a not-a-number quotient): empty, as before.
      {"RealRange(0, 1, NaN)", [] { return RealRange(0, 1, NAN); }, {}},
      {"RealRange(0, inf, inf)", [] { return RealRange(0, kInf, kInf); }, {}},
      {"RealRange(inf, inf, 1)", [] { return RealRange(kInf, kInf, 1); }, {}},
      {"RealRange(inf, 0, 1)", [] { return RealRange(kInf, 0, 1); }, {}},

      // x1 + k*(x2 - x1)/(n - 1) where x2 - x1 overflows; numpy.linspace(1e300, -1e300, 5)
      // gives the same elements scaled down.
      {"RealLinspace(-1e308, 1e308, 3)", [] { return RealLinspace(-1e308, 1e308, 3); },
       {-1e308, 0, 1e308}},
      {"RealLinspace(1e308, -1e308, 5)", [] { return RealLinspace(1e308, -1e308, 5); },
       {1e308, 5e307, 0, -5e307, -1e308}},
      {"RealLinspace(-DBL_MAX, DBL_MAX, 5)", [] { return RealLinspace(-DBL_MAX, DBL_MAX, 5); },
       {-DBL_MAX, -DBL_MAX / 2, 0, DBL_MAX / 2, DBL_MAX}},
      // An infinite end: the first point is x1, the last x2, and (1 - l)*x1 + l*x2 with
      // 0 < l < 1 in the extended reals between, undefined between opposite infinities.
      {"RealLinspace(0, inf, 2)", [] { return RealLinspace(0, kInf, 2); }, {0, kInf}},
      {"RealLinspace(0, inf, 3)", [] { return RealLinspace(0, kInf, 3); }, {0, kInf, kInf}},
      {"RealLinspace(2, -inf, 3)", [] { return RealLinspace(2, -kInf, 3); },
       {2, -kInf, -kInf}},
      {"RealLinspace(-inf, 0, 3)", [] { return RealLinspace(-kInf, 0, 3); },
       {-kInf, -kInf, 0}},
      {"RealLinspace(inf, inf, 3)", [] { return RealLinspace(kInf, kInf, 3); },
       {kInf, kInf, kInf}},
      {"RealLinspace(-inf, inf, 3)", [] { return RealLinspace(-kInf, kInf, 3); },
       {-kInf, NAN, kInf}},
      {"RealLinspace(NaN, 1, 3)", [] { return RealLinspace(NAN, 1, 3); }, {NAN, NAN, 1}},

      // The reciprocal of t overflows: each element is a / t as IEEE division gives it
      // (numpy: numpy.array([0, 1, 1e-300]) / 1e-310 is [0, inf, 10000000000.00003]).
      {"RealScaleDiv({0, 1, 1e-300}, 1e-310)",
       [] { return RealScaleDiv(Reals({3}, {0, 1, 1e-300}), 1e-310); },
       {0, kInf, 10000000000.00003}},
      {"RealScaleDiv({-0, -1, 1e-300}, -1e-310)",
       [] { return RealScaleDiv(Reals({3}, {-0.0, -1, 1e-300}), -1e-310); },
       {0, kInf, -10000000000.00003}},
      // numpy: numpy.float64(1e-310) / 5e-324 is 20240225330731.0.
      {"RealScaleDiv({5e-324, 1e-310, inf, NaN}, 5e-324)",
       [] { return RealScaleDiv(Reals({4}, {5e-324, 1e-310, kInf, NAN}), 5e-324); },
       {1, 20240225330731.0, kInf, NAN}},
      // An infinite t: the reciprocal 0 already gives the quotients.
      {"RealScaleDiv({1, -2, 0, inf}, inf)",
       [] { return RealScaleDiv(Reals({4}, {1, -2, 0, kInf}), kInf); }, {0, -0.0, 0, NAN}},
  };
  // The Exactly strings compare the sign of each zero as well. For example -0 / -1e-310 must give
  // +0, and -2 / inf must give -0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exactly(c.expected), Exactly(ValuesOf(c.call())));
  }

  // Counts that reach the end of an int, or have no end.
  ExpectAssert([&] { RealRange(0, 2147483647, 1); }, "nrElements<=2147483647",
               "Array too large.");
  // An infinite span makes the count itself infinite, and so does 2e308 / 1e-300, which overflows.
  ExpectAssert([&] { RealRange(0, kInf, 1); }, "nrElements<=2147483647", "Array too large.");
  ExpectAssert([&] { RealRange(-kInf, 0, 1); }, "nrElements<=2147483647", "Array too large.");
  ExpectAssert([&] { RealRange(-1e308, 1e308, 1e-300); }, "nrElements<=2147483647",
               "Array too large.");
  // 2147483647 elements are counted, and only the pool refuses them.
  const char* const poolFull =
      "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
      "uninitialized variables.\nYou can change the memory size by setting the variable "
      "Advanced.RealBufferSize.";
  // Here the count is exactly INT_MAX, so the count check passes. The real pool is the first to
  // refuse, and its condition names the pool top.
  ExpectAssert([&] { RealRange(0, 2147483646, 1); },
               "currentMark.place.Realbuffer<EndRealbuffer", poolFull);
  ExpectAssert([&] { RealLinspace(-DBL_MAX, DBL_MAX, INT_MAX); },
               "currentMark.place.Realbuffer<EndRealbuffer", poolFull);
}

// Ends of opposite sign near DBL_MAX, so that stop - start overflows in about half the cases:
// every element lies within a few units in the last place of the larger end from
// start + k*stride and x1 + k*(x2 - x1)/(n - 1) computed in long double, whose exponent
// range holds them.
TEST_F(ArrayArith, RangesAndLinspaceBetweenEndsNearDoubleMaxFollowTheExactElements) {
  // The reference elements need x2 - x1, up to about 2^1025, without overflow, so long double must
  // reach further than double.
  static_assert(LDBL_MAX_EXP > DBL_MAX_EXP, "long double must hold stop - start");
  // A fixed seed makes every run draw the same 2000 cases.
  std::mt19937_64 random(7);
  // A value from 2^1020 up to just under 2^1024, near DBL_MAX. With opposite signs, x2 - x1
  // overflows in double whenever it reaches 2^1024.
  auto nearMax = [&] {
    return std::ldexp(std::uniform_real_distribution<double>(1, 2)(random),
                      1020 + static_cast<int>(random() % 4));
  };
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    const double x1 = -nearMax();
    const double x2 = nearMax();
    // n runs from 3 to 42.
    const int n = 3 + static_cast<int>(random() % 40);  // a finite stride for the range
    // The tolerance is 4 units in the last place of the larger end, since 2^(ilogb - 52) is the
    // spacing of doubles at that magnitude.
    const double tolerance = 4 * std::ldexp(1.0, std::ilogb(std::max(-x1, x2)) - 52);
    const long double span = static_cast<long double>(x2) - x1;
    RealArray l = RealLinspace(x1, x2, n);
    for (int k = 0; k < n; ++k)
      ASSERT_NEAR(static_cast<double>(x1 + k * span / (n - 1)), l.data[k], tolerance) << k;
    // Rounding the stride to double can land the stop just short of the last point or just past
    // it, so the range may hold n - 1 or n elements.
    const double stride = static_cast<double>(span / (n - 1));
    RealArray r = RealRange(x1, x2, stride);
    ASSERT_GE(r.dims[0], n - 1);
    ASSERT_LE(r.dims[0], n);
    for (int k = 0; k < r.dims[0]; ++k)
      ASSERT_NEAR(static_cast<double>(x1 + static_cast<long double>(k) * stride), r.data[k],
                  tolerance)
          << k;
    // ResetMarks returns the pools to their marks each round, so the arrays of 2000 rounds do not
    // pile up.
    ResetMarks();
  }
}

// The three operations as they stood before the limits of double took roads of their own.
namespace ordinary {

// False when the range is too long to compare or its count came from a quotient that
// underflowed to -0.
bool Range(double start, double stop, double stride, Doubles& out) {
  // Negating a descending range's span and stride lets one formula count both directions.
  double diff = stop - start;
  double s = stride;
  if (stride < 0) {
    diff = -diff;
    s = -stride;
  }
  double t = 0.0;
  // t grows with the magnitudes involved when stride or span is not whole. A small multiple of it
  // widens the span, so a quotient that rounds just short of a whole number, such as 0.3 / 0.1,
  // still counts that stop.
  if (floor(s) != s) t = fabs(diff);
  if (floor(diff) != diff) t = t + fabs(start) + fabs(stop);
  const double span = t * 1.11022302462516e-16 + diff;
  const double q = floor(span / s);
  // Longer ranges are skipped rather than built element by element.
  if (q > 10000) return false;
  // A negative span whose quotient underflowed to -0 floors to 0, which would give one element
  // where floor of a tiny negative number gives -1 and none.
  if (span < 0 && q == 0) return false;
  // q = -1 gives 0 elements, and any q below -1 also gives none.
  const int count = q >= -1 ? static_cast<int>(q) + 1 : 0;  // NaN: 0
  out.clear();
  // The signed stride is used here, not its magnitude.
  for (int k = 0; k < count; ++k) out.push_back(k * stride + start);
  return true;
}

Doubles Linspace(double x1, double x2, int n) {
  Doubles out(n);
  // When x2 - x1 overflows, step is infinite, and the inner points become infinite or NaN. The
  // comparison below therefore checks only finite elements.
  const double step = (x2 - x1) / (n - 1);
  for (int k = 0; k < n - 1; ++k) out[k] = k * step + x1;
  out[n - 1] = x2;
  return out;
}

Doubles ScaleDiv(const Doubles& a, double t) {
  Doubles out;
  // For t below about 1 / DBL_MAX, such as 1e-310, the reciprocal overflows to infinity, and a
  // zero element then gives 0 * inf = NaN.
  const double factor = 1.0 / t;
  for (double y : a) out.push_back(factor * y);
  return out;
}

}  // namespace ordinary

// Every element that the ordinary formulas give finite stays the same, bit for bit, over
// many inputs of every magnitude from the subnormals to DBL_MAX: decimal fractions, whole
// numbers, and ranges of up to a few hundred strides with stops on, just short of and just
// past a stride.
TEST_F(ArrayArith, OrdinaryInputsKeepTheirResultsBitForBit) {
  std::mt19937_64 random(20240611);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  // upTo(n) draws from 0 to n inclusive.
  auto upTo = [&](int n) { return std::uniform_int_distribution<int>(0, n)(random); };
  // A value of a random kind, with a random sign.
  auto value = [&]() {
    double v = 0;
    // Five kinds: small whole numbers, one-decimal fractions, uniform values below 1000, powers of
    // ten across the normal range, and a binary exponent reaching down into the subnormals.
    switch (upTo(4)) {
      case 0: v = upTo(20); break;
      case 1: v = upTo(100) / 10.0; break;
      case 2: v = uniform(0, 1000); break;
      case 3: v = std::pow(10.0, uniform(-307, 307)); break;
      default: v = std::ldexp(uniform(1, 2), upTo(2097) - 1074); break;  // up to DBL_MAX
    }
    // upTo(1) is 0 or 1, a coin for the sign.
    return upTo(1) ? -v : v;
  };
  // Strides and divisors must be nonzero or the operations assert, so a drawn 0 becomes 0.5.
  auto nonZero = [&]() {
    double v = value();
    return v != 0 ? v : 0.5;
  };
  auto expectSameWhereFinite = [](const Doubles& before, const Doubles& now) {
    ASSERT_EQ(before.size(), now.size());
    for (size_t k = 0; k < before.size(); ++k) {
      // memcmp compares bits, so +0 against -0 counts as a difference. The Exactly strings are
      // formed only on a mismatch, to make the failure readable.
      if (std::isfinite(before[k]) && std::memcmp(&before[k], &now[k], sizeof(double)) != 0) {
        ASSERT_EQ(Exactly({before[k]}), Exactly({now[k]})) << k;
      }
    }
  };

  int compared = 0;
  const int kCases = 20000;
  for (int i = 0; i < kCases; ++i) {
    SCOPED_TRACE(i);
    const double start = value();
    const double stride = nonZero();
    // The stop starts 0 to 300 strides away. It is then moved one unit in the last place down, one
    // up, or by a random fraction of a stride; with the fourth draw it stays on a stride.
    double stop = start + upTo(300) * stride;
    switch (upTo(3)) {
      case 0: stop = std::nextafter(stop, -kInf); break;
      case 1: stop = std::nextafter(stop, kInf); break;
      case 2: stop = stop + uniform(-1, 1) * stride; break;
      default: break;
    }
    Doubles before;
    // Ranges that the plain formula declines are neither compared nor counted.
    if (ordinary::Range(start, stop, stride, before)) {
      ++compared;
      expectSameWhereFinite(before, ValuesOf(RealRange(start, stop, stride)));
    }

    const double x1 = value();
    // x2 is either drawn on its own or set a nonzero distance from x1.
    const double x2 = upTo(1) ? value() : x1 + nonZero();
    const int n = 2 + upTo(200);
    expectSameWhereFinite(ordinary::Linspace(x1, x2, n), ValuesOf(RealLinspace(x1, x2, n)));

    // The fixed 0, -0 and 1 put signed zeros and an exact quotient into every case.
    const Doubles a = {value(), value(), value(), value(), 0.0, -0.0, 1.0};
    const double t = nonZero();
    // RealArray1 gives a pool vector of the right length, filled by hand from a.
    RealArray array = RealArray1(static_cast<int>(a.size()));
    for (size_t k = 0; k < a.size(); ++k) array.data[k] = a[k];
    expectSameWhereFinite(ordinary::ScaleDiv(a, t), ValuesOf(RealScaleDiv(array, t)));
    ResetMarks();
  }
  // Most ranges are short enough to compare (a stop one unit in the last place past a huge
  // start is not).
  EXPECT_GT(compared, kCases * 3 / 4);
}

TEST_F(ArrayArith, TransposeSymmetricAndOuterProduct) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  // Row-major storage: [[1,2,3],[4,5,6]] turns into [[1,4],[2,5],[3,6]].
  RealArray t = RealTranspose(a);
  EXPECT_EQ((Dims{3, 2}), DimsOf(t));
  EXPECT_EQ((Doubles{1, 4, 2, 5, 3, 6}), ValuesOf(t));
  // With three dimensions the first two swap and the last stays innermost. Element [i][j][k] moves
  // to [j][i][k], so the pair 7,8 from [1][0] lands in the second slot of row 0.
  IntegerArray cube = IntegerTranspose(Ints({2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ((Dims{3, 2, 2}), DimsOf(cube));
  EXPECT_EQ((Ints32{1, 2, 7, 8, 3, 4, 9, 10, 5, 6, 11, 12}), ValuesOf(cube));
  ExpectAssert([&] { StringTranspose(Strings({2}, {"", ""})); }, "a.ndims>=2",
               "transpose requires ndims>=2");

  // The upper triangle is mirrored downward: [[1,2],[3,4]] gives [[1,2],[2,4]], and the 3 is
  // dropped.
  EXPECT_EQ((Doubles{1, 2, 2, 4}), ValuesOf(RealSymmetric(Reals({2, 2}, {1, 2, 3, 4}))));
  char x[] = "x", y[] = "y", z[] = "z";
  StringArray s = StringSymmetric(Strings({2, 2}, {x, y, z, x}));
  // The pointer of y is copied, not the text, as the pointer comparison shows.
  EXPECT_EQ(y, s.data[2]);
  ExpectAssert([&] { RealSymmetric(Reals({2}, {1, 2})); }, "a.ndims==2",
               "symmetric requires ndims==2");
  ExpectAssert([&] { IntegerSymmetric(Ints({1, 2}, {1, 2})); }, "a.dims[0]==a.dims[1]",
               "symmetric requires square matrix");

  // Element [i][j] is a[i] * b[j], so row 1 is 2 * {3,4,5}. In the integer form, 65536 * 65536
  // wraps to 0.
  RealArray o = RealOuterProduct(Reals({2}, {1, 2}), Reals({3}, {3, 4, 5}));
  EXPECT_EQ((Dims{2, 3}), DimsOf(o));
  EXPECT_EQ((Doubles{3, 4, 5, 6, 8, 10}), ValuesOf(o));
  EXPECT_EQ((Ints32{0}), ValuesOf(IntegerOuterProduct(Ints({1}, {65536}), Ints({1}, {65536}))));
  ExpectAssert([&] { RealOuterProduct(a, a); }, "a.ndims==1",
               "Outerproduct require a vector as first argument");
  ExpectAssert([&] { RealOuterProduct(Reals({1}, {1}), a); }, "b.ndims==1",
               "Outerproduct require a vector as second argument");
}

TEST_F(ArrayArith, DiagonalCrossSkewAndIdentity) {
  EXPECT_EQ((Doubles{1, 0, 0, 2}), ValuesOf(RealDiagonal(Reals({2}, {1, 2}))));
  ExpectAssert([&] { IntegerDiagonal(Ints({1, 1}, {1})); }, "a.ndims==1",
               "diagonal requires vector input");
  EXPECT_EQ((Doubles{0, 0, 1}), ValuesOf(RealCross(Reals({3}, {1, 0, 0}), Reals({3}, {0, 1, 0}))));
  // (1,2,3) x (4,5,6) = (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*8/2*4) = (-3, 6, -3).
  EXPECT_EQ((Ints32{-3, 6, -3}),
            ValuesOf(IntegerCross(Ints({3}, {1, 2, 3}), Ints({3}, {4, 5, 6}))));
  RealArray v3 = Reals({3}, {1, 2, 3});
  ExpectAssert([&] { RealCross(Reals({1, 3}, {1, 2, 3}), v3); }, "(x.ndims==1)&&(y.ndims==1)",
               "cross requires vector input");
  ExpectAssert([&] { RealCross(Reals({2}, {1, 2}), v3); }, "x.dims[0]==3",
               "cross requires 3-vector input for first argument");
  ExpectAssert([&] { RealCross(v3, Reals({4}, {1, 2, 3, 4})); }, "y.dims[0]==3",
               "cross requires 3-vector input for second argument");
  // Rows [0,-3,2], [3,0,-1], [-2,1,0]: the matrix that multiplies w into v x w.
  EXPECT_EQ((Doubles{0, -3, 2, 3, 0, -1, -2, 1, 0}), ValuesOf(RealSkew(v3)));
  EXPECT_EQ((Ints32{0, -3, 2, 3, 0, -1, -2, 1, 0}), ValuesOf(IntegerSkew(Ints({3}, {1, 2, 3}))));
  ExpectAssert([&] { RealSkew(Reals({2, 2}, {1, 2, 3, 4})); }, "x.ndims==1",
               "skew requires vector input");
  ExpectAssert([&] { RealSkew(Reals({2}, {1, 2})); }, "x.dims[0]==3",
               "skew requires 3-vector input");
  EXPECT_EQ((Doubles{1, 0, 0, 0, 1, 0, 0, 0, 1}), ValuesOf(RealIdentity(3)));
  EXPECT_EQ((Ints32{1}), ValuesOf(IntegerIdentity(1)));
}

TEST_F(ArrayArith, MatrixAndVectorProducts) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  RealArray b = Reals({3, 2}, {7, 8, 9, 10, 11, 12});
  RealArray ab = RealMatrixMultiply(a, b);
  EXPECT_EQ((Dims{2, 2}), DimsOf(ab));
  // For example 58 = 1*7 + 2*9 + 3*11 and 154 = 4*8 + 5*10 + 6*12.
  EXPECT_EQ((Doubles{58, 64, 139, 154}), ValuesOf(ab));
  // Each row of a is dotted with (1,2,7): 1 + 4 + 21 = 26 and 4 + 10 + 42 = 56. The vector-matrix
  // form sums 1 * row 0 and 2 * row 1.
  EXPECT_EQ((Doubles{26, 56}), ValuesOf(RealMatrixVector(a, Reals({3}, {1, 2, 7}))));
  EXPECT_EQ((Doubles{9, 12, 15}), ValuesOf(RealVectorMatrix(Reals({2}, {1, 2}), a)));
  EXPECT_EQ(32, RealScalarProduct(Reals({3}, {1, 2, 3}), Reals({3}, {4, 5, 6})));
  EXPECT_EQ((Ints32{58, 64, 139, 154}),
            ValuesOf(IntegerMatrixMultiply(Ints({2, 3}, {1, 2, 3, 4, 5, 6}),
                                           Ints({3, 2}, {7, 8, 9, 10, 11, 12}))));
  // 65536 * 65536 + 1 * 0 wraps to 0, and the scalar product INT_MAX + 1 wraps to INT_MIN.
  EXPECT_EQ((Ints32{0}), ValuesOf(IntegerMatrixVector(Ints({1, 2}, {65536, 1}),
                                                      Ints({2}, {65536, 0}))));
  EXPECT_EQ((Ints32{3}), ValuesOf(IntegerVectorMatrix(Ints({1}, {3}), Ints({1, 1}, {1}))));
  EXPECT_EQ(INT_MIN, IntegerScalarProduct(Ints({2}, {INT_MAX, 1}), Ints({2}, {1, 1})));
  // A zero inner dimension gives a 2x3 result of zeros: each sum is empty.
  RealArray empty = RealMatrixMultiply(Reals({2, 0}, {}), Reals({0, 3}, {}));
  EXPECT_EQ((Doubles{0, 0, 0, 0, 0, 0}), ValuesOf(empty));
}

// Each call breaks exactly one rule of its product, and the check of that rule speaks first:
// the checks before it pass. The results given to the Into forms stay unchanged.
TEST_F(ArrayArith, ProductChecksInTheirOrder) {
  RealArray m23 = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  RealArray m32 = Reals({3, 2}, {1, 2, 3, 4, 5, 6});
  RealArray v2 = Reals({2}, {1, 2});
  RealArray v3 = Reals({3}, {1, 2, 3});
  // before holds copies of the values, not the arrays, so a write into any operand by a refused
  // call shows up.
  const std::vector<Doubles> before = {ValuesOf(m23), ValuesOf(m32), ValuesOf(v2), ValuesOf(v3)};
  struct Case {
    std::function<void()> call;
    const char* cond;
    const char* message;
  };
  // In the first case the ranks, res.dims[0] and the inner sizes are all right. Only res.dims[1]
  // (3) differs from b.dims[1] (2).
  const Case cases[] = {
      {[&] { RealMatrixMultiplyInto(m23, m23, m32); }, "res.dims[1]==b.dims[1]",
       "Matrix multiply requires that second dimension of result and second argument match"},
      {[&] { RealMatrixMultiplyInto(v2, m23, m32); }, "res.ndims==2",
       "Matrix multiply gives a matrix as result"},
      {[&] { RealMatrixMultiplyInto(m23, m32, m23); }, "res.dims[0]==a.dims[0]",
       "Matrix multiply requires that first dimension of result and first argument match"},
      {[&] { RealMatrixMultiply(m23, m23); }, "a.dims[1]==b.dims[0]",
       "Matrix multiply requires that inner dimensions of operands match"},
      // The allocating forms read no size that an operand lacks.
      {[&] { RealMatrixMultiply(v3, m32); }, "a.ndims==2",
       "Matrix multiply requires that first operand is a matrix"},
      {[&] { RealMatrixMultiply(m23, v3); }, "b.ndims==2",
       "Matrix multiply requires that second operand is a matrix"},
      {[&] { RealMatrixVector(v3, v3); }, "a.ndims==2",
       "Matrix times vector requires a matrix as first operand"},
      {[&] { RealMatrixVector(m23, m23); }, "b.ndims==1",
       "Matrix times vector requires a vector as second operand"},
      {[&] { RealMatrixVectorInto(m23, m23, v3); }, "res.ndims==1",
       "Matrix times vector gives a vector result"},
      {[&] { RealMatrixVectorInto(v3, m23, v3); }, "res.dims[0]==a.dims[0]",
       "Matrix times vector: requires size(M*v,1)=size(M,1)"},
      {[&] { RealMatrixVector(m23, v2); }, "a.dims[1]==b.dims[0]",
       "Matrix times vector: requires size(M,2)==size(v,1)"},
      {[&] { RealVectorMatrix(m23, m23); }, "a.ndims==1",
       "Vector times matrix requires a vector as first operand"},
      {[&] { RealVectorMatrix(v2, v3); }, "b.ndims==2",
       "Vector times matrix requires a matrix as second operand"},
      {[&] { RealVectorMatrixInto(m23, v2, m23); }, "res.ndims==1",
       "Vector times matrix gives a vector result"},
      {[&] { RealVectorMatrixInto(v2, v2, m23); }, "res.dims[0]==b.dims[1]",
       "Vector times matrix: requires size(v*M,1)=size(M,2)"},
      {[&] { RealVectorMatrix(v3, m23); }, "a.dims[0]==b.dims[0]",
       "Vector times matrix: requires size(v,1)=size(M,1)"},
      {[&] { RealScalarProduct(m23, v3); }, "a.ndims==1",
       "Scalar product requires vector as first operand"},
      {[&] { IntegerScalarProduct(Ints({1}, {1}), Ints({1, 1}, {1})); }, "b.ndims==1",
       "Scalar product requires vector as second operand"},
      {[&] { RealScalarProduct(v2, v3); }, "a.dims[0]==b.dims[0]",
       "Scalar product requires vectors of matching size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectAssert(c.call, c.cond, c.message);
    EXPECT_EQ(before, (std::vector<Doubles>{ValuesOf(m23), ValuesOf(m32), ValuesOf(v2),
                                            ValuesOf(v3)}));
  }
}

TEST_F(ArrayArith, MatrixPowers) {
  // Powers give [[F(n+1), F(n)], [F(n), F(n-1)]] in Fibonacci numbers, e.g. 13, 8, 8, 5 for n = 6.
  RealArray a = Reals({2, 2}, {1, 1, 1, 0});  // Fibonacci matrix
  // A power of 1 returns the argument itself (same data), and a power of 0 gives the identity.
  RealArray same = RealMatrixPower(a, 1);
  EXPECT_EQ(a.data, same.data);
  EXPECT_EQ((Doubles{1, 0, 0, 1}), ValuesOf(RealMatrixPower(a, 0)));
  EXPECT_EQ((Doubles{13, 8, 8, 5}), ValuesOf(RealMatrixPower(a, 6)));
  EXPECT_EQ((Doubles{89, 55, 55, 34}), ValuesOf(RealMatrixPower(a, 10)));
  EXPECT_EQ((Ints32{233, 144, 144, 89}),
            ValuesOf(IntegerMatrixPower(Ints({2, 2}, {1, 1, 1, 0}), 12)));
  // A negative exponent asserts, and only square matrices of rank 2 are accepted.
  ExpectAssert([&] { RealMatrixPower(a, -1); }, "n>=0",
               "Matrices can only be raised to positive integer");
  ExpectAssert([&] { RealMatrixPower(Reals({2}, {1, 2}), 2); }, "a.ndims==2",
               "Matrix raised to a positive integer requires a matrix as first operand");
  ExpectAssert([&] { IntegerMatrixPower(Ints({1, 2}, {1, 2}), 2); }, "a.dims[0]==a.dims[1]",
               "Matrix raised to a positive integer requires a square matrix as first operand");
}

}  // namespace
