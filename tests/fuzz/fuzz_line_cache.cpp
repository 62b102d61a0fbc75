// The cached line reader under libFuzzer: two files read line by line, forwards, backwards
// and past their ends, counted and read whole, while they are rewritten under it (in place
// or replaced by a new file), removed and made again. After every step the answer must be
// what the file holds at that moment: the cache may never hand out a line of an older file.
//
// A rewrite here always changes the file's modification time (as writing does, given a clock
// finer than the rewrites): a rewrite in place that kept both the size and the time could
// not be told apart from the parked file without reading it.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffer_pools.h"
#include "file_cache.h"
#include "file_cache_test_hooks.h"
#include "fuzz_matrices.h"
#include "fuzz_runtime.h"
#include "modelica_internal.h"

namespace {

using fuzz_matrices::Check;

// The lines of a text as the readers give them: split at newlines, one carriage return
// before a newline dropped, a last line without newline counted, each cut at a NUL.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    size_t length = end - start;
    if (ended && length > 0 && text[end - 1] == '\r') --length;
    std::string line = text.substr(start, length);
    lines.push_back(line.substr(0, line.find('\0')));
    start = end + 1;
  }
  return lines;
}

std::string MakeText(FuzzedDataProvider& in) {
  std::string text;
  const int lines = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < lines; ++i) {
    const int length = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(190, 260)
                                                            : in.ConsumeIntegralInRange(0, 6);
    for (int k = 0; k < length; ++k) text += "ab\rc \0"[in.ConsumeIntegralInRange(0, 5)];
    if (i + 1 < lines || in.ConsumeBool()) text += in.ConsumeBool() ? "\r\n" : "\n";
  }
  return text;
}

struct TrackedFile {
  std::string path;
  bool exists = false;
  std::string text;
};

int64_t g_clock = 1000000000;  // modification times handed out, one second apart

void Write(TrackedFile& f, const std::string& text, bool inPlace) {
  const std::string target = inPlace ? f.path : f.path + ".new";
  FILE* out = fopen(target.c_str(), "wb");
  Check(out != nullptr, "write a file");
  fwrite(text.data(), 1, text.size(), out);
  fclose(out);
  const struct timespec times[2] = {{g_clock, 0}, {g_clock, 0}};
  ++g_clock;
  utimensat(AT_FDCWD, target.c_str(), times, 0);
  if (!inPlace) Check(rename(target.c_str(), f.path.c_str()) == 0, "replace a file");
  f.exists = true;
  f.text = text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ModelDataBlock* block = fuzz_runtime::Block();
  static TrackedFile files[2] = {{fuzz_matrices::ScratchPath("lines0.txt"), false, ""},
                                 {fuzz_matrices::ScratchPath("lines1.txt"), false, ""}};
  for (TrackedFile& f : files) {
    unlink(f.path.c_str());
    f.exists = false;
    f.text.clear();
  }
  FileCacheClear();

  for (int step = 0; step < 24 && in.remaining_bytes() > 0; ++step) {
    TrackedFile& f = files[in.ConsumeIntegralInRange(0, 1)];
    const char* path = f.path.c_str();
    const std::vector<std::string> lines = Lines(f.text);
    const int op = in.ConsumeIntegralInRange(0, 6);
    if (op == 0) {
      Write(f, MakeText(in), in.ConsumeBool());
      continue;
    }
    if (op == 1) {
      unlink(path);
      f.exists = false;
      f.text.clear();
      continue;
    }
    const int n = in.ConsumeIntegralInRange(-1, 10);
    char* line = nullptr;
    int endOfFile = -1;
    int count = -1;
    char* some[10] = {};
    StringArray all{};
    ResetMarks();
    const int unwound = run_model_call(block, [&] {
      switch (op) {
        case 2:
        case 3: line = ModelicaInternal_readLine(path, n, &endOfFile); break;
        case 4: count = ModelicaInternal_countLines(path); break;
        case 5: ModelicaInternal_readFile(path, some, n < 0 ? 0 : static_cast<size_t>(n)); break;
        default: all = ReadFileCall(path); break;
      }
    });
    block->errorFlag = 0;
    Check(unwound == (f.exists ? 0 : 1), "only a missing file fails");
    if (unwound) {
      int parked = 0;
      Check(FileCacheLookup(path, &parked) != 1, "a failed read parks no file");
      continue;
    }
    switch (op) {
      case 2:
      case 3: {
        const bool within = n >= 1 && n <= static_cast<int>(lines.size());
        Check(endOfFile == (within ? 0 : 1), "readLine's end of file");
        Check((within ? lines[n - 1] : std::string()) == line, "readLine's line");
        break;
      }
      case 4: Check(count == static_cast<int>(lines.size()), "countLines"); break;
      case 5:
        for (int i = 0; i < n; ++i) {
          Check((i < static_cast<int>(lines.size()) ? lines[i] : std::string()) == some[i], "readFile's line");
        }
        break;
      default:
        Check(all.ndims == 1 && all.dims[0] == static_cast<int>(lines.size()), "ReadFileCall's count");
        for (size_t i = 0; i < lines.size(); ++i) Check(lines[i] == all.data[i], "ReadFileCall's line");
        break;
    }
  }
  ResetMarks();
  FileCacheClear();
  return 0;
}
