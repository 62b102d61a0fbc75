// Matrix files seen from generated models: read a named matrix into a Real, Integer or
// String array (or a single value), ask a matrix's size, list a file's matrices, write a
// Real matrix (optionally keeping the file's other matrices) and write a list of scalars
// and arrays.
//
// Every call opens the file, works on it and closes it again. Results come from the calling
// thread's pools. A search for a named matrix passes over the matrices that the reader
// refuses but passes over whole (complex and sparse ones). A failed check closes the file
// and frees what was read before it asserts and unwinds to the model call. Files are written
// as MAT version 4 binary files stored column by column, without a class matrix; an append
// locks its file while it reads and replaces it, and creates a missing file whole.
#pragma once

#include "array_records.h"

extern "C" {

// The matrix must hold exactly rows x cols numbers.
RealArray RealReadMatrix(const char* fileName, const char* matrixName, int rows,
                         int cols) noexcept;
// ndims 1 (a vector: the matrix may have one size above 1 only) or 2.
RealArray RealReadArray(const char* fileName, const char* matrixName, int ndims) noexcept;
double RealReadScalar(const char* fileName, const char* matrixName) noexcept;
// Only stored integer matrices are accepted.
IntegerArray IntegerReadArray(const char* fileName, const char* matrixName, int ndims) noexcept;
int IntegerReadScalar(const char* fileName, const char* matrixName) noexcept;
// One text per row of a character matrix; ndims must be 1. The texts are copies on the heap
// that no mark releases: they stay valid after the model call, for the life of the library.
StringArray StringReadArray(const char* fileName, const char* matrixName, int ndims) noexcept;
char* StringReadScalar(const char* fileName, const char* matrixName) noexcept;
// {nrow, ncol} of the matrix, of any element kind.
IntegerArray ReadMatrixSize(const char* fileName, const char* matrixName) noexcept;
// n x 2: each matrix's name and its kind ("Integer", "Real" or "Unknown"), read in one pass.
// A matrix the reader refuses but passes over (a complex or a sparse one) is not listed; one
// it cannot go past ends the list.
StringArray ReadMatrixNames(const char* fileName) noexcept;

// Writes matrix (2 dimensions required) as a double matrix. append != 0 keeps the file's
// other matrices in their order and puts the new one last. Returns 1 when written, 0 when
// not. With append, an existing file is replaced only when the whole write succeeded, a
// missing one appears only with its matrix (readers never find it empty), and appends to one
// file at the same time (threads or processes) follow one another.
int RealWriteMatrix(const char* fileName, const char* matrixName, RealArray matrix,
                    int append) noexcept;
// count groups of: name (const char*), type code (int: 1 Integer, 3 Real, 4 String),
// ndims (int: 0, 1 or 2), value (ndims 0: the int, double or const char* itself; else a
// pointer to the IntegerArray, RealArray or StringArray). Vectors are written as columns; a
// String array must have one text per row (n or n x 1).
void WriteMatrices(const char* fileName, int count, ...) noexcept;

}  // extern "C"
