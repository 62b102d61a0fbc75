// The models' matrix-file readers under libFuzzer, each run as a model call that may fail
// its checks and unwind: reading a named matrix as Real, Integer or String array or
// value, its size, and the list of a file's matrices.
//
// Input: three bytes of settings, then the file.
//   0: the reader (0..8), bit 7 a pipe   1: the name asked for, "a" to "h"
//   2: rows and columns for RealReadMatrix (0..7 each), and ndims (0..3) from bits 6-7
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffer_pools.h"
#include "fuzz_input.h"
#include "fuzz_runtime.h"
#include "matrix_file_access.h"

namespace {

volatile double sink;

void TouchReals(const RealArray& a) {
  double sum = 0;
  for (int i = 0, n = RealNrElements(a); i < n; ++i) sum += a.data[i];
  sink = sum;
}

void TouchTexts(const StringArray& a) {
  double sum = 0;
  for (int i = 0, n = StringNrElements(a); i < n; ++i) sum += static_cast<double>(strlen(a.data[i]));
  sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  ModelDataBlock* block = fuzz_runtime::Block();
  const int reader = (data[0] & 0x7f) % 9;
  const bool asPipe = data[0] & 0x80;
  char name[2] = {static_cast<char>('a' + data[1] % 8), '\0'};
  const int rows = data[2] & 7;
  const int cols = (data[2] >> 3) & 7;
  const int ndims = data[2] >> 6;
  fuzz_input::InputFile input = fuzz_input::Make(data + 3, size - 3, asPipe);
  const char* path = input.path;
  ResetMarks();
  run_model_call(block, [&] {
    switch (reader) {
      case 0: TouchReals(RealReadMatrix(path, name, rows, cols)); break;
      case 1: TouchReals(RealReadArray(path, name, ndims)); break;
      case 2: sink = RealReadScalar(path, name); break;
      case 3: {
        const IntegerArray a = IntegerReadArray(path, name, ndims);
        sink = IntegerNrElements(a) > 0 ? a.data[IntegerNrElements(a) - 1] : 0;
        break;
      }
      case 4: sink = IntegerReadScalar(path, name); break;
      case 5: TouchTexts(StringReadArray(path, name, ndims)); break;
      case 6: sink = static_cast<double>(strlen(StringReadScalar(path, name))); break;
      case 7: {
        const IntegerArray size = ReadMatrixSize(path, name);
        sink = size.data[0] + size.data[1];
        break;
      }
      default: TouchTexts(ReadMatrixNames(path)); break;
    }
  });
  block->errorFlag = 0;
  ResetMarks();
  fuzz_input::Release(input);
  return 0;
}
