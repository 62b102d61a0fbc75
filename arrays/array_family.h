// Per-element-type helpers of the array runtime over the families of array_allocation.h: one
// template body serves the Real, Integer and String member of each operation; the named
// extern "C" functions are thin wrappers.
//
// Internal to the array runtime. Everything here runs inside model calls: no objects with
// destructors, errors unwind through RuntimeAssert.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "array_allocation.h"
#include "array_records.h"
#include "buffer_pools.h"
#include "runtime_messages.h"

namespace array_family {

inline int NrElements(const RealArray& a) noexcept { return RealNrElements(a); }
inline int NrElements(const IntegerArray& a) noexcept { return IntegerNrElements(a); }
inline int NrElements(const StringArray& a) noexcept { return StringNrElements(a); }
inline bool Matching(const RealArray& a, const RealArray& b) noexcept {
  return RealMatchingSizes(a, b) != 0;
}
inline bool Matching(const IntegerArray& a, const IntegerArray& b) noexcept {
  return IntegerMatchingSizes(a, b) != 0;
}
inline bool Matching(const StringArray& a, const StringArray& b) noexcept {
  return StringMatchingSizes(a, b) != 0;
}

// Size k of a, or 0 when a has no such dimension.
template <class A>
int SizeOr0(const A& a, int k) noexcept {
  return k < a.ndims ? a.dims[k] : 0;
}

template <class T>
void CopyElements(T* to, const T* from, int64_t n) noexcept {
  for (int64_t k = 0; k < n; ++k) to[k] = from[k];
}

template <class F>
typename F::Array Copy(const typename F::Array& a) noexcept {
  typename F::Array r = SameSize<F>(a);
  CopyElements(r.data, a.data, NrElements(a));
  return r;
}

// Integer arithmetic wraps at 32 bits: computed unsigned, so overflow is defined.
inline double Plus(double a, double b) noexcept { return a + b; }
inline double Minus(double a, double b) noexcept { return a - b; }
inline double Times(double a, double b) noexcept { return a * b; }
inline double Negated(double a) noexcept { return -a; }
inline int32_t Plus(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Minus(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Times(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Negated(int32_t a) noexcept {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// A va_list that can be handed on by reference and read again from a copy.
struct ArgList {
  va_list list;
};

}  // namespace array_family
