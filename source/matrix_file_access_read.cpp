// Reading matrices of a matrix file into the runtime's arrays.
//
// A matrix is found by reading the file's matrices from the start and taking the first
// whose name matches. Stored numbers are column-major, the arrays row-major: stored element
// i + j*nrow becomes element (i, j). Before any failed check, the file is closed and the
// matrix just read is freed, since the assertion unwinds past this code.
#include <cstring>

#include "amat.h"
#include "array_shape.h"
#include "buffer_pools.h"
#include "matrix_file_access.h"
#include "matrix_file_access_support.h"

using namespace matrix_file_access;

namespace {

constexpr const char* kNumericCondition =
    "amatrix.type==doubleMatrix || amatrix.type==realMatrix || amatrix.type==integerMatrix";
char kEmptyText[] = "";

// One open file and the matrix last read from it.
struct ReadSession {
  AmatGetFile file;
  AmatMatrix matrix;
};

void Release(ReadSession& s) noexcept {
  amatFreeMatrix(&s.matrix);
  amatGetClose(&s.file);
}

[[noreturn]] void Fail(ReadSession& s, const char* condText, const char* message) noexcept {
  Release(s);
  Refuse(condText, message);
}

void Check(ReadSession& s, bool ok, const char* condText, const char* message) noexcept {
  if (!ok) Fail(s, condText, message);
}

// Opens without class check; returns the reader's code.
int Open(ReadSession& s, const char* fileName) noexcept {
  return amatGetOpen(fileName, "NoClass", nullptr, &s.file);
}

void OpenChecked(ReadSession& s, const char* fileName) noexcept {
  int ret = Open(s, fileName);
  Check(s, ret == 0, "ret==0", amatErrorMessage);
}

// Reads the next matrix into a fresh record; returns the reader's code.
int ReadNext(ReadSession& s, int trim) noexcept {
  amatFreeMatrix(&s.matrix);
  return amatGetMatrix(&s.file, &s.matrix, 0, nullptr, trim);
}

// Reads on until the matrix named name, which is then held in s.matrix. A read code above
// 1 fails "ret<=1" when failReads is set, otherwise it ends the search unsuccessfully.
bool Find(ReadSession& s, const char* name, int trim, bool failReads) noexcept {
  for (;;) {
    int ret = ReadNext(s, trim);
    if (ret > 1) {
      if (failReads) Fail(s, "ret<=1", amatErrorMessage);
      return false;
    }
    if (ret == 0 && name && s.matrix.name && strcmp(s.matrix.name, name) == 0) return true;
  }
}

void CheckNumeric(ReadSession& s) noexcept {
  const int type = s.matrix.type;
  Check(s, type == doubleMatrix || type == realMatrix || type == integerMatrix, kNumericCondition,
        "No string matrices allowed");
}

int64_t ElementCount(const AmatMatrix& m) noexcept {
  return static_cast<int64_t>(m.nrow) * m.ncol;
}

// Stored element (i, j) of a numeric matrix, converted.
template <class Out, class Stored>
void CopyTransposed(Out* out, const AmatMatrix& m) noexcept {
  const Stored* in = static_cast<const Stored*>(m.data);
  for (int i = 0; i < m.nrow; ++i) {
    for (int j = 0; j < m.ncol; ++j) {
      out[static_cast<int64_t>(i) * m.ncol + j] =
          static_cast<Out>(in[i + static_cast<int64_t>(j) * m.nrow]);
    }
  }
}

template <class Out>
void CopyNumbers(Out* out, const AmatMatrix& m) noexcept {
  if (ElementCount(m) == 0) return;  // no row is visited for rows without columns
  switch (m.type) {
    case integerMatrix: CopyTransposed<Out, int32_t>(out, m); break;
    case realMatrix: CopyTransposed<Out, float>(out, m); break;
    case doubleMatrix: CopyTransposed<Out, double>(out, m); break;
    default: break;
  }
}

// Pool blocks taken while the file is open: when the block cannot fit, the file and the
// matrix are released first and the allocator then reports the failure.
template <class T>
T* Take(ReadSession& s, int64_t n, bool (*fits)(int64_t), T* (*alloc)(int)) noexcept {
  if (!fits(n)) Release(s);
  return alloc(PoolCount(n));
}

char* TakeText(ReadSession& s, const char* text) noexcept {
  if (!text || !*text) return kEmptyText;
  const size_t len = strlen(text);
  if (!SimpleStringFits(static_cast<int64_t>(len))) Release(s);
  char* copy = AllocSimpleString(PoolCount(static_cast<int64_t>(len)));
  memcpy(copy, text, len + 1);
  return copy;
}

// How the Real and Integer members differ.
struct RealKind {
  using Array = RealArray;
  using Element = double;
  static constexpr bool failOpen = true;   // a failed open fails "ret==0"
  static constexpr bool failReads = true;  // a read code above 1 fails "ret<=1"
  static void CheckKind(ReadSession& s) noexcept { CheckNumeric(s); }
  static bool Fit(int64_t n) noexcept { return RealsFit(n); }
  static double* Alloc(int n) noexcept { return AllocReals(n); }
  static RealArray AsVector(RealArray a) noexcept { return RealVector(a); }
};

struct IntegerKind {
  using Array = IntegerArray;
  using Element = int32_t;
  static constexpr bool failOpen = false;   // a failed open ends in "found"
  static constexpr bool failReads = false;  // a read code above 1 ends the search
  static void CheckKind(ReadSession& s) noexcept {
    Check(s, s.matrix.type == integerMatrix, "amatrix.type==integerMatrix",
          "Integer matrix required");
  }
  static bool Fit(int64_t n) noexcept { return IntegersFit(n); }
  static int32_t* Alloc(int n) noexcept { return AllocIntegers(n); }
  static IntegerArray AsVector(IntegerArray a) noexcept { return IntegerVector(a); }
};

template <class K>
typename K::Array ReadNumbers(const char* fileName, const char* matrixName, int ndims) noexcept {
  int32_t* dims = AllocSizes(2);
  ReadSession s{};
  bool opened;
  if (K::failOpen) {
    OpenChecked(s, fileName);
    opened = true;
  } else {
    opened = Open(s, fileName) == 0;
  }
  Check(s, (ndims <= 2) && (ndims >= 1), "(ndims<=2)&&(ndims>=1)",
        "Current version can only read scalars, vectors, and matrices");
  if (!opened || !Find(s, matrixName, 1, K::failReads)) Fail(s, "found", "Read of matrix failed");
  K::CheckKind(s);
  typename K::Element* data = Take(s, ElementCount(s.matrix), K::Fit, K::Alloc);
  CopyNumbers(data, s.matrix);
  dims[0] = s.matrix.nrow;
  dims[1] = s.matrix.ncol;
  Release(s);
  typename K::Array a;
  a.ndims = 2;
  a.dims = dims;
  a.data = data;
  return ndims == 1 ? K::AsVector(a) : a;
}

}  // namespace

extern "C" {

RealArray RealReadMatrix(const char* fileName, const char* matrixName, int rows,
                         int cols) noexcept {
  RealArray result = RealArray2(rows, cols);
  ReadSession s{};
  OpenChecked(s, fileName);
  if (!Find(s, matrixName, 1, true)) Fail(s, "found", "Read of matrix failed");
  Check(s, rows == s.matrix.nrow && cols == s.matrix.ncol,
        "rows==amatrix.nrow && cols==amatrix.ncol", "Matrix dimension incorrect");
  CheckNumeric(s);
  CopyNumbers(result.data, s.matrix);
  Release(s);
  return result;
}

RealArray RealReadArray(const char* fileName, const char* matrixName, int ndims) noexcept {
  return ReadNumbers<RealKind>(fileName, matrixName, ndims);
}

double RealReadScalar(const char* fileName, const char* matrixName) noexcept {
  return RealScalar(RealReadArray(fileName, matrixName, 2));
}

IntegerArray IntegerReadArray(const char* fileName, const char* matrixName, int ndims) noexcept {
  return ReadNumbers<IntegerKind>(fileName, matrixName, ndims);
}

int IntegerReadScalar(const char* fileName, const char* matrixName) noexcept {
  return IntegerScalar(IntegerReadArray(fileName, matrixName, 2));
}

StringArray StringReadArray(const char* fileName, const char* matrixName, int ndims) noexcept {
  int32_t* dims = AllocSizes(1);
  ReadSession s{};
  const bool opened = Open(s, fileName) == 0;
  Check(s, (ndims <= 1) && (ndims >= 1), "(ndims<=1)&&(ndims>=1)",
        "Current version can only read scalars and vectors");
  // Trailing NULs are cut, trailing blanks kept.
  if (!opened || !Find(s, matrixName, 0, true)) Fail(s, "found", "Read of matrix failed");
  Check(s, s.matrix.type == charMatrix, "amatrix.type==charMatrix",
        "Only string matrices allowed");
  const int nrow = s.matrix.nrow;
  char** texts = Take(s, nrow, StringPointersFit, AllocStringPointers);
  char* const* rows = static_cast<char* const*>(s.matrix.data);
  // The rows are copied into the simple-string pool, released with the other results.
  for (int i = 0; i < nrow; ++i) texts[i] = TakeText(s, rows ? rows[i] : nullptr);
  Release(s);
  dims[0] = nrow;
  StringArray a;
  a.ndims = 1;
  a.dims = dims;
  a.data = texts;
  return StringVector(a);
}

char* StringReadScalar(const char* fileName, const char* matrixName) noexcept {
  return StringScalar(StringReadArray(fileName, matrixName, 1));
}

IntegerArray ReadMatrixSize(const char* fileName, const char* matrixName) noexcept {
  IntegerArray result = IntegerArray1(2);
  ReadSession s{};
  OpenChecked(s, fileName);
  if (!Find(s, matrixName, 1, true)) Fail(s, "found", "Read of matrix failed");
  result.data[0] = s.matrix.nrow;
  result.data[1] = s.matrix.ncol;
  Release(s);
  return result;
}

StringArray ReadMatrixNames(const char* fileName) noexcept {
  ReadSession s{};
  OpenChecked(s, fileName);
  int count = 0;
  while (count < INT_MAX && ReadNext(s, 1) <= 1) ++count;
  Release(s);

  StringArray names = StringArray2(count, 2);
  StringSetAll(names, kEmptyText);
  // A second open that fails leaves the empty texts; matrices added to the file since the
  // first pass are not listed (there is no room for them).
  if (Open(s, fileName) == 0) {
    for (int k = 0; k < count; ++k) {
      const int ret = ReadNext(s, 1);
      if (ret > 1) break;
      const int type = s.matrix.type;
      names.data[2 * k] = TakeText(s, s.matrix.name);
      names.data[2 * k + 1] = const_cast<char*>(
          type == integerMatrix ? "Integer"
          : (type == realMatrix || type == doubleMatrix) ? "Real"
                                                          : "Unknown");
    }
    Release(s);
  }
  return names;
}

}  // extern "C"
