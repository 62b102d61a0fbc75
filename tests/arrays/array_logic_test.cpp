// Element-wise logic, the vector when-condition, conversions, wrapped records and copies
// with all dimensions reversed.
#include <cmath>

#include "array_logic.h"
#include "array_shape.h"
#include "array_test_support.h"

namespace {

// An empty ArrayFixture subclass that groups the logic tests under their own suite name.
class ArrayLogic : public ArrayFixture {};

TEST_F(ArrayLogic, NotAndOr) {
  // Not maps 0 to 1 and any nonzero value, including negatives, to 0.
  EXPECT_EQ((Ints32{1, 0, 0}), ValuesOf(IntegerNot(Ints({3}, {0, 5, -1}))));
  IntegerArray a = Ints({3}, {0, 2, 3});
  IntegerArray b = Ints({3}, {1, 0, 7});
  // And and Or treat any nonzero value as true and yield only 0 or 1. For example, 2 and 0 gives
  // 0, while 3 and 7 gives 1.
  EXPECT_EQ((Ints32{0, 0, 1}), ValuesOf(IntegerAnd(a, b)));
  EXPECT_EQ((Ints32{1, 1, 1}), ValuesOf(IntegerOr(a, b)));
  IntegerArray two = Ints({2}, {1, 1});
  ExpectAssert([&] { IntegerAnd(two, a); }, "IntegerMatchingSizes(a,b)",
               "and of arrays require arguments of matching size");
  ExpectAssert([&] { IntegerOr(two, a); }, "IntegerMatchingSizes(a,b)",
               "or of arrays require arguments of matching size");
}

TEST_F(ArrayLogic, WhenFiresOnceUntilTheConditionWasFalse) {
  IntegerArray cond = Ints({2}, {1, 0});
  IntegerArray eval = Ints({2}, {1, 1});
  IntegerArray next = Ints({2}, {1, 1});
  int fired = 0;
  // With the flag argument set to 1, element 1 fires: its condition is true and eval is 1, so
  // next[0] becomes 0 to disarm it. Element 2 has a false condition, so next[1] becomes 1 to
  // re-arm it.
  EXPECT_EQ(1, IntegerArrayWhen(cond, eval, next, 1, &fired));
  EXPECT_EQ(1, fired);
  EXPECT_EQ((Ints32{0, 1}), ValuesOf(next));

  next = Ints({2}, {7, 7});
  fired = 0;
  // With the flag 0, nothing fires and the true element's next is left at 7. The false element is
  // still re-armed to 1.
  EXPECT_EQ(0, IntegerArrayWhen(cond, eval, next, 0, &fired));
  EXPECT_EQ(0, fired);
  EXPECT_EQ((Ints32{7, 1}), ValuesOf(next));

  // eval and next as one array: fires, disarms, re-arms after a false condition.
  IntegerArray state = Ints({1}, {1});
  IntegerArray on = Ints({1}, {1});
  IntegerArray off = Ints({1}, {0});
  fired = 0;
  // Passing the same array as eval and next makes the disarm visible to the next call. So the
  // second call with a true condition returns 0 until a false condition re-arms it.
  EXPECT_EQ(1, IntegerArrayWhen(on, state, state, 1, &fired));
  EXPECT_EQ(0, IntegerArrayWhen(on, state, state, 1, &fired));
  EXPECT_EQ(0, IntegerArrayWhen(off, state, state, 1, &fired));
  EXPECT_EQ(1, IntegerArrayWhen(on, state, state, 1, &fired));
  EXPECT_EQ(1, fired);

  // eval must have cond's sizes. next only needs at least as many elements, and the next call
  // shows one element too few.
  ExpectAssert([&] { IntegerArrayWhen(cond, Ints({1}, {1}), next, 1, &fired); },
               "IntegerMatchingSizes(cond,eval)", "Internal error in array when.");
  ExpectAssert([&] { IntegerArrayWhen(cond, eval, Ints({1}, {1}), 1, &fired); },
               "IntegerNrElements(next)>=IntegerNrElements(cond)",
               "Internal error in array when.");
}

TEST_F(ArrayLogic, ConversionsBetweenRealAndInteger) {
  // This function floors rather than truncates. 2147483647.9 floors to the largest Integer and is
  // accepted.
  EXPECT_EQ(-1, RealFloorToInteger(-0.5));
  EXPECT_EQ(2147483647, RealFloorToInteger(2147483647.9));
  RealArray r = Reals({2}, {-0.5, 2.7});
  IntegerArray floors = IntegerFromReal(r);
  EXPECT_EQ((Ints32{-1, 2}), ValuesOf(floors));
  // The converted array reuses the argument's size storage instead of copying it.
  EXPECT_EQ(r.dims, floors.dims);
  const double values[] = {-0.5, 2.7};
  // The argument after the pointer is the number of sizes that follow, as the calls with 0, 1 and
  // 2 show. This conversion truncates toward zero, so -0.5 becomes 0, unlike the floor above.
  IntegerArray truncated = IntegerFromDoubles(values, 1, 2);
  EXPECT_EQ((Ints32{0, 2}), ValuesOf(truncated));
  IntegerArray i = Ints({2, 2}, {1, -2, 3, INT32_MIN});
  RealArray back = RealFromInteger(i);
  EXPECT_EQ(i.dims, back.dims);  // one and the same size storage
  EXPECT_EQ((Doubles{1, -2, 3, -2147483648.0}), ValuesOf(back));

  // Values just beyond either end are refused. NaN fails both comparisons, and infinity exceeds
  // the upper bound.
  for (double x : {2147483648.0, -2147483649.0, double(NAN), double(INFINITY)})
    ExpectAssert([&] { RealFloorToInteger(x); }, "(v>=-2147483648.0)&&(v<=2147483647.0)",
                 "Real value outside the range of Integer");
  const double big[] = {1e10};
  ExpectAssert([&] { IntegerFromDoubles(big, 0); }, "(v>=-2147483648.0)&&(v<=2147483647.0)",
               "Real value outside the range of Integer");
}

TEST_F(ArrayLogic, WrappedRecordsUseTheCallersElements) {
  double d[6] = {1, 2, 3, 4, 5, 6};
  // Wrapping uses the caller's storage directly. Here the count 2 is followed by the sizes 3 and
  // 2.
  RealArray r = RealWrap(d, 2, 3, 2);
  EXPECT_EQ((Dims{3, 2}), DimsOf(r));
  EXPECT_EQ(d, r.data);
  int i[2] = {4, 5};
  EXPECT_EQ(i, IntegerWrap(i, 1, 2).data);
  char x[] = "x";
  char* s[1] = {x};
  StringArray w = StringWrap(s, 0);
  EXPECT_EQ(0, w.ndims);
  EXPECT_EQ(s, w.data);
  double out[6] = {};
  // Copies the elements out in row-major order into the caller's buffer, which must hold all six.
  RealCopyOut(out, Reals({2, 3}, {6, 5, 4, 3, 2, 1}));
  EXPECT_EQ((Doubles{6, 5, 4, 3, 2, 1}), Doubles(out, out + 6));
}

TEST_F(ArrayLogic, TransposeAllReversesEveryDimension) {
  RealArray v = Reals({3}, {1, 2, 3});
  // A one-dimensional array is returned as is, with the same element and size storage.
  RealArray same = RealTransposeAll(v);
  EXPECT_EQ(v.data, same.data);
  EXPECT_EQ(v.dims, same.dims);
  RealArray t = RealTransposeAll(Reals({2, 3}, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ((Dims{3, 2}), DimsOf(t));
  EXPECT_EQ((Doubles{1, 4, 2, 5, 3, 6}), ValuesOf(t));

  IntegerArray cube = IntegerArrayDims(3, 2, 3, 4);
  for (int k = 0; k < 24; ++k) cube.data[k] = k;
  IntegerArray rc = IntegerTransposeAll(cube);
  EXPECT_EQ((Dims{4, 3, 2}), DimsOf(rc));
  // Element (i, j, k) of the {2, 3, 4} array moves to (k, j, i) of the {4, 3, 2} result. The two
  // flat-index formulas are the row-major offsets of those positions.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(cube.data[(i * 3 + j) * 4 + k], rc.data[(k * 3 + j) * 2 + i]);

  char a[] = "a", b[] = "b";
  StringArray st = StringTransposeAll(Strings({1, 2}, {a, b}));
  EXPECT_EQ((Dims{2, 1}), DimsOf(st));
  // With a single row, reversing {1, 2} to {2, 1} leaves the element order as it was.
  EXPECT_EQ(b, st.data[1]);
}

TEST_F(ArrayLogic, CopyReversedNeedsTheReversedSizes) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  RealArray res = Reals({3, 2}, {0, 0, 0, 0, 0, 0});
  // The destination already exists and must have a's sizes in reverse order; its elements are
  // overwritten with the transpose.
  RealCopyReversed(res, a);
  EXPECT_EQ((Doubles{1, 4, 2, 5, 3, 6}), ValuesOf(res));
  RealArray scalar = Reals({}, {0});
  RealCopyReversed(scalar, Reals({}, {7}));
  EXPECT_EQ(7, scalar.data[0]);
  ExpectAssert([&] { RealCopyReversed(Reals({2, 3}, {}), a); },
               "res.dims[k]==a.dims[a.ndims-1-k]",
               "Reversed copy requires the sizes of the argument reversed");
  // Six elements on both sides is not enough; the sizes {6} are not {3, 2}, so the copy is
  // refused.
  ExpectAssert([&] { StringCopyReversed(Strings({6}, {}), Strings({2, 3}, {})); },
               "res.dims[k]==a.dims[a.ndims-1-k]",
               "Reversed copy requires the sizes of the argument reversed");
}

}  // namespace
