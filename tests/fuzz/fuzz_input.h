// Fuzz inputs as files for the readers, which take a path: a regular file in memory (a
// memfd, reached through /proc/self/fd) or a pipe, whose size a reader cannot know.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz_input {

// Longest input the targets are run with (tools/test.sh): it fits a pipe's buffer, so that
// writing it never waits for the reader.
constexpr size_t kMaxInput = 16384;

struct InputFile {
  char path[64];
  int readEnd;  // the pipe's read end, closed by Release; -1 for the memory file
};

// The input as a file. The memory file is made once and rewritten for every input.
inline InputFile Make(const uint8_t* data, size_t size, bool asPipe) {
  InputFile f{};
  f.readEnd = -1;
  if (size > kMaxInput) size = kMaxInput;
  int fd;
  if (asPipe) {
    int ends[2];
    if (pipe(ends) != 0) abort();
    if (size > 0 && write(ends[1], data, size) != static_cast<ssize_t>(size)) abort();
    close(ends[1]);
    fd = f.readEnd = ends[0];
  } else {
    static int memory = memfd_create("fuzz-input", 0);
    if (memory < 0 || ftruncate(memory, 0) != 0) abort();
    if (size > 0 && pwrite(memory, data, size, 0) != static_cast<ssize_t>(size)) abort();
    fd = memory;
  }
  snprintf(f.path, sizeof f.path, "/proc/self/fd/%d", fd);
  return f;
}

inline void Release(InputFile& f) {
  if (f.readEnd >= 0) close(f.readEnd);
  f.readEnd = -1;
}

}  // namespace fuzz_input
