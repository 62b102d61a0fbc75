// Array constructor of arrays, concatenation, printing and record slices.
#include "array_construct.h"

#include "array_family.h"

namespace {

using namespace array_family;

// Stacks count arrays as consecutive blocks under a new leading dimension of size count. Example:
// three 2×4 arrays give a 3×2×4 result whose block i starts at element 8i.
template <class F>
typename F::Array ArrayOfArrays(int count, const typename F::Array& first,
                                ArgList& rest) noexcept {
  using Array = typename F::Array;
  // A negative ndims counts as no dimensions, so such arrays stack into a one-dimensional result
  // of length count.
  int firstDims = first.ndims < 0 ? 0 : first.ndims;
  Array r = Shaped<F>(firstDims + 1);
  r.dims[0] = count;
  for (int k = 0; k < firstDims; ++k) r.dims[k + 1] = first.dims[k];
  int n = NrElements(first);
  AllocElements<F>(r);
  for (int i = 0; i < count; ++i) {
    // The arguments after first are read in order, one per pass from the second on, so exactly
    // count − 1 of them are consumed; each must be of this family's record type.
    Array next = i == 0 ? first : va_arg(rest.list, Array);
    RuntimeAssert(Matching(first, next), F::kMatchingFirstNext,
                  "Arrays in array must be of equal sizes");
    CopyElements(r.data + static_cast<int64_t>(i) * n, next.data, n);
  }
  return r;
}

// Joins along dimension k in two passes over the arguments: a first pass on a copy of the list
// checks ranks and sizes and sums the joined size, then the copy pass reads the list itself.
template <class F>
typename F::Array Cat(int k, int count, const typename F::Array& first,
                      ArgList& rest) noexcept {
  using Array = typename F::Array;
  // With no array counted, no element of the result would ever be written.
  RuntimeAssert(count >= 1, "count>=1", "Number of arrays for cat must be at least 1");
  // A dimension outside the arrays would read and write past their sizes.
  RuntimeAssert((k >= 1) && (k <= first.ndims), "(k>=1)&&(k<=first.ndims)",
                "Dimension of cat out of range");
  const int kd = k - 1;
  Array r = Shaped<F>(first.ndims);
  for (int j = 0; j < first.ndims; ++j) r.dims[j] = first.dims[j];
  int64_t joined = first.dims[kd];
  ArgList check;
  // The checking pass reads from a copy so that rest still starts at the second array for the copy
  // pass.
  va_copy(check.list, rest.list);
  for (int i = 1; i < count; ++i) {
    Array a = va_arg(check.list, Array);
    if (a.ndims != first.ndims) {
      // The copy is ended before asserting, because the failing assert unwinds and never comes
      // back here.
      va_end(check.list);
      RuntimeAssert(0, "a.ndims==first.ndims", "Number of dimensions must match for cat");
    }
    for (int j = 0; j < first.ndims; ++j) {
      if (j != kd && first.dims[j] != a.dims[j]) {
        va_end(check.list);
        RuntimeAssert(0, "first.dims[j]==a.dims[j]", "Sizes must match for cat");
      }
    }
    joined += a.dims[kd];
  }
  va_end(check.list);
  // The joined size is summed in 64 bits so that many large arrays cannot wrap before CheckedCount
  // sees the total.
  r.dims[kd] = CheckedCount(joined);
  AllocElements<F>(r);

  // Elements lie with the last dimension fastest: outer counts the index combinations before
  // dimension k and inner the elements of one step along it. Example: joining a 2×3 and a 2×1
  // along k = 2 gives outer 2, inner 1, total 4; the first array fills r[0..2] and r[4..6], the
  // second r[3] and r[7].
  int64_t outer = 1, inner = 1;
  for (int j = 0; j < kd; ++j) outer *= r.dims[j];
  for (int j = kd + 1; j < r.ndims; ++j) inner *= r.dims[j];
  const int64_t total = r.dims[kd];
  int64_t offset = 0;
  for (int i = 0; i < count; ++i) {
    Array a = i == 0 ? first : va_arg(rest.list, Array);
    const int64_t m = a.dims[kd];
    // Each outer step copies m·inner contiguous elements of a into the run of r that starts offset
    // steps into dimension k.
    for (int64_t o = 0; o < outer; ++o)
      CopyElements(r.data + (o * total + offset) * inner, a.data + o * m * inner, m * inner);
    offset += m;
  }
  return r;
}

void PrintSizes(int ndims, const int32_t* dims) noexcept {
  RuntimeMessageInt("Dims: ", ndims);
  for (int k = 0; k < ndims; ++k) RuntimeMessageInt(" ", dims[k]);
}

template <class A>
void PrintNumbers(const A& a) noexcept {
  PrintSizes(a.ndims, a.dims);
  const int n = NrElements(a);
  for (int i = 0; i < n; ++i) RuntimeMessageElement("", i, 1, static_cast<double>(a.data[i]));
}

// The record array's own sizes (all but the last) and its slots per record; the member of
// size `member` at `offset` must lie inside a record, else it would be read past the data.
int32_t SlotsOfRecords(const RealArray& records, uint64_t offset, uint64_t member) noexcept {
  RuntimeAssert(records.ndims >= 1, "records.ndims>=1",
                "Record slices require an array of records");
  const int32_t slots = records.dims[records.ndims - 1];
  // Example: 3 slots make a 24-byte record, so an 8-byte member fits at offset 16 but not at 20.
  RuntimeAssert(slots > 0 && offset + member <= 8 * static_cast<uint64_t>(slots),
                "offset+sizeof(member)<=8*slots", "Record member lies outside the record");
  return slots;
}

// memcpy reads the member at any byte alignment without accessing the storage through a pointer of
// another type; the address product is formed in 64 bits from record.
template <class T>
T MemberOf(const RealArray& records, int64_t record, int32_t slots, uint64_t offset) noexcept {
  T value;
  memcpy(&value, reinterpret_cast<const char*>(records.data) + record * slots * 8 + offset,
         sizeof value);
  return value;
}

template <class F>
typename F::Array RecordSlice(const RealArray& records, uint64_t offset) noexcept {
  using Element = typename F::Element;
  // Checked before Shaped, which would otherwise get a negative count of dimensions for an array
  // without any.
  const int32_t slots = SlotsOfRecords(records, offset, sizeof(Element));
  typename F::Array r = Shaped<F>(records.ndims - 1);
  for (int k = 0; k < r.ndims; ++k) r.dims[k] = records.dims[k];
  AllocElements<F>(r);
  const int n = NrElements(r);
  for (int i = 0; i < n; ++i) r.data[i] = MemberOf<Element>(records, i, slots, offset);
  return r;
}

template <class F>
typename F::Array RecordArraySlice(const RealArray& records, uint64_t offset) noexcept {
  using Array = typename F::Array;
  // Empty arrays are refused since the result's shape comes from the member in record 0.
  RuntimeAssert(RealNrElements(records) > 0, "RealNrElements(a)>0",
                "Can only make record slices of non-empty arrays");
  const int32_t slots = SlotsOfRecords(records, offset, sizeof(Array));
  const Array elem = MemberOf<Array>(records, 0, slots, offset);
  const int elemDims = elem.ndims < 0 ? 0 : elem.ndims;
  Array r = Shaped<F>(records.ndims - 1 + elemDims);
  for (int k = 0; k < records.ndims - 1; ++k) r.dims[k] = records.dims[k];
  for (int k = 0; k < elemDims; ++k) r.dims[records.ndims - 1 + k] = elem.dims[k];
  const int lenElem = NrElements(elem);
  const int lenTemp = r.ndims <= 0 ? 1 : CheckedElementCount(r.ndims, r.dims);
  // Total elements over slots per record gives the record count; the assert confirms the shape
  // product equals records times member elements.
  const int lenA = RealNrElements(records) / slots;
  RuntimeAssert(lenTemp == static_cast<int64_t>(lenA) * lenElem, "lenTemp==lenA*lenElem",
                "Consistency");
  r.data = F::Alloc(lenTemp);
  for (int i = 0; i < lenA; ++i) {
    // Every record's member must have record 0's sizes, since each fills a fixed block of lenElem
    // elements at i·lenElem.
    const Array elemi = MemberOf<Array>(records, i, slots, offset);
    RuntimeAssert(Matching(elemi, elem), F::kMatchingElemi,
                  "Can only slice homogenous record arrays");
    CopyElements(r.data + static_cast<int64_t>(i) * lenElem, elemi.data, lenElem);
  }
  return r;
}

}  // namespace

// va_start must run in the variadic function itself, so each wrapper opens the list, hands it to
// the template by reference and ends it after the template returns.
#define ARRAY_OF_ARRAYS(F, Name)                                     \
  F::Array Name(int count, F::Array first, ...) noexcept {           \
    ArgList rest;                                                    \
    va_start(rest.list, first);                                      \
    F::Array r = ArrayOfArrays<F>(count, first, rest);               \
    va_end(rest.list);                                               \
    return r;                                                        \
  }
#define CAT(F, Name)                                                 \
  F::Array Name(int k, int count, F::Array first, ...) noexcept {    \
    ArgList rest;                                                    \
    va_start(rest.list, first);                                      \
    F::Array r = Cat<F>(k, count, first, rest);                      \
    va_end(rest.list);                                               \
    return r;                                                        \
  }

extern "C" {

ARRAY_OF_ARRAYS(Real, RealArrayArray)
ARRAY_OF_ARRAYS(Integer, IntegerArrayArray)
ARRAY_OF_ARRAYS(String, StringArrayArray)
CAT(Real, RealCat)
CAT(Integer, IntegerCat)
CAT(String, StringCat)

void RealArrayPrint(RealArray a) noexcept { PrintNumbers(a); }
void IntegerArrayPrint(IntegerArray a) noexcept { PrintNumbers(a); }
void StringArrayPrint(StringArray a) noexcept {
  PrintSizes(a.ndims, a.dims);
  const int n = StringNrElements(a);
  for (int i = 0; i < n; ++i) RuntimeMessage(a.data[i]);
}

// Records are always passed as a RealArray, the storage of 8-byte slots; the family only selects
// the member type read.
RealArray RealRecordSlice(RealArray records, uint64_t offset) noexcept {
  return RecordSlice<Real>(records, offset);
}
IntegerArray IntegerRecordSlice(RealArray records, uint64_t offset) noexcept {
  return RecordSlice<Integer>(records, offset);
}
StringArray StringRecordSlice(RealArray records, uint64_t offset) noexcept {
  return RecordSlice<String>(records, offset);
}
RealArray RealRecordArraySlice(RealArray records, uint64_t offset) noexcept {
  return RecordArraySlice<Real>(records, offset);
}
IntegerArray IntegerRecordArraySlice(RealArray records, uint64_t offset) noexcept {
  return RecordArraySlice<Integer>(records, offset);
}
StringArray StringRecordArraySlice(RealArray records, uint64_t offset) noexcept {
  return RecordArraySlice<String>(records, offset);
}

}  // extern "C"
