// What the round-trip fuzz targets share: a scratch file, the matrices they expect a reader
// to deliver, and what the text form gives back for the numbers it prints.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "amat.h"
#include "temp_folder.h"

namespace fuzz_matrices {

inline void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "fuzz check failed: %s (last matrix-file message: %s)\n", what, amatErrorMessage);
    abort();
  }
}

// A path in a folder of its own, in memory where the system has /dev/shm (files are written
// and synced for every input); the folder goes with what it holds when the process ends.
inline std::string ScratchPath(const char* name) {
  static TempFolder folder([] {
    struct stat st;
    return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
               ? "/dev/shm"
               : "/tmp";
  }());
  if (!folder.made()) abort();
  return folder / name;
}

// A matrix as a reader must deliver it: its name, type and sizes, its elements column-major
// (as doubles), or its text rows (an absent row counts as empty).
struct Expected {
  std::string name;
  int type = voidMatrix;
  int nrow = 0;
  int ncol = 0;
  std::vector<double> numbers;
  std::vector<std::string> rows;
};

// A float printed with " %14.7E" and read back.
inline float TextFloatE(float v) {
  char text[64];
  snprintf(text, sizeof text, "%.7E", static_cast<double>(v));
  return strtof(text, nullptr);
}
// A float element of a whole matrix in the text form: integral values up to 100000 are
// printed as integers, the others with " %14.7E".
inline float TextFloat(float v) {
  const double d = v;
  return d == std::trunc(d) && std::fabs(d) <= 100000 ? v : TextFloatE(v);
}
// A float row of a double matrix written row by row in the text form (" %14.7E").
inline double TextRowDouble(float v) {
  char text[64];
  snprintf(text, sizeof text, "%.7E", static_cast<double>(v));
  return strtod(text, nullptr);
}

// The element k (column-major) of a numeric matrix the reader delivered, as a double.
inline double Element(const AmatMatrix& m, int64_t k) {
  switch (m.type) {
    case integerMatrix: return static_cast<const int32_t*>(m.data)[k];
    case realMatrix: return static_cast<const float*>(m.data)[k];
    case doubleMatrix: return static_cast<const double*>(m.data)[k];
    default: abort();
  }
}

// Reads the next matrix of file and checks it against e; NaN matches NaN.
inline void ExpectNext(AmatGetFile* file, const Expected& e, int trim) {
  AmatMatrix m{};
  Check(amatGetMatrix(file, &m, 0, nullptr, trim) == amatOk, "a matrix is read");
  Check(e.name == m.name, "its name");
  Check(e.type == m.type && e.nrow == m.nrow, "its type and rows");
  if (e.type == charMatrix) {
    for (int i = 0; i < m.nrow; ++i) {
      const char* row = static_cast<char**>(m.data)[i];
      Check(e.rows[i] == (row ? row : ""), "a text row");
    }
  } else {
    Check(e.ncol == m.ncol, "its columns");
    for (int64_t k = 0; k < static_cast<int64_t>(m.nrow) * m.ncol; ++k) {
      const double v = Element(m, k);
      Check(v == e.numbers[k] || (std::isnan(v) && std::isnan(e.numbers[k])), "an element");
    }
  }
  amatFreeMatrix(&m);
}

// Opens path and checks that it holds exactly the expected matrices.
inline void ExpectFile(const char* path, const char* className, const char* version,
                       const std::vector<Expected>& expected, int trim) {
  AmatGetFile file{};
  Check(amatGetOpen(path, className, version, &file) == amatOk, "the file opens");
  for (const Expected& e : expected) ExpectNext(&file, e, trim);
  AmatMatrix end{};
  Check(amatGetMatrix(&file, &end, 0, nullptr, trim) == amatEndOfFile, "the file ends");
  amatGetClose(&file);
}

}  // namespace fuzz_matrices
