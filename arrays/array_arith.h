// Element-wise array arithmetic, reductions, ranges and evenly spaced vectors.
//
// Into forms check the result's sizes, write its elements and return it (the result may be
// an argument); the allocating forms take the result from the calling thread's pools.
// Integer arithmetic wraps at 32 bits; reductions accumulate in storage order.
#pragma once

#include "array_records.h"

extern "C" {

RealArray RealAddInto(RealArray res, RealArray a, RealArray b) noexcept;
RealArray RealAdd(RealArray a, RealArray b) noexcept;
IntegerArray IntegerAddInto(IntegerArray res, IntegerArray a, IntegerArray b) noexcept;
IntegerArray IntegerAdd(IntegerArray a, IntegerArray b) noexcept;
RealArray RealSubtractInto(RealArray res, RealArray a, RealArray b) noexcept;
RealArray RealSubtract(RealArray a, RealArray b) noexcept;
IntegerArray IntegerSubtractInto(IntegerArray res, IntegerArray a, IntegerArray b) noexcept;
IntegerArray IntegerSubtract(IntegerArray a, IntegerArray b) noexcept;
RealArray RealScaleInto(RealArray res, RealArray a, double x) noexcept;
RealArray RealScale(RealArray a, double x) noexcept;
IntegerArray IntegerScaleInto(IntegerArray res, IntegerArray a, int x) noexcept;
IntegerArray IntegerScale(IntegerArray a, int x) noexcept;
RealArray RealNegateInto(RealArray res, RealArray a) noexcept;
RealArray RealNegate(RealArray a) noexcept;
IntegerArray IntegerNegateInto(IntegerArray res, IntegerArray a) noexcept;
IntegerArray IntegerNegate(IntegerArray a) noexcept;

// Reductions over all elements, any number of dimensions.
double RealSum(RealArray a) noexcept;
int IntegerSum(IntegerArray a) noexcept;
double RealSumAbs(RealArray a) noexcept;
int IntegerSumAbs(IntegerArray a) noexcept;
double RealProduct(RealArray a) noexcept;
int IntegerProduct(IntegerArray a) noexcept;
double RealMax(RealArray a) noexcept;  // -1.7976931348623157e308 for no elements
int IntegerMax(IntegerArray a) noexcept;
double RealMin(RealArray a) noexcept;  // 1.7976931348623157e308 for no elements
int IntegerMin(IntegerArray a) noexcept;
// Sum of |(a(k) - b(k)) / (|a(k)| + 1)|; a and b hold equally many elements.
double RealDiff(RealArray a, RealArray b) noexcept;

// start:stride:stop, element k computed as k*stride + start. Where that formula overflows
// for an element that double holds (ends or strides near the limits of double, an infinite
// stride), the element itself.
RealArray RealRange(double start, double stop, double stride) noexcept;
IntegerArray IntegerRange(int start, int stop, int stride) noexcept;
// n >= 2 points from x1 to x2, element k computed as k*step + x1, the last exactly x2. The
// first is x1 and the others the right point also where x2 - x1 overflows or an end is
// infinite.
RealArray RealLinspace(double x1, double x2, int n) noexcept;
// a * (1/t); a / t for the elements where that product is not finite but the quotient may
// be (t below 1/DBL_MAX).
RealArray RealScaleDiv(RealArray a, double t) noexcept;

}  // extern "C"
