// Element-wise logic, the vector when-condition, conversions, wrapped records and copies
// with all dimensions reversed.
#include "array_logic.h"

#include <cmath>

#include "array_family.h"
#include "array_shape.h"
#include "array_subscript.h"

namespace {

using namespace array_family;

// Nonzero counts as true; each result element is 1 or 0. Example: a {2, 0} and b {−1, −1} give {1,
// 0} for and, {1, 1} for or.
template <class Op>
IntegerArray Logic(const IntegerArray& a, const IntegerArray& b, const char* message,
                   Op op) noexcept {
  IntegerArray r = IntegerArraySameSize(a);
  RuntimeAssert(IntegerMatchingSizes(a, b), "IntegerMatchingSizes(a,b)", message);
  const int n = IntegerNrElements(a);
  for (int k = 0; k < n; ++k) r.data[k] = op(a.data[k] != 0, b.data[k] != 0) ? 1 : 0;
  return r;
}

// An integral double as an Integer; outside the range the conversion has no value.
int32_t IntegralToInteger(double v) noexcept {
  // The range check comes before the cast, since converting a double outside int32 has no defined
  // value; NaN fails both comparisons and so the assert.
  RuntimeAssert((v >= -2147483648.0) && (v <= 2147483647.0),
                "(v>=-2147483648.0)&&(v<=2147483647.0)",
                "Real value outside the range of Integer");
  return static_cast<int32_t>(v);
}

// Sizes are taken from the variadic list; the data is the caller's buffer itself, not a copy.
template <class A, class T>
A Wrap(T* data, int ndims, ArgList& sizes) noexcept {
  A r;
  ArrayDimsFromList(&r, ndims, sizes.list);
  r.data = data;
  return r;
}

// Overloads pick each family's walker so that CopyReversed serves all three.
void ReverseDimsWalk(const RealArray& out, const RealArray& in) noexcept {
  RealReverseDimsWalk(out, 0, in, 0, 1, 0);
}
void ReverseDimsWalk(const IntegerArray& out, const IntegerArray& in) noexcept {
  IntegerReverseDimsWalk(out, 0, in, 0, 1, 0);
}
void ReverseDimsWalk(const StringArray& out, const StringArray& in) noexcept {
  StringReverseDimsWalk(out, 0, in, 0, 1, 0);
}

// The walk addresses res by a's sizes reversed: any other shape would be written past.
template <class A>
void CopyReversed(const A& res, const A& a) noexcept {
  // Example: a of sizes 2×3×4 requires res of sizes 4×3×2.
  bool reversed = res.ndims == a.ndims;
  for (int k = 0; reversed && k < a.ndims; ++k) reversed = res.dims[k] == a.dims[a.ndims - 1 - k];
  RuntimeAssert(reversed, "res.dims[k]==a.dims[a.ndims-1-k]",
                "Reversed copy requires the sizes of the argument reversed");
  // With no dimensions the single element is copied directly.
  if (a.ndims <= 0) {
    res.data[0] = a.data[0];
    return;
  }
  ReverseDimsWalk(res, a);
}

template <class F>
typename F::Array TransposeAll(const typename F::Array& a) noexcept {
  // With at most one dimension the argument itself is returned, so the result shares its elements.
  if (a.ndims <= 1) return a;
  // Reversing the sizes keeps their product, so the elements allocated by SameSize still fit.
  typename F::Array r = SameSize<F>(a);
  for (int k = 0; k < a.ndims; ++k) r.dims[k] = a.dims[a.ndims - 1 - k];
  CopyReversed(r, a);
  return r;
}

}  // namespace

// Each wrapper opens the size list in the variadic function and ends it after Wrap returns.
#define WRAP(F, T)                                                \
  F::Array F##Wrap(T* data, int ndims, ...) noexcept {            \
    ArgList sizes;                                                \
    va_start(sizes.list, ndims);                                  \
    F::Array r = Wrap<F::Array>(data, ndims, sizes);              \
    va_end(sizes.list);                                           \
    return r;                                                     \
  }

extern "C" {

IntegerArray IntegerNot(IntegerArray a) noexcept {
  IntegerArray r = IntegerArraySameSize(a);
  const int n = IntegerNrElements(a);
  for (int k = 0; k < n; ++k) r.data[k] = a.data[k] == 0 ? 1 : 0;
  return r;
}
IntegerArray IntegerAnd(IntegerArray a, IntegerArray b) noexcept {
  return Logic(a, b, "and of arrays require arguments of matching size",
               [](bool x, bool y) { return x && y; });
}
IntegerArray IntegerOr(IntegerArray a, IntegerArray b) noexcept {
  return Logic(a, b, "or of arrays require arguments of matching size",
               [](bool x, bool y) { return x || y; });
}

// Per element: a zero cond rearms next to 1; a nonzero cond with flag set and eval nonzero fires,
// setting the result and *fired to 1 and clearing next; otherwise next keeps its value. Example:
// cond {1, 0}, eval {1, 1}, flag 1 return 1 and set next to {0, 1}.
int IntegerArrayWhen(IntegerArray cond, IntegerArray eval, IntegerArray next, int flag,
                     int* fired) noexcept {
  RuntimeAssert(IntegerMatchingSizes(cond, eval), "IntegerMatchingSizes(cond,eval)",
                "Internal error in array when.");
  const int n = IntegerNrElements(cond);
  // next is written for every element of cond: a smaller one would be written past.
  RuntimeAssert(IntegerNrElements(next) >= n, "IntegerNrElements(next)>=IntegerNrElements(cond)",
                "Internal error in array when.");
  int result = 0;
  for (int k = 0; k < n; ++k) {
    if (cond.data[k] == 0) {
      next.data[k] = 1;
    } else if (flag != 0 && eval.data[k] != 0) {
      result = 1;
      // fired is only ever set, never cleared, and a null pointer skips it.
      if (fired) *fired = 1;
      next.data[k] = 0;
    }
  }
  return result;
}

// Floors before the range check: −0.5 becomes −1, and 2147483647.5 floors into range.
int RealFloorToInteger(double x) noexcept { return IntegralToInteger(floor(x)); }

RealArray RealFromInteger(IntegerArray a) noexcept {
  const int n = IntegerNrElements(a);
  // The result shares a's dims; only the elements are new.
  RealArray r = {a.ndims, a.dims, AllocReals(n)};
  for (int k = 0; k < n; ++k) r.data[k] = a.data[k];
  return r;
}

IntegerArray IntegerFromReal(RealArray a) noexcept {
  const int n = RealNrElements(a);
  IntegerArray r = {a.ndims, a.dims, AllocIntegers(n)};
  // Each element is floored, so −1.5 becomes −2.
  for (int k = 0; k < n; ++k) r.data[k] = RealFloorToInteger(a.data[k]);
  return r;
}

IntegerArray IntegerFromDoubles(const double* values, int ndims, ...) noexcept {
  va_list sizes;
  va_start(sizes, ndims);
  IntegerArray r = IntegerArrayFromList(ndims, sizes);
  va_end(sizes);
  const int n = IntegerNrElements(r);
  // Truncation toward zero, unlike IntegerFromReal: −1.5 becomes −1; values must hold as many
  // elements as the sizes give.
  for (int k = 0; k < n; ++k) r.data[k] = IntegralToInteger(trunc(values[k]));
  return r;
}

WRAP(Real, double)
WRAP(Integer, int)
WRAP(String, char*)

void RealCopyOut(double* target, RealArray a) noexcept {
  // target must hold all elements of a.
  CopyElements(target, a.data, RealNrElements(a));
}

RealArray RealTransposeAll(RealArray a) noexcept { return TransposeAll<Real>(a); }
IntegerArray IntegerTransposeAll(IntegerArray a) noexcept { return TransposeAll<Integer>(a); }
StringArray StringTransposeAll(StringArray a) noexcept { return TransposeAll<String>(a); }
void RealCopyReversed(RealArray res, RealArray a) noexcept { CopyReversed(res, a); }
void IntegerCopyReversed(IntegerArray res, IntegerArray a) noexcept { CopyReversed(res, a); }
void StringCopyReversed(StringArray res, StringArray a) noexcept { CopyReversed(res, a); }

}  // extern "C"
