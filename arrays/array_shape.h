// Array sizes, element access, assignment, fill, promotion, the scalar/vector/matrix
// conversions, sub-array views and the Integer and String constructors.
//
// Subscripts are 1-based ints, one per dimension, passed as further arguments. Results are
// new arrays from the calling thread's pools, views (new sizes over the argument's
// elements: Promote, Vector, Matrix) or full views (SubArray: nothing allocated). String
// operations move pointers, never characters. Failed checks assert and unwind.
#pragma once

#include <cstdarg>

#include "array_records.h"

extern "C" {

int RealSize(RealArray a, int i) noexcept;
int IntegerSize(IntegerArray a, int i) noexcept;
int StringSize(StringArray a, int i) noexcept;
IntegerArray RealSizes(RealArray a) noexcept;
IntegerArray IntegerSizes(IntegerArray a) noexcept;
IntegerArray StringSizes(StringArray a) noexcept;

double RealElement(RealArray a, ...) noexcept;
int IntegerElement(IntegerArray a, ...) noexcept;
char* StringElement(StringArray a, ...) noexcept;
double* RealElementAddress(RealArray a, ...) noexcept;
void RealSetElement(double value, RealArray a, ...) noexcept;
void IntegerSetElement(int value, IntegerArray a, ...) noexcept;
void StringSetElement(char* value, StringArray a, ...) noexcept;

// destination := source (equal sizes required).
void RealAssign(RealArray destination, RealArray source) noexcept;
void IntegerAssign(IntegerArray destination, IntegerArray source) noexcept;
void StringAssign(StringArray destination, StringArray source) noexcept;
RealArray RealCopy(RealArray a) noexcept;
IntegerArray IntegerCopy(IntegerArray a) noexcept;
StringArray StringCopy(StringArray a) noexcept;

// Vector of the n values that follow.
RealArray RealVectorOf(int n, ...) noexcept;
IntegerArray IntegerVectorOf(int n, ...) noexcept;
StringArray StringVectorOf(int n, ...) noexcept;

// Every element of a becomes v; returns a.
RealArray RealSetAll(RealArray a, double v) noexcept;
IntegerArray IntegerSetAll(IntegerArray a, int v) noexcept;
StringArray StringSetAll(StringArray a, char* v) noexcept;
// fill(v, sizes...): a new array of ndims given sizes, every element v.
RealArray RealFill(double v, int ndims, ...) noexcept;
IntegerArray IntegerFill(int v, int ndims, ...) noexcept;
StringArray StringFill(char* v, int ndims, ...) noexcept;
// k sizes followed by a's sizes; c copies of a one after the other.
RealArray RealFillWithArray(RealArray a, int k, ...) noexcept;
IntegerArray IntegerFillWithArray(IntegerArray a, int k, ...) noexcept;
StringArray StringFillWithArray(StringArray a, int k, ...) noexcept;

// View of a with n dimensions, the added trailing sizes 1.
RealArray RealPromote(RealArray a, int n) noexcept;
IntegerArray IntegerPromote(IntegerArray a, int n) noexcept;
StringArray StringPromote(StringArray a, int n) noexcept;
RealArray RealPromoteScalar(double v, int n) noexcept;
IntegerArray IntegerPromoteScalar(int v, int n) noexcept;
StringArray StringPromoteScalar(char* v, int n) noexcept;

double RealScalar(RealArray a) noexcept;
int IntegerScalar(IntegerArray a) noexcept;
char* StringScalar(StringArray a) noexcept;
RealArray RealVector(RealArray a) noexcept;
IntegerArray IntegerVector(IntegerArray a) noexcept;
StringArray StringVector(StringArray a) noexcept;
// An array with no dimensions gives a 1 x 1 matrix.
RealArray RealMatrix(RealArray a) noexcept;
IntegerArray IntegerMatrix(IntegerArray a) noexcept;
StringArray StringMatrix(StringArray a) noexcept;

// Block b (0-based, row-major over the first k dimensions) of a, sharing a's sizes and
// elements. k and b outside the array are refused.
RealArray RealSubArray(int k, int b, RealArray a) noexcept;
IntegerArray IntegerSubArray(int k, int b, IntegerArray a) noexcept;
StringArray StringSubArray(int k, int b, StringArray a) noexcept;

// Record logic over an array of records (last size: slots of one record).
int RecordSize(RealArray a, int i) noexcept;
RealArray RecordSubArray(int k, int b, RealArray a) noexcept;
IntegerArray RecordSizes(RealArray a) noexcept;

// Constructors (elements not initialised).
IntegerArray IntegerArrayDims(int ndims, ...) noexcept;
StringArray StringArrayDims(int ndims, ...) noexcept;
IntegerArray IntegerArrayFromList(int ndims, va_list list) noexcept;
StringArray StringArrayFromList(int ndims, va_list list) noexcept;
IntegerArray IntegerArray2(int rows, int cols) noexcept;
StringArray StringArray2(int rows, int cols) noexcept;
IntegerArray IntegerArray1(int n) noexcept;
StringArray StringArray1(int n) noexcept;

}  // extern "C"
