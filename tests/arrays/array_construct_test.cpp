// Array constructor of arrays, concatenation, printing and record slices.
#include <cstddef>

#include "array_construct.h"
#include "array_test_support.h"

namespace {

// An empty subclass of ArrayFixture, so these tests share its setup under their own suite name;
// the capture object that the printing test reads comes from that fixture.
class ArrayConstruct : public ArrayFixture {};

// The result's sizes are the count followed by the common sizes of the arguments. Its elements are
// the arguments' elements, joined in argument order, so a's six values come before b's six.
TEST_F(ArrayConstruct, ArrayOfArraysAddsALeadingDimension) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  RealArray b = Reals({2, 3}, {7, 8, 9, 10, 11, 12});
  RealArray r = RealArrayArray(2, a, b);
  EXPECT_EQ((Dims{2, 2, 3}), DimsOf(r));
  EXPECT_EQ((Doubles{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), ValuesOf(r));

  // Each Ints({}, {...}) is a scalar with no dimensions, so three of them give a one-dimensional
  // result of size 3.
  IntegerArray s = IntegerArrayArray(3, Ints({}, {4}), Ints({}, {5}), Ints({}, {6}));
  EXPECT_EQ((Dims{3}), DimsOf(s));
  EXPECT_EQ((Ints32{4, 5, 6}), ValuesOf(s));

  char x[] = "x", y[] = "y";
  // Writable char arrays give each string its own address, so these checks compare pointers, not
  // characters.
  StringArray t = StringArrayArray(2, Strings({1}, {x}), Strings({1}, {y}));
  EXPECT_EQ(x, t.data[0]);  // the element strings are shared
  EXPECT_EQ(y, t.data[1]);
}

TEST_F(ArrayConstruct, ArrayOfArraysOfUnequalSizesFails) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  // c holds six elements like a, but with sizes {3, 2} instead of {2, 3}. The check compares
  // sizes, not element counts, so this call fails.
  RealArray c = Reals({3, 2}, {1, 2, 3, 4, 5, 6});
  ExpectAssert([&] { RealArrayArray(2, a, c); }, "RealMatchingSizes(first,next)",
               "Arrays in array must be of equal sizes");
  IntegerArray i = Ints({2}, {1, 2});
  IntegerArray j = Ints({3}, {1, 2, 3});
  ExpectAssert([&] { IntegerArrayArray(2, i, j); }, "IntegerMatchingSizes(first,next)",
               "Arrays in array must be of equal sizes");
  StringArray s = Strings({1}, {"a"});
  // Both arrays hold one element, but {1} and {} differ in their number of dimensions, and that
  // difference is enough to fail.
  StringArray t = Strings({}, {"b"});
  ExpectAssert([&] { StringArrayArray(2, s, t); }, "StringMatchingSizes(first,next)",
               "Arrays in array must be of equal sizes");
}

TEST_F(ArrayConstruct, CatJoinsAlongTheChosenDimension) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  RealArray b = Reals({1, 3}, {7, 8, 9});
  RealArray d = Reals({2, 2}, {10, 11, 12, 13});
  // RealCat(k, count, arrays...) joins along dimension k, counted from 1. Along dimension 1 the
  // row-major blocks follow one another: a's six values, then b's three, giving sizes {3, 3}.
  RealArray rows = RealCat(1, 2, a, b);
  EXPECT_EQ((Dims{3, 3}), DimsOf(rows));
  EXPECT_EQ((Doubles{1, 2, 3, 4, 5, 6, 7, 8, 9}), ValuesOf(rows));
  // Along dimension 2 the rows are interleaved. Each of the 2 rows takes a's 3 values and then d's
  // 2, giving 1,2,3,10,11 and then 4,5,6,12,13.
  RealArray cols = RealCat(2, 2, a, d);
  EXPECT_EQ((Dims{2, 5}), DimsOf(cols));
  EXPECT_EQ((Doubles{1, 2, 3, 10, 11, 4, 5, 6, 12, 13}), ValuesOf(cols));
  // Each result row takes d's 2, a's 3 and d's 2 values, so row one is 10,11,1,2,3,10,11 and row
  // two is 12,13,4,5,6,12,13.
  RealArray three = RealCat(2, 3, d, a, d);
  EXPECT_EQ((Dims{2, 7}), DimsOf(three));
  EXPECT_EQ((Doubles{10, 11, 1, 2, 3, 10, 11, 12, 13, 4, 5, 6, 12, 13}), ValuesOf(three));

  // A one-array cat still allocates new size and element storage; it is not a view of a.
  RealArray copy = RealCat(1, 1, a);
  EXPECT_NE(a.data, copy.data);
  EXPECT_NE(a.dims, copy.dims);
  EXPECT_EQ(DimsOf(a), DimsOf(copy));
  EXPECT_EQ(ValuesOf(a), ValuesOf(copy));

  // Joining the middle dimension of {2,1,2}: for each of the 2 leading indices, the first array's
  // 1x2 block comes first and the second's follows. That gives 1,2,5,6 and then 3,4,7,8.
  IntegerArray mid = IntegerCat(2, 2, Ints({2, 1, 2}, {1, 2, 3, 4}), Ints({2, 1, 2}, {5, 6, 7, 8}));
  EXPECT_EQ((Dims{2, 2, 2}), DimsOf(mid));
  EXPECT_EQ((Ints32{1, 2, 5, 6, 3, 4, 7, 8}), ValuesOf(mid));

  char p[] = "p", q[] = "q";
  StringArray s = StringCat(1, 2, Strings({1}, {p}), Strings({1}, {q}));
  EXPECT_EQ(p, s.data[0]);
  EXPECT_EQ(q, s.data[1]);
}

TEST_F(ArrayConstruct, CatRefusesMismatchedArraysAndDimensionsOutsideThem) {
  RealArray a = Reals({2, 3}, {1, 2, 3, 4, 5, 6});
  RealArray d = Reals({2, 2}, {1, 2, 3, 4});
  RealArray v = Reals({3}, {1, 2, 3});
  // Every size other than the one along k must agree. Here the second sizes are 3 and 2, so the
  // call fails.
  ExpectAssert([&] { RealCat(1, 2, a, d); }, "first.dims[j]==a.dims[j]",
               "Sizes must match for cat");
  ExpectAssert([&] { RealCat(1, 2, v, a); }, "a.ndims==first.ndims",
               "Number of dimensions must match for cat");
  // A dimension of 3 for two-dimensional arrays, and a dimension of 0 below, both fall outside
  // 1..ndims of the first array.
  ExpectAssert([&] { RealCat(3, 2, a, a); }, "(k>=1)&&(k<=first.ndims)",
               "Dimension of cat out of range");
  ExpectAssert([&] { RealCat(0, 1, a); }, "(k>=1)&&(k<=first.ndims)",
               "Dimension of cat out of range");
  // With no array counted, no element of the result would be written.
  const char* countMessage = "Number of arrays for cat must be at least 1";
  ExpectAssert([&] { RealCat(1, 0, a); }, "count>=1", countMessage);
  // A negative count is refused by the same check as zero.
  ExpectAssert([&] { IntegerCat(1, -1, Ints({2}, {1, 2})); }, "count>=1", countMessage);
  char p[] = "p";
  ExpectAssert([&] { StringCat(1, 0, Strings({1}, {p})); }, "count>=1", countMessage);
}

TEST_F(ArrayConstruct, PrintingWritesSizesThenOneLinePerElement) {
  // The output is "Dims:" with the number of dimensions, then one line per size, then one line per
  // element. Each element line shows its 0-based row-major index and the value, and 4e20 is
  // written as 4E+20.
  RealArrayPrint(Reals({2, 2}, {1, 2.5, -3, 4e20}));
  EXPECT_EQ((Texts{"Dims:  2", "  2", "  2", "  [0, 1] = 1", "  [1, 1] = 2.5", "  [2, 1] = -3",
                   "  [3, 1] = 4E+20"}),
            capture.texts());
  // The capture is cleared between calls, so each expectation sees only the lines of the call
  // before it.
  capture.clear();
  IntegerArrayPrint(Ints({}, {7}));
  // A scalar prints zero dimensions, no size lines and a single element line.
  EXPECT_EQ((Texts{"Dims:  0", "  [0, 1] = 7"}), capture.texts());
  capture.clear();
  StringArrayPrint(Strings({2}, {"one", "two"}));
  // String elements are printed as their bare text, with no index.
  EXPECT_EQ((Texts{"Dims:  1", "  2", "one", "two"}), capture.texts());
}

// Records of three 8-byte slots: a Real, an Integer and a String member.
struct ScalarRecord {
  double x;
  int32_t i;
  // This filler keeps s at byte offset 16, so each record is exactly three 8-byte slots, as the
  // assertion below requires.
  int32_t unused;
  const char* s;
};
static_assert(sizeof(ScalarRecord) == 24, "three slots");

// Records of three slots holding one Real array member.
struct ArrayRecord {
  // The assertion below fixes RealArray at 24 bytes, the same three-slot record size that
  // RecordsOf describes.
  RealArray v;
};
static_assert(sizeof(ArrayRecord) == 24, "three slots");

// Builds a RealArray descriptor over caller-owned records. The sizes are copied into storage from
// AllocSizes, and the last size is the number of 8-byte slots per record. So {2, 2, 3} describes
// four records in a 2x2 grid. The records are not copied and must outlive the result.
template <class Record>
RealArray RecordsOf(Record* records, std::initializer_list<int> dims) {
  RealArray a;
  a.ndims = static_cast<int>(dims.size());
  a.dims = AllocSizes(a.ndims);
  int k = 0;
  for (int d : dims) a.dims[k++] = d;
  a.data = reinterpret_cast<double*>(records);
  return a;
}

TEST_F(ArrayConstruct, ScalarMemberSlices) {
  ScalarRecord recs[4] = {{1.5, 10, 0, "a"}, {2.5, 20, 0, "b"}, {3.5, 30, 0, "c"},
                          {4.5, 40, 0, "d"}};
  RealArray grid = RecordsOf(recs, {2, 2, 3});
  // offsetof gives the member's byte offset, and the slice reads that member from every record.
  // The trailing slot size is dropped, so {2, 2, 3} gives {2, 2}.
  RealArray x = RealRecordSlice(grid, offsetof(ScalarRecord, x));
  EXPECT_EQ((Dims{2, 2}), DimsOf(x));
  EXPECT_EQ((Doubles{1.5, 2.5, 3.5, 4.5}), ValuesOf(x));
  IntegerArray i = IntegerRecordSlice(grid, offsetof(ScalarRecord, i));
  EXPECT_EQ((Ints32{10, 20, 30, 40}), ValuesOf(i));
  StringArray s = StringRecordSlice(grid, offsetof(ScalarRecord, s));
  EXPECT_EQ((Texts{"a", "b", "c", "d"}), ValuesOf(s));
  // String slices copy the member pointers, so the third element is the very pointer stored in
  // recs[2].
  EXPECT_EQ(recs[2].s, s.data[2]);

  // With sizes {3} there is one record and no leading dimension, so the slice is a scalar.
  RealArray one = RealRecordSlice(RecordsOf(recs, {3}), offsetof(ScalarRecord, x));
  EXPECT_EQ(0, one.ndims);
  EXPECT_EQ((Doubles{1.5}), ValuesOf(one));

  // Zero records give a slice with sizes {0} and no elements.
  RealArray none = RealRecordSlice(RecordsOf(recs, {0, 3}), offsetof(ScalarRecord, x));
  EXPECT_EQ((Dims{0}), DimsOf(none));
}

TEST_F(ArrayConstruct, ArrayMemberSlicesJoinTheMembers) {
  ArrayRecord recs[3] = {{Reals({2}, {1, 2})}, {Reals({2}, {3, 4})}, {Reals({2}, {5, 6})}};
  // Each record's member array contributes its own sizes after the record-grid sizes. Three
  // records of {2} give {3, 2}, with the members joined in record order.
  RealArray r = RealRecordArraySlice(RecordsOf(recs, {3, 3}), 0);
  EXPECT_EQ((Dims{3, 2}), DimsOf(r));
  EXPECT_EQ((Doubles{1, 2, 3, 4, 5, 6}), ValuesOf(r));

  struct IntRecord {
    IntegerArray v;
  } irecs[2] = {{Ints({1, 2}, {1, 2})}, {Ints({1, 2}, {3, 4})}};
  // The records are wrapped by RecordsOf, a RealArray, whatever the member type. Two records of
  // {1, 2} give {2, 1, 2}.
  IntegerArray ir = IntegerRecordArraySlice(RecordsOf(irecs, {2, 3}), 0);
  EXPECT_EQ((Dims{2, 1, 2}), DimsOf(ir));
  EXPECT_EQ((Ints32{1, 2, 3, 4}), ValuesOf(ir));

  struct StringRecord {
    StringArray v;
  } srecs[1] = {{Strings({2}, {"u", "v"})}};
  // With a single record there is no leading size, so the result has just the member's sizes {2},
  // and its element pointers are shared.
  StringArray sr = StringRecordArraySlice(RecordsOf(srecs, {3}), 0);
  EXPECT_EQ((Dims{2}), DimsOf(sr));
  EXPECT_EQ(srecs[0].v.data[1], sr.data[1]);
}

TEST_F(ArrayConstruct, ArrayMemberSlicesRefuseEmptyAndInhomogeneousRecords) {
  ArrayRecord recs[2] = {{Reals({2}, {1, 2})}, {Reals({3}, {3, 4, 5})}};
  RealArray mixed = RecordsOf(recs, {2, 3});
  // The members {2} and {3} differ in size, so the slice is refused. The Integer version is
  // refused on the same records too.
  ExpectAssert([&] { RealRecordArraySlice(mixed, 0); }, "RealMatchingSizes(elemi,elem)",
               "Can only slice homogenous record arrays");
  ExpectAssert(
      [&] { IntegerRecordArraySlice(mixed, 0); }, "IntegerMatchingSizes(elemi,elem)",
      "Can only slice homogenous record arrays");
  RealArray empty = RecordsOf(recs, {0, 3});
  // The element-count check uses RealNrElements for the String slice as well, so {0, 3} is
  // rejected before any member is read.
  ExpectAssert([&] { RealRecordArraySlice(empty, 0); }, "RealNrElements(a)>0",
               "Can only make record slices of non-empty arrays");
  ExpectAssert([&] { StringRecordArraySlice(empty, 0); }, "RealNrElements(a)>0",
               "Can only make record slices of non-empty arrays");
}

TEST_F(ArrayConstruct, SlicesRefuseMembersOutsideTheRecords) {
  ScalarRecord recs[2] = {{1, 1, 0, "a"}, {2, 2, 0, "b"}};
  RealArray grid = RecordsOf(recs, {2, 3});
  // With 3 slots a record spans 24 bytes. An 8-byte member at offset 24 ends at 32, past the end.
  ExpectAssert([&] { RealRecordSlice(grid, 24); }, "offset+sizeof(member)<=8*slots",
               "Record member lies outside the record");
  // An array member is 24 bytes, so offset 8 would end at byte 32 of a 24-byte record.
  ExpectAssert([&] { RealRecordArraySlice(grid, 8); }, "offset+sizeof(member)<=8*slots",
               "Record member lies outside the record");
  RealArray noSlots = RecordsOf(recs, {0});
  // Sizes {0} mean zero slots per record, so even offset 0 plus 8 bytes exceeds 0.
  ExpectAssert([&] { RealRecordSlice(noSlots, 0); }, "offset+sizeof(member)<=8*slots",
               "Record member lies outside the record");
  RealArray scalar = RecordsOf(recs, {});
  // A scalar has no trailing slot size, and that case fails a separate check on the number of
  // dimensions.
  ExpectAssert([&] { RealRecordSlice(scalar, 0); }, "records.ndims>=1",
               "Record slices require an array of records");
}

}  // namespace
