// Writer: open (with the class matrix), whole matrices, close.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"
#include "amat_writer.h"
#include "c_locale.h"

namespace amat {

// Used only for messages, so a null file or name gives an empty text.
const char* PutFileName(const AmatPutFile* file) noexcept {
  return file ? TextOrEmpty(file->name) : "";
}

namespace {

// Closes the stream; standard output is flushed and stays open for the process.
bool CloseStream(AmatPutFile* file, int* savedErrno) {
  bool ok;
  errno = 0;
  // isFile is set only for a stream this writer opened from a path; standard output is flushed,
  // never closed.
  if (file->isFile) {
    ok = fclose(file->fp) == 0;
  } else {
    ok = fflush(file->fp) == 0;
  }
  *savedErrno = errno;
  // Clearing fp makes a later amatPutClose on the same record return amatOk without touching the
  // stream.
  file->fp = nullptr;
  free(file->name);
  free(file->rowName);
  file->name = nullptr;
  file->rowName = nullptr;
  return ok;
}

// Numeric data and row pointers must be present for every element the writer reads.
bool DataPresent(const AmatMatrix& m) {
  if (m.type == charMatrix) return true;  // a missing row array counts as empty rows
  // No element is read, so a null data pointer is accepted.
  if (static_cast<int64_t>(m.nrow) * m.ncol == 0) return true;
  if (!m.data) return false;
  // Row types need each of the nrow row pointers non-null, not only the array.
  if (IsRowType(m.type)) {
    void* const* rows = static_cast<void* const*>(m.data);
    for (int i = 0; i < m.nrow; ++i) {
      if (!rows[i]) return false;
    }
  }
  return true;
}

}  // namespace

// strnlen stops at 101, so a name longer than 100 is detected without measuring it all. strcspn
// equal to the length means none of blank, tab, line break or '(' occurs; for "a(b" strcspn gives
// 1 against length 3.
bool TextNameScannable(const char* name) noexcept {
  const size_t length = strnlen(name, 101);
  return length >= 1 && length <= 100 && strcspn(name, " \t\n(") == length;
}

AmatReturnCode UnscannableName(const AmatPutFile* file, const char* name, int nrow,
                               int ncol) noexcept {
  return Fail(amatError, "Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n", name, nrow,
              ncol, PutFileName(file),
              "in a text file the name must have 1 to 100 characters and no blank, tab,\n"
              "line break or '(', or it cannot be read back\n");
}

// format 0 writes text; any other value writes binary. Type, dimensions, name and data are checked
// before either writer runs.
AmatReturnCode PutMatrixCommented(AmatPutFile* file, const AmatMatrix& m,
                                  const char* description, const char* const* rowComments,
                                  int commentCount, int indent, char pad) noexcept {
  if (!file || !file->fp) return NullPointer(amatBadFormat);
  const char* path = PutFileName(file);
  if (m.type == voidMatrix) {
    return Fail(amatError,
                "Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n"
                "The datatype of the matrix is not specified (matrix.type = voidMatrix).\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, path);
  }
  // Relies on voidMatrix to doubleRowMatrix being one contiguous range of the type codes.
  if (m.type < voidMatrix || m.type > doubleRowMatrix) {
    return Fail(amatError,
                "Error should never occur when writing matrix \"%.400s(%d,%d)\" to\n"
                "file \"%.400s\" (matrix.type = %d)\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, path, m.type);
  }
  // A char matrix may carry a negative ncol because the binary writer derives its width from the
  // rows.
  if (m.nrow < 0 || (m.ncol < 0 && m.type != charMatrix)) {
    return Fail(amatError, "Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n",
                TextOrEmpty(m.name), m.nrow, m.ncol, path, "matrix dimensions must be >= 0\n");
  }
  // A missing name or missing data reports a null pointer with the amatBadFormat code.
  if (!m.name || !DataPresent(m)) return NullPointer(amatBadFormat);
  if (file->format == 0) {
    if (!TextNameScannable(m.name)) return UnscannableName(file, m.name, m.nrow, m.ncol);
    return PutTextMatrix(file, m, description, rowComments, commentCount, indent);
  }
  return PutBinaryMatrix(file, m, pad);
}

}  // namespace amat

using amat::Fail;

extern "C" {

// The record is reset first, so on every failure path its pointers are null and amatPutClose
// returns amatOk.
AmatReturnCode amatPutOpen(const char* path, int format, int bstruct, const char* className,
                           const char* version, const char* description,
                           AmatPutFile* file) noexcept {
  if (!file) return amat::NullPointer(amatBadFormat);
  *file = AmatPutFile{};
  file->format = format;

  if (path && path[0]) {
    errno = 0;
    // Only format 1 opens in binary mode; every other format opens in text mode.
    file->fp = fopen(path, format == 1 ? "wb" : "w");
    if (!file->fp) {
      return Fail(amatError, "Error opening file \"%.400s\": %.400s\n", path, amat::ErrnoText(errno));
    }
    file->isFile = 1;
    // The copy belongs to the record and is freed by CloseStream.
    file->name = amat::CopyText(path);
    if (!file->name) {
      // Saved before fclose, which may change errno.
      int savedErrno = errno;
      fclose(file->fp);
      file->fp = nullptr;
      return Fail(amatError,
                  "Not possible to allocate enough storage in order to open\n"
                  "file \"%.400s\" for writing of matrices:\n%.400s\n",
                  path, amat::ErrnoText(savedErrno));
    }
  } else {
    // No path writes to standard output; isFile stays 0 and name stays null.
    file->fp = stdout;
  }
  fgetpos(file->fp, &file->rowHeaderPos);

  errno = 0;
  // Text files begin with the line "#1"; binary files have no such line.
  bool ok = format != 0 || fputs("#1\n", file->fp) != EOF;
  // The class matrix is written only for a non-empty class name; amatPutFile passes "" and gets
  // none.
  if (ok && className && className[0]) {
    // Null version and description become a single blank. The fourth row records the binary
    // structure and is written only in binary files, since text files get a row count of 3.
    const char* rows[4] = {className, version ? version : " ", description ? description : " ",
                           bstruct ? "binTrans" : "binNormal"};
    AmatMatrix classMatrix{};
    // The column count 0 is given because the column count of char matrices is not checked.
    amatSetMatrix(const_cast<char*>("Aclass"), format == 0 ? 3 : 4, 0, charMatrix,
                  const_cast<char**>(rows), &classMatrix);
    // file->bstruct is still zero from the reset while the class matrix is written; the demanded
    // structure is stored only after it succeeds.
    ok = amatPutMatrixFull(file, classMatrix, nullptr, nullptr, 0, ' ') == amatOk;
  }
  // This message replaces any message from writing the class matrix, and the stream is released
  // even though its close result is ignored.
  if (!ok) {
    int savedErrno = errno;
    amat::SetMessage("Error writing class description of class \"%.400s\" to\nfile \"%.400s\":\n%.400s\n",
                     TextOrEmpty(className), TextOrEmpty(path), amat::ErrnoText(savedErrno));
    amat::CloseStream(file, &savedErrno);
    return amatError;
  }
  file->bstruct = bstruct;
  return amatOk;
}

AmatReturnCode amatPutClose(AmatPutFile* file) noexcept {
  if (!file || !file->fp) return amatOk;
  // Detached so CloseStream does not free it; it stays alive for the failure message and is freed
  // at the end.
  char* name = file->name;
  file->name = nullptr;  // kept for the message
  int savedErrno = 0;
  bool ok = amat::CloseStream(file, &savedErrno);
  AmatReturnCode code = amatOk;
  if (!ok) {
    code = Fail(amatError, "Error when closing file \"%.400s\":\n%.400s\n", TextOrEmpty(name),
                amat::ErrnoText(savedErrno));
  }
  free(name);
  return code;
}

// Closing can overwrite amatErrorMessage, so the earlier failure's message is saved and restored.
// The result is always amatError.
AmatReturnCode amatPutCloseAfterFailure(AmatPutFile* file) noexcept {
  char message[amatErrorMessageSize];
  memcpy(message, amatErrorMessage, sizeof message);
  amatPutClose(file);
  memcpy(amatErrorMessage, message, sizeof message);
  return amatError;
}

// The comment count is nrow, so a non-null rowComments needs nrow entries.
AmatReturnCode amatPutMatrixFull(AmatPutFile* file, AmatMatrix m, const char* description,
                                 const char* const* rowComments, int indent, char pad) noexcept {
  return amat::PutMatrixCommented(file, m, description, rowComments, m.nrow, indent, pad);
}

AmatReturnCode amatPutMatrixDoc(AmatPutFile* file, AmatMatrix m, const char* description,
                                const char* const* rowComments, int indent) noexcept {
  return amatPutMatrixFull(file, m, description, rowComments, indent, ' ');
}

AmatReturnCode amatPutMatrix(AmatPutFile* file, AmatMatrix m) noexcept {
  return amatPutMatrixFull(file, m, nullptr, nullptr, 0, ' ');
}

AmatReturnCode amatPutMatrixPad(AmatPutFile* file, AmatMatrix m, char pad) noexcept {
  return amatPutMatrixFull(file, m, nullptr, nullptr, 0, pad);
}

// Writes one matrix with no class matrix. When opening fails there is nothing to close.
AmatReturnCode amatPutFile(const char* path, int format, AmatMatrix m) noexcept {
  AmatPutFile file;
  if (amatPutOpen(path, format, binNormal, "", "", "", &file) != amatOk) return amatError;
  if (amatPutMatrix(&file, m) != amatOk) return amatPutCloseAfterFailure(&file);
  return amatPutClose(&file);
}

}  // extern "C"
