// Transpose, outer product, symmetric, diagonal, cross and skew matrices, matrix and
// vector products, identity and integer matrix powers.
//
// Into forms check the result's sizes, write its elements and return it; in the product
// Into forms the result must not share elements with an operand. Allocating forms take the
// result from the calling thread's pools. Integer arithmetic wraps at 32 bits.
#pragma once

#include "array_records.h"

extern "C" {

// First two dimensions swapped.
RealArray RealTranspose(RealArray a) noexcept;
IntegerArray IntegerTranspose(IntegerArray a) noexcept;
StringArray StringTranspose(StringArray a) noexcept;
RealArray RealOuterProduct(RealArray a, RealArray b) noexcept;
IntegerArray IntegerOuterProduct(IntegerArray a, IntegerArray b) noexcept;
// Diagonal and upper triangle of a, mirrored below the diagonal.
RealArray RealSymmetric(RealArray a) noexcept;
IntegerArray IntegerSymmetric(IntegerArray a) noexcept;
StringArray StringSymmetric(StringArray a) noexcept;
RealArray RealDiagonal(RealArray a) noexcept;
IntegerArray IntegerDiagonal(IntegerArray a) noexcept;
RealArray RealCross(RealArray x, RealArray y) noexcept;
IntegerArray IntegerCross(IntegerArray x, IntegerArray y) noexcept;
RealArray RealSkew(RealArray x) noexcept;
IntegerArray IntegerSkew(IntegerArray x) noexcept;

RealArray RealMatrixMultiplyInto(RealArray res, RealArray a, RealArray b) noexcept;
RealArray RealMatrixMultiply(RealArray a, RealArray b) noexcept;
IntegerArray IntegerMatrixMultiplyInto(IntegerArray res, IntegerArray a,
                                       IntegerArray b) noexcept;
IntegerArray IntegerMatrixMultiply(IntegerArray a, IntegerArray b) noexcept;
RealArray RealMatrixVectorInto(RealArray res, RealArray a, RealArray b) noexcept;
RealArray RealMatrixVector(RealArray a, RealArray b) noexcept;
IntegerArray IntegerMatrixVectorInto(IntegerArray res, IntegerArray a,
                                     IntegerArray b) noexcept;
IntegerArray IntegerMatrixVector(IntegerArray a, IntegerArray b) noexcept;
RealArray RealVectorMatrixInto(RealArray res, RealArray a, RealArray b) noexcept;
RealArray RealVectorMatrix(RealArray a, RealArray b) noexcept;
IntegerArray IntegerVectorMatrixInto(IntegerArray res, IntegerArray a,
                                     IntegerArray b) noexcept;
IntegerArray IntegerVectorMatrix(IntegerArray a, IntegerArray b) noexcept;
double RealScalarProduct(RealArray a, RealArray b) noexcept;
int IntegerScalarProduct(IntegerArray a, IntegerArray b) noexcept;

RealArray RealIdentity(int n) noexcept;
IntegerArray IntegerIdentity(int n) noexcept;
// a^n for n >= 0; n = 1 returns a itself (the same elements).
RealArray RealMatrixPower(RealArray a, int n) noexcept;
IntegerArray IntegerMatrixPower(IntegerArray a, int n) noexcept;

}  // extern "C"
