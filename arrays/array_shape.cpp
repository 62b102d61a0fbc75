// Array sizes, element access, assignment, fill, promotion, conversions and views.
#include "array_shape.h"

#include "array_family.h"

namespace {

using namespace array_family;

// i is 1-based: for a of sizes 3 x 4, Size(a, 2) returns dims[1] = 4. An i of 0 or above ndims is
// refused.
template <class A>
int Size(const A& a, int i) noexcept {
  RuntimeAssert((i >= 1) && (i <= a.ndims), "(i>=1)&&(i<=a.ndims)",
                "Size must be between 1 and ndims of array");
  return a.dims[i - 1];
}

// A new Integer vector holding a's sizes in order. A negative ndims is treated as 0 and gives an
// empty vector.
template <class A>
IntegerArray Sizes(const A& a) noexcept {
  const int n = a.ndims < 0 ? 0 : a.ndims;
  IntegerArray r = Shaped<Integer>(1);
  r.dims[0] = n;
  r.data = AllocIntegers(n);
  for (int k = 0; k < n; ++k) r.data[k] = a.dims[k];
  return r;
}

// Turns the subscripts not yet read from the list into an offset with ArrayIndexFromList, using
// a's sizes. The returned pointer has a's element type.
template <class A>
auto* ElementPointer(const A& a, ArgList& subscripts) noexcept {
  return a.data + ArrayIndexFromList(a.ndims, a.dims, subscripts.list);
}

// The element count is taken from destination, but nothing is copied until Matching accepts both
// shapes, so a mismatch leaves destination untouched.
template <class F>
void Assign(const typename F::Array& destination, const typename F::Array& source) noexcept {
  const int n = NrElements(destination);
  RuntimeAssert(Matching(destination, source), F::kMatchingAB,
                "Array dimensions did not match");
  CopyElements(destination.data, source.data, n);
}

// Reads n values of the element type straight from the list. double, int and char* are unchanged
// by the default argument promotions, so each va_arg matches what the caller passed.
template <class F>
typename F::Array VectorOf(int n, ArgList& values) noexcept {
  typename F::Array r = New1<F>(n);
  for (int i = 0; i < n; ++i) r.data[i] = va_arg(values.list, typename F::Element);
  return r;
}

// Writes v into every element of a in place and returns the same record, which lets it wrap a
// freshly built array as Fill does.
template <class A, class T>
A SetAll(const A& a, T v) noexcept {
  const int n = NrElements(a);
  for (int i = 0; i < n; ++i) a.data[i] = v;
  return a;
}

// Sizes come from the list through ArrayDimsFromList; the elements are then allocated but not set.
template <class F>
typename F::Array FromList(int ndims, va_list list) noexcept {
  typename F::Array r;
  ArrayDimsFromList(&r, ndims, list);
  AllocElements<F>(r);
  return r;
}

// The result's sizes are the k given sizes followed by a's sizes. The product of the k leading
// sizes is the number of copies, each of d elements, placed one after another. For a vector of 3
// with k = 1 and size 2, r is 2 x 3 with a at offsets 0 and 3.
template <class F>
typename F::Array FillWithArray(const typename F::Array& a, int k, ArgList& sizes) noexcept {
  RuntimeAssert(k >= 0, "k>=0", "Number of sizes must not be negative");
  const int ad = a.ndims < 0 ? 0 : a.ndims;
  typename F::Array r = Shaped<F>(k + ad);
  for (int j = 0; j < k; ++j) r.dims[j] = va_arg(sizes.list, int);
  for (int j = 0; j < ad; ++j) r.dims[k + j] = a.dims[j];
  const int64_t copies = CheckedElementCount(k, r.dims);
  const int d = NrElements(a);
  AllocElements<F>(r);
  for (int64_t e = 0; e < copies; ++e) CopyElements(r.data + e * d, a.data, d);
  return r;
}

// Only new size storage is made: the added trailing sizes are 1 and data points at a's elements,
// so writes through the result change a. For a of sizes 3 x 2 and n = 4, the view is 3 x 2 x 1 x
// 1.
template <class F>
typename F::Array Promote(const typename F::Array& a, int n) noexcept {
  RuntimeAssert(n >= a.ndims, "n>=a.ndims", "Promote cannot decrease number of dimensions");
  typename F::Array r = Shaped<F>(n);
  for (int k = 0; k < n; ++k) r.dims[k] = k < a.ndims ? a.dims[k] : 1;
  r.data = a.data;
  return r;
}

// Allocates a single element holding v and gives it n sizes, all 1.
template <class F>
typename F::Array PromoteScalar(typename F::Element v, int n) noexcept {
  typename F::Element* data = F::Alloc(1);
  data[0] = v;
  typename F::Array r = Shaped<F>(n);
  for (int k = 0; k < n; ++k) r.dims[k] = 1;
  r.data = data;
  return r;
}

// Any shape with exactly one element passes, e.g. 1 x 1 x 1.
template <class F>
typename F::Element Scalar(const typename F::Array& a) noexcept {
  RuntimeAssert(NrElements(a) == 1, F::kScalarCount, "scalar requires exactly one element");
  return a.data[0];
}

// At most one size may exceed 1; sizes of 0 and 1 never trip the check. The result is a
// one-dimensional view of all elements, so 1 x 3 x 1 becomes a vector of 3 over the same data.
template <class F>
typename F::Array Vector(const typename F::Array& a) noexcept {
  bool found_non_one = false;
  for (int k = 0; k < a.ndims; ++k) {
    if (a.dims[k] > 1) {
      RuntimeAssert(!found_non_one, "!found_non_one",
                    "vector requires exactly one vector non-unit dimension");
      found_non_one = true;
    }
  }
  typename F::Array r = Shaped<F>(1);
  r.dims[0] = NrElements(a);
  r.data = a.data;
  return r;
}

// Takes the first two sizes, using 1 for any that is missing, then requires the element counts to
// agree, which holds when every further size is 1 or both counts are 0. Sizes 2 x 3 x 1 pass; 2 x
// 3 x 2 gives 6 against 12 and is refused.
template <class F>
typename F::Array Matrix(const typename F::Array& a) noexcept {
  typename F::Array r = Shaped<F>(2);
  r.dims[0] = a.ndims >= 1 ? a.dims[0] : 1;
  r.dims[1] = a.ndims >= 2 ? a.dims[1] : 1;
  r.data = a.data;
  RuntimeAssert(NrElements(a) == NrElements(r), F::kMatrixCount,
                "matrix requires size(x,i)=1 for i>2");
  return r;
}

// A view outside the array would address elements that are not there.
template <class A>
A SubArray(int k, int b, const A& a) noexcept {
  // Drops the first k sizes: blocks is their product, and each block holds NrElements of the
  // remaining sizes. For a of sizes 2 x 3 x 4, k = 1 and b = 1 give a 3 x 4 view starting 12
  // elements in. k = 0 requires b = 0 and views the whole array.
  const int ad = a.ndims < 0 ? 0 : a.ndims;
  RuntimeAssert((k >= 0) && (k <= ad), "(k>=0)&&(k<=a.ndims)",
                "Sub-array view outside the array");
  int64_t blocks = 1;
  for (int j = 0; j < k; ++j) blocks *= a.dims[j];
  RuntimeAssert((b >= 0) && (b < blocks), "(b>=0)&&(b<blocks)",
                "Sub-array view outside the array");
  A r;
  r.ndims = a.ndims - k;
  // The sizes are a pointer into a's own size storage, so nothing is allocated and the view relies
  // on that storage staying alive.
  r.dims = a.dims + k;
  r.data = a.data + static_cast<int64_t>(b) * NrElements(r);
  return r;
}

}  // namespace

// Variadic wrappers: start the list, run the body with it, end it.
#define WITH_LIST(last, body)   \
  ArgList args;                 \
  va_start(args.list, last);    \
  auto result = body;           \
  va_end(args.list);            \
  return result;

extern "C" {

int RealSize(RealArray a, int i) noexcept { return Size(a, i); }
int IntegerSize(IntegerArray a, int i) noexcept { return Size(a, i); }
int StringSize(StringArray a, int i) noexcept { return Size(a, i); }
IntegerArray RealSizes(RealArray a) noexcept { return Sizes(a); }
IntegerArray IntegerSizes(IntegerArray a) noexcept { return Sizes(a); }
IntegerArray StringSizes(StringArray a) noexcept { return Sizes(a); }

// The subscripts follow a. WITH_LIST starts the list at a, reads the element and ends the list
// before returning.
double RealElement(RealArray a, ...) noexcept { WITH_LIST(a, *ElementPointer(a, args)) }
int IntegerElement(IntegerArray a, ...) noexcept { WITH_LIST(a, *ElementPointer(a, args)) }
char* StringElement(StringArray a, ...) noexcept { WITH_LIST(a, *ElementPointer(a, args)) }
// Returns the address rather than the value; it stays valid as long as a's elements do.
double* RealElementAddress(RealArray a, ...) noexcept {
  WITH_LIST(a, ElementPointer(a, args))
}
// WITH_LIST keeps the body's result in an auto variable, which a void assignment cannot provide,
// so the setters start and end the list themselves. The value comes before a because the
// subscripts must be the last arguments.
void RealSetElement(double value, RealArray a, ...) noexcept {
  ArgList args;
  va_start(args.list, a);
  *ElementPointer(a, args) = value;
  va_end(args.list);
}
void IntegerSetElement(int value, IntegerArray a, ...) noexcept {
  ArgList args;
  va_start(args.list, a);
  *ElementPointer(a, args) = value;
  va_end(args.list);
}
void StringSetElement(char* value, StringArray a, ...) noexcept {
  ArgList args;
  va_start(args.list, a);
  *ElementPointer(a, args) = value;
  va_end(args.list);
}

void RealAssign(RealArray destination, RealArray source) noexcept {
  Assign<Real>(destination, source);
}
void IntegerAssign(IntegerArray destination, IntegerArray source) noexcept {
  Assign<Integer>(destination, source);
}
void StringAssign(StringArray destination, StringArray source) noexcept {
  Assign<String>(destination, source);
}
RealArray RealCopy(RealArray a) noexcept { return Copy<Real>(a); }
IntegerArray IntegerCopy(IntegerArray a) noexcept { return Copy<Integer>(a); }
StringArray StringCopy(StringArray a) noexcept { return Copy<String>(a); }

// n is the last named parameter, so the list starts at the first value.
RealArray RealVectorOf(int n, ...) noexcept { WITH_LIST(n, VectorOf<Real>(n, args)) }
IntegerArray IntegerVectorOf(int n, ...) noexcept { WITH_LIST(n, VectorOf<Integer>(n, args)) }
StringArray StringVectorOf(int n, ...) noexcept { WITH_LIST(n, VectorOf<String>(n, args)) }

RealArray RealSetAll(RealArray a, double v) noexcept { return SetAll(a, v); }
IntegerArray IntegerSetAll(IntegerArray a, int v) noexcept { return SetAll(a, v); }
StringArray StringSetAll(StringArray a, char* v) noexcept { return SetAll(a, v); }
// FromList reads the ndims sizes from the list and allocates; SetAll then sets every element to v.
RealArray RealFill(double v, int ndims, ...) noexcept {
  WITH_LIST(ndims, SetAll(FromList<Real>(ndims, args.list), v))
}
IntegerArray IntegerFill(int v, int ndims, ...) noexcept {
  WITH_LIST(ndims, SetAll(FromList<Integer>(ndims, args.list), v))
}
StringArray StringFill(char* v, int ndims, ...) noexcept {
  WITH_LIST(ndims, SetAll(FromList<String>(ndims, args.list), v))
}
// The k sizes follow k in the list.
RealArray RealFillWithArray(RealArray a, int k, ...) noexcept {
  WITH_LIST(k, FillWithArray<Real>(a, k, args))
}
IntegerArray IntegerFillWithArray(IntegerArray a, int k, ...) noexcept {
  WITH_LIST(k, FillWithArray<Integer>(a, k, args))
}
StringArray StringFillWithArray(StringArray a, int k, ...) noexcept {
  WITH_LIST(k, FillWithArray<String>(a, k, args))
}

RealArray RealPromote(RealArray a, int n) noexcept { return Promote<Real>(a, n); }
IntegerArray IntegerPromote(IntegerArray a, int n) noexcept { return Promote<Integer>(a, n); }
StringArray StringPromote(StringArray a, int n) noexcept { return Promote<String>(a, n); }
RealArray RealPromoteScalar(double v, int n) noexcept { return PromoteScalar<Real>(v, n); }
IntegerArray IntegerPromoteScalar(int v, int n) noexcept {
  return PromoteScalar<Integer>(v, n);
}
StringArray StringPromoteScalar(char* v, int n) noexcept {
  return PromoteScalar<String>(v, n);
}

double RealScalar(RealArray a) noexcept { return Scalar<Real>(a); }
int IntegerScalar(IntegerArray a) noexcept { return Scalar<Integer>(a); }
char* StringScalar(StringArray a) noexcept { return Scalar<String>(a); }
RealArray RealVector(RealArray a) noexcept { return Vector<Real>(a); }
IntegerArray IntegerVector(IntegerArray a) noexcept { return Vector<Integer>(a); }
StringArray StringVector(StringArray a) noexcept { return Vector<String>(a); }
RealArray RealMatrix(RealArray a) noexcept { return Matrix<Real>(a); }
IntegerArray IntegerMatrix(IntegerArray a) noexcept { return Matrix<Integer>(a); }
StringArray StringMatrix(StringArray a) noexcept { return Matrix<String>(a); }

RealArray RealSubArray(int k, int b, RealArray a) noexcept { return SubArray(k, b, a); }
IntegerArray IntegerSubArray(int k, int b, IntegerArray a) noexcept {
  return SubArray(k, b, a);
}
StringArray StringSubArray(int k, int b, StringArray a) noexcept { return SubArray(k, b, a); }

// RecordSize and RecordSubArray apply the plain templates to the record array, with the last size
// included.
int RecordSize(RealArray a, int i) noexcept { return Size(a, i); }
RealArray RecordSubArray(int k, int b, RealArray a) noexcept { return SubArray(k, b, a); }
// Returns a's sizes with the vector shortened by one, so the last size, the slots of one record,
// is left out: sizes 4 x 5 give {4}. Only the length changes; the elements stay. An array with no
// dimensions gives an empty vector and is refused.
IntegerArray RecordSizes(RealArray a) noexcept {
  IntegerArray b = Sizes(a);
  RuntimeAssert(b.ndims > 0 && b.dims[0] > 0, "b.ndims>0 && b.dims[0]>0",
                "Error in record logic");
  b.dims[0] -= 1;
  return b;
}

// Takes a list that the caller starts and ends; FromList reads the ndims sizes from it.
IntegerArray IntegerArrayFromList(int ndims, va_list list) noexcept {
  return FromList<Integer>(ndims, list);
}
StringArray StringArrayFromList(int ndims, va_list list) noexcept {
  return FromList<String>(ndims, list);
}
// Variadic form: the ndims sizes follow ndims.
IntegerArray IntegerArrayDims(int ndims, ...) noexcept {
  WITH_LIST(ndims, FromList<Integer>(ndims, args.list))
}
StringArray StringArrayDims(int ndims, ...) noexcept {
  WITH_LIST(ndims, FromList<String>(ndims, args.list))
}
IntegerArray IntegerArray2(int rows, int cols) noexcept { return New2<Integer>(rows, cols); }
StringArray StringArray2(int rows, int cols) noexcept { return New2<String>(rows, cols); }
IntegerArray IntegerArray1(int n) noexcept { return New1<Integer>(n); }
StringArray StringArray1(int n) noexcept { return New1<String>(n); }

}  // extern "C"
