// Subscripting and assignment subscripting.
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "array_shape.h"
#include "array_subscript.h"
#include "array_test_support.h"

namespace {

// The kind constants tag the variadic subscript items, one per dimension: kIndex takes one 1-based
// index, kRange takes start and stop, kStrided takes start, step and stop, and kVector takes a
// pointer to an IntegerArray of indices. kEnd closes the list, and any dimensions left after it
// are taken whole.
constexpr int kWhole = ArraySubscriptWhole;
constexpr int kRange = ArraySubscriptRange;
constexpr int kStrided = ArraySubscriptStrided;
constexpr int kVector = ArraySubscriptVector;
constexpr int kIndex = ArraySubscriptIndex;
constexpr int kEnd = ArraySubscriptEnd;

class ArraySubscript : public ArrayFixture {
 protected:
  void SetUp() override {
    ArrayFixture::SetUp();
    // Elements are stored row-major, and element (r, c) holds 10*r + c, so each expected value can
    // be read from its indices; for example grid(2, 3) is 23 at data offset (2-1)*4 + (3-1) = 6.
    grid = Reals({3, 4}, {11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34});
    five = Reals({5}, {1, 2, 3, 4, 5});
  }
  RealArray grid;  // 3 x 4 with elements 11 .. 14, 21 .. 24, 31 .. 34
  RealArray five;
};

TEST_F(ArraySubscript, WholeDimensionsCopyTheArray) {
  // Both forms must give a fresh copy with its own data pointer: one with an explicit whole item,
  // and one with only the end marker, where the unsubscripted dimensions count as whole.
  for (RealArray r : {RealSubscript(grid, kWhole, kEnd), RealSubscript(grid, kEnd)}) {
    EXPECT_EQ((Dims{3, 4}), DimsOf(r));
    EXPECT_NE(grid.data, r.data);
    EXPECT_EQ(ValuesOf(grid), ValuesOf(r));
  }
}

// Each kIndex removes its dimension from the result. Row 2 keeps the four columns. Column 2 reads
// offsets 1, 5 and 9.
TEST_F(ArraySubscript, ScalarIndicesDropDimensions) {
  RealArray row = RealSubscript(grid, kIndex, 2, kEnd);
  EXPECT_EQ((Dims{4}), DimsOf(row));
  EXPECT_EQ((Doubles{21, 22, 23, 24}), ValuesOf(row));
  RealArray element = RealSubscript(grid, kIndex, 2, kIndex, 3, kEnd);
  // Two scalar indices leave zero dimensions, yet ValuesOf still reads one element, because a
  // 0-dimensional array holds a single value.
  EXPECT_EQ(0, element.ndims);
  EXPECT_EQ((Doubles{23}), ValuesOf(element));
  RealArray column = RealSubscript(grid, kWhole, kIndex, 2, kEnd);
  EXPECT_EQ((Dims{3}), DimsOf(column));
  EXPECT_EQ((Doubles{12, 22, 32}), ValuesOf(column));
}

TEST_F(ArraySubscript, RangesSelectAndMayBeEmpty) {
  // Strided stops are inclusive. From 1 by 2 to 5 gives 1, 3, 5, and from 5 by -2 to 1 walks back
  // as 5, 3, 1.
  EXPECT_EQ((Doubles{1, 3, 5}), ValuesOf(RealSubscript(five, kStrided, 1, 2, 5, kEnd)));
  EXPECT_EQ((Doubles{5, 3, 1}), ValuesOf(RealSubscript(five, kStrided, 5, -2, 1, kEnd)));
  EXPECT_EQ((Doubles{2, 3, 4}), ValuesOf(RealSubscript(five, kRange, 2, 4, kEnd)));
  RealArray three = Reals({3}, {1, 2, 3});
  // A range is empty when the stop lies before the start for a positive step, or after it for a
  // negative step. Such a range is accepted even when its bounds lie outside the dimension, as
  // 5..4 does on size 3.
  for (RealArray r : {RealSubscript(three, kRange, 5, 4, kEnd),
                      RealSubscript(three, kStrided, 3, 2, 2, kEnd),
                      RealSubscript(three, kStrided, 1, -1, 2, kEnd)})
    EXPECT_EQ((Dims{0}), DimsOf(r));
  // Rows 2..3 are combined with columns 4, then 4-3 = 1; column 4-6 would pass stop 1, so the walk
  // ends there. The result holds 24, 21, 34, 31 in a 2 x 2 shape.
  RealArray block = RealSubscript(grid, kRange, 2, 3, kStrided, 4, -3, 1, kEnd);
  EXPECT_EQ((Dims{2, 2}), DimsOf(block));
  EXPECT_EQ((Doubles{24, 21, 34, 31}), ValuesOf(block));
}

TEST_F(ArraySubscript, RangesOutsideTheDimensionFail) {
  // The stop itself is bounds-checked, not the last index reached: from 1 by 2 to 6 would only
  // touch 1, 3 and 5, yet it is refused.
  ExpectAssert([&] { RealSubscript(five, kStrided, 1, 2, 6, kEnd); },
               "(stop >=1)&&(stop <=a.dims[a_dim])", "Range subscripting: end out of range");
  ExpectAssert([&] { RealSubscript(five, kRange, 0, 2, kEnd); },
               "(start>=1)&&(start<=a.dims[a_dim])", "Range subscripting: start out of range");
  ExpectAssert([&] { RealSubscript(five, kStrided, 1, 0, 2, kEnd); }, "step!=0",
               "Range subscripting: step must not be zero");
}

// Ranges whose index count or end does not fit an int are refused, not wrapped round.
TEST_F(ArraySubscript, RangesBeyondTheIntLimitsFail) {
  // Each case pushes a bound to the edge of int. The result must be a bounds refusal, with the
  // source array left as it was.
  constexpr int kIntMax = std::numeric_limits<int>::max();
  constexpr int kIntMin = std::numeric_limits<int>::min();
  const RealArray three = Reals({3}, {1, 2, 3});
  const RealArray none = Reals({0}, {});
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"range of 2^32 indices",
       [&] { RealSubscript(three, kStrided, kIntMax, -1, kIntMin, kEnd); },
       "Range subscripting: start out of range"},
      {"range from -2147483647", [&] { RealSubscript(three, kRange, -kIntMax, 3, kEnd); },
       "Range subscripting: start out of range"},
      {"range from INT_MIN", [&] { RealSubscript(three, kStrided, kIntMin, 1, 2, kEnd); },
       "Range subscripting: start out of range"},
      {"range to INT_MAX", [&] { RealSubscript(three, kStrided, 1, 1, kIntMax, kEnd); },
       "Range subscripting: end out of range"},
      {"assigned range of 2^32 indices",
       [&] { RealAssignSubscript(none, three, kStrided, kIntMax, -1, kIntMin, kEnd); },
       "Assignment array subscripting: start of range out of bounds"},
      {"assigned range from -2147483647",
       [&] { RealAssignSubscript(three, three, kRange, -kIntMax, 3, kEnd); },
       "Assignment array subscripting: start of range out of bounds"},
      {"assigned range to INT_MAX",
       [&] { RealAssignSubscript(three, three, kStrided, 1, 1, kIntMax, kEnd); },
       "Assignment array subscripting: end of range out of bounds"},
  };
  // Unwinds returns the texts captured during the failed call, and only the last one is compared.
  // An empty capture compares as "", so the expectation fails instead of reading past the vector.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> texts = Unwinds(c.call, c.name);
    EXPECT_EQ(c.message, texts.empty() ? "" : texts.back());
    // The value array three must survive every refused call, including the assignments that use it
    // as the destination.
    EXPECT_EQ((Doubles{1, 2, 3}), ValuesOf(three));
  }
}

TEST_F(ArraySubscript, IndexVectorsSelectInOrderWithRepeats) {
  IntegerArray v = Ints({3}, {3, 1, 3});
  // Vector indices are used in the order given and may repeat, so {3, 1, 3} reads five(3), five(1)
  // and five(3) again.
  EXPECT_EQ((Doubles{3, 1, 3}), ValuesOf(RealSubscript(five, kVector, &v, kEnd)));
  IntegerArray rows = Ints({2}, {3, 1});
  // Rows 3 and 1 are combined with columns 2..3, giving 32, 33, 12, 13. An empty index vector
  // gives size 0 on its dimension and keeps the others, here 0 x 4.
  RealArray picked = RealSubscript(grid, kVector, &rows, kRange, 2, 3, kEnd);
  EXPECT_EQ((Dims{2, 2}), DimsOf(picked));
  EXPECT_EQ((Doubles{32, 33, 12, 13}), ValuesOf(picked));
  IntegerArray none = Ints({0}, {});
  EXPECT_EQ((Dims{0, 4}), DimsOf(RealSubscript(grid, kVector, &none, kEnd)));

  IntegerArray matrix = Ints({1, 2}, {1, 2});
  // A 1 x 2 index array is refused for its rank, even though it holds two valid indices.
  ExpectAssert([&] { RealSubscript(five, kVector, &matrix, kEnd); }, "v.ndims==1",
               "Array subscripting: only vectors (and scalars) allowed as indicies");
  IntegerArray outside = Ints({2}, {1, 6});
  ExpectAssert([&] { RealSubscript(five, kVector, &outside, kEnd); },
               "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])",
               "Array subscripting: vector index out of range");
}

TEST_F(ArraySubscript, TooManySubscriptsFail) {
  // Three indices on a 2-D array and three whole items are caught by different checks. Only the
  // second reports a count of subscripts above the rank.
  ExpectAssert([&] { RealSubscript(grid, kIndex, 1, kIndex, 1, kIndex, 1, kEnd); }, "ndims>0",
               "Internal error in subscriptring of array");
  ExpectAssert([&] { RealSubscript(grid, kWhole, kWhole, kWhole, kEnd); }, "nargs<=a.ndims",
               "Too many subscripts for array");
  ExpectAssert([&] { RealSubscript(grid, kIndex, 4, kEnd); }, "(i>=1)&&(i<=a.dims[a_dim])",
               "Array subscripting: scalar index out of range");
  // The kind 7 lies outside the accepted kinds 0..5, so the decoder rejects it before any
  // indexing.
  ExpectAssert([&] { RealSubscript(five, 7, kEnd); }, "(kind>=0)&&(kind<=5)",
               "Unknown kind of array subscript");
}

TEST_F(ArraySubscript, IntegerAndStringMembersMoveTheirElements) {
  IntegerArray i = Ints({2, 2}, {1, 2, 3, 4});
  // Column 2 of the 2 x 2 integer array is read at offsets 1 and 3.
  EXPECT_EQ((Ints32{2, 4}), ValuesOf(IntegerSubscript(i, kWhole, kIndex, 2, kEnd)));
  char a[] = "a", b[] = "b", c[] = "c";
  StringArray s = Strings({3}, {a, b, c});
  StringArray r = StringSubscript(s, kStrided, 3, -2, 1, kEnd);
  // EXPECT_EQ on char pointers compares addresses. These checks therefore show that the string
  // family moves the same pointers rather than copies of the text.
  EXPECT_EQ(c, r.data[0]);
  EXPECT_EQ(a, r.data[1]);
  // A 0-dimensional string array is the value, and s(1) is the destination. The value always comes
  // first, the destination second.
  StringAssignSubscript(Strings({}, {c}), s, kIndex, 1, kEnd);
  EXPECT_EQ(c, s.data[0]);
}

TEST_F(ArraySubscript, AssigningARowWritesOnlyThatRow) {
  RealArray b = Reals({4}, {1, 2, 3, 4});
  RealAssignSubscript(b, grid, kIndex, 2, kWhole, kEnd);
  EXPECT_EQ((Doubles{11, 12, 13, 14, 1, 2, 3, 4, 31, 32, 33, 34}), ValuesOf(grid));
  RealArray c = Reals({4}, {5, 6, 7, 8});
  // With only one index, the remaining column dimension is taken whole, just as kWhole does
  // explicitly above.
  RealAssignSubscript(c, grid, kIndex, 3, kEnd);
  EXPECT_EQ((Doubles{11, 12, 13, 14, 1, 2, 3, 4, 5, 6, 7, 8}), ValuesOf(grid));

  RealArray column = Reals({2}, {-1, -2});
  // The strided rows 3 and 1 are combined with column 4. So -1 lands at (3,4), offset 11, and -2
  // at (1,4), offset 3.
  RealAssignSubscript(column, grid, kStrided, 3, -2, 1, kIndex, 4, kEnd);
  EXPECT_EQ(-1, grid.data[11]);
  EXPECT_EQ(-2, grid.data[3]);
  IntegerArray cols = Ints({2}, {4, 1});
  RealArray pair = Reals({2}, {100, 200});
  // The columns are written in vector order: 100 goes to column 4 (offset 3) and 200 to column 1
  // (offset 0).
  RealAssignSubscript(pair, grid, kIndex, 1, kVector, &cols, kEnd);
  EXPECT_EQ(200, grid.data[0]);
  EXPECT_EQ(100, grid.data[3]);

  RealArray scalar = Reals({}, {42});
  RealAssignSubscript(scalar, five, kIndex, 4, kEnd);
  EXPECT_EQ((Doubles{1, 2, 3, 42, 5}), ValuesOf(five));
}

TEST_F(ArraySubscript, AssignmentReadsTheValueBeforeWriting) {
  RealArray a = Reals({2}, {1, 2});
  IntegerArray swap = Ints({2}, {2, 1});
  // Value and destination are the same array. The swap only yields {2, 1} if no element is read
  // after another has already been overwritten.
  RealAssignSubscript(a, a, kVector, &swap, kEnd);
  EXPECT_EQ((Doubles{2, 1}), ValuesOf(a));
  IntegerArray twice = Ints({2}, {1, 1});
  // With a repeated index, each write lands in turn, so the last one wins: a(1) receives 5 and
  // then 6.
  RealAssignSubscript(Reals({2}, {5, 6}), a, kVector, &twice, kEnd);
  EXPECT_EQ((Doubles{6, 1}), ValuesOf(a));
}

TEST_F(ArraySubscript, AssignmentChecksLeaveTheDestinationUnchanged) {
  const Doubles before = ValuesOf(grid);
  RealArray three = Reals({3}, {1, 2, 3});
  RealArray two = Reals({2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
  IntegerArray bad = Ints({2}, {1, 5});
  IntegerArray flat = Ints({1, 1}, {1});
  struct Case {
    std::function<void()> call;
    const char* cond;
    const char* message;
  };
  const Case cases[] = {
      {[&] { RealAssignSubscript(three, grid, kIndex, 2, kWhole, kEnd); },
       "out.dims[out_dim]==a.dims[a_dim]",
       "Assignment array subscripting: A[:]=B must have identical sizes"},
      {[&] { RealAssignSubscript(three, grid, kIndex, 2, kEnd); },
       "a.dims[i]==out.dims[(i-a_dim)+out_dim]", "Internal error in subscripting"},
      {[&] { RealAssignSubscript(two, grid, kIndex, 2, kEnd); },
       "a.ndims-a_dim==out.ndims-out_dim",
       "Assignment array subscripting: unequal number of dimensions"},
      {[&] { RealAssignSubscript(three, grid, kRange, 2, 5, kEnd); },
       "(stop>=1)&&(stop<=out.dims[out_dim])",
       "Assignment array subscripting: end of range out of bounds"},
      {[&] { RealAssignSubscript(three, grid, kRange, 0, 2, kEnd); },
       "(start>=1)&&(start<=out.dims[out_dim])",
       "Assignment array subscripting: start of range out of bounds"},
      {[&] { RealAssignSubscript(two, grid, kRange, 1, 3, kEnd); }, "a.dims[a_dim]==num",
       "Assignment array subscripting: A[a:b]=B must have identical sizes"},
      {[&] { RealAssignSubscript(three, grid, kIndex, 1, kVector, &bad, kEnd); },
       "a.dims[a_dim]==v.dims[0]",
       "Assignment array subscripting: A[vect]=B must have identical sizes"},
      {[&] { RealAssignSubscript(Reals({2}, {0, 0}), grid, kIndex, 1, kVector, &bad, kEnd); },
       "(v.data[i]>=1)&&(v.data[i]<=out.dims[out_dim])",
       "Assignment array subscripting: vector index out of bounds"},
      {[&] { RealAssignSubscript(three, grid, kVector, &flat, kEnd); }, "v.ndims==1",
       "Assignment array subscripting: array index must be a vector"},
      {[&] { RealAssignSubscript(three, grid, kIndex, 4, kEnd); },
       "(i>=1)&&(i<=out.dims[out_dim])",
       "Assignment array subscripting: scalar index out of bounds"},
      {[&] { RealAssignSubscript(three, grid, kIndex, 1, kIndex, 1, kIndex, 1, kEnd); },
       "out_dim<out.ndims", "Internal error in scalar subscripting"},
      {[&] { RealAssignSubscript(three, grid, kWhole, kWhole, kEnd); }, "a_dim<a.ndims",
       "Internal error in subscripting (:)"},
      {[&] { RealAssignSubscript(three, grid, kIndex, 1, kRange, 1, 3, kWhole, kEnd); },
       "out_dim<out.ndims", "Internal error in subscripting (:)"},
      {[&] { RealAssignSubscript(three, grid, kWhole, kRange, 1, 3, kEnd); }, "a_dim<a.ndims",
       "Internal error in subscripting: range "},
      {[&] { RealAssignSubscript(three, grid, kStrided, 1, 0, 3, kEnd); }, "step!=0",
       "Range subscripting: step must not be zero"},
  };
  // Every refusal must happen before any element of grid is written, so after each case grid must
  // still equal the values saved in before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectAssert(c.call, c.cond, c.message);
    EXPECT_EQ(before, ValuesOf(grid));
  }
}

TEST_F(ArraySubscript, DecodingIsBoundedByTheTable) {
  ExpectAssert(
      [&] {
        // 97 whole-dimension items before the end marker do not fit.
        SubscriptDescriptor table[num_VA_handler];
        // va_start begins after the named parameter first. The leading argument therefore only
        // anchors the list, and DecodeSubscripts reads from the next argument on.
        auto decode = [&](int first, ...) {
          va_list list;
          va_start(list, first);
          // The condition text shows that decoding compares its position with the table size
          // num_VA_handler. A list too long is refused instead of writing past the table.
          DecodeSubscripts(list, table, num_VA_handler);
          va_end(list);
        };
        decode(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5);
      },
      "i+4<num_VA_handler", "Out of memory for va_list");
}

TEST_F(ArraySubscript, ReverseDimsWalkReversesEveryIndex) {
  RealArray in = RealArrayDims(3, 2, 3, 4);
  // in is 2 x 3 x 4, with each element equal to its row-major offset. This makes any misplaced
  // copy show up as a wrong number.
  for (int k = 0; k < 24; ++k) in.data[k] = k;
  RealArray out = RealArrayDims(3, 4, 3, 2);
  RealReverseDimsWalk(out, 0, in, 0, 1, 0);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(in.data[(i * 3 + j) * 4 + k], out.data[(k * 3 + j) * 2 + i]);
}

// Arrays of shape 1 x 0 and 0 x 1 in the three families: what subscripting reads from them,
// what it refuses, and assignments into them. Each array keeps a marker in the one slot of
// its element storage, just past its no elements, where a stray write would land.
template <class A>
struct Members;
// Each specialization binds one family's subscript, assign and sizes functions, so the templated
// checks below run unchanged across all three. Marker differs from Value, so a stray write of the
// value into the marked slot is visible.
template <>
struct Members<RealArray> {
  static constexpr RealArray (*subscript)(RealArray, ...) noexcept = RealSubscript;
  static constexpr void (*assign)(RealArray, RealArray, ...) noexcept = RealAssignSubscript;
  static constexpr IntegerArray (*sizes)(RealArray) noexcept = RealSizes;
  static double Marker() { return 99.5; }
  static double Value() { return -1; }
};
template <>
struct Members<IntegerArray> {
  static constexpr IntegerArray (*subscript)(IntegerArray, ...) noexcept = IntegerSubscript;
  static constexpr void (*assign)(IntegerArray, IntegerArray, ...) noexcept =
      IntegerAssignSubscript;
  static constexpr IntegerArray (*sizes)(IntegerArray) noexcept = IntegerSizes;
  static int Marker() { return 99; }
  static int Value() { return -1; }
};
template <>
struct Members<StringArray> {
  static constexpr StringArray (*subscript)(StringArray, ...) noexcept = StringSubscript;
  static constexpr void (*assign)(StringArray, StringArray, ...) noexcept =
      StringAssignSubscript;
  static constexpr IntegerArray (*sizes)(StringArray) noexcept = StringSizes;
  static char* Marker() {
    static char marker[] = "marker";
    return marker;
  }
  static char* Value() {
    static char value[] = "value";
    return value;
  }
};

using Items = std::vector<int>;  // subscript items without index vectors, closed by kEnd

class ArraySubscriptEmptyShapes : public ArrayFixture {
 protected:
  // An array of the given sizes whose storage slot 0 holds `fill`.
  template <class A, class T>
  static A Shape(const Dims& dims, T fill) {
    // Exactly one data slot is allocated, whatever the sizes. For 1 x 0 and 0 x 1 arrays that slot
    // lies past their zero elements, and fill placed there detects stray writes.
    A a;
    a.ndims = static_cast<int>(dims.size());
    a.dims = AllocSizes(a.ndims);
    std::copy(dims.begin(), dims.end(), a.dims);
    AllocData(a, 1);
    a.data[0] = fill;
    return a;
  }
  template <class A>
  static A Marked(const Dims& dims) {
    return Shape<A>(dims, Members<A>::Marker());
  }
  // The items spread over eight variable arguments; those after the end marker are not read.
  static std::array<int, 8> Padded(const Items& items) {
    // Unused arguments are filled with kEnd, so the callee meets an end marker wherever the items
    // stop. items must hold at most eight entries, or the copy would overrun p.
    std::array<int, 8> p;
    p.fill(kEnd);
    std::copy(items.begin(), items.end(), p.begin());
    return p;
  }
  template <class A>
  static A Subscript(A a, const Items& items) {
    const std::array<int, 8> p = Padded(items);
    // All eight arguments are passed as int. Index vectors, which need a pointer, cannot go
    // through here, so the vector cases below call the family function directly.
    return Members<A>::subscript(a, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  }
  template <class A>
  static void Assign(A b, A a, const Items& items) {
    const std::array<int, 8> p = Padded(items);
    Members<A>::assign(b, a, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  }
  // The sizes of r, read directly and through the family's sizes operation.
  template <class A>
  static void ExpectShape(const Dims& expected, const A& r) {
    EXPECT_EQ(expected, DimsOf(r));
    // The sizes read from the dims field and those returned by the family's sizes operation must
    // agree with expected.
    EXPECT_EQ(expected, ValuesOf(Members<A>::sizes(r)));
  }
  template <class A>
  static void ExpectUnchanged(const Dims& dims, const A& a) {
    EXPECT_EQ(dims, DimsOf(a));
    // The source dims must be intact and slot 0 must still hold the marker, which shows the
    // operation wrote nothing into it.
    EXPECT_EQ(Members<A>::Marker(), a.data[0]);
  }

  template <class A>
  void Reads();
  template <class A>
  void Refuses();
  template <class A>
  void Assigns();
};

template <class A>
void ArraySubscriptEmptyShapes::Reads() {
  struct Case {
    Dims shape;
    Items items;
    Dims result;
  };
  const Case cases[] = {
      {{1, 0}, {kEnd}, {1, 0}},
      {{1, 0}, {kWhole, kWhole, kEnd}, {1, 0}},
      {{1, 0}, {kIndex, 1, kEnd}, {0}},
      {{1, 0}, {kIndex, 1, kWhole, kEnd}, {0}},
      {{1, 0}, {kRange, 1, 1, kEnd}, {1, 0}},
      {{1, 0}, {kStrided, 1, -1, 1, kWhole, kEnd}, {1, 0}},
      {{1, 0}, {kRange, 1, 0, kEnd}, {0, 0}},
      {{1, 0}, {kWhole, kRange, 1, 0, kEnd}, {1, 0}},
      // Empty ranges whose bounds lie outside the dimension: not tested.
      {{1, 0}, {kWhole, kRange, 3, 2, kEnd}, {1, 0}},
      {{1, 0}, {kIndex, 1, kStrided, 5, 1, 1, kEnd}, {0}},
      {{0, 1}, {kEnd}, {0, 1}},
      {{0, 1}, {kWhole, kWhole, kEnd}, {0, 1}},
      {{0, 1}, {kWhole, kIndex, 1, kEnd}, {0}},
      {{0, 1}, {kRange, 1, 0, kEnd}, {0, 1}},
      {{0, 1}, {kRange, 1, 0, kIndex, 1, kEnd}, {0}},
      {{0, 1}, {kStrided, 2, 1, 1, kRange, 1, 1, kEnd}, {0, 1}},
      {{0, 1}, {kWhole, kRange, 1, 0, kEnd}, {0, 0}},
      {{0, 1}, {kStrided, 0, -1, 1, kWhole, kEnd}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape) + " " + ::testing::PrintToString(c.items));
    const A a = Marked<A>(c.shape);
    ExpectShape(c.result, Subscript(a, c.items));
    ExpectUnchanged(c.shape, a);
  }
  IntegerArray none = Ints({0}, {});
  IntegerArray one = Ints({1}, {1});
  // An empty vector on the size-0 column and {1} on the size-1 row both keep the shape unchanged.
  ExpectShape({1, 0}, Members<A>::subscript(Marked<A>({1, 0}), kWhole, kVector, &none, kEnd));
  ExpectShape({1, 0}, Members<A>::subscript(Marked<A>({1, 0}), kVector, &one, kEnd));
  ExpectShape({0, 1}, Members<A>::subscript(Marked<A>({0, 1}), kVector, &none, kEnd));
  ExpectShape({0, 1}, Members<A>::subscript(Marked<A>({0, 1}), kWhole, kVector, &one, kEnd));
}

template <class A>
void ArraySubscriptEmptyShapes::Refuses() {
  struct Case {
    Dims shape;
    Items items;
    const char* cond;
    const char* message;
  };
  const Case cases[] = {
      {{1, 0}, {kWhole, kIndex, 1, kEnd}, "(i>=1)&&(i<=a.dims[a_dim])",
       "Array subscripting: scalar index out of range"},
      {{0, 1}, {kIndex, 1, kEnd}, "(i>=1)&&(i<=a.dims[a_dim])",
       "Array subscripting: scalar index out of range"},
      {{1, 0}, {kWhole, kRange, 1, 1, kEnd}, "(start>=1)&&(start<=a.dims[a_dim])",
       "Range subscripting: start out of range"},
      {{0, 1}, {kStrided, 1, -1, 0, kEnd}, "(start>=1)&&(start<=a.dims[a_dim])",
       "Range subscripting: start out of range"},
      {{1, 0}, {kRange, 1, 2, kEnd}, "(stop >=1)&&(stop <=a.dims[a_dim])",
       "Range subscripting: end out of range"},
      {{0, 1}, {kWhole, kStrided, 1, -1, 0, kEnd}, "(stop >=1)&&(stop <=a.dims[a_dim])",
       "Range subscripting: end out of range"},
      {{1, 0}, {kWhole, kWhole, kWhole, kEnd}, "nargs<=a.ndims", "Too many subscripts for array"},
      {{0, 1}, {kIndex, 1, kIndex, 1, kIndex, 1, kEnd}, "ndims>0",
       "Internal error in subscriptring of array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const A a = Marked<A>(c.shape);
    ExpectAssert([&] { Subscript(a, c.items); }, c.cond, c.message);
    ExpectUnchanged(c.shape, a);
  }
  IntegerArray one = Ints({1}, {1});
  const A a = Marked<A>({1, 0});
  // The index vector {1} addresses a size-0 column and is refused by the vector bounds check.
  ExpectAssert([&] { Members<A>::subscript(a, kWhole, kVector, &one, kEnd); },
               "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])",
               "Array subscripting: vector index out of range");
}

template <class A>
void ArraySubscriptEmptyShapes::Assigns() {
  struct Case {
    Dims shape;
    Dims value;
    Items items;
    // Whether the call runs or is refused, the destination's marked slot must stay untouched.
    const char* cond;  // nullptr: the assignment runs and writes nothing
    const char* message;
  };
  const Case cases[] = {
      {{1, 0}, {1, 0}, {kEnd}, nullptr, nullptr},
      {{1, 0}, {1, 0}, {kWhole, kWhole, kEnd}, nullptr, nullptr},
      {{1, 0}, {0}, {kIndex, 1, kEnd}, nullptr, nullptr},
      {{1, 0}, {0}, {kIndex, 1, kWhole, kEnd}, nullptr, nullptr},
      {{1, 0}, {1, 0}, {kRange, 1, 1, kEnd}, nullptr, nullptr},
      {{1, 0}, {0, 0}, {kRange, 1, 0, kEnd}, nullptr, nullptr},
      {{1, 0}, {1, 0}, {kWhole, kRange, 3, 2, kEnd}, nullptr, nullptr},
      {{0, 1}, {0, 1}, {kEnd}, nullptr, nullptr},
      {{0, 1}, {0, 1}, {kWhole, kWhole, kEnd}, nullptr, nullptr},
      {{0, 1}, {0}, {kWhole, kIndex, 1, kEnd}, nullptr, nullptr},
      {{0, 1}, {0, 1}, {kRange, 1, 0, kEnd}, nullptr, nullptr},
      {{0, 1}, {0}, {kRange, 1, 0, kIndex, 1, kEnd}, nullptr, nullptr},
      {{0, 1}, {0, 0}, {kWhole, kRange, 1, 0, kEnd}, nullptr, nullptr},

      {{1, 0}, {0, 1}, {kEnd}, "a.dims[i]==out.dims[(i-a_dim)+out_dim]",
       "Internal error in subscripting"},
      {{0, 1}, {1, 0}, {kWhole, kWhole, kEnd}, "out.dims[out_dim]==a.dims[a_dim]",
       "Assignment array subscripting: A[:]=B must have identical sizes"},
      {{1, 0}, {1}, {kWhole, kIndex, 1, kEnd}, "(i>=1)&&(i<=out.dims[out_dim])",
       "Assignment array subscripting: scalar index out of bounds"},
      {{0, 1}, {1}, {kIndex, 1, kEnd}, "(i>=1)&&(i<=out.dims[out_dim])",
       "Assignment array subscripting: scalar index out of bounds"},
      {{1, 0}, {1, 0}, {kWhole, kRange, 1, 1, kEnd}, "(start>=1)&&(start<=out.dims[out_dim])",
       "Assignment array subscripting: start of range out of bounds"},
      {{0, 1}, {0, 2}, {kWhole, kRange, 1, 2, kEnd}, "(stop>=1)&&(stop<=out.dims[out_dim])",
       "Assignment array subscripting: end of range out of bounds"},
      {{1, 0}, {0, 0}, {kRange, 1, 1, kEnd}, "a.dims[a_dim]==num",
       "Assignment array subscripting: A[a:b]=B must have identical sizes"},
      {{1, 0}, {0, 0}, {kIndex, 1, kEnd}, "a.ndims-a_dim==out.ndims-out_dim",
       "Assignment array subscripting: unequal number of dimensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape) + " := " +
                 ::testing::PrintToString(c.value) + " " + ::testing::PrintToString(c.items));
    const A a = Marked<A>(c.shape);
    const A b = Shape<A>(c.value, Members<A>::Value());
    if (c.cond)
      ExpectAssert([&] { Assign(b, a, c.items); }, c.cond, c.message);
    else
      ExpectRuns([&] { Assign(b, a, c.items); });
    ExpectUnchanged(c.shape, a);
  }
  IntegerArray none = Ints({0}, {});
  IntegerArray one = Ints({1}, {1});
  const A wide = Marked<A>({1, 0});
  // The vector cases are written out directly because Assign passes only int items. Here {1} picks
  // the single row and the value is 1 x 0.
  Members<A>::assign(Shape<A>({1, 0}, Members<A>::Value()), wide, kVector, &one, kWhole, kEnd);
  ExpectUnchanged({1, 0}, wide);
  const A tall = Marked<A>({0, 1});
  // An empty vector on the size-1 column matches the value's 0 columns, so nothing is written.
  Members<A>::assign(Shape<A>({0, 0}, Members<A>::Value()), tall, kWhole, kVector, &none, kEnd);
  ExpectUnchanged({0, 1}, tall);
  const A single = Shape<A>({1, 1}, Members<A>::Value());  // made outside the unwinding call
  // The value is 1 x 1, but the vector index 1 falls outside the size-0 column, so the assignment
  // is refused without touching wide.
  ExpectAssert([&] { Members<A>::assign(single, wide, kWhole, kVector, &one, kEnd); },
               "(v.data[i]>=1)&&(v.data[i]<=out.dims[out_dim])",
               "Assignment array subscripting: vector index out of bounds");
  ExpectUnchanged({1, 0}, wide);
}

TEST_F(ArraySubscriptEmptyShapes, SubscriptsReadTheirShapes) {
  // Each test repeats the same templated checks for the real, integer and string families in turn.
  Reads<RealArray>();
  Reads<IntegerArray>();
  Reads<StringArray>();
}

TEST_F(ArraySubscriptEmptyShapes, SubscriptsOutsideThemAreRefused) {
  Refuses<RealArray>();
  Refuses<IntegerArray>();
  Refuses<StringArray>();
}

TEST_F(ArraySubscriptEmptyShapes, AssignmentsIntoThemWriteNothing) {
  Assigns<RealArray>();
  Assigns<IntegerArray>();
  Assigns<StringArray>();
}

}  // namespace
