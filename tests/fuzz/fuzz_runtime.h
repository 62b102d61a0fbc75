// The runtime for fuzz targets that make model calls: the calling thread's pools, a data
// block to run the calls on, and a message sink that drops every message.
#pragma once

#include <cstdlib>

#include "buffer_pools.h"
#include "runtime_messages.h"
#include "runtime_test_support.h"

namespace fuzz_runtime {

inline void Discard(const char*, int, int) {}

// Made on the first call, kept for the process.
inline ModelDataBlock* Block() {
  static HeapBlock* block = [] {
    RuntimeSetMessageSink(Discard);
    if (AllocateBuffers() != 1) abort();
    return new HeapBlock;
  }();
  return block->block;
}

}  // namespace fuzz_runtime
