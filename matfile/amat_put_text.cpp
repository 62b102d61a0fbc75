// Text writers: one member per element type, laid out for people to read and for the
// text reader to scan back.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"
#include "amat_writer.h"
#include "c_locale.h"

namespace amat {

namespace {

// Output that remembers its first failure; later prints do nothing.
struct TextOut {
  // fp is the stream that every print goes to; failed and savedErrno hold the first failure and
  // its errno.
  FILE* fp;
  bool failed;
  int savedErrno;

  // errno is cleared before each print, so savedErrno belongs to the call that failed and not to
  // an earlier one.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (failed) return;
    va_list args;
    va_start(args, format);
    errno = 0;
    int n = CLocale_vfprintf(fp, format, args);
    va_end(args);
    if (n < 0) Failed();
  }
  void Text(const char* text) {
    if (failed) return;
    errno = 0;
    if (fputs(text, fp) == EOF) Failed();
  }
  void Escaped(const char* text) {
    if (failed) return;
    errno = 0;
    if (!PutEscaped(fp, text)) Failed();
  }
  // Blanks stop at the first failed character.
  void Blanks(int n) {
    for (int i = 0; i < n && !failed; ++i) {
      if (fputc(' ', fp) == EOF) Failed();
    }
  }
  void Failed() {
    failed = true;
    savedErrno = errno;
  }
};

AmatReturnCode WriteFailure(const AmatPutFile* file, const AmatMatrix& m, const char* reason) {
  return Fail(amatError, "Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n",
              m.name, m.nrow, m.ncol, PutFileName(file), reason);
}

// Row types hold an array of row pointers. The other types are column-major, so element (i,j) sits
// at i + j*nrow, computed in size_t so that the product cannot overflow int.
template <class T>
T Element(const AmatMatrix& m, int i, int j) {
  if (IsRowType(m.type)) return static_cast<T* const*>(m.data)[i][j];
  return static_cast<const T*>(m.data)[i + static_cast<size_t>(j) * m.nrow];
}

// Counts decimal digits, with 0 counting as one digit: 0 and 9 give 1, 10 gives 2, and 12345 gives
// 5.
int DigitCount(uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// A comment is written only for rows below commentCount. With indent > 0 it goes after indent-1
// blanks and "# ", escaped so that it stays on one line; with indent 0 it is appended raw, without
// a marker or escaping.
void RowEnd(TextOut& out, const char* const* comments, int commentCount, int indent, int row) {
  if (comments && row < commentCount) {
    const char* comment = TextOrEmpty(comments[row]);
    if (indent > 0) {
      out.Blanks(indent - 1);
      out.Text("# ");
      out.Escaped(comment);
    } else {
      out.Text(comment);
    }
  }
  out.Text("\n");
}

void WriteIntegers(TextOut& out, const AmatMatrix& m, const char* const* comments, int count,
                   int indent) {
  // The first pass finds the widest value, so that all columns line up. Values are widened to
  // int64 so that the magnitude of INT32_MIN, 2147483648, fits.
  uint64_t largest = 0;
  bool negative = false;
  for (int j = 0; j < m.ncol; ++j) {
    for (int i = 0; i < m.nrow; ++i) {
      int64_t v = Element<int32_t>(m, i, j);
      if (v < 0) negative = true;
      uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
      if (magnitude > largest) largest = magnitude;
    }
  }
  // One extra place is added when any value is negative. For {-12, 345}: 3 digits plus 1 gives "
  // %4d".
  const int width = DigitCount(largest) + (negative ? 1 : 0);
  for (int i = 0; i < m.nrow; ++i) {
    for (int j = 0; j < m.ncol; ++j) {
      out.Print(" %*d", width, Element<int32_t>(m, i, j));
      // Long rows continue on a new line, indented by four blanks, after every seventh value.
      if ((j + 1) % 7 == 0 && j + 1 < m.ncol) out.Text("\n    ");
    }
    RowEnd(out, comments, count, indent, i);
  }
}

void WriteFloats(TextOut& out, const AmatMatrix& m, const char* const* comments, int count,
                 int indent) {
  for (int i = 0; i < m.nrow; ++i) {
    for (int j = 0; j < m.ncol; ++j) {
      float v = Element<float>(m, i, j);
      // Infinities are clamped to the largest finite float, so that they print as numbers.
      if (v > FLT_MAX) v = FLT_MAX;
      if (v < -FLT_MAX) v = -FLT_MAX;
      // An integral value within ±100000 prints as " %7d" plus 7 blanks. That is 15 characters,
      // the same as " %14.7E", so the columns stay aligned.
      if (v == std::trunc(v) && v >= -100000.0f && v <= 100000.0f) {
        out.Print(" %7d", static_cast<int>(v));
        out.Blanks(7);
      } else {
        out.Print(" %14.7E", static_cast<double>(v));
      }
      if ((j + 1) % 5 == 0 && j + 1 < m.ncol) out.Text("\n    ");
    }
    RowEnd(out, comments, count, indent, i);
  }
}

// True for integral values of at most 7 digits, up to 9999999.
bool SmallIntegral(double v) { return v == std::trunc(v) && std::fabs(v) <= 9999999.0; }

void WriteDoubles(TextOut& out, const AmatMatrix& m, const char* const* comments, int count,
                  int indent, int* widths) {
  // A column of integral values of at most 7 digits is written as an integer column.
  for (int j = 0; j < m.ncol; ++j) {
    // widths[j] ends as the most digits in column j, or 0 if any value in the column is not
    // SmallIntegral. An empty column also gets 0.
    int width = 0;
    for (int i = 0; i < m.nrow; ++i) {
      double v = Element<double>(m, i, j);
      if (!SmallIntegral(v)) {
        width = 0;
        break;
      }
      int digits = DigitCount(static_cast<uint64_t>(std::fabs(v)));
      if (digits > width) width = digits;
    }
    widths[j] = width;
  }
  for (int i = 0; i < m.nrow; ++i) {
    int lineWidth = 0;
    for (int j = 0; j < m.ncol; ++j) {
      double v = Element<double>(m, i, j);
      if (widths[j] > 0) {
        // The width is one more than the digit count, leaving room for a sign. Digits 3 gives "
        // %4d", 5 characters, which is widths[j] + 2.
        out.Print(" %*d", widths[j] + 1, static_cast<int>(v));
        lineWidth += widths[j] + 2;
      } else {
        if (v > DBL_MAX) v = DBL_MAX;
        if (v < -DBL_MAX) v = -DBL_MAX;
        // " %7d" plus 16 blanks is 24 characters, as wide as " %23.16E".
        if (v == std::trunc(v) && v >= -100000.0 && v <= 100000.0) {
          out.Print(" %7d", static_cast<int>(v));
          out.Blanks(16);
        } else {
          out.Print(" %23.16E", v);
        }
        lineWidth += 24;
      }
      // A line breaks once it passes 70 characters, without indentation. Four non-integer columns
      // break after the third, at 72.
      if (lineWidth > 70 && j + 1 < m.ncol) {
        out.Text("\n");
        lineWidth = 0;
      }
    }
    RowEnd(out, comments, count, indent, i);
  }
}

void WriteChars(TextOut& out, const AmatMatrix& m) {
  char* const* rows = static_cast<char* const*>(m.data);
  for (int i = 0; i < m.nrow; ++i) {
    // Each row is escaped so that embedded line breaks cannot split it. A null row, or a null row
    // array, gives an empty line.
    out.Escaped(rows ? TextOrEmpty(rows[i]) : "");
    out.Text("\n");
  }
}

}  // namespace

bool PutEscaped(FILE* fp, const char* text) noexcept {
  // Text with no line break and no backslash is written in one call.
  if (!strpbrk(text, "\n\\")) return fputs(text, fp) != EOF;
  for (const char* c = text; *c; ++c) {
    int ok;
    // A line break becomes backslash-n and a backslash is doubled; the text reader undoes both.
    if (*c == '\n') {
      ok = fputs("\\n", fp);
    } else if (*c == '\\') {
      ok = fputs("\\\\", fp);
    } else {
      ok = fputc(*c, fp);
    }
    if (ok == EOF) return false;
  }
  return true;
}

AmatReturnCode PutTextMatrix(AmatPutFile* file, const AmatMatrix& m, const char* description,
                             const char* const* rowComments, int commentCount,
                             int indent) noexcept {
  if (!file || !m.name) return NullPointer(amatBadFormat);
  // Every print goes through out, so a failure is checked only once, at the end.
  TextOut out{file->fp, false, 0};
  // The description is printed verbatim, without escaping.
  if (description && description[0]) out.Print("%s\n", description);

  int* widths = nullptr;
  switch (m.type) {
    case integerMatrix:
      out.Print("int %s(%d,%d)\n", m.name, m.nrow, m.ncol);
      WriteIntegers(out, m, rowComments, commentCount, indent);
      break;
    case realMatrix:
    case realRowMatrix:
      out.Print("float %s(%d,%d)\n", m.name, m.nrow, m.ncol);
      WriteFloats(out, m, rowComments, commentCount, indent);
      break;
    case doubleMatrix:
    case doubleRowMatrix:
      out.Print("double %s(%d,%d)\n", m.name, m.nrow, m.ncol);
      // At least one entry is allocated, so that 0 columns never asks for zero bytes.
      widths = static_cast<int*>(calloc(m.ncol > 0 ? m.ncol : 1, sizeof(int)));
      // A failed allocation returns before anything else is written for this matrix.
      if (!widths) return WriteFailure(file, m, "not enough memory\n");
      WriteDoubles(out, m, rowComments, commentCount, indent, widths);
      free(widths);
      break;
    case charMatrix: {
      // The declared width never falls below the longest row: a reader sizes its line
      // buffer from it and would cut longer rows.
      int longest = 0;
      char* const* rows = static_cast<char* const*>(m.data);
      for (int i = 0; rows && i < m.nrow; ++i) {
        size_t n = rows[i] ? strlen(rows[i]) : 0;
        // Lengths beyond the int range are clamped to INT32_MAX.
        if (n > static_cast<size_t>(longest)) longest = n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
      }
      // ncol is kept when it is larger, unless the matrix is empty. With nrow 2, ncol 10 and
      // longest 4 the declared width is 10; with ncol 3 it is 4. The reader keeps 2*width+1
      // characters per line, enough for a fully escaped row.
      int declared = (m.nrow != 0 && m.ncol != 0 && m.ncol > longest) ? m.ncol : longest;
      out.Print("char %s(%d,%d)\n", m.name, m.nrow, declared);
      WriteChars(out, m);
      break;
    }
    // Other types get no declaration and no data, only the blank line below.
    default:
      break;
  }
  // A blank line ends each matrix.
  out.Text("\n");
  // Only the first failure is reported, together with its errno.
  if (out.failed) return WriteFailure(file, m, ErrnoText(out.savedErrno));
  return amatOk;
}

}  // namespace amat
