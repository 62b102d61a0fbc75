// Element-wise logic of Boolean (Integer) arrays, the vector when-condition, conversions
// between Real and Integer arrays, records over caller-owned elements, and copies with all
// dimensions reversed (row-major storage to column-major order).
#pragma once

#include "array_records.h"

extern "C" {

// 1 where a is 0, else 0.
IntegerArray IntegerNot(IntegerArray a) noexcept;
IntegerArray IntegerAnd(IntegerArray a, IntegerArray b) noexcept;
IntegerArray IntegerOr(IntegerArray a, IntegerArray b) noexcept;

// Edge detection of a when-clause with a vector condition: element k fires when cond(k) is
// true, eval(k) marks it armed and flag allows firing; it is armed again (next(k) = 1) once
// cond(k) is false. Returns 1 when an element fired; *fired is set to 1, never cleared.
int IntegerArrayWhen(IntegerArray cond, IntegerArray eval, IntegerArray next, int flag,
                     int* fired) noexcept;

// floor(x) as an Integer; values outside the Integer range are refused.
int RealFloorToInteger(double x) noexcept;
// The results share the argument's size storage.
RealArray RealFromInteger(IntegerArray a) noexcept;
IntegerArray IntegerFromReal(RealArray a) noexcept;  // floor of each element
// An Integer array of the given sizes from values truncated toward zero.
IntegerArray IntegerFromDoubles(const double* values, int ndims, ...) noexcept;

// Records over the caller's elements (nothing copied); the sizes follow ndims.
RealArray RealWrap(double* data, int ndims, ...) noexcept;
IntegerArray IntegerWrap(int* data, int ndims, ...) noexcept;
StringArray StringWrap(char** data, int ndims, ...) noexcept;
void RealCopyOut(double* target, RealArray a) noexcept;

// All dimensions reversed (a itself for at most one dimension).
RealArray RealTransposeAll(RealArray a) noexcept;
IntegerArray IntegerTransposeAll(IntegerArray a) noexcept;
StringArray StringTransposeAll(StringArray a) noexcept;
// res[i1, .., in] = a[in, .., i1]; res must carry a's sizes reversed.
void RealCopyReversed(RealArray res, RealArray a) noexcept;
void IntegerCopyReversed(IntegerArray res, IntegerArray a) noexcept;
void StringCopyReversed(StringArray res, StringArray a) noexcept;

}  // extern "C"
