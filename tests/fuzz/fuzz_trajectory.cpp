// Trajectory files under libFuzzer: signals with names, descriptions and dataInfo, data
// matrices of each type, written whole or with one of them row by row, in the text form or
// in binary files; read back with the class check, every matrix must hold what was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "amat.h"
#include "atraj.h"
#include "fuzz_matrices.h"

namespace {

using fuzz_matrices::Check;
using fuzz_matrices::Expected;

// Picks up to longest characters from kChars. The bound sizeof kChars - 2 leaves out the
// terminating NUL, so indices run over the fourteen visible characters, a backslash and a newline
// among them.
std::string Text(FuzzedDataProvider& in, int longest) {
  static const char kChars[] = "tx v[]()_#\\\n.1";
  std::string text;
  const int length = in.ConsumeIntegralInRange(0, longest);
  for (int i = 0; i < length; ++i) text += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
  return text;
}

// A heap copy of texts for the trajectory, which frees what it is given.
char** HeapRows(const std::vector<std::string>& texts) {
  // Reserves at least one pointer, so no signals still gives a block to hand over. The strings and
  // the array pass to the trajectory through amatSetMatrix.
  char** rows = static_cast<char**>(malloc((texts.size() ? texts.size() : 1) * sizeof(char*)));
  for (size_t i = 0; i < texts.size(); ++i) rows[i] = strdup(texts[i].c_str());
  return rows;
}

// The text matrix as read back: binary files written with a row-wise matrix are transposed,
// and their rows come back padded with blanks to the longest.
Expected TextMatrix(const char* name, const std::vector<std::string>& rows, bool padded) {
  Expected e;
  e.name = name;
  e.type = charMatrix;
  e.nrow = static_cast<int>(rows.size());
  size_t width = 0;
  for (const std::string& r : rows) width = std::max(width, r.size());
  // With padding, every row is filled with blanks to the longest: rows "ab" and "c" are expected
  // as "ab" and "c ".
  for (const std::string& r : rows) e.rows.push_back(padded ? r + std::string(width - r.size(), ' ') : r);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const std::string file = fuzz_matrices::ScratchPath("traj.mat");
  const char* path = file.c_str();
  const int format = in.ConsumeIntegralInRange(0, 1);
  const int typeIndex = in.ConsumeIntegralInRange(0, 3);
  const int nData = in.ConsumeIntegralInRange(0, 3);
  const int signals = in.ConsumeIntegralInRange(1, 5);
  // -1 means every data matrix is written whole. Otherwise it is the index of the data matrix
  // written row by row, drawn only when there is data.
  const int rowIndex = nData > 0 ? in.ConsumeIntegralInRange(-1, nData - 1) : -1;
  // Padding is expected only for binary files that have a row-wise matrix, as TextMatrix
  // describes.
  const bool padded = format == 1 && rowIndex >= 0;

  AtrajObject traj;
  Check(atrajInit(&traj, nData, typeIndex) == amatOk, "init");
  if (in.ConsumeBool()) traj.trajDescription = strdup(Text(in, 12).c_str());
  std::vector<std::string> names, descriptions;
  for (int i = 0; i < signals; ++i) {
    names.push_back(Text(in, 8));
    descriptions.push_back(Text(in, 10));
  }
  amatSetMatrix(traj.name.name, signals, 0, charMatrix, HeapRows(names), &traj.name);
  amatSetMatrix(traj.description.name, signals, 0, charMatrix, HeapRows(descriptions), &traj.description);
  Expected info;
  info.name = "dataInfo";
  info.type = integerMatrix;
  info.nrow = signals;
  info.ncol = 4;
  int32_t* infoData = static_cast<int32_t*>(malloc(sizeof(int32_t) * 4 * signals));
  for (int k = 0; k < 4 * signals; ++k) {
    // Values run from -3 to 5, sometimes scaled to large ones: 5 * 100001 gives 500005.
    infoData[k] = in.ConsumeIntegralInRange(-3, 5) * (in.ConsumeBool() ? 1 : 100001);
    info.numbers.push_back(infoData[k]);
  }
  amatSetMatrix(traj.info.name, signals, 4, integerMatrix, infoData, &traj.info);

  // The order is name, description, dataInfo, then the data matrices in turn, which is why the
  // row-wise matrix is found later at expected[3 + rowIndex].
  std::vector<Expected> expected = {TextMatrix("name", names, padded), TextMatrix("description", descriptions, padded),
                                    info};
  // The element type comes from what atrajInit chose for typeIndex and is shared by every data
  // matrix. realMatrix stands when there is no data.
  const int type = traj.nData > 0 ? traj.data[0].type : realMatrix;
  const bool floats = type == realMatrix || type == realRowMatrix;
  const bool rowsOfPointers = type == realRowMatrix || type == doubleRowMatrix;
  int rowWiseColumns = 0;
  for (int d = 0; d < nData; ++d) {
    Expected e;
    e.name = traj.data[d].name;
    e.type = floats ? realMatrix : doubleMatrix;
    e.nrow = in.ConsumeIntegralInRange(0, 4);
    e.ncol = in.ConsumeIntegralInRange(1, 3);
    const int n = e.nrow * e.ncol;
    // Column-major values; row matrices hold them by rows.
    std::vector<double> values(static_cast<size_t>(n));
    // values[i + j * nrow] holds element (i, j). With 2 rows and 3 columns, element (1, 2) sits at
    // 1 + 2 * 2 = 5.
    for (double& v : values) v = in.ConsumeBool() ? in.ConsumeIntegralInRange(-9, 9) : in.ConsumeFloatingPointInRange(-1e6, 1e6);
    void* block;
    if (rowsOfPointers) {
      // Each row pointer gets ncol entries copied out of the column-major values, so row matrices
      // hold the same elements by rows.
      void** rows = static_cast<void**>(malloc((e.nrow ? e.nrow : 1) * sizeof(void*)));
      for (int i = 0; i < e.nrow; ++i) {
        rows[i] = malloc(e.ncol * (floats ? sizeof(float) : sizeof(double)));
        for (int j = 0; j < e.ncol; ++j) {
          if (floats) static_cast<float*>(rows[i])[j] = static_cast<float>(values[i + j * e.nrow]);
          else static_cast<double*>(rows[i])[j] = values[i + j * e.nrow];
        }
      }
      block = rows;
    } else {
      block = malloc((n ? n : 1) * (floats ? sizeof(float) : sizeof(double)));
      for (int k = 0; k < n; ++k) {
        if (floats) static_cast<float*>(block)[k] = static_cast<float>(values[k]);
        else static_cast<double*>(block)[k] = values[k];
      }
    }
    amatSetMatrix(traj.data[d].name, e.nrow, e.ncol, type, block, &traj.data[d]);
    for (double v : values) {
      const float f = static_cast<float>(v);
      // Doubles are expected unchanged. Floats are expected as float in binary files and as
      // TextFloat's rendering in the text form.
      e.numbers.push_back(!floats ? v : format == 1 ? f : fuzz_matrices::TextFloat(f));
    }
    // The row-wise matrix's own contents are dropped from what is expected, and only the rows
    // later passed to atrajPutRow count.
    if (d == rowIndex) {
      // Only the rows given while the file is open are written.
      rowWiseColumns = e.ncol;
      e.nrow = 0;
      e.numbers.clear();
    }
    expected.push_back(e);
  }

  AmatPutFile out;
  Check(atrajPutOpen(path, &traj, rowIndex, format, &out) == amatOk, "open");
  if (rowIndex >= 0) {
    Expected& e = expected[3 + rowIndex];
    const int rows = in.ConsumeIntegralInRange(0, 6);
    // The written rows are kept row-major, rows by rowWiseColumns, so each atrajPutRow gets a
    // pointer to the start of row i.
    std::vector<float> written(static_cast<size_t>(rows) * rowWiseColumns);
    for (float& v : written) v = static_cast<float>(in.ConsumeFloatingPointInRange(-1e6, 1e6));
    for (int i = 0; i < rows; ++i) Check(atrajPutRow(&out, &written[i * rowWiseColumns]) == amatOk, "row");
    Check(atrajPutClose(&out, &traj, rowIndex) == amatOk, "close");
    e.nrow = rows;
    e.numbers.resize(written.size());
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < rowWiseColumns; ++j) {
        const float v = written[i * rowWiseColumns + j];
        // Transposes into column-major order: with 3 rows and 2 columns, written[2], which is
        // element (1, 0), goes to numbers[1]. The text form renders each value with the row
        // writer's precision.
        e.numbers[i + j * rows] = format == 1 ? v : floats ? fuzz_matrices::TextFloatE(v) : fuzz_matrices::TextRowDouble(v);
      }
    }
  }
  atrajFree(&traj);
  // Reads the file back with the Atrajectory class check and compares every matrix against
  // expected in order.
  fuzz_matrices::ExpectFile(path, "Atrajectory", "1.1", expected, 0);
  unlink(path);
  return 0;
}
