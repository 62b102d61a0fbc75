// The element-type families of the array records (Real, Integer, String) and new records of
// each family taken from the calling thread's pools: the pools' own constructors and the
// array runtime share one template body per operation.
//
// Everything here runs inside model calls: no objects with destructors, errors unwind
// through RuntimeAssert.
#pragma once

#include <climits>
#include <cstdint>

#include "array_records.h"
#include "buffer_pools.h"
#include "runtime_messages.h"

namespace array_family {

// Condition texts that carry the family's name.
#define ARRAY_FAMILY_TEXTS(N)                                                          \
  static constexpr const char* kMatchingFirstNext = #N "MatchingSizes(first,next)";   \
  static constexpr const char* kMatchingElemi = #N "MatchingSizes(elemi,elem)";       \
  static constexpr const char* kMatchingAB = #N "MatchingSizes(a,b)";                 \
  static constexpr const char* kMatchingResA = #N "MatchingSizes(res,a)";             \
  static constexpr const char* kScalarCount = #N "NrElements(a)==1";                  \
  static constexpr const char* kMatrixCount = #N "NrElements(a)==" #N "NrElements(res)";

struct Real {
  using Array = RealArray;
  using Element = double;
  static Element* Alloc(int n) noexcept { return AllocReals(n); }
  ARRAY_FAMILY_TEXTS(Real)
};

struct Integer {
  using Array = IntegerArray;
  using Element = int32_t;
  static Element* Alloc(int n) noexcept { return AllocIntegers(n); }
  ARRAY_FAMILY_TEXTS(Integer)
};

struct String {
  using Array = StringArray;
  using Element = char*;
  static Element* Alloc(int n) noexcept { return AllocStringPointers(n); }
  ARRAY_FAMILY_TEXTS(String)
};

#undef ARRAY_FAMILY_TEXTS

// A number of elements that must fit the pools' int counts.
inline int CheckedCount(int64_t count) noexcept {
  if (count > INT_MAX) RuntimeAssert(0, "nrElements<=2147483647", "Array too large.");
  return static_cast<int>(count);
}

// Element count of new sizes: negative sizes and counts beyond the 32-bit range are refused
// (the wrapping count of the records' queries would allocate too little).
inline int CheckedElementCount(int ndims, const int32_t* dims) noexcept {
  int64_t count = 1;
  for (int k = 0; k < ndims; ++k) {
    if (dims[k] < 0) RuntimeAssert(0, "dims[k]>=0", "Negative array size.");
    count = CheckedCount(count * dims[k]);
  }
  return static_cast<int>(count);
}

// A record with ndims new sizes (to be filled by the caller) and no elements yet.
template <class F>
typename F::Array Shaped(int ndims) noexcept {
  typename F::Array r;
  r.ndims = ndims;
  r.dims = AllocSizes(ndims < 0 ? 0 : ndims);
  r.data = nullptr;
  return r;
}

// New elements for a record whose sizes are set.
template <class F>
void AllocElements(typename F::Array& r) noexcept {
  r.data = F::Alloc(r.ndims <= 0 ? 1 : CheckedElementCount(r.ndims, r.dims));
}

template <class F>
typename F::Array New1(int n) noexcept {
  typename F::Array r = Shaped<F>(1);
  r.dims[0] = n;
  AllocElements<F>(r);
  return r;
}

template <class F>
typename F::Array New2(int rows, int cols) noexcept {
  typename F::Array r = Shaped<F>(2);
  r.dims[0] = rows;
  r.dims[1] = cols;
  AllocElements<F>(r);
  return r;
}

template <class F>
typename F::Array SameSize(const typename F::Array& a) noexcept {
  typename F::Array r = Shaped<F>(a.ndims);
  for (int k = 0; k < a.ndims; ++k) r.dims[k] = a.dims[k];
  AllocElements<F>(r);
  return r;
}

}  // namespace array_family
