// Matrix files in the text form under libFuzzer, built from parts rather than bytes so that
// the reader is driven past its first line: declarations spaced in every way the scanner
// takes and some it refuses, names of odd characters, numbers of every notation, rows of
// text with escapes, comment and blank lines anywhere, Windows line ends, and a file cut
// off at any point. The matrices before the first flawed part (or the cut) must be read
// exactly; whatever follows may fail but must fail cleanly. The models' readers run on
// the same file as model calls.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

struct Builder {
  FuzzedDataProvider& in;
  std::string text;
  bool crlf;

  void EndLine() { text += crlf && in.ConsumeBool() ? "\r\n" : "\n"; }
  void Blanks() {
    static const char* const kBlanks[] = {"", " ", "  ", "\t", " \t "};
    text += kBlanks[in.ConsumeIntegralInRange(0, 4)];
  }
  // Blank or comment lines, as may stand between matrices and between numbers.
  void Filler() {
    const int lines = in.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < lines; ++i) {
      if (in.ConsumeBool()) {
        // A comment runs to the end of its line, whatever else it holds.
        std::string comment = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 12));
        for (char& c : comment) {
          if (c == '\n' || c == '\r') c = ' ';
        }
        Blanks();
        text += "#" + comment;
      } else {
        Blanks();
      }
      EndLine();
    }
  }
};

// A number as text and the value a reader takes from it.
struct Number {
  std::string text;
  double value;
};

Number MakeNumber(FuzzedDataProvider& in, bool forIntegers) {
  char text[64];
  switch (in.ConsumeIntegralInRange(0, forIntegers ? 2 : 5)) {
    case 0: snprintf(text, sizeof text, "%d", in.ConsumeIntegralInRange(-100000, 100000)); break;
    case 1: snprintf(text, sizeof text, "%.3f", in.ConsumeFloatingPointInRange(-1000.0, 1000.0)); break;
    case 2: snprintf(text, sizeof text, "%+.2e", in.ConsumeFloatingPointInRange(-1e6, 1e6)); break;
    case 3: snprintf(text, sizeof text, "%.17g", in.ConsumeFloatingPoint<double>()); break;
    case 4: snprintf(text, sizeof text, "%s", in.ConsumeBool() ? "-inf" : "nan"); break;
    default: snprintf(text, sizeof text, "%s", in.ConsumeBool() ? ".5" : "2."); break;
  }
  return {text, strtod(text, nullptr)};
}

std::string MakeName(FuzzedDataProvider& in) {
  static const char kChars[] = "abZ_9.)[]-+#\"";
  std::string name(1, "abcZ_"[in.ConsumeIntegralInRange(0, 4)]);
  const int extra = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < extra; ++i) name += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
  return name;
}

// Appends one matrix to the text; returns false when a part of it is flawed on purpose
// (then e is not what a reader must deliver).
bool AppendMatrix(Builder& b, Expected& e) {
  FuzzedDataProvider& in = b.in;
  static const char* const kWords[] = {"int", "float", "double", "char", "integer", "real"};
  const int word = in.ConsumeIntegralInRange(0, in.ConsumeBool() ? 5 : 3);
  static const int kTypes[] = {integerMatrix, realMatrix, doubleMatrix, charMatrix};
  bool sound = word <= 3;
  e.type = sound ? kTypes[word] : voidMatrix;
  e.name = MakeName(in);
  e.nrow = in.ConsumeIntegralInRange(0, 3);
  e.ncol = in.ConsumeIntegralInRange(0, 3);
  // The declaration: blanks around the word and in the parentheses, except where the
  // scanner wants none (before '(' and before ',').
  b.Blanks();
  b.text += kWords[word];
  b.text += in.ConsumeBool() ? " " : "\t ";
  b.text += e.name;
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    b.text += " ";  // a blank before '(' is refused
    sound = false;
  }
  b.text += "(";
  b.Blanks();
  b.text += std::to_string(e.nrow) + ",";
  b.Blanks();
  b.text += std::to_string(e.ncol) + ")";
  if (in.ConsumeBool()) b.text += " trailing text";
  b.EndLine();

  if (e.type == charMatrix) {
    // ncol is the declared width; a row of up to 2 * ncol + 1 characters (escapes
    // included) is read whole.
    for (int i = 0; i < e.nrow; ++i) {
      std::string raw, row;
      const int length = in.ConsumeIntegralInRange(0, 2 * e.ncol + 1);
      while (static_cast<int>(raw.size()) < length) {
        const int pick = in.ConsumeIntegralInRange(0, 5);
        if (pick == 0 && static_cast<int>(raw.size()) + 2 <= length) {
          raw += "\\n";
          row += '\n';
        } else if (pick == 1 && static_cast<int>(raw.size()) + 2 <= length) {
          raw += "\\\\";
          row += '\\';
        } else {
          const char c = " a#\t("[pick % 5];
          raw += c;
          row += c;
        }
      }
      b.text += raw;
      b.EndLine();
      e.rows.push_back(row);
    }
    size_t longest = 0;
    for (const std::string& r : e.rows) longest = std::max(longest, r.size());
    e.ncol = static_cast<int>(longest);
  } else {
    // Numbers in row order, broken over lines anywhere, comments between them.
    const int n = e.nrow * e.ncol;
    std::vector<double> byRows;
    for (int k = 0; k < n; ++k) {
      const Number number = MakeNumber(in, e.type == integerMatrix);
      b.text += " " + number.text;
      if (in.ConsumeIntegralInRange(0, 3) == 0) {
        b.EndLine();
        b.Filler();
      }
      double v = number.value;
      if (e.type == integerMatrix) v = std::trunc(v);
      if (e.type == realMatrix) v = strtof(number.text.c_str(), nullptr);
      byRows.push_back(v);
    }
    b.EndLine();
    e.numbers.resize(byRows.size());
    for (int i = 0; i < e.nrow; ++i) {
      for (int j = 0; j < e.ncol; ++j) e.numbers[i + j * e.nrow] = byRows[i * e.ncol + j];
    }
  }
  if (in.ConsumeBool()) b.EndLine();
  return sound;
}

volatile double sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ModelDataBlock* block = fuzz_runtime::Block();
  static const std::string file = fuzz_matrices::ScratchPath("text.txt");
  const char* path = file.c_str();

  Builder b{in, "#1", in.ConsumeBool()};
  b.EndLine();
  std::vector<Expected> sound;  // the matrices before the first flawed one
  bool flawed = false;
  const int count = in.ConsumeIntegralInRange(0, 5);
  for (int k = 0; k < count; ++k) {
    b.Filler();
    Expected e;
    const bool ok = AppendMatrix(b, e);
    if (!flawed && ok) sound.push_back(e);
    flawed = flawed || !ok;
  }
  b.Filler();
  // A cut anywhere: the matrices that end before it stay sound.
  size_t cut = b.text.size();
  if (in.ConsumeBool() && !b.text.empty()) {
    cut = in.ConsumeIntegralInRange<size_t>(0, b.text.size());
    sound.clear();  // which matrices end before the cut is not tracked
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << b.text.substr(0, cut);

  AmatGetFile f{};
  if (amatGetOpen(path, "NoClass", nullptr, &f) == amatOk) {
    for (const Expected& e : sound) fuzz_matrices::ExpectNext(&f, e, 1);
    for (int k = 0; k < 8; ++k) {
      AmatMatrix m{};
      const AmatReturnCode code = amatGetMatrix(&f, &m, 0, nullptr, 1);
      Check(code >= amatOk && code <= amatBadFormat && code != amatError, "a reader's code");
      amatFreeMatrix(&m);
      if (code == amatEndOfFile) break;
    }
    amatGetClose(&f);
  } else {
    Check(cut < 2, "a file that begins with #1 opens");
  }

  // The models' readers: the list of names and the values of the first sound matrices.
  const char* first = sound.empty() ? "a" : sound[0].name.c_str();
  const int firstType = sound.empty() ? voidMatrix : sound[0].type;
  ResetMarks();
  StringArray names{};
  const int unwound = run_model_call(block, [&] {
    names = ReadMatrixNames(path);
    if (firstType == doubleMatrix || firstType == realMatrix || firstType == integerMatrix) {
      const RealArray a = RealReadArray(path, first, 2);
      sink = RealNrElements(a) > 0 ? a.data[0] : 0;
    }
  });
  if (!sound.empty() && sound.size() == static_cast<size_t>(count)) {
    Check(unwound == 0, "the models' readers read a sound file");
    Check(names.ndims == 2 && names.dims[0] >= static_cast<int>(sound.size()), "every sound matrix listed");
    for (size_t k = 0; k < sound.size(); ++k) Check(sound[k].name == names.data[2 * k], "a listed name");
  }
  block->errorFlag = 0;
  ResetMarks();
  return 0;
}
