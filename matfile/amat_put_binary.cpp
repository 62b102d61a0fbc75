// Binary (MAT version 4) writers: header, name with its NUL, then the elements in the
// file's storage structure.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"
#include "amat_writer.h"

namespace amat {

// Header words and elements are written in host byte order; this assertion confines that to
// little-endian hosts.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "MAT version 4 type words are written for little-endian data");

namespace {

constexpr int kStaging = 512;

// Writes count values produced by get(k), k = 0..count-1, through a staging buffer.
template <class T, class Get>
bool WriteGathered(FILE* fp, int64_t count, Get get) {
  // Up to 512 elements per fwrite, held on the stack; a count of 0 writes nothing and succeeds.
  T staging[kStaging];
  int64_t k = 0;
  while (k < count) {
    int n = 0;
    for (; n < kStaging && k < count; ++n, ++k) staging[n] = get(k);
    if (fwrite(staging, sizeof(T), n, fp) != static_cast<size_t>(n)) return false;
  }
  return true;
}

// Plain types hold columns one after another in memory. Without trans the file gets the same
// order; with trans it gets rows one after another.
template <class T>
bool WriteNumbers(FILE* fp, const AmatMatrix& m, bool trans) {
  const int nrow = m.nrow;
  const int ncol = m.ncol;
  const int64_t count = static_cast<int64_t>(nrow) * ncol;
  // Returns before data is touched, matching DataPresent, which lets empty matrices have no data.
  if (count == 0) return true;
  if (IsRowType(m.type)) {
    T* const* rows = static_cast<T* const*>(m.data);
    if (trans) {
      for (int i = 0; i < nrow; ++i) {
        if (fwrite(rows[i], sizeof(T), ncol, fp) != static_cast<size_t>(ncol)) return false;
      }
      return true;
    }
    // Column order from row storage: k = 3 with nrow 2 reads rows[1][1].
    return WriteGathered<T>(fp, count, [&](int64_t k) { return rows[k % nrow][k / nrow]; });
  }
  const T* data = static_cast<const T*>(m.data);
  if (!trans) return fwrite(data, sizeof(T), count, fp) == static_cast<size_t>(count);
  // Row order from column storage: k = 4 with nrow 2 and ncol 3 gives row 1, column 1, which is
  // data[1 + 1 * 2].
  return WriteGathered<T>(fp, count, [&](int64_t k) { return data[k / ncol + (k % ncol) * static_cast<int64_t>(nrow)]; });
}

// width is the longest row, and lengths holds each row's length. Example in column order: rows
// "ab" and "abcd" with width 4 give position 2 of row 0 a NUL and position 3 the pad.
bool WriteChars(FILE* fp, const AmatMatrix& m, bool trans, char pad, const int32_t* lengths, int width) {
  char* const* rows = static_cast<char* const*>(m.data);
  const int nrow = m.nrow;
  const int64_t count = static_cast<int64_t>(nrow) * width;
  if (trans) {
    // Each row in turn, padded to the width, without a NUL.
    return WriteGathered<char>(fp, count, [&](int64_t k) {
      int64_t i = k / width, j = k % width;
      return j < lengths[i] ? rows[i][j] : pad;
    });
  }
  // Position by position over the rows; a NUL marks where a shorter row ends.
  return WriteGathered<char>(fp, count, [&](int64_t k) {
    int64_t j = k / nrow, i = k % nrow;
    if (j < lengths[i]) return rows[i][j];
    return j == lengths[i] ? '\0' : pad;
  });
}

}  // namespace

AmatReturnCode PutBinaryMatrix(AmatPutFile* file, const AmatMatrix& m, char pad) noexcept {
  if (!file || !m.name) return NullPointer(amatBadFormat);
  const bool trans = file->bstruct == binTrans;
  const size_t nameLength = strlen(m.name) + 1;

  int32_t typeWord = 0;
  int32_t nrow = m.nrow;
  int32_t ncol = m.ncol;
  int32_t* lengths = nullptr;
  switch (m.type) {
    case integerMatrix: typeWord = 20; break;
    case realMatrix:
    case realRowMatrix: typeWord = 10; break;
    case doubleMatrix:
    case doubleRowMatrix: typeWord = 0; break;
    case charMatrix: {
      typeWord = 51;
      // At least one entry is allocated, so nrow 0 never asks malloc for zero bytes.
      lengths = static_cast<int32_t*>(malloc(sizeof(int32_t) * (nrow > 0 ? nrow : 1)));
      if (!lengths) {
        return Fail(amatError, "Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n",
                    m.name, m.nrow, m.ncol, PutFileName(file), "not enough memory\n");
      }
      char* const* rows = static_cast<char* const*>(m.data);
      // m.ncol is ignored for char matrices: the width is the longest row, each length capped at
      // INT32_MAX.
      ncol = 0;
      for (int i = 0; i < nrow; ++i) {
        // A null row array or a null row counts as an empty row.
        size_t n = rows && rows[i] ? strlen(rows[i]) : 0;
        lengths[i] = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
        if (lengths[i] > ncol) ncol = lengths[i];
      }
      break;
    }
    default: break;
  }

  // With trans the header counts are swapped. The name length word includes the terminating NUL,
  // and the header stays in file->header after the call.
  file->header[0] = typeWord;
  file->header[1] = trans ? ncol : nrow;
  file->header[2] = trans ? nrow : ncol;
  file->header[3] = 0;
  file->header[4] = static_cast<int32_t>(nameLength);
  // errno is cleared before the writes and saved before free, so the message shows the failing
  // write's errno.
  errno = 0;
  bool ok = fwrite(file->header, sizeof file->header, 1, file->fp) == 1 &&
            fwrite(m.name, 1, nameLength, file->fp) == nameLength;
  if (ok) {
    switch (m.type) {
      case integerMatrix: ok = WriteNumbers<int32_t>(file->fp, m, trans); break;
      case realMatrix:
      case realRowMatrix: ok = WriteNumbers<float>(file->fp, m, trans); break;
      case doubleMatrix:
      case doubleRowMatrix: ok = WriteNumbers<double>(file->fp, m, trans); break;
      case charMatrix: ok = WriteChars(file->fp, m, trans, pad, lengths, ncol); break;
      default: break;
    }
  }
  int savedErrno = errno;
  free(lengths);
  if (!ok) {
    return Fail(amatError, "Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n",
                m.name, m.nrow, m.ncol, PutFileName(file), ErrnoText(savedErrno));
  }
  return amatOk;
}

}  // namespace amat
