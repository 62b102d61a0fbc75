// Matrix headers: the binary MAT version 4 header with its name, and the text declaration.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"
#include "c_locale.h"

using amat::Fail;

namespace {

constexpr int kNameBuffer = 100;  // characters of a stored name compared with a demanded one

// The T digit of a binary type word.
constexpr int kNumericFlag = 0;
constexpr int kCharFlag = 1;
constexpr int kSparseFlag = 2;

AmatReturnCode HeaderReadFailure(AmatGetFile* file, AmatReturnCode code, const char* reason) {
  return Fail(code, "Error reading matrix header from file \"%.400s\":\n%.400s\n",
              TextOrEmpty(file->name), reason);
}

AmatReturnCode NameAllocationFailure(AmatGetFile* file, long long size, int savedErrno) {
  return Fail(amatBadFormat,
              "Error when reading matrix from file \"%.400s\",\n"
              "because it is not possible to allocate storage for\n"
              "the matrix name (length = %lld)\n:%.400s\n",
              TextOrEmpty(file->name), size, amat::ErrnoText(savedErrno));
}

// Reads the stored name (namlen is not negative). With no demanded name it becomes a new
// text (always terminated, even when the stored bytes carry no NUL); otherwise its first
// 100 characters are compared with the demand.
AmatReturnCode ReadBinaryName(AmatGetFile* file, int32_t namlen) {
  FILE* fp = file->fp;
  // A name longer than the rest of the file cannot be there: refused before its storage.
  if (namlen > 0 && namlen > amat::RemainingBytes(fp)) {
    return HeaderReadFailure(file, amatBadFormat, "End-Of-File reached.");
  }
  errno = 0;
  if (!file->current.name) {
    char* name = static_cast<char*>(malloc(static_cast<size_t>(namlen) + 1));
    if (!name) return NameAllocationFailure(file, namlen, errno);
    if (fread(name, 1, namlen, fp) != static_cast<size_t>(namlen)) {
      free(name);
      return HeaderReadFailure(file, amatBadFormat, amat::StreamFailureText(fp, errno));
    }
    name[namlen] = '\0';
    file->current.name = name;
    return amatOk;
  }

  char stored[kNameBuffer + 2];
  size_t direct = namlen <= kNameBuffer + 1 ? namlen : kNameBuffer;
  if (fread(stored, 1, direct, fp) != direct) {
    return HeaderReadFailure(file, amatBadFormat, amat::StreamFailureText(fp, errno));
  }
  stored[direct] = '\0';
  if (!amat::SkipBytes(fp, namlen - static_cast<int64_t>(direct))) {
    return HeaderReadFailure(file, amatBadFormat, amat::StreamFailureText(fp, errno));
  }
  if (strcmp(stored, file->current.name) != 0) {
    return Fail(amatMismatch,
                "Error when reading matrix \"%.400s\" from file \"%.400s\",\n"
                "because matrix-name = \"%.400s\" required.\n",
                stored, TextOrEmpty(file->name), file->current.name);
  }
  return amatOk;
}

// A complex matrix (imagf nonzero) stores its imaginary part right after the real part; a
// sparse one (T digit 2) stores rows of (row, column, value) and a last row with its sizes.
// Neither is delivered: its data are passed over, so that the next matrix of the file can
// still be read, and it is refused like one of a type that was not asked for.
AmatReturnCode PassOver(AmatGetFile* file, const int32_t* header, int64_t dataBytes, bool ownName) {
  AmatMatrix& m = file->current;
  errno = 0;
  const bool skipped = dataBytes <= amat::RemainingBytes(file->fp) && amat::SkipBytes(file->fp, dataBytes);
  AmatReturnCode code;
  if (!skipped) {
    code = Fail(amatBadFormat,
                "Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name));
  } else if (header[0] % 10 == kSparseFlag) {
    code = Fail(amatMismatch,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because it is a sparse matrix; only full matrices can be read.\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name));
  } else {
    code = Fail(amatMismatch,
                "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
                "because it is a complex matrix (imagf = %d); only real matrices can be read.\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name), header[3]);
  }
  if (ownName) {
    free(m.name);
    m.name = nullptr;
  }
  return code;
}

}  // namespace

namespace amat {

BinaryExtent BinaryMatrixExtent(const int32_t header[5]) noexcept {
  constexpr BinaryExtent kRefusedBeforeName{BinaryMatrixKind::kRefused, 0, 0};
  const int32_t type = header[0];
  const int32_t namlen = header[4];
  if (type / 1000 != 0 || namlen < 0) return kRefusedBeforeName;
  const BinaryExtent refused{BinaryMatrixKind::kRefused, namlen, 0};
  const int t = type % 10;
  const int p = (type / 10) % 10;
  int64_t element;
  if (t == kNumericFlag || t == kSparseFlag) {
    static constexpr int64_t kNumberBytes[3] = {8, 4, 4};  // float64, float32, int32
    if (p < 0 || p > 2) return refused;
    element = kNumberBytes[p];
  } else if (t == kCharFlag && (p == 0 || p == 5)) {
    element = p == 0 ? 8 : 1;  // characters as float64 or as bytes
  } else {
    // Other type flags, and characters of another precision (refused once their header has
    // met the demands, before their storage): nothing after them is read.
    return refused;
  }
  const int32_t mrows = header[1];
  const int32_t ncols = header[2];
  if (mrows < 0 || ncols < 0) return refused;
  const bool complex = header[3] != 0;
  if (complex) element *= 2;
  // Below 2^62 elements; data beyond what any file holds are counted as just that much.
  const int64_t elements = static_cast<int64_t>(mrows) * ncols;
  constexpr int64_t kBeyondAnyFile = int64_t{1} << 62;
  const int64_t data = elements > kBeyondAnyFile / element ? kBeyondAnyFile : elements * element;
  const bool passedOver = complex || t == kSparseFlag;
  return {passedOver ? BinaryMatrixKind::kPassedOver : BinaryMatrixKind::kRead, namlen, data};
}

}  // namespace amat

extern "C" {

AmatReturnCode amatReadBinaryHeader(AmatGetFile* file, int* precisionDigit, int64_t* dataBytes) noexcept {
  if (!file || !file->fp || !precisionDigit || !dataBytes) return amat::NullPointer(amatBadFormat);
  int32_t header[5];
  errno = 0;
  size_t got = fread(header, 1, sizeof header, file->fp);
  if (got != sizeof header) {
    if (ferror(file->fp)) return HeaderReadFailure(file, amatBadFormat, amat::ErrnoText(errno));
    // Nothing left is the normal end; a header cut short is a damaged file.
    return HeaderReadFailure(file, got == 0 ? amatEndOfFile : amatBadFormat, "End-Of-File reached.");
  }
  const int32_t typeWord = header[0];
  if (typeWord / 1000 != 0) {
    return Fail(amatBadFormat,
                "Cannot read matrix from file \"%.400s\".\n"
                "The file has incorrect format (note that binary files must be saved with '-v4' in MATLAB).\n",
                TextOrEmpty(file->name));
  }
  // A name of negative length is refused before anything of it is read, whether a name is
  // demanded or not: nothing after it can be found.
  if (header[4] < 0) return NameAllocationFailure(file, header[4], EINVAL);
  const bool ownName = file->current.name == nullptr;
  AmatReturnCode code = ReadBinaryName(file, header[4]);
  if (code != amatOk) return code;

  const int t = typeWord % 10;
  const int p = (typeWord / 10) % 10;
  *precisionDigit = p;
  int storedType = voidMatrix;
  if (t == kCharFlag) {
    storedType = charMatrix;
  } else if ((t == kNumericFlag || t == kSparseFlag) && p >= 0 && p <= 2) {
    static constexpr int kByPrecision[3] = {doubleMatrix, realMatrix, integerMatrix};
    storedType = kByPrecision[p];
  } else if (t == kNumericFlag || t == kSparseFlag) {
    code = Fail(amatBadFormat,
                "Wrong precision flag (= %d) of numeric matrix \"%.400s\" on file \"%.400s\"\n"
                "Flag must be 0 (= 64-bit) or 1 (32-bit).\n",
                p, file->current.name, TextOrEmpty(file->name));
  } else {
    code = Fail(amatBadFormat,
                "Wrong type flag (= %d) of matrix \"%.400s\" on file \"%.400s\".\n"
                "The type flag must be 0 (= numeric matrix) or 1 (= character matrix).\n",
                t, file->current.name, TextOrEmpty(file->name));
  }
  if (code != amatOk) {
    if (ownName) {
      free(file->current.name);
      file->current.name = nullptr;
    }
    return code;
  }
  file->current.type = storedType;
  file->current.nrow = file->binTrans ? header[2] : header[1];
  file->current.ncol = file->binTrans ? header[1] : header[2];
  const amat::BinaryExtent extent = amat::BinaryMatrixExtent(header);
  *dataBytes = extent.dataBytes;
  if (extent.kind == amat::BinaryMatrixKind::kPassedOver) return PassOver(file, header, extent.dataBytes, ownName);
  return amatOk;
}

AmatReturnCode amatScanTextDeclaration(AmatGetFile* file) noexcept {
  if (!file || !file->fp) return amat::NullPointer(amatBadFormat);
  AmatReturnCode code = amatSkipComments(file);
  if (code != amatOk) return code;

  char line[200];
  errno = 0;
  if (!fgets(line, sizeof line, file->fp)) {
    if (ferror(file->fp)) return HeaderReadFailure(file, amatBadFormat, amat::ErrnoText(errno));
    return HeaderReadFailure(file, amatEndOfFile, "End-Of-File reached.");
  }
  char typeWord[11];
  char name[101];
  // Counts are scanned wider than int, so that one beyond the int range is refused rather
  // than wrapped.
  long long nrow = 0;
  long long ncol = 0;
  static constexpr struct {
    const char* word;
    int type;
  } kTypes[] = {{"int", integerMatrix}, {"float", realMatrix}, {"double", doubleMatrix}, {"char", charMatrix}};
  int type = voidMatrix;
  if (CLocale_sscanf4(line, "%10s %100[^( \t](%lld,%lld)", typeWord, name, &nrow, &ncol) == 4 &&
      nrow >= INT32_MIN && nrow <= INT32_MAX && ncol >= INT32_MIN && ncol <= INT32_MAX) {
    for (const auto& entry : kTypes) {
      if (strcmp(typeWord, entry.word) == 0) type = entry.type;
    }
  }
  if (type == voidMatrix) {
    return Fail(amatBadFormat,
                "Error scanning the following declaration on file \"%.400s\":\n%.400s"
                "Expected is: <type> <name> (<row_dimension>, <column_dimension>)\n"
                "where <type> is \"integer\", \"real\", \"double\" or \"char\" and\n"
                "<name> is the name of the matrix.\n",
                TextOrEmpty(file->name), line);
  }
  if (file->current.name) {
    if (strcmp(name, file->current.name) != 0) {
      return Fail(amatMismatch,
                  "Error scanning the following declaration on file \"%.400s\":\n%.400s"
                  "Name of matrix is wrong, should be \"%.400s\".\n",
                  TextOrEmpty(file->name), line, file->current.name);
    }
  } else {
    errno = 0;
    file->current.name = amat::CopyText(name);
    if (!file->current.name) {
      return NameAllocationFailure(file, static_cast<long long>(strlen(name)) + 1, errno);
    }
  }
  file->current.type = type;
  file->current.nrow = static_cast<int32_t>(nrow);
  file->current.ncol = static_cast<int32_t>(ncol);
  return amatOk;
}

}  // extern "C"
