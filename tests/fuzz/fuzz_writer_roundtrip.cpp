// The matrix-file writer and the models' append under libFuzzer: matrices of every stored
// type (integer, float, double, text, float and double rows), written whole and row by row,
// in the text form and in binary files stored by columns or transposed, with or without the
// class matrix; then one matrix appended with RealWriteMatrix. After each step the file is
// read back and every matrix must be what was written: exactly, except where the text form
// prints floats with eight digits (then what the C library reads back from that text).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "amat.h"
#include "buffer_pools.h"
#include "fuzz_matrices.h"
#include "fuzz_runtime.h"
#include "matrix_file_access.h"

namespace {

using fuzz_matrices::Check;
using fuzz_matrices::Expected;
using fuzz_matrices::TextFloat;
using fuzz_matrices::TextFloatE;
using fuzz_matrices::TextRowDouble;

std::string Name(FuzzedDataProvider& in) {
  static const char kChars[] = "abcxyz019_.)";
  std::string name(1, "abcxyz"[in.ConsumeIntegralInRange(0, 5)]);
  const int extra = in.ConsumeIntegralInRange(0, 7);
  for (int i = 0; i < extra; ++i) name += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
  return name;
}

double Number(FuzzedDataProvider& in, bool asFloat) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange(-100, 100);
    case 1: return in.ConsumeIntegralInRange(-20000000, 20000000);
    case 2: return asFloat ? in.ConsumeFloatingPoint<float>() : in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeFloatingPointInRange<double>(-1, 1);
  }
}

std::string Row(FuzzedDataProvider& in) {
  static const char kChars[] = "ab Z#\\\n~0";
  std::string row;
  const int length = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < length; ++i) row += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
  return row;
}

// Storage of one matrix handed to the writer, kept until it is written.
struct Source {
  std::vector<int32_t> ints;
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<std::string> texts;
  std::vector<const char*> textPointers;
  std::vector<void*> rowPointers;
};

AmatMatrix MakeMatrix(FuzzedDataProvider& in, int format, bool transposed, Source& src, Expected& e) {
  static const int kTypes[] = {integerMatrix, realMatrix, doubleMatrix, charMatrix, realRowMatrix, doubleRowMatrix};
  const int type = kTypes[in.ConsumeIntegralInRange(0, 5)];
  e.name = Name(in);
  e.nrow = in.ConsumeIntegralInRange(0, 4);
  e.ncol = in.ConsumeIntegralInRange(0, 4);
  AmatMatrix m{};
  m.name = const_cast<char*>(e.name.c_str());
  m.nrow = e.nrow;
  m.ncol = e.ncol;
  m.type = type;
  const int n = e.nrow * e.ncol;
  if (type == charMatrix) {
    e.type = charMatrix;
    size_t width = 0;
    for (int i = 0; i < e.nrow; ++i) {
      src.texts.push_back(Row(in));
      width = std::max(width, src.texts.back().size());
    }
    for (const std::string& t : src.texts) src.textPointers.push_back(t.c_str());
    m.ncol = 0;
    m.data = src.textPointers.data();
    // Transposed binary rows are padded with blanks to the longest row.
    for (const std::string& t : src.texts) e.rows.push_back(format == 1 && transposed ? t + std::string(width - t.size(), ' ') : t);
    e.ncol = static_cast<int>(width);
    return m;
  }
  const bool floats = type == realMatrix || type == realRowMatrix;
  e.type = type == integerMatrix ? integerMatrix : floats ? realMatrix : doubleMatrix;
  for (int k = 0; k < n; ++k) {
    const double v = Number(in, floats);
    if (type == integerMatrix) {
      src.ints.push_back(static_cast<int32_t>(v >= INT32_MIN && v <= INT32_MAX ? v : 0));
      e.numbers.push_back(src.ints.back());
    } else if (floats) {
      src.floats.push_back(static_cast<float>(v));
      e.numbers.push_back(format == 0 ? TextFloat(src.floats.back()) : src.floats.back());
    } else {
      src.doubles.push_back(v);
      e.numbers.push_back(v);
    }
  }
  if (type == integerMatrix) m.data = src.ints.data();
  if (type == realMatrix) m.data = src.floats.data();
  if (type == doubleMatrix) m.data = src.doubles.data();
  if (type == realRowMatrix || type == doubleRowMatrix) {
    // Row i holds the elements (i, j): the column-major numbers regathered by rows.
    std::vector<double> byRows(static_cast<size_t>(n));
    for (int i = 0; i < e.nrow; ++i) {
      for (int j = 0; j < e.ncol; ++j) {
        if (floats) {
          byRows[i * e.ncol + j] = src.floats[i + j * e.nrow];
        } else {
          byRows[i * e.ncol + j] = src.doubles[i + j * e.nrow];
        }
      }
    }
    if (floats) {
      src.floats.assign(byRows.begin(), byRows.end());
    } else {
      src.doubles = byRows;
    }
    for (int i = 0; i < e.nrow; ++i) {
      src.rowPointers.push_back(floats ? static_cast<void*>(src.floats.data() + i * e.ncol)
                                       : static_cast<void*>(src.doubles.data() + i * e.ncol));
    }
    m.data = src.rowPointers.data();
  }
  return m;
}

// Reads the file back: every matrix as expected, in order; a binary file without class
// matrix and without matrices is empty and does not open.
void ReadBack(const char* path, bool withClass, const std::vector<Expected>& expected) {
  if (!withClass && expected.empty()) {
    AmatGetFile file{};
    if (amatGetOpen(path, "NoClass", nullptr, &file) == amatOpenFailed) return;
    amatGetClose(&file);
  }
  fuzz_matrices::ExpectFile(path, withClass ? "C" : "NoClass", withClass ? "1" : nullptr, expected, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ModelDataBlock* block = fuzz_runtime::Block();
  static const std::string file = fuzz_matrices::ScratchPath("m.mat");
  const char* path = file.c_str();
  const int format = in.ConsumeIntegralInRange(0, 1);
  const bool transposed = in.ConsumeBool();
  // Binary files say that they are transposed in their class matrix.
  const bool withClass = in.ConsumeBool() || (format == 1 && transposed);

  AmatPutFile out;
  Check(amatPutOpen(path, format, transposed ? binTrans : binNormal, withClass ? "C" : "", "1", "d", &out) == amatOk,
        "open for writing");
  std::vector<Expected> expected;
  const int count = in.ConsumeIntegralInRange(0, 6);
  for (int k = 0; k < count; ++k) {
    Source src;
    Expected e;
    const AmatMatrix m = MakeMatrix(in, format, transposed, src, e);
    Check(amatPutMatrix(&out, m) == amatOk, "write");
    expected.push_back(e);
  }
  if (transposed && in.ConsumeBool()) {
    // A float or double matrix written row by row.
    Expected e;
    e.name = Name(in);
    e.type = in.ConsumeBool() ? doubleMatrix : realMatrix;
    e.ncol = in.ConsumeIntegralInRange(1, 4);
    e.nrow = in.ConsumeIntegralInRange(0, 5);
    Check(amatPutRinit(&out, e.name.c_str(), e.ncol, e.type) == amatOk, "start rows");
    std::vector<float> values(static_cast<size_t>(e.nrow) * e.ncol);
    for (float& v : values) v = static_cast<float>(Number(in, true));
    for (int i = 0; i < e.nrow; ++i) Check(amatPutRrow(&out, values.data() + i * e.ncol) == amatOk, "row");
    Check(amatPutRend(&out) == amatOk, "end rows");
    e.numbers.resize(values.size());
    for (int i = 0; i < e.nrow; ++i) {
      for (int j = 0; j < e.ncol; ++j) {
        const float v = values[i * e.ncol + j];
        e.numbers[i + j * e.nrow] = format == 1 ? v : e.type == realMatrix ? TextFloatE(v) : TextRowDouble(v);
      }
    }
    expected.push_back(e);
  }
  Check(amatPutClose(&out) == amatOk, "close");
  ReadBack(path, withClass, expected);

  if (in.ConsumeBool()) {
    // Append: the file becomes binary, the matrices it held keep their values and order,
    // those of the appended matrix's name are dropped, and the new matrix comes last.
    Expected e;
    e.name = !expected.empty() && in.ConsumeBool() ? expected[in.ConsumeIntegralInRange<size_t>(0, expected.size() - 1)].name
                                                   : Name(in);
    e.type = doubleMatrix;
    e.nrow = in.ConsumeIntegralInRange(1, 2);
    e.ncol = in.ConsumeIntegralInRange(1, 2);
    double values[4];
    for (int k = 0; k < e.nrow * e.ncol; ++k) values[k] = Number(in, false);
    e.numbers.resize(static_cast<size_t>(e.nrow) * e.ncol);
    for (int i = 0; i < e.nrow; ++i) {
      for (int j = 0; j < e.ncol; ++j) e.numbers[i + j * e.nrow] = values[i * e.ncol + j];
    }
    int written = 0;
    const char* name = e.name.c_str();
    ResetMarks();
    const int unwound = run_model_call(block, [&] {
      RealArray matrix = RealArray2(e.nrow, e.ncol);
      for (int k = 0; k < e.nrow * e.ncol; ++k) matrix.data[k] = values[k];
      written = RealWriteMatrix(path, name, matrix, 1);
    });
    ResetMarks();
    Check(unwound == 0 && written == 1, "append");
    std::vector<Expected> after;
    for (const Expected& old : expected) {
      if (old.name != e.name) after.push_back(old);
    }
    after.push_back(e);
    ReadBack(path, withClass, after);
  }
  unlink(path);
  return 0;
}
