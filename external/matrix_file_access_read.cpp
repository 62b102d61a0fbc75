// Reading matrices of a matrix file into the runtime's arrays.
//
// A matrix is found by reading the file's matrices from the start and taking the first
// whose name matches; a matrix the reader refuses but passes over whole (a complex or a
// sparse one) is passed over here too. Stored numbers are column-major, the arrays
// row-major: stored element i + j*nrow becomes element (i, j). Before any failed check, the
// file is closed and the matrix just read is freed, since the assertion unwinds past this
// code.
#include <cstdlib>
#include <cstring>

#include "amat.h"
#include "array_shape.h"
#include "buffer_pools.h"
#include "matrix_file_access.h"
#include "matrix_file_access_support.h"
#include "retained_texts.h"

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

// Read without demands, the reader answers amatMismatch only for a matrix that it refuses
// but passes over whole: the next read goes on with the matrix after it. Every other code
// above 1 leaves the reader unable to go on.
bool PassedOver(int ret) noexcept { return ret == amatMismatch; }

// Reads on until the matrix named name, which is then held in s.matrix. A read code that
// ends the file's reading fails "ret<=1" when failReads is set, otherwise it ends the
// search unsuccessfully.
bool Find(ReadSession& s, const char* name, int trim, bool failReads) noexcept {
  for (;;) {
    int ret = ReadNext(s, trim);
    if (PassedOver(ret)) continue;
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

// A copy of text in the simple-string pool (the empty text needs none).
char* SimpleCopy(const char* text) noexcept {
  if (!text || !*text) return kEmptyText;
  const size_t len = strlen(text);
  char* copy = AllocSimpleString(PoolCount(static_cast<int64_t>(len)));
  memcpy(copy, text, len + 1);
  return copy;
}

// The names and kinds of a file's matrices, gathered on the heap while the file is open.
struct NamedKind {
  char* name;  // owned
  const char* kind;
};
struct NameList {
  NamedKind* items;
  int count;
  int capacity;
};

void FreeNames(NameList& list) noexcept {
  for (int k = 0; k < list.count; ++k) free(list.items[k].name);
  free(list.items);
  list = NameList{};
}

const char* KindWord(int type) noexcept {
  if (type == integerMatrix) return "Integer";
  if (type == realMatrix || type == doubleMatrix) return "Real";
  return "Unknown";
}

// Takes over the name that the reader gave m (m keeps none); false when the list cannot
// grow.
bool Add(NameList& list, AmatMatrix& m) noexcept {
  if (!RoomForOne(list.items, list.count, list.capacity)) return false;
  list.items[list.count++] = {m.name, KindWord(m.type)};
  m.name = nullptr;
  return true;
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
  // The rows are copied to the heap, into one block that no mark releases: they stay valid
  // after the model call, and a matrix of any size the reader delivers can be returned.
  size_t bytes = 0;
  for (int i = 0; i < nrow; ++i) bytes += rows && rows[i] ? strlen(rows[i]) + 1 : 0;
  char* copies = bytes > 0 ? RetainTexts(bytes) : nullptr;
  Check(s, bytes == 0 || copies, "copies!=NULL", "Not enough memory to copy the rows of the string matrix");
  for (int i = 0; i < nrow; ++i) {
    const char* row = rows ? rows[i] : nullptr;
    if (!row) {
      texts[i] = kEmptyText;
      continue;
    }
    const size_t length = strlen(row);
    memcpy(copies, row, length + 1);
    texts[i] = copies;
    copies += length + 1;
  }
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
  // One pass over the file: a pipe can be read only once, and a file that changes during
  // the call is listed as it was read.
  NameList list{};
  for (;;) {
    const int ret = ReadNext(s, 1);
    if (PassedOver(ret)) continue;
    if (ret > 1) break;
    if (!Add(list, s.matrix)) {
      FreeNames(list);
      Fail(s, "list!=NULL", "Not enough memory to list the matrices of the file");
    }
  }
  Release(s);

  // The results come from the pools: what does not fit is reported once nothing is held.
  int64_t characters = 0;
  for (int k = 0; k < list.count; ++k) {
    if (*list.items[k].name) characters += static_cast<int64_t>(strlen(list.items[k].name)) + 1;
  }
  const int count = list.count;
  if (!SizesFit(2) || !StringPointersFit(2 * static_cast<int64_t>(count)) ||
      (characters > 0 && !SimpleStringFits(characters - 1))) {
    FreeNames(list);
    StringArray2(count, 2);                         // reports when the array does not fit,
    AllocSimpleString(PoolCount(characters - 1));  // else the names do not
  }
  StringArray names = StringArray2(count, 2);
  for (int k = 0; k < list.count; ++k) {
    names.data[2 * k] = SimpleCopy(list.items[k].name);
    names.data[2 * k + 1] = const_cast<char*>(list.items[k].kind);
  }
  FreeNames(list);
  return names;
}

}  // extern "C"
