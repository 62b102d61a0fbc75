// Matrix files: named matrices in MAT version 4 binary files and in the "#1" text form.
//
// Every operation returns an AmatReturnCode and, when it fails, leaves its message in
// amatErrorMessage. Nothing here raises a runtime error, so the functions may run inside a
// model call: they hold no objects with destructors and release what they opened before
// returning.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Element type and storage of AmatMatrix::data.
enum AmatType : int32_t {
  voidMatrix = 0,       // no data; as a reader's demand: any type
  integerMatrix = 1,    // nrow*ncol int32, column-major
  realMatrix = 2,       // nrow*ncol float, column-major
  doubleMatrix = 3,     // nrow*ncol double, column-major
  charMatrix = 4,       // nrow texts (char*), one per row; NULL counts as empty
  realRowMatrix = 5,    // nrow row pointers, each to ncol floats
  doubleRowMatrix = 6,  // nrow row pointers, each to ncol doubles
};

enum AmatReturnCode : int {
  amatOk = 0,
  amatError = 1,        // write/allocation failure, wrong argument, zero elements demanded
  amatMismatch = 2,     // name, type or dimension demand not met; class mismatch
  amatEndOfFile = 3,    // no further matrix; class version mismatch
  amatBadFormat = 4,    // missing pointer argument, unreadable or malformed content
  amatOpenFailed = 5,   // file could not be opened or its first line read
};

// Storage structure of binary matrices.
enum AmatBinaryStructure : int { binNormal = 0, binTrans = 1 };

struct AmatMatrix {
  char* name;           // owned
  int32_t nrow;
  int32_t ncol;
  int32_t type;         // an AmatType
  void* data;           // owned, stored as type says
  int32_t rowCapacity;  // row-pointer slots of a row matrix
  int32_t rowCount;     // rows of a row matrix already read
};

// One open output file. The caller owns the record, the library the name, the row name and
// the stream between amatPutOpen and amatPutClose.
struct AmatPutFile {
  char* name;           // copy of the path; NULL for standard output
  FILE* fp;
  int format;           // 0 text, 1 binary
  int bstruct;          // binNormal or binTrans
  int isFile;           // 1 for a named file, 0 for standard output
  int32_t header[5];    // binary header of the matrix in progress
  char* rowName;        // matrix being written row by row, else NULL
  fpos_t rowHeaderPos;  // binary: header start; text: the text after the name
  int rowType;          // realMatrix or doubleMatrix
  int rowLength;        // values per row
  int rowsWritten;      // rows written in text row-wise writing
};

// One open input file, filled by amatGetOpen; the caller owns the record.
struct AmatGetFile {
  char* name;              // copy of the path, used in messages
  FILE* fp;
  int format;              // 0 text, 1 binary
  int binTrans;            // 1: binary matrices are stored transposed
  AmatMatrix classMatrix;  // class matrix read at open; its name is a fixed text, not owned
  int headerPending;       // reserved, always 0
  int precision;           // reserved, always 0
  AmatMatrix current;      // working matrix of the read in progress
};

constexpr int amatErrorMessageSize = 1500;
// Message of the latest failing operation of the calling thread; initially "No message.".
// One per thread, so that instances working on matrix files in parallel threads never see
// one another's messages.
extern thread_local char amatErrorMessage[amatErrorMessageSize];

// ---- Matrix records ----
void amatInitMatrix(AmatMatrix* m) noexcept;
// Takes the pointers over without copying; rowCapacity and rowCount become 0.
void amatSetMatrix(char* name, int nrow, int ncol, int type, void* data, AmatMatrix* m) noexcept;
void amatFreeStrings(char** strings, int n) noexcept;
// Frees name and data by type and leaves the record as after amatInitMatrix.
void amatFreeMatrix(AmatMatrix* m) noexcept;
// Checks a header just read (found) against what the caller asked for (demand).
AmatReturnCode amatCheckDemand(const AmatGetFile* file, const AmatMatrix* found,
                               const AmatMatrix* demand) noexcept;

// ---- Writer ----
// path NULL or "": standard output. className NULL or "": no class matrix.
AmatReturnCode amatPutOpen(const char* path, int format, int bstruct, const char* className,
                           const char* version, const char* description,
                           AmatPutFile* file) noexcept;
// Closes the stream and frees the names. Returns 1 (with a message) when the final flush
// or close failed, so that a lost tail of the file is not taken for success.
AmatReturnCode amatPutClose(AmatPutFile* file) noexcept;
// Closes after a failed write: releases the file as amatPutClose does, but leaves the
// failed call's message in amatErrorMessage rather than one of the close. Returns amatError.
AmatReturnCode amatPutCloseAfterFailure(AmatPutFile* file) noexcept;
AmatReturnCode amatPutMatrixFull(AmatPutFile* file, AmatMatrix m, const char* description,
                                 const char* const* rowComments, int indent, char pad) noexcept;
AmatReturnCode amatPutMatrixDoc(AmatPutFile* file, AmatMatrix m, const char* description,
                                const char* const* rowComments, int indent) noexcept;
AmatReturnCode amatPutMatrix(AmatPutFile* file, AmatMatrix m) noexcept;
AmatReturnCode amatPutMatrixPad(AmatPutFile* file, AmatMatrix m, char pad) noexcept;
// Opens (no class matrix, binNormal), writes m, closes.
AmatReturnCode amatPutFile(const char* path, int format, AmatMatrix m) noexcept;

// Row-wise writing (named files opened with binTrans only): the file is a valid matrix
// file after every row.
AmatReturnCode amatPutRinit(AmatPutFile* file, const char* name, int ncol, int type) noexcept;
AmatReturnCode amatPutRrow(AmatPutFile* file, const float* row) noexcept;
AmatReturnCode amatPutRend(AmatPutFile* file) noexcept;

// ---- Reader ----
// className "NoClass": no class matrix is read. A failed open leaves the record closed. A
// path that is no regular file (a pipe, a device) is copied into a temporary file first;
// one that cannot be a matrix file is refused with code 5 as soon as that shows.
AmatReturnCode amatGetOpen(const char* path, const char* className, const char* version,
                           AmatGetFile* file) noexcept;
// Delivers the next matrix of the file into target, whose preset name, nrow, ncol and type
// are demands (see the reader's notes in amat_get.cpp). rowsPosition (from fgetpos) resumes
// a growing row matrix. trim: binary character rows lose trailing white space (nonzero) or
// trailing NULs (0). Without demands (no name, type or sizes preset) the only code 2 is a
// matrix refused but passed over whole (a complex or a sparse one): the next call reads
// the one after it. Codes 3 and 4 end the file's reading.
AmatReturnCode amatGetMatrix(AmatGetFile* file, AmatMatrix* target, int voidPrecision,
                             const fpos_t* rowsPosition, int trim) noexcept;
AmatReturnCode amatGetMatrixTrim(AmatGetFile* file, AmatMatrix* target) noexcept;
void amatGetClose(AmatGetFile* file) noexcept;

}  // extern "C"
