// The matrix-file reader under libFuzzer: opening (with and without a class matrix), then
// every matrix of the file with demands of type, rows and columns, into storage of the
// reader's or of the caller's, with a resumed read of each row matrix; from a regular file
// and from a pipe. Every delivered element is read, so that storage smaller than what the
// reader reports is found.
//
// Input: five bytes of settings, then the file.
//   0: demanded type (0..7, 7 is no type at all)   1, 2: demanded rows and columns (-8..7)
//   3: bit 0 caller storage, bit 1 trim, bit 2 a pipe, bit 3 a demanded name "a",
//      bits 4-5 the class name (none, "Atrajectory", "C", absent), bit 6 voidPrecision
//      doubleMatrix (else realMatrix), bit 7 resume row matrices
//   4: number of matrices to read (1..16)
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "amat.h"
#include "fuzz_input.h"

namespace {

volatile double sink;

// Reads every element the matrix says it holds.
void Touch(const AmatMatrix& m) {
  if (!m.data) {
    if (static_cast<int64_t>(m.nrow) * m.ncol != 0 && m.type != voidMatrix) abort();
    return;
  }
  double sum = 0;
  switch (m.type) {
    case charMatrix:
      for (int i = 0; i < m.nrow; ++i) {
        const char* row = static_cast<char* const*>(m.data)[i];
        if (row) sum += static_cast<double>(strlen(row));
      }
      break;
    case realRowMatrix:
    case doubleRowMatrix:
      for (int i = 0; i < m.nrow; ++i) {
        const void* row = static_cast<void* const*>(m.data)[i];
        for (int j = 0; j < m.ncol; ++j) {
          sum += m.type == realRowMatrix ? static_cast<const float*>(row)[j] : static_cast<const double*>(row)[j];
        }
      }
      break;
    case integerMatrix:
    case realMatrix:
    case doubleMatrix: {
      const int64_t n = static_cast<int64_t>(m.nrow) * m.ncol;
      for (int64_t k = 0; k < n; ++k) {
        if (m.type == integerMatrix) sum += static_cast<const int32_t*>(m.data)[k];
        if (m.type == realMatrix) sum += static_cast<const float*>(m.data)[k];
        if (m.type == doubleMatrix) sum += static_cast<const double*>(m.data)[k];
      }
      break;
    }
    default:
      abort();  // the reader delivers known types only
  }
  sink = sum;
}

// Storage of the caller's for the demands: |rows| x |columns| entries (at least one each),
// each big enough for any element; rows of row matrices have |columns| such entries.
struct CallerStorage {
  void* data;
  void** rows;
  int count;
};

CallerStorage MakeStorage(int type, int nrow, int ncol) {
  const int rows = nrow < 0 ? -nrow : (nrow > 0 ? nrow : 1);
  const int cols = ncol < 0 ? -ncol : (ncol > 0 ? ncol : 1);
  CallerStorage s{};
  if (type == charMatrix || type == realRowMatrix || type == doubleRowMatrix) {
    s.rows = static_cast<void**>(calloc(rows, sizeof(void*)));
    if (type != charMatrix) {
      for (int i = 0; i < rows; ++i) s.rows[i] = calloc(cols, sizeof(double));
    }
    s.data = s.rows;
  } else {
    s.data = calloc(static_cast<size_t>(rows) * cols, sizeof(double));
  }
  s.count = rows;
  return s;
}

// Frees the caller's storage and, for text rows, the rows the reader put into it; a row
// matrix that was resumed may have grown its pointer array.
void FreeStorage(CallerStorage& s, int type, const AmatMatrix& m, bool delivered) {
  if (type == charMatrix) {
    if (delivered) {
      for (int i = 0; i < m.nrow; ++i) free(static_cast<char**>(m.data)[i]);
    }
    free(s.rows);
  } else if (s.rows) {
    for (int i = 0; i < s.count; ++i) free(s.rows[i]);
    free(s.rows);
  } else {
    free(s.data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int type = data[0] % 8;
  const int nrow = static_cast<int>(data[1] % 16) - 8;
  const int ncol = static_cast<int>(data[2] % 16) - 8;
  const uint8_t flags = data[3];
  const bool callerStorage = flags & 1;
  const int trim = (flags >> 1) & 1;
  const bool asPipe = (flags >> 2) & 1;
  const bool demandName = (flags >> 3) & 1;
  static const char* const kClasses[4] = {"NoClass", "Atrajectory", "C", nullptr};
  const char* className = kClasses[(flags >> 4) & 3];
  const int voidPrecision = (flags >> 6) & 1 ? doubleMatrix : realMatrix;
  const bool resume = (flags >> 7) & 1;
  const int matrices = 1 + data[4] % 16;

  fuzz_input::InputFile input = fuzz_input::Make(data + 5, size - 5, asPipe);
  AmatGetFile file{};
  if (amatGetOpen(input.path, className, nullptr, &file) != amatOk) {
    if (file.fp) abort();  // a failed open leaves nothing open
    fuzz_input::Release(input);
    return 0;
  }
  for (int k = 0; k < matrices; ++k) {
    fpos_t header;
    const bool positioned = fgetpos(file.fp, &header) == 0;
    AmatMatrix m{};
    m.type = type;
    m.nrow = nrow;
    m.ncol = ncol;
    char name[] = "a";
    if (demandName) m.name = name;
    CallerStorage storage{};
    if (callerStorage) {
      storage = MakeStorage(type, nrow, ncol);
      m.data = storage.data;
    }
    const AmatReturnCode code = amatGetMatrix(&file, &m, voidPrecision, nullptr, trim);
    if (code == amatOk) {
      Touch(m);
      fpos_t rows;
      if (resume && !callerStorage && (m.type == realRowMatrix || m.type == doubleRowMatrix) && positioned &&
          fgetpos(file.fp, &rows) == 0 && fsetpos(file.fp, &header) == 0) {
        if (amatGetMatrix(&file, &m, voidPrecision, &rows, trim) == amatOk) Touch(m);
      }
    }
    if (callerStorage) {
      if (code == amatOk && m.type != type) abort();  // caller storage holds the demanded type
      if (!demandName && code == amatOk) free(m.name);
      FreeStorage(storage, type, m, code == amatOk);
    } else {
      if (demandName) m.name = nullptr;  // the caller's text
      amatFreeMatrix(&m);
    }
    if (code == amatEndOfFile) break;
  }
  amatGetClose(&file);
  fuzz_input::Release(input);
  return 0;
}
