// Character data of one matrix (one text per row) and the blank-and-comment skipper of the
// text form.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"
#include "c_locale.h"

using amat::Fail;

namespace {

AmatReturnCode StorageFailure(const AmatGetFile* file, const AmatMatrix* m, long long count) {
  return Fail(amatBadFormat,
              "Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
              "since it is not possible to allocate storage for\n%lld characters.\n",
              TextOrEmpty(m->name), m->nrow, m->ncol, TextOrEmpty(file->name), count);
}

AmatReturnCode ReadFailure(const AmatGetFile* file, const AmatMatrix* m, int savedErrno) {
  return Fail(amatBadFormat, "Error reading data of text matrix \"%.40s(%d,%d)\" from file \"%.400s\":\n%.400s\n",
              TextOrEmpty(m->name), m->nrow, m->ncol, TextOrEmpty(file->name),
              amat::StreamFailureText(file->fp, savedErrno));
}

void ReleaseRows(AmatMatrix* m) {
  char** rows = static_cast<char**>(m->data);
  for (int i = 0; i < m->nrow; ++i) {
    free(rows[i]);
    rows[i] = nullptr;
  }
}

// Keeps the first length characters of row as a new text (ending at a NUL among them).
char* NewText(const char* row, size_t length) {
  char* text = static_cast<char*>(malloc(length + 1));
  if (text) {
    memcpy(text, row, length);
    text[length] = '\0';
  }
  return text;
}

// Reads the ncol stored characters of one column-major block or one row.
bool ReadChars(FILE* fp, char* into, size_t count, int precisionDigit) {
  if (precisionDigit == 5) return fread(into, 1, count, fp) == count;
  double staging[256];
  for (size_t k = 0; k < count;) {
    size_t want = count - k < 256 ? count - k : 256;
    if (fread(staging, sizeof(double), want, fp) != want) return false;
    for (size_t s = 0; s < want; ++s, ++k) {
      into[k] = static_cast<char>(static_cast<uint32_t>(amat::TruncateToInt32(staging[s])) & 0xFFu);
    }
  }
  return true;
}

// One line of a text file, without its line end.
struct LineBuffer {
  char* text;
  size_t length;
  size_t capacity;
};

enum class LineRead { kLine, kNothing, kNoStorage };

// Reads the next line and keeps at most keep of its characters; the rest of the line and
// its line end (a line break, or a carriage return and a line break as files written on
// Windows have them) are passed over. kNothing when the stream ended (or failed) before
// any character.
LineRead ReadLine(FILE* fp, int64_t keep, LineBuffer* line) {
  line->length = 0;
  bool any = false;
  bool carriageReturn = false;  // the last character kept is a carriage return
  int c;
  while ((c = getc(fp)) != EOF) {
    any = true;
    if (c == '\n') {
      if (carriageReturn) --line->length;
      return LineRead::kLine;
    }
    if (static_cast<int64_t>(line->length) >= keep) {
      carriageReturn = false;
      continue;
    }
    if (line->length + 1 >= line->capacity) {
      const size_t grown = line->capacity < 128 ? 128 : 2 * line->capacity;
      char* more = static_cast<char*>(realloc(line->text, grown));
      if (!more) return LineRead::kNoStorage;
      line->text = more;
      line->capacity = grown;
    }
    line->text[line->length++] = static_cast<char>(c);
    carriageReturn = c == '\r';
  }
  if (!any || ferror(fp)) return LineRead::kNothing;
  return LineRead::kLine;
}

}  // namespace

namespace amat {

AmatReturnCode CheckCharPrecision(const AmatGetFile* file, const AmatMatrix& m, int precisionDigit) noexcept {
  if (precisionDigit == 0 || precisionDigit == 5) return amatOk;
  return Fail(amatBadFormat,
              "Wrong precision flag (= %d) of character matrix \"%.400s(%d,%d)\"\non file \"%.400s\".\n"
              "Flag must be 0 (= 64-bit) or 5 (= 8-bit unsigned integer).\n",
              precisionDigit, TextOrEmpty(m.name), m.nrow, m.ncol, TextOrEmpty(file->name));
}

}  // namespace amat

extern "C" {

AmatReturnCode amatReadBinaryChars(AmatGetFile* file, AmatMatrix* m, int precisionDigit,
                                   int trim) noexcept {
  if (!file || !m || !file->fp || !m->data) return amat::NullPointer(amatBadFormat);
  const AmatReturnCode precision = amat::CheckCharPrecision(file, *m, precisionDigit);
  if (precision != amatOk) return precision;
  char** rows = static_cast<char**>(m->data);
  const int nrow = m->nrow;
  const size_t ncol = m->ncol > 0 ? m->ncol : 0;
  for (int i = 0; i < nrow; ++i) rows[i] = nullptr;
  if (nrow <= 0) {
    m->ncol = 0;
    return amatOk;
  }
  const bool trans = file->binTrans != 0;
  const size_t blockSize = trans ? 1 : (static_cast<size_t>(nrow) * ncol > 0 ? static_cast<size_t>(nrow) * ncol : 1);
  char* block = trans ? nullptr : static_cast<char*>(malloc(blockSize));
  char* row = static_cast<char*>(malloc(ncol + 1));
  if (!row || (!trans && !block)) {
    free(block);
    free(row);
    return StorageFailure(file, m, static_cast<long long>(row ? blockSize : ncol + 1));
  }
  errno = 0;
  if (!trans && !ReadChars(file->fp, block, static_cast<size_t>(nrow) * ncol, precisionDigit)) {
    int savedErrno = errno;
    free(block);
    free(row);
    return ReadFailure(file, m, savedErrno);
  }
  AmatReturnCode code = amatOk;
  size_t longest = 0;
  for (int i = 0; i < nrow && code == amatOk; ++i) {
    if (trans) {
      if (!ReadChars(file->fp, row, ncol, precisionDigit)) {
        code = ReadFailure(file, m, errno);
        break;
      }
    } else {
      for (size_t j = 0; j < ncol; ++j) row[j] = block[i + j * nrow];
    }
    size_t kept = ncol;
    if (trim) {
      while (kept > 0 && (row[kept - 1] != '\0' && CLocale_isspace(static_cast<unsigned char>(row[kept - 1])))) --kept;
    } else {
      while (kept > 0 && row[kept - 1] == '\0') --kept;
    }
    if (kept == 0) continue;
    rows[i] = NewText(row, kept);
    if (!rows[i]) {
      code = StorageFailure(file, m, static_cast<long long>(kept) + 1);
      break;
    }
    if (kept > longest) longest = kept;
  }
  free(block);
  free(row);
  if (code != amatOk) {
    ReleaseRows(m);
    return code;
  }
  m->ncol = static_cast<int32_t>(longest);
  return amatOk;
}

AmatReturnCode amatReadTextChars(AmatGetFile* file, AmatMatrix* m) noexcept {
  if (!file || !m || !file->fp || !m->data) return amat::NullPointer(amatBadFormat);
  FILE* fp = file->fp;
  // A row keeps at most twice the declared width (every character escaped) and one more;
  // the rest of a longer line is passed over. The line buffer grows with the line, so an
  // absurd width costs only what the file really holds.
  const int64_t keep = 2 * static_cast<int64_t>(m->ncol > 0 ? m->ncol : 0) + 1;
  LineBuffer line{static_cast<char*>(malloc(128)), 0, 128};
  if (!line.text) return StorageFailure(file, m, 128);
  char** rows = static_cast<char**>(m->data);
  for (int i = 0; i < m->nrow; ++i) rows[i] = nullptr;

  AmatReturnCode code = amatOk;
  size_t longest = 0;
  for (int i = 0; i < m->nrow; ++i) {
    errno = 0;
    const LineRead got = ReadLine(fp, keep, &line);
    if (got == LineRead::kNothing) {
      code = ReadFailure(file, m, errno);
      break;
    }
    if (got == LineRead::kNoStorage) {
      code = StorageFailure(file, m, static_cast<long long>(line.length) + 1);
      break;
    }
    // The row ends at a NUL, as a text does.
    const size_t length = strnlen(line.text, line.length);
    // Undo the escapes in place: backslash-n is a line break, two backslashes are one.
    size_t out = 0;
    for (size_t k = 0; k < length; ++k) {
      if (line.text[k] == '\\' && k + 1 < length && line.text[k + 1] == 'n') {
        line.text[out++] = '\n';
        ++k;
      } else if (line.text[k] == '\\' && k + 1 < length && line.text[k + 1] == '\\') {
        line.text[out++] = '\\';
        ++k;
      } else {
        line.text[out++] = line.text[k];
      }
    }
    rows[i] = NewText(line.text, out);
    if (!rows[i]) {
      code = StorageFailure(file, m, static_cast<long long>(out) + 1);
      break;
    }
    if (out > longest) longest = out;
  }
  free(line.text);
  if (code != amatOk) {
    ReleaseRows(m);
    return code;
  }
  m->ncol = static_cast<int32_t>(longest);
  return amatOk;
}

AmatReturnCode amatSkipComments(AmatGetFile* file) noexcept {
  if (!file || !file->fp) return amat::NullPointer(amatBadFormat);
  FILE* fp = file->fp;
  for (;;) {
    errno = 0;
    int c = getc(fp);
    if (c == EOF) {
      if (ferror(fp)) {
        return Fail(amatBadFormat, "Error reading matrix header from file \"%.400s\":\n%.400s\n",
                    TextOrEmpty(file->name), amat::ErrnoText(errno));
      }
      return Fail(amatEndOfFile, "Error reading matrix header from file \"%.400s\":\n%.400s\n",
                  TextOrEmpty(file->name), "End-of-File reached");
    }
    if (c == '#') {
      while ((c = getc(fp)) != EOF && c != '\n') {
      }
      continue;
    }
    if (CLocale_isspace(c)) continue;
    if (ungetc(c, fp) == EOF) {
      return Fail(amatBadFormat, "Error reading matrix header from file \"%.400s\":\n%.400s\n",
                  TextOrEmpty(file->name), amat::ErrnoText(errno));
    }
    return amatOk;
  }
}

}  // extern "C"
