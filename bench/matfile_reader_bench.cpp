// Reading the 25-byte files that declare 2^31 - 1 rows and no columns (refused as text or
// row matrices, delivered without storage per row as numbers), against reading a file of one
// 1 x 1 matrix as the yardstick: both should take about as long, far below a second.
// Scanning numbers near the start of a string of a million numbers should cost what it costs
// in a short string: a scan looks at the string only up to its start index and what it scans.
// Near the end each scan passes once over the characters before its start index (the check
// that the index lies within the string), where it once measured the whole string several
// times over.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "amat.h"
#include "modelica_strings.h"

namespace {

std::string WriteFile(const char* tag, int32_t typeWord, int32_t mrows, int32_t ncols, bool withValue) {
  char path[] = "/tmp/matfile_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) abort();
  const int32_t header[5] = {typeWord, mrows, ncols, 0, 5};
  const double value = 1.5;
  if (write(fd, header, sizeof header) != sizeof header || write(fd, tag, 5) != 5 ||
      (withValue && write(fd, &value, sizeof value) != sizeof value)) {
    abort();
  }
  close(fd);
  return path;
}

void ReadFirst(benchmark::State& state, int32_t typeWord, int32_t mrows, int32_t ncols, int demand) {
  const std::string path = WriteFile("rows", typeWord, mrows, ncols, mrows == 1);
  for (auto _ : state) {
    AmatGetFile file{};
    AmatMatrix m{};
    m.type = demand;
    if (amatGetOpen(path.c_str(), "NoClass", nullptr, &file) != amatOk) abort();
    benchmark::DoNotOptimize(amatGetMatrix(&file, &m, 0, nullptr, 1));
    amatFreeMatrix(&m);
    amatGetClose(&file);
  }
  unlink(path.c_str());
}

void BM_OneByOneMatrix(benchmark::State& state) { ReadFirst(state, 0, 1, 1, voidMatrix); }
void BM_EmptyTextRows(benchmark::State& state) { ReadFirst(state, 51, 2147483647, 0, voidMatrix); }
void BM_EmptyDoubleRows(benchmark::State& state) { ReadFirst(state, 0, 2147483647, 0, doubleRowMatrix); }
void BM_EmptyNumbers(benchmark::State& state) { ReadFirst(state, 0, 2147483647, 0, doubleMatrix); }

// Ten numbers scanned from the given distance to the end of a string of a million numbers.
void ScanTen(benchmark::State& state, bool nearEnd) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += " 12345";
  const int start = nearEnd ? static_cast<int>(text.size()) - 59 : 1;
  for (auto _ : state) {
    int next = start;
    for (int k = 0; k < 10; ++k) next = ScanIntegerCall(text.c_str(), next, 0).nextIndex;
    benchmark::DoNotOptimize(next);
  }
}
void BM_ScanNearStart(benchmark::State& state) { ScanTen(state, false); }
void BM_ScanNearEnd(benchmark::State& state) { ScanTen(state, true); }

}  // namespace

BENCHMARK(BM_OneByOneMatrix);
BENCHMARK(BM_EmptyTextRows);
BENCHMARK(BM_EmptyDoubleRows);
BENCHMARK(BM_EmptyNumbers);
BENCHMARK(BM_ScanNearStart);
BENCHMARK(BM_ScanNearEnd);
BENCHMARK_MAIN();
