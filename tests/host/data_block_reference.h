// References for the model data block, written out independently of the runtime: the
// pristine default image byte for byte, and what a plain whole-block copy of one block onto
// another leaves. Tests compare blocks the library made with these, every byte.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "model_data_block.h"

// A block-sized buffer of the tests' own, zero-filled.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using ReferenceBlock = std::unique_ptr<ModelDataBlock, FreeDeleter>;

inline ReferenceBlock new_reference_block() {
  return ReferenceBlock(static_cast<ModelDataBlock*>(calloc(1, sizeof(ModelDataBlock))));
}

// Every byte zero but the documented defaults.
inline ReferenceBlock pristine_image() {
  ReferenceBlock b = new_reference_block();
  b->crossLastEventTime = 1e30;
  b->reservedReals[0] = 1.0;
  b->reservedReals[1] = 1.0;
  b->reservedReals[2] = -1e30;
  b->homotopyLambda = 1.0;
  b->homotopyStep = 0.1;
  b->eventTimeMarks[0] = -1e33;
  b->eventTimeMarks[1] = -1e33;
  b->workBufferCapacity = 100000;
  b->crossingControl = kCrossingControlStart;
  return b;
}

// The same n bytes; otherwise the first offset that differs.
inline ::testing::AssertionResult same_bytes(const void* actual, const void* expected, size_t n) {
  const unsigned char* a = static_cast<const unsigned char*>(actual);
  const unsigned char* e = static_cast<const unsigned char*>(expected);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != e[i])
      return ::testing::AssertionFailure() << "first difference at byte " << i << " of " << n
                                           << ": " << int{a[i]} << " instead of " << int{e[i]};
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_block(const ModelDataBlock* actual,
                                             const ModelDataBlock* expected) {
  return same_bytes(actual, expected, sizeof(ModelDataBlock));
}

// source copied whole onto target, as memcpy would, except what ties a block to its own
// instance (shared-array links, owner, thread cache, delay buffers), which stays target's,
// and the string slots, which point into target's own buffers.
inline ReferenceBlock whole_copy_onto(const ModelDataBlock* target,
                                      const ModelDataBlock* source) {
  ReferenceBlock b = new_reference_block();
  memcpy(static_cast<void*>(b.get()), source, sizeof(ModelDataBlock));
  b->sharedRealsLink = target->sharedRealsLink;
  b->sharedIntsLink = target->sharedIntsLink;
  b->owner = target->owner;
  memcpy(&b->threadCache, &target->threadCache, sizeof b->threadCache);
  b->delayTables = target->delayTables;
  for (int k = 0; k < kBlockStringSlots; ++k)
    b->stringSlots[k] = const_cast<char*>(target->stringBuffers[k]);
  return b;
}

// target holds exactly what a whole-block copy of source onto it would have left.
inline ::testing::AssertionResult holds_copy_of(const ModelDataBlock* target,
                                                const ModelDataBlock* source) {
  return same_block(target, whole_copy_onto(target, source).get());
}
