// Reading the 25-byte files that declare 2^31 - 1 rows and no columns (refused as text or
// row matrices, delivered without storage per row as numbers), against reading a file of one
// 1 x 1 matrix as the yardstick: both should take about as long, far below a second.
// Scanning numbers near the start of a string of a million numbers should cost what it costs
// in a short string: a scan looks at the string only up to its start index and what it scans.
// Near the end each scan passes once over the characters before its start index (the check
// that the index lies within the string), where it once measured the whole string several
// times over.
// Resuming a row matrix whose rows are held in ring order costs what reading its rows costs:
// 40,000 rows about twice 20,000 (the held rows are brought into file order in one pass).
// bench/ring_resume_instructions.sh counts its instructions.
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

// A transposed binary file of one float row matrix "x" of n rows of one column.
std::string WriteRows(int n) {
  char path[] = "/tmp/matfile_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) abort();
  close(fd);
  AmatPutFile out;
  if (amatPutOpen(path, 1, binTrans, "G", "1", nullptr, &out) != amatOk ||
      amatPutRinit(&out, "x", 1, realMatrix) != amatOk) {
    abort();
  }
  for (int i = 0; i < n; ++i) {
    const float row = static_cast<float>(i);
    if (amatPutRrow(&out, &row) != amatOk) abort();
  }
  if (amatPutRend(&out) != amatOk || amatPutClose(&out) != amatOk) abort();
  return path;
}

// One resume of the n rows held in ring order with the ring's start in the middle: the held
// rows are rotated by n / 2 places and the second half is read again.
__attribute__((noinline)) AmatReturnCode ResumeRing(AmatGetFile* file, AmatMatrix* held, const fpos_t* header,
                                                    const fpos_t* middle, int n) {
  held->nrow = n;
  held->rowCount = n / 2;
  held->rowCapacity = -1 - n;
  if (fsetpos(file->fp, header) != 0) abort();
  return amatGetMatrix(file, held, 0, middle, 1);
}

void BM_RingOrderResume(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = WriteRows(n);
  AmatGetFile file{};
  if (amatGetOpen(path.c_str(), "G", "1", &file) != amatOk) abort();
  fpos_t header, middle;
  const long headerAt = ftell(file.fp);
  if (fgetpos(file.fp, &header) != 0 || fseek(file.fp, headerAt + 22 + 4L * (n / 2), SEEK_SET) != 0 ||
      fgetpos(file.fp, &middle) != 0) {
    abort();
  }
  AmatMatrix held{};
  held.type = realRowMatrix;
  if (fsetpos(file.fp, &header) != 0 || amatGetMatrix(&file, &held, 0, nullptr, 1) != amatOk) abort();
  for (auto _ : state) {
    if (ResumeRing(&file, &held, &header, &middle, n) != amatOk) abort();
  }
  state.SetItemsProcessed(state.iterations() * n);
  amatFreeMatrix(&held);
  amatGetClose(&file);
  unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_OneByOneMatrix);
BENCHMARK(BM_EmptyTextRows);
BENCHMARK(BM_EmptyDoubleRows);
BENCHMARK(BM_EmptyNumbers);
BENCHMARK(BM_ScanNearStart);
BENCHMARK(BM_ScanNearEnd);
BENCHMARK(BM_RingOrderResume)->Arg(20000)->Arg(40000);
BENCHMARK_MAIN();
