// Reader: open (with the class-matrix check), deliver matrices in file order, close.
//
// The target matrix of amatGetMatrix doubles as a request: a preset name must match, nrow
// and ncol demand exactly k (k > 0) or at most k (-k), type is the element type wanted
// (voidMatrix: as stored). With data preset the reader fills the caller's storage, which
// then holds the demanded type; otherwise it allocates and hands the storage over.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"
#include "c_locale.h"

using amat::Fail;

namespace {

const char* TypeName(int type) {
  static constexpr const char* kNames[] = {"voidMatrix", "integerMatrix", "realMatrix", "doubleMatrix",
                                           "charMatrix", "realRowMatrix", "doubleRowMatrix"};
  return type >= voidMatrix && type <= doubleRowMatrix ? kNames[type] : "unknown";
}

// Element type to deliver for demand D and stored type S.
int DecidedType(int demand, int stored, int voidPrecision, bool callerStorage) {
  switch (demand) {
    case voidMatrix:
      if ((stored == realMatrix || stored == doubleMatrix) &&
          (voidPrecision == realMatrix || voidPrecision == doubleMatrix)) {
        return voidPrecision;
      }
      return stored;
    case doubleMatrix:
      // Caller storage holds doubles whatever the file stores.
      return stored == realMatrix && !callerStorage ? realMatrix : doubleMatrix;
    case doubleRowMatrix:
      return stored == realMatrix && !callerStorage ? realRowMatrix : doubleRowMatrix;
    default:
      return demand;
  }
}

AmatReturnCode NumericAllocationFailure(const AmatGetFile* file, const AmatMatrix& m, long long n) {
  return Fail(amatBadFormat,
              "Error when reading numeric matrix \"%.400s(%d,%d)\" from file\n\"%.400s\", "
              "since it is not possible to allocate storage for\n%lld numeric elements.\n",
              TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name), n);
}

void FreeRowBlocks(void** rows, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i) {
    free(rows[i]);
    rows[i] = nullptr;
  }
}

// Fresh storage for the working matrix of the decided type.
AmatReturnCode AllocateStorage(const AmatGetFile* file, AmatMatrix& m) {
  const int64_t nrow = m.nrow;
  const int64_t ncol = m.ncol;
  const int64_t reported = (nrow != 0 ? nrow : 1) * ncol;
  m.rowCount = 0;
  errno = 0;
  if (m.type == charMatrix) {
    m.data = calloc(nrow > 0 ? nrow : 1, sizeof(char*));
  } else if (amat::IsRowType(m.type)) {
    const int64_t capacity = nrow > 10 ? nrow : 10;
    void** rows = static_cast<void**>(calloc(capacity, sizeof(void*)));
    if (!rows) return NumericAllocationFailure(file, m, reported);
    const size_t rowBytes = static_cast<size_t>(ncol > 0 ? ncol : 1) * amat::ElementSize(m.type);
    for (int64_t i = 0; i < nrow; ++i) {
      rows[i] = malloc(rowBytes);
      if (!rows[i]) {
        FreeRowBlocks(rows, 0, i);
        free(rows);
        return NumericAllocationFailure(file, m, reported);
      }
    }
    m.data = rows;
    m.rowCapacity = static_cast<int32_t>(capacity);
  } else {
    // An empty matrix gets a valid block of one element.
    const int64_t n = nrow * ncol > 0 ? nrow * ncol : 1;
    m.data = malloc(static_cast<size_t>(n) * amat::ElementSize(m.type));
  }
  return m.data ? amatOk : NumericAllocationFailure(file, m, reported);
}

void ReleaseStorage(AmatMatrix& m) {
  if (amat::IsRowType(m.type)) FreeRowBlocks(static_cast<void**>(m.data), 0, m.nrow);
  free(m.data);  // character rows were released by the reader that failed
  m.data = nullptr;
}

AmatReturnCode DataBeyondFile(const AmatGetFile* file, const AmatMatrix& m, int storedType) {
  if (storedType == charMatrix) {
    return Fail(amatBadFormat, "Error reading data of text matrix \"%.40s(%d,%d)\" from file \"%.400s\":\n%.400s\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name), "End-Of-File reached.");
  }
  return Fail(amatBadFormat, "Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
              TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name));
}

// Refuses, before anything is allocated, a matrix whose storage nothing in the file can
// back: data larger than what is left of the file (dataBytes in a binary file), and rows of
// an empty matrix beyond kEmptyRowsLimit. The sizes are not negative here (the demand check
// refused those), and their product stays below 2^62.
AmatReturnCode CheckStorage(const AmatGetFile* file, const AmatMatrix& m, int storedType, int64_t dataBytes,
                            bool allocates) {
  const int64_t nrow = m.nrow;
  const int64_t n = nrow * m.ncol;
  const bool perRow = m.type == charMatrix || amat::IsRowType(m.type);
  if (allocates && n == 0 && perRow && nrow > amat::kEmptyRowsLimit) {
    return Fail(amatBadFormat,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because a matrix without elements may have at most %lld rows.\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name),
                static_cast<long long>(amat::kEmptyRowsLimit));
  }
  int64_t remaining = amat::RemainingBytes(file->fp);
  if (remaining < 0) remaining = 0;
  bool fits;
  if (file->format == 1) {
    fits = dataBytes <= remaining;
  } else {
    // A text number takes a character at least, a text row a line.
    fits = storedType == charMatrix ? nrow <= remaining + 1 : n <= remaining;
  }
  return fits ? amatOk : DataBeyondFile(file, m, storedType);
}

// Prepares the caller's growing row matrix for the rows added since its last read.
AmatReturnCode PrepareResume(AmatGetFile* file, AmatMatrix* target, AmatMatrix& m) {
  const int64_t stored = m.nrow;
  const int64_t held = target->nrow > 0 ? target->nrow : 0;
  if (target->ncol != m.ncol && held > 0) {
    return Fail(amatMismatch,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because column dimension = %d required.\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name), target->ncol);
  }
  if (stored < held) {
    return Fail(amatMismatch,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because row dimension = %d required.\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name), target->nrow);
  }
  void** rows = static_cast<void**>(target->data);
  const int64_t capacity = target->rowCapacity;
  errno = 0;
  if (capacity >= 0) {
    int64_t grown = capacity;
    if (stored > capacity) {
      grown = 2 * capacity > stored ? 2 * capacity : stored;
      if (grown > INT32_MAX) grown = stored;
      void** more = static_cast<void**>(realloc(rows, static_cast<size_t>(grown) * sizeof(void*)));
      if (!more) return NumericAllocationFailure(file, m, stored);
      rows = more;
      target->data = rows;
      target->rowCapacity = static_cast<int32_t>(grown);
    }
    m.rowCapacity = static_cast<int32_t>(grown);
  } else {
    if (stored > held) {
      void** more = static_cast<void**>(realloc(rows, static_cast<size_t>(stored) * sizeof(void*)));
      if (!more) return NumericAllocationFailure(file, m, stored);
      rows = more;
      target->data = rows;
    }
    // Rows held in ring order come back into file order first: a rotation to the left by
    // shift places, in one pass over the held rows.
    const int64_t shift = held - target->rowCount;
    if (shift > 0 && shift < held) std::rotate(rows, rows + shift, rows + held);
    m.rowCapacity = static_cast<int32_t>(-1 - stored);
  }
  m.data = rows;
  m.rowCount = target->rowCount < 0 ? 0 : (target->rowCount > held ? static_cast<int32_t>(held) : target->rowCount);
  const size_t rowBytes = static_cast<size_t>(m.ncol > 0 ? m.ncol : 1) * amat::ElementSize(m.type);
  for (int64_t i = held; i < stored; ++i) {
    rows[i] = malloc(rowBytes);
    if (!rows[i]) {
      FreeRowBlocks(rows, held, i);
      return NumericAllocationFailure(file, m, stored);
    }
  }
  return amatOk;
}

void CloseGetFile(AmatGetFile* file) {
  if (file->fp) fclose(file->fp);
  free(file->name);
  amatFreeStrings(static_cast<char**>(file->classMatrix.data), file->classMatrix.nrow);
  *file = AmatGetFile{};
}

const char* ClassRow(const AmatMatrix& m, int i) {
  char** rows = static_cast<char**>(m.data);
  return i < m.nrow && rows && rows[i] ? rows[i] : "";
}

AmatReturnCode ReadClassMatrix(AmatGetFile* file, const char* className, const char* version) {
  const char* path = file->name;
  AmatMatrix cm{};
  cm.type = charMatrix;
  AmatReturnCode code = amatGetMatrix(file, &cm, 0, nullptr, 1);
  if (code != amatOk) return code == amatMismatch ? amatError : (code == amatEndOfFile ? amatBadFormat : amatOpenFailed);
  const bool isClass = strcmp(cm.name, "class") == 0;
  if (!isClass && strcmp(cm.name, "Aclass") != 0) {
    Fail(amatMismatch,
         "Not possible to read matrices from file \"%.400s\",\n"
         "because the first matrix on file (=\"%.400s\")\n"
         "has not the name \"class\" or \"Aclass\".\n",
         path, cm.name);
    amatFreeMatrix(&cm);
    return amatMismatch;
  }
  free(cm.name);
  cm.name = const_cast<char*>(isClass ? "class" : "Aclass");
  file->classMatrix = cm;  // released with the file from here on
  if (cm.nrow < 3) {
    return Fail(amatOpenFailed,
                "Not possible to read matrices from file \"%.400s\",\n"
                "because matrix \"Aclass\" has less than 3 rows.\n"
                "(in the first row the class-name, in the second row\n"
                "the version-number and in the third row the description text\n"
                "must be stored)\n",
                path);
  }
  if (!className || strcmp(ClassRow(cm, 0), className) != 0) {
    return Fail(amatMismatch,
                "Not possible to read matrices from file \"%.400s\",\n"
                "because the class name (= \"%.400s\") does not correspond to\n"
                "the required class name (= \"%.400s\").\n"
                "Note, that the class name is stored in the first row\n"
                "of the first matrix \"Aclass\" on file.\n",
                path, ClassRow(cm, 0), TextOrEmpty(className));
  }
  if (version && strcmp(ClassRow(cm, 1), version) != 0) {
    return Fail(amatEndOfFile,
                "Not possible to read matrices from file \"%.400s\",\n"
                "because the version number  (= \"%.400s\") does not correspond to\n"
                "the required version number (= \"%.400s\").\n"
                "Note, that the version number is stored in the second row\n"
                "of the first matrix \"Aclass\" on file.\n",
                path, ClassRow(cm, 1), version);
  }
  if (cm.nrow >= 4 && strcmp(ClassRow(cm, 3), "binTrans") == 0) file->binTrans = 1;
  return amatOk;
}

}  // namespace

extern "C" {

AmatReturnCode amatGetOpen(const char* path, const char* className, const char* version,
                           AmatGetFile* file) noexcept {
  if (!file || !path) return amat::NullPointer(amatBadFormat);
  *file = AmatGetFile{};
  errno = 0;
  file->fp = fopen(path, "r");
  if (!file->fp) {
    return Fail(amatOpenFailed, "Not possible to open file \"%.400s\": %.400s\n", path, amat::ErrnoText(errno));
  }
  AmatReturnCode code = amat::BufferStream(file, path);
  if (code != amatOk) {
    CloseGetFile(file);
    return code;
  }
  int c = getc(file->fp);
  if (c == EOF) {
    code = Fail(amatOpenFailed, "Error reading first character from file \"%.400s\":\n%.400s\n", path,
                amat::StreamFailureText(file->fp, errno));
  } else if (c == '#') {
    file->format = 0;
    c = getc(file->fp);
    if (c == EOF) {
      const bool atEnd = !ferror(file->fp);
      code = Fail(atEnd ? amatBadFormat : amatOpenFailed, "Error reading matrix header from file \"%.400s\":\n%.400s\n",
                  path, amat::StreamFailureText(file->fp, errno));
    } else if (c != '1') {
      code = Fail(amatOpenFailed,
                  "Error reading format and version information in first line of \n"
                  "file \"%.400s\": \"#%.400s\" expected, but \"#%c\" found.\n",
                  path, "1", c);
    }
  } else {
    // Binary: the stream reads bytes as they are (there is no text mode here), so the first
    // character goes back rather than the file being opened again.
    file->format = 1;
    if (ungetc(c, file->fp) == EOF) {
      code = Fail(amatOpenFailed, "Error reading first character from file \"%.400s\":\n%.400s\n", path,
                  amat::ErrnoText(errno));
    }
  }
  if (code == amatOk) {
    errno = 0;
    file->name = amat::CopyText(path);
    if (!file->name) {
      code = Fail(amatOpenFailed,
                  "Not possible to allocate enough storage in order to open\n"
                  "file \"%.400s\" for reading of matrices:\n%.400s\n",
                  path, amat::ErrnoText(errno));
    }
  }
  if (code == amatOk && !(className && strcmp(className, "NoClass") == 0)) {
    code = ReadClassMatrix(file, className, version);
  }
  if (code != amatOk) CloseGetFile(file);
  return code;
}

AmatReturnCode amatGetMatrix(AmatGetFile* file, AmatMatrix* target, int voidPrecision,
                             const fpos_t* rowsPosition, int trim) noexcept {
  if (!file || !target || !file->fp) return amat::NullPointer(amatBadFormat);
  AmatMatrix& m = file->current;
  m.name = target->name;
  m.data = target->data;
  m.nrow = 0;
  m.ncol = 0;
  m.type = voidMatrix;
  const bool ownName = target->name == nullptr;

  int precisionDigit = 0;
  int64_t dataBytes = 0;
  AmatReturnCode code;
  if (file->format == 1) {
    code = amatReadBinaryHeader(file, &precisionDigit, &dataBytes);
  } else if (file->format == 0) {
    code = amatScanTextDeclaration(file);
  } else {
    code = Fail(amatBadFormat, "Error should never occur when reading file \"%.400s\"\n(FileFormat = %d).\n",
                TextOrEmpty(file->name), file->format);
  }
  const int stored = m.type;
  const int demand = target->type;
  const bool callerStorage = target->data != nullptr;
  const bool resume = code == amatOk && rowsPosition && callerStorage && amat::IsRowType(demand);

  if (code == amatOk) {
    // A resumed row matrix is checked for its kind and sign of dimensions only.
    AmatMatrix resumeDemand{};
    resumeDemand.type = demand;
    const AmatMatrix* demanded = resume ? &resumeDemand : target;
    code = amatCheckDemand(file, &m, demanded);
    // Zero elements pass at once, whatever the dimensions demanded: nothing is read into
    // numeric storage. Storage per row that the caller supplies (texts, row pointers) has
    // as many rows as the demand allows, so there the rows must stay within it.
    if (code == amatError) {
      const bool callerRows = callerStorage && !resume && (demand == charMatrix || amat::IsRowType(demand));
      code = callerRows ? amat::CheckDimensionDemands(file, &m, demanded) : amatOk;
    }
  }
  // The demanded type is judged after the header met the demands, when the element type
  // to deliver is decided.
  if (code == amatOk && (demand < voidMatrix || demand > doubleRowMatrix)) {
    code = Fail(amatBadFormat, "Error should never occur when reading matrix \"%.400s(%d,%d)\"\nfrom file \"%.400s\" (matrix->type = %d)\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name), demand);
  }
  if (code == amatOk && callerStorage && !resume &&
      (target->nrow == 0 || (target->ncol == 0 && demand != charMatrix) || demand == voidMatrix)) {
    code = Fail(amatBadFormat,
                "Programming error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\".\n"
                "Function amatGetMatrix is called with storage supplied for the\n"
                "matrix data (matrix.data != NULL), but row dimension, column dimension\n"
                "and matrix type are not all predefined\n"
                "(matrix.nrow = %d, matrix.ncol = %d, matrix.type = %.400s)\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name), target->nrow, target->ncol,
                TypeName(demand));
  }
  if (code == amatOk) {
    m.type = DecidedType(demand, stored, voidPrecision, callerStorage);
    // Binary characters of a precision no reader knows are refused before their storage is
    // judged or taken: the refusal does not depend on whether their data are in the file
    // (a stream's copy ends before them).
    if (file->format == 1 && stored == charMatrix) code = amat::CheckCharPrecision(file, m, precisionDigit);
    if (code == amatOk) code = CheckStorage(file, m, stored, dataBytes, !callerStorage || resume);
  }
  bool allocated = false;
  bool resumed = false;
  if (code == amatOk) {
    if (resume) {
      code = PrepareResume(file, target, m);
      resumed = code == amatOk;
      // Rows follow one another only in text files and transposed binary files.
      if (code == amatOk && (file->format == 0 || file->binTrans) && fsetpos(file->fp, rowsPosition) != 0) {
        code = NumericAllocationFailure(file, m, m.nrow);
      }
      if (code == amatOk && file->format == 1 && !file->binTrans) m.rowCount = 0;
    } else if (callerStorage) {
      m.rowCount = 0;
      m.rowCapacity = target->rowCapacity;
    } else {
      code = AllocateStorage(file, m);
      allocated = code == amatOk;
    }
  }
  if (code == amatOk) {
    code = file->format == 1 ? amatReadBinaryData(file, &m, stored, precisionDigit, trim)
                             : amatReadTextData(file, &m);
  }

  if (code == amatOk) {
    target->name = m.name;
    target->nrow = m.nrow;
    target->ncol = m.ncol;
    target->type = m.type;
    target->rowCount = m.rowCount;
    target->rowCapacity = m.rowCapacity;
    target->data = m.data;
  } else {
    if (ownName) free(m.name);
    if (allocated) ReleaseStorage(m);
    // Rows added for this read are not the caller's: its nrow stays as it was.
    if (resumed) FreeRowBlocks(static_cast<void**>(m.data), target->nrow > 0 ? target->nrow : 0, m.nrow);
  }
  m.name = nullptr;
  m.data = nullptr;
  return code;
}

AmatReturnCode amatGetMatrixTrim(AmatGetFile* file, AmatMatrix* target) noexcept {
  return amatGetMatrix(file, target, 0, nullptr, 1);
}

void amatGetClose(AmatGetFile* file) noexcept {
  if (!file || !file->fp) return;
  CloseGetFile(file);
}

}  // extern "C"
