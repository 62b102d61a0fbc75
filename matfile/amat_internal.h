// Shared pieces of the matrix-file library: message formatting, stream helpers and the
// steps of reading one matrix (header, data, comments).
#pragma once

#include <cstdint>
#include <cstdio>

#include "amat.h"

extern "C" {

// ---- Header and data readers, each returning a code and leaving its message ----
// Both header readers fill file->current (name, nrow, ncol and the stored type); a name
// already in file->current is the demanded one and is compared instead of stored.
// precisionDigit receives the P digit of the binary type word, dataBytes the bytes that
// the data take in the file (amat::BinaryMatrixExtent).
AmatReturnCode amatReadBinaryHeader(AmatGetFile* file, int* precisionDigit, int64_t* dataBytes) noexcept;
AmatReturnCode amatScanTextDeclaration(AmatGetFile* file) noexcept;

AmatReturnCode amatReadBinaryData(AmatGetFile* file, AmatMatrix* m, int storedType,
                                  int precisionDigit, int trim) noexcept;
AmatReturnCode amatReadTextData(AmatGetFile* file, AmatMatrix* m) noexcept;
AmatReturnCode amatReadInt32Data(AmatGetFile* file, AmatMatrix* m) noexcept;
AmatReturnCode amatReadFloat32Data(AmatGetFile* file, AmatMatrix* m) noexcept;
AmatReturnCode amatReadFloat64Data(AmatGetFile* file, AmatMatrix* m) noexcept;
AmatReturnCode amatReadBinaryChars(AmatGetFile* file, AmatMatrix* m, int precisionDigit,
                                   int trim) noexcept;
AmatReturnCode amatReadTextNumbers(AmatGetFile* file, AmatMatrix* m) noexcept;
AmatReturnCode amatReadTextChars(AmatGetFile* file, AmatMatrix* m) noexcept;
// Passes over white space and '#' comment lines; 3 at the end of the file.
AmatReturnCode amatSkipComments(AmatGetFile* file) noexcept;

}  // extern "C"

namespace amat {

// ---- Binary matrices: what follows a header ----
// One rule for the reader and for the copy of a stream (BufferStream), so that the same
// bytes give the same matrices from a pipe as from a file.
constexpr int64_t kBinaryHeaderBytes = 20;
enum class BinaryMatrixKind {
  kRead,        // a matrix the reader delivers (when it meets the caller's demands)
  kPassedOver,  // refused but passed over whole (a complex or a sparse one): reading goes on
  kRefused,     // refused where it stands: nothing after it can be read
};
struct BinaryExtent {
  BinaryMatrixKind kind;
  int64_t nameBytes;  // what the reader reads of the name (none when refused before it)
  int64_t dataBytes;  // what the data take (none when refused before the sizes are known);
                      // beyond any file when huge
};
// header: type word, mrows, ncols, imagf, namlen.
BinaryExtent BinaryMatrixExtent(const int32_t header[5]) noexcept;

// Formats into amatErrorMessage, cut to its size.
void SetMessage(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// Sets the message and returns the code, for one-line failure paths.
AmatReturnCode Fail(AmatReturnCode code, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
AmatReturnCode NullPointer(AmatReturnCode code) noexcept;

// The system's text for the latest failure on f: "End-Of-File reached." at the end of the
// file, else the errno text (taken right after the failing call).
const char* StreamFailureText(FILE* f, int savedErrno) noexcept;
const char* ErrnoText(int savedErrno) noexcept;

// Bytes between the stream position and the end of a regular file; -1 when unknown. A
// stream that is no regular file is copied into a temporary file when it is opened, so
// the size is known for every file the reader reads; where it is not, nothing counts as
// left.
int64_t RemainingBytes(FILE* f) noexcept;

// Replaces the open stream of file, when it is no regular file (a pipe, a terminal, a
// device), by a copy in a temporary file that is read from then on like a regular file
// holding the same bytes. The copy ends after a binary header that the reader cannot read
// past. A stream is refused as it is copied when it cannot be a matrix file: a text line
// beyond any sane length, more than 65536 matrices of a bare header each (an endless
// device of zeros), or more than 1 GiB. Code 0, or 5 with its message (the file then
// still needs closing).
AmatReturnCode BufferStream(AmatGetFile* file, const char* path) noexcept;
// A matrix without elements needs no bytes of the file but still one row pointer per row
// (text and row matrices): its row count is bounded by this instead.
constexpr int64_t kEmptyRowsLimit = int64_t{1} << 16;

// Passes over count bytes of the stream (seeking in regular files); false when the stream
// ends first.
bool SkipBytes(FILE* f, int64_t count) noexcept;

// The dimension demands of the demand check on their own (exact counts and maxima): a
// matrix without elements meets them only when it is read into storage per row that the
// caller supplies.
AmatReturnCode CheckDimensionDemands(const AmatGetFile* file, const AmatMatrix* found,
                                     const AmatMatrix* demand) noexcept;

// The P digit of binary characters: 0 (float64 codes) or 5 (bytes); any other is refused
// with its message.
AmatReturnCode CheckCharPrecision(const AmatGetFile* file, const AmatMatrix& m, int precisionDigit) noexcept;

// Element size in bytes of a numeric storage type (integer, real, double and row types).
int ElementSize(int type) noexcept;
bool IsRowType(int type) noexcept;

// Value conversion of the readers: truncation toward zero with NaN 0 and saturation at
// the int32 range.
int32_t TruncateToInt32(double v) noexcept;

// Copies a text with malloc; NULL on failure.
char* CopyText(const char* text) noexcept;

}  // namespace amat
