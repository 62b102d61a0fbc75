// Array sizes, element access, assignment, fill, promotion, conversions and views.
#include "array_shape.h"
#include "array_test_support.h"

namespace {

// An empty ArrayFixture subclass for the shape tests.
class ArrayShape : public ArrayFixture {};

TEST_F(ArrayShape, SizesOfArrays) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(2, RealSize(a, 1));
  EXPECT_EQ(3, RealSize(a, 2));
  // The sizes come back as a one-dimensional Integer array. A scalar's sizes form an empty vector
  // with sizes {0}.
  EXPECT_EQ((Ints32{2, 3}), ValuesOf(RealSizes(a)));
  IntegerArray none = StringSizes(Strings({}, {"s"}));
  EXPECT_EQ((Dims{0}), DimsOf(none));
  EXPECT_EQ(4, IntegerSize(Ints({4}, {1, 2, 3, 4}), 1));
  // Dimension numbers run from 1 to ndims, so 0 and 3 are both refused for arrays of one or two
  // dimensions.
  for (int i : {0, 3}) {
    ExpectAssert([&] { RealSize(a, i); }, "(i>=1)&&(i<=a.ndims)",
                 "Size must be between 1 and ndims of array");
    ExpectAssert([&] { StringSize(Strings({1}, {"s"}), i); }, "(i>=1)&&(i<=a.ndims)",
                 "Size must be between 1 and ndims of array");
  }
}

TEST_F(ArrayShape, ElementsAreReadAndWrittenByOneBasedSubscripts) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  // Subscripts count from 1 in row-major order, so (2, 3) maps to (2-1)*3 + (3-1) = 5, whose value
  // is 6. Likewise (2, 1) maps to offset 3.
  EXPECT_EQ(6, RealElement(a, 2, 3));
  EXPECT_EQ(a.data + 3, RealElementAddress(a, 2, 1));
  RealSetElement(9.5, a, 1, 2);
  EXPECT_EQ(9.5, a.data[1]);
  EXPECT_EQ(7, RealElement(Reals({}, {7}), 0));  // no dimensions: no subscripts read

  IntegerArray i = Ints({3}, {4, 5, 6});
  IntegerSetElement(-1, i, 3);
  EXPECT_EQ((Ints32{4, 5, -1}), ValuesOf(i));
  EXPECT_EQ(5, IntegerElement(i, 2));
  char x[] = "x";
  StringArray s = Strings({2}, {"a", "b"});
  StringSetElement(x, s, 2);
  EXPECT_EQ(x, StringElement(s, 2));

  // Each subscript is checked against its own size: row 3 exceeds 2, and column 0 is below 1.
  ExpectAssert([&] { RealElement(a, 3, 1); }, "(j>=1)&&(j<=dim)", "Index out of bounds");
  ExpectAssert([&] { RealSetElement(0, a, 1, 0); }, "(j>=1)&&(j<=dim)", "Index out of bounds");
}

TEST_F(ArrayShape, AssignNeedsEqualSizesAndCopyOwnsItsElements) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  RealArray b = Reals({2, 3}, {0, 0, 0, 0, 0, 0});
  RealAssign(b, a);
  EXPECT_EQ(ValuesOf(a), ValuesOf(b));
  RealArray c = Reals({3, 2}, {9, 9, 9, 9, 9, 9});
  // Sizes {3, 2} and {2, 3} hold the same count but do not match.
  ExpectAssert([&] { RealAssign(c, a); }, "RealMatchingSizes(a,b)",
               "Array dimensions did not match");
  // A refused assignment leaves the destination's elements untouched.
  EXPECT_EQ((Doubles{9, 9, 9, 9, 9, 9}), ValuesOf(c));
  ExpectAssert([&] { IntegerAssign(Ints({2}, {1, 2}), Ints({3}, {1, 2, 3})); },
               "IntegerMatchingSizes(a,b)", "Array dimensions did not match");
  ExpectAssert([&] { StringAssign(Strings({2}, {"", ""}), Strings({1}, {""})); },
               "StringMatchingSizes(a,b)", "Array dimensions did not match");

  RealArray copy = RealCopy(a);
  // A copy gets its own size and element storage.
  EXPECT_NE(a.dims, copy.dims);
  EXPECT_NE(a.data, copy.data);
  EXPECT_EQ(DimsOf(a), DimsOf(copy));
  EXPECT_EQ(ValuesOf(a), ValuesOf(copy));
  char t[] = "t";
  StringArray sc = StringCopy(Strings({1}, {t}));
  EXPECT_EQ(t, sc.data[0]);  // pointers move, characters stay
}

TEST_F(ArrayShape, VectorsOfValuesAndFills) {
  EXPECT_EQ((Doubles{1.5, -2, 3}), ValuesOf(RealVectorOf(3, 1.5, -2.0, 3.0)));
  EXPECT_EQ((Ints32{7, 8}), ValuesOf(IntegerVectorOf(2, 7, 8)));
  char p[] = "p", q[] = "q";
  StringArray s = StringVectorOf(2, p, q);
  EXPECT_EQ(p, s.data[0]);
  EXPECT_EQ(q, s.data[1]);

  RealArray a = Reals({3}, {1, 2, 3});
  // Sets every element in place and returns an array over the same elements.
  RealArray same = RealSetAll(a, 4);
  EXPECT_EQ(a.data, same.data);
  EXPECT_EQ((Doubles{4, 4, 4}), ValuesOf(a));

  // After the value come the number of sizes and then the sizes. With 0 sizes the result is a
  // one-element scalar.
  RealArray scalar = RealFill(2.5, 0);
  EXPECT_EQ(0, scalar.ndims);
  EXPECT_EQ((Doubles{2.5}), ValuesOf(scalar));
  // A zero size anywhere gives an array with no elements.
  RealArray empty = RealFill(1.0, 2, 0, 3);
  EXPECT_EQ((Dims{0, 3}), DimsOf(empty));
  EXPECT_EQ(0, RealNrElements(empty));
  IntegerArray grid = IntegerFill(-3, 2, 2, 2);
  EXPECT_EQ((Ints32{-3, -3, -3, -3}), ValuesOf(grid));
  // Every element of a String fill is the same pointer.
  StringArray texts = StringFill(p, 1, 3);
  EXPECT_EQ(p, texts.data[0]);
  EXPECT_EQ(p, texts.data[2]);
}

TEST_F(ArrayShape, FillWithArrayRepeatsTheArray) {
  RealArray a = Reals({2}, {1, 2});
  // The k sizes are placed before the argument's sizes: {3} followed by {2} gives {3, 2}. The
  // argument is repeated once per block.
  RealArray r = RealFillWithArray(a, 1, 3);
  EXPECT_EQ((Dims{3, 2}), DimsOf(r));
  EXPECT_EQ((Doubles{1, 2, 1, 2, 1, 2}), ValuesOf(r));
  // With k = 0 the result keeps a's sizes but holds them in new storage.
  RealArray same = RealFillWithArray(a, 0);
  EXPECT_NE(a.dims, same.dims);
  EXPECT_EQ((Dims{2}), DimsOf(same));
  EXPECT_EQ((Doubles{1, 2}), ValuesOf(same));
  // The sizes {2, 1} are followed by {1, 2}, giving {2, 1, 1, 2}.
  IntegerArray i = IntegerFillWithArray(Ints({1, 2}, {5, 6}), 2, 2, 1);
  EXPECT_EQ((Dims{2, 1, 1, 2}), DimsOf(i));
  EXPECT_EQ((Ints32{5, 6, 5, 6}), ValuesOf(i));
  ExpectAssert([&] { RealFillWithArray(a, -1); }, "k>=0",
               "Number of sizes must not be negative");
}

TEST_F(ArrayShape, PromoteAddsTrailingSizesOverTheSameElements) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  // Sizes of 1 are appended up to n dimensions, and the elements are shared, not copied.
  RealArray p = RealPromote(a, 4);
  EXPECT_EQ((Dims{2, 3, 1, 1}), DimsOf(p));
  EXPECT_EQ(a.data, p.data);
  // Even when n already equals ndims, new size storage is made.
  RealArray same = RealPromote(a, 2);
  EXPECT_NE(a.dims, same.dims);
  EXPECT_EQ(DimsOf(a), DimsOf(same));
  ExpectAssert([&] { RealPromote(a, 1); }, "n>=a.ndims",
               "Promote cannot decrease number of dimensions");
  ExpectAssert([&] { StringPromote(Strings({1}, {""}), 0); }, "n>=a.ndims",
               "Promote cannot decrease number of dimensions");

  IntegerArray s = IntegerPromoteScalar(9, 3);
  EXPECT_EQ((Dims{1, 1, 1}), DimsOf(s));
  EXPECT_EQ((Ints32{9}), ValuesOf(s));
  EXPECT_EQ(0, RealPromoteScalar(1.0, 0).ndims);
}

TEST_F(ArrayShape, ScalarVectorAndMatrixConversions) {
  // Only the element count matters, so an array of sizes {1, 1, 1} converts to a scalar.
  EXPECT_EQ(4, RealScalar(Reals({1, 1, 1}, {4})));
  EXPECT_EQ(5, IntegerScalar(Ints({}, {5})));
  ExpectAssert([&] { RealScalar(Reals({0}, {})); }, "RealNrElements(a)==1",
               "scalar requires exactly one element");
  ExpectAssert([&] { IntegerScalar(Ints({2}, {1, 2})); }, "IntegerNrElements(a)==1",
               "scalar requires exactly one element");
  ExpectAssert([&] { StringScalar(Strings({2}, {"", ""})); }, "StringNrElements(a)==1",
               "scalar requires exactly one element");

  RealArray column = Reals({1, 4, 1}, {1, 2, 3, 4});
  // All sizes of 1 are dropped, and the result shares the argument's elements.
  RealArray v = RealVector(column);
  EXPECT_EQ((Dims{4}), DimsOf(v));
  v.data[0] = 10;  // a view: the argument's element changes
  EXPECT_EQ(10, column.data[0]);
  // With only unit sizes besides a 0, the result is the empty vector {0}.
  EXPECT_EQ((Dims{0}), DimsOf(RealVector(Reals({1, 0, 1}, {}))));
  ExpectAssert([&] { RealVector(Reals({2, 3}, {1, 2, 3, 4, 5, 6})); }, "!found_non_one",
               "vector requires exactly one vector non-unit dimension");

  // A vector becomes a one-column matrix. Trailing sizes of 1 beyond two are dropped, and a scalar
  // becomes 1x1.
  EXPECT_EQ((Dims{3, 1}), DimsOf(RealMatrix(Reals({3}, {1, 2, 3}))));
  RealArray m = RealMatrix(Reals({2, 3, 1}, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ((Dims{2, 3}), DimsOf(m));
  EXPECT_EQ((Dims{1, 1}), DimsOf(IntegerMatrix(Ints({}, {3}))));
  // {2, 1, 2} is refused because the 2x1 result would hold fewer elements than the argument.
  ExpectAssert([&] { RealMatrix(Reals({2, 1, 2}, {1, 2, 3, 4})); },
               "RealNrElements(a)==RealNrElements(res)", "matrix requires size(x,i)=1 for i>2");
  ExpectAssert([&] { StringMatrix(Strings({1, 1, 2}, {"", ""})); },
               "StringNrElements(a)==StringNrElements(res)",
               "matrix requires size(x,i)=1 for i>2");
}

TEST_F(ArrayShape, SubArrayViewsAndRecordLogic) {
  RealArray a = Reals({3, 2}, {1, 2, 3, 4, 5, 6});
  // SubArray(k, b, a) fixes the first k subscripts as the 0-based block b and uses a's sizes from
  // dimension k+1 onward as its sizes. So k = 1, b = 1 is the second row, {3, 4}.
  RealArray row = RealSubArray(1, 1, a);
  EXPECT_EQ((Dims{2}), DimsOf(row));
  EXPECT_EQ(a.dims + 1, row.dims);
  EXPECT_EQ((Doubles{3, 4}), ValuesOf(row));
  // With k = 2 the blocks are single elements; b = 5 is the last one, returned as a scalar.
  RealArray element = RealSubArray(2, 5, a);
  EXPECT_EQ(0, element.ndims);
  EXPECT_EQ(6, element.data[0]);
  EXPECT_EQ(a.data, RealSubArray(0, 0, a).data);
  // With k = 1 there are 3 blocks, so b = 3 is past the end.
  ExpectAssert([&] { RealSubArray(1, 3, a); }, "(b>=0)&&(b<blocks)",
               "Sub-array view outside the array");
  // k may not exceed the number of dimensions.
  ExpectAssert([&] { IntegerSubArray(3, 0, Ints({1}, {1})); }, "(k>=0)&&(k<=a.ndims)",
               "Sub-array view outside the array");

  EXPECT_EQ(2, RecordSize(a, 2));
  // For a {3, 2} array, block 2 along the first dimension holds 5 and 6.
  EXPECT_EQ((Doubles{5, 6}), ValuesOf(RecordSubArray(1, 2, a)));
  IntegerArray sizes = RecordSizes(a);
  // Record sizes here are the first size alone, 3, returned as a one-element vector.
  EXPECT_EQ((Dims{1}), DimsOf(sizes));
  EXPECT_EQ(3, sizes.data[0]);
  // A scalar has no first size, so record logic refuses it.
  ExpectAssert([&] { RecordSizes(Reals({}, {1})); }, "b.ndims>0 && b.dims[0]>0",
               "Error in record logic");
}

TEST_F(ArrayShape, IntegerAndStringConstructors) {
  IntegerArray a = IntegerArrayDims(3, 2, 3, 4);
  EXPECT_EQ((Dims{2, 3, 4}), DimsOf(a));
  // Writing the last index shows that storage was allocated for all 2*3*4 = 24 elements.
  a.data[23] = 1;  // room for all 24 elements
  EXPECT_EQ((Dims{2, 5}), DimsOf(IntegerArray2(2, 5)));
  EXPECT_EQ((Dims{7}), DimsOf(StringArray1(7)));
  EXPECT_EQ((Dims{1, 0}), DimsOf(StringArray2(1, 0)));
  EXPECT_EQ(0, StringArrayDims(0).ndims);
  int* top = GetThreadState()->currentMark.place.Integerbuffer;
  IntegerArray1(5);
  // Allocating five Integers moves the Integer buffer top up by exactly 5.
  EXPECT_EQ(top + 5, GetThreadState()->currentMark.place.Integerbuffer);
  ExpectAssert([&] { IntegerArrayDims(2, 3, -1); }, "dims[k]>=0", "Negative array size.");
  // 70000 * 70000 = 4.9e9 exceeds 2147483647, so the element count is refused before any
  // allocation.
  ExpectAssert([&] { StringArray2(70000, 70000); }, "nrElements<=2147483647",
               "Array too large.");
}

}  // namespace
