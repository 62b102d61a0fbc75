// Row-wise writing: the matrix header (binary) or declaration (text) is rewritten in place
// after every row, so the file is complete after each row.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"
#include "amat_writer.h"
#include "c_locale.h"

using amat::Fail;

namespace {

// Reports a format other than 0 (text) or 1 (binary). Each public function below checks this
// first, so the branches after it only ever see those two values.
AmatReturnCode FormatFailure(const AmatPutFile* file, const char* name) {
  return Fail(amatError,
              "Error should never occur when writing matrix \"%.400s\" to\nfile \"%.400s\" (file.format = %d)\n",
              TextOrEmpty(name), amat::PutFileName(file), file->format);
}

// The matrix is named from rowName, so this serves the setup, the header rewrite and the ending of
// a row-wise matrix. The caller captures errno before any later call can change it.
AmatReturnCode RowWiseFailure(const AmatPutFile* file, int savedErrno) {
  return Fail(amatError, "Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n",
              TextOrEmpty(file->rowName), amat::PutFileName(file), amat::ErrnoText(savedErrno));
}

// row is the 1-based number of the failed row, as counted in amatPutRrow.
AmatReturnCode RowFailure(const AmatPutFile* file, int row, int savedErrno) {
  return Fail(amatError, "Error when writing row %d of matrix \"%.400s\" row-wise\nto file \"%.400s\": %.400s\n",
              row, TextOrEmpty(file->rowName), amat::PutFileName(file), amat::ErrnoText(savedErrno));
}

// Rewrites the declaration (text) or header (binary) at rowHeaderPos and returns to the end.
AmatReturnCode RewriteHeader(AmatPutFile* file) {
  // here is the current end of the data. The header is written at rowHeaderPos, and the stream
  // then returns here so that the next row follows the last one.
  fpos_t here;
  errno = 0;
  bool ok = fgetpos(file->fp, &here) == 0 && fsetpos(file->fp, &file->rowHeaderPos) == 0;
  if (ok) {
    if (file->format == 0) {
      // rowHeaderPos lies on the blank right after the name. So "(12,4) " turns " (0,4)" and one
      // pad blank into "name(12,4) ", followed by the remaining pad. The reader's name scan stops
      // at '(', so the lost blank does no harm.
      ok = CLocale_fprintf(file->fp, "(%d,%d) ", file->rowsWritten, file->rowLength) >= 0;
    } else {
      // All five header words are written again; between calls only the row count in header[2]
      // changes.
      ok = fwrite(file->header, sizeof file->header, 1, file->fp) == 1;
    }
    // The return seek is tried even after a failed write, and a failure of either step fails the
    // call.
    ok = fsetpos(file->fp, &here) == 0 && ok;
  }
  return ok ? amatOk : RowWiseFailure(file, errno);
}

// Writes one row of values; binary double rows are widened so that the bytes match the
// header's type word 0.
bool WriteRow(AmatPutFile* file, const float* row) {
  // In text, a line break and four blanks follow every fifth value except the last, so 12 values
  // break after the 5th and 10th. A row of length 0 gives a bare line end in text and writes
  // nothing in binary.
  const int n = file->rowLength;
  if (file->format == 0) {
    for (int j = 0; j < n; ++j) {
      if (CLocale_fprintf(file->fp, " %14.7E", static_cast<double>(row[j])) < 0) return false;
      if ((j + 1) % 5 == 0 && j + 1 < n && fputs("\n    ", file->fp) == EOF) return false;
    }
    return fputc('\n', file->fp) != EOF;
  }
  // Type word 10 declares 32-bit floats, so the values go out unchanged.
  if (file->rowType == realMatrix) {
    return fwrite(row, sizeof(float), n, file->fp) == static_cast<size_t>(n);
  }
  // Type word 0 declares 64-bit values, so the floats are widened through this buffer; 600 values
  // go out in chunks of 256, 256 and 88.
  double staging[256];
  for (int j = 0; j < n;) {
    int k = 0;
    for (; k < 256 && j < n; ++k, ++j) staging[k] = row[j];
    if (fwrite(staging, sizeof(double), k, file->fp) != static_cast<size_t>(k)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

AmatReturnCode amatPutRinit(AmatPutFile* file, const char* name, int ncol, int type) noexcept {
  if (!file || !name || !file->fp) return amat::NullPointer(amatBadFormat);
  const char* path = amat::PutFileName(file);
  // Each row rewrites the header by seeking back, which needs a real file.
  if (!file->isFile) {
    return Fail(amatError,
                "Not possible to use functions amatPutRxxx, in order to write\n"
                "matrix \"%.400s\" row-wise, because output stream is no file, but stdout.\n",
                name);
  }
  int rowType;
  // The row variants of each type are accepted and recorded as the plain type.
  if (type == realMatrix || type == realRowMatrix) {
    rowType = realMatrix;
  } else if (type == doubleMatrix || type == doubleRowMatrix) {
    rowType = doubleMatrix;
  } else {
    return Fail(amatError,
                "Wrong argument \"type\" (= %d) in function amatPutRinit,\n"
                "when initializing writing of matrix \"%.400s\" to file \"%.400s\".\n"
                "(type = realMatrix or doubleMatrix required).\n",
                type, name, path);
  }
  if (ncol < 0) {
    return Fail(amatError,
                "Wrong argument \"ncol\" (= %d) in function amatPutRinit,\n"
                "when initializing writing of matrix \"%.400s\" to file \"%.400s\".\n"
                "(ncol >= 0 required).\n",
                ncol, name, path);
  }
  // Rows go out one after another. In column-major binary data that only reads back as a
  // transposed matrix, since the reader of such files takes header[2] as the row count.
  if (file->bstruct != binTrans) {
    return Fail(amatError,
                "In order to write matrix \"%.400s\" row-wise to file \"%.400s\",\n"
                "the file has to be opened with \"bstruct = binTrans\" and not\n"
                "with \"bstruct = binNormal\" (function amatPutOpen).\n",
                name, path);
  }
  if (file->format != 0 && file->format != 1) return FormatFailure(file, name);
  // A name that the text reader could not scan back is refused before anything is written.
  if (file->format == 0 && !amat::TextNameScannable(name)) return amat::UnscannableName(file, name, 0, ncol);
  // A row-wise matrix left without amatPutRend is dropped here. A non-null rowName is what marks a
  // row-wise matrix as active for amatPutRrow and amatPutRend.
  free(file->rowName);
  file->rowName = amat::CopyText(name);
  if (!file->rowName) {
    return Fail(amatError,
                "Not possible to allocate enough storage in order to open\n"
                "file \"%.400s\" for writing of matrix \"%.400s\":\n%.400s\n",
                path, name, amat::ErrnoText(errno));
  }
  file->rowType = rowType;
  file->rowLength = ncol;
  file->rowsWritten = 0;

  errno = 0;
  bool ok;
  if (file->format == 0) {
    // rowHeaderPos is taken right after the name. The 29 blanks let the row count grow in place,
    // for example from "(0,4)" to "(2147483647,4)".
    ok = fputs(rowType == doubleMatrix ? "double " : "float ", file->fp) != EOF &&
         fputs(name, file->fp) != EOF && fgetpos(file->fp, &file->rowHeaderPos) == 0 &&
         CLocale_fprintf(file->fp, " (0,%d)%29s\n", ncol, "") >= 0;
  } else {
    const size_t nameLength = strlen(name) + 1;
    // The header words are: 10 for 32-bit floats or 0 for 64-bit; the row length; the rows written
    // so far; 0 for a real matrix; and the name length counting its NUL. rowHeaderPos lies before
    // the header.
    file->header[0] = rowType == realMatrix ? 10 : 0;
    file->header[1] = ncol;
    file->header[2] = 0;
    file->header[3] = 0;
    file->header[4] = static_cast<int32_t>(nameLength);
    ok = fgetpos(file->fp, &file->rowHeaderPos) == 0 &&
         fwrite(file->header, sizeof file->header, 1, file->fp) == 1 &&
         fwrite(name, 1, nameLength, file->fp) == nameLength;
  }
  // rowName is released on failure, so later amatPutRrow calls are refused instead of writing
  // behind a broken header.
  if (!ok) {
    AmatReturnCode code = RowWiseFailure(file, errno);
    free(file->rowName);
    file->rowName = nullptr;
    return code;
  }
  return amatOk;
}

AmatReturnCode amatPutRrow(AmatPutFile* file, const float* row) noexcept {
  // A null row is accepted only when rows have length 0.
  if (!file || !file->fp || !file->rowName || (!row && file->rowLength > 0)) {
    return amat::NullPointer(amatBadFormat);
  }
  if (file->format != 0 && file->format != 1) return FormatFailure(file, file->rowName);
  // Text files count rows in rowsWritten and binary files in header[2]. The number is 1-based, so
  // after 3 rows it is 4.
  const int rowNumber = (file->format == 0 ? file->rowsWritten : file->header[2]) + 1;
  fpos_t rowStart;
  errno = 0;
  if (fgetpos(file->fp, &rowStart) != 0 || !WriteRow(file, row)) {
    int savedErrno = errno;
    // The next row starts where this one did, so a partial row never shifts the data.
    fsetpos(file->fp, &rowStart);
    return RowFailure(file, rowNumber, savedErrno);
  }
  // The count grows only after the whole row has been written, so a failed row leaves the header
  // as it was.
  if (file->format == 0) {
    file->rowsWritten += 1;
  } else {
    file->header[2] += 1;
  }
  // A row that is not described by the header on disk is lost: a failed rewrite or flush
  // is a failure of this row.
  if (RewriteHeader(file) != amatOk) return amatError;
  errno = 0;
  // The flush makes the row and its header reach the file before success is returned.
  if (fflush(file->fp) != 0) return RowFailure(file, rowNumber, errno);
  return amatOk;
}

AmatReturnCode amatPutRend(AmatPutFile* file) noexcept {
  // With no active row-wise matrix (never started, already ended, or failed to start), there is
  // nothing to end.
  if (!file || !file->fp || !file->rowName) return amatOk;
  if (file->format != 0 && file->format != 1) return FormatFailure(file, file->rowName);
  AmatReturnCode code = amatOk;
  errno = 0;
  // Text files get a blank line after the last row, then a final header rewrite. If that line
  // cannot be written, the header is not rewritten.
  if (file->format == 0 && fputc('\n', file->fp) == EOF) {
    code = RowWiseFailure(file, errno);
  } else {
    code = RewriteHeader(file);
  }
  // The row-wise matrix ends even on failure; further rows need a new amatPutRinit.
  free(file->rowName);
  file->rowName = nullptr;
  return code;
}

}  // extern "C"
