// Retained texts: a chain of heap blocks, one per request, freed only at unload.
#include "retained_texts.h"

#include <cstdint>
#include <cstdlib>

#include "process_fork.h"

namespace {

struct RetainedBlock {
  RetainedBlock* next;
  // the texts follow
};

// Instances in parallel threads may read string matrices at the same time: the chain is
// guarded by kRetainedTextsLock.
RetainedBlock* g_retained = nullptr;

__attribute__((destructor)) void FreeRetainedTexts() {
  LockProcess(kRetainedTextsLock);
  RetainedBlock* chain = g_retained;
  g_retained = nullptr;
  UnlockProcess(kRetainedTextsLock);
  while (chain) {
    RetainedBlock* next = chain->next;
    free(chain);
    chain = next;
  }
}

}  // namespace

char* RetainTexts(size_t bytes) noexcept {
  if (bytes > SIZE_MAX - sizeof(RetainedBlock)) return nullptr;
  RetainedBlock* block = static_cast<RetainedBlock*>(malloc(sizeof(RetainedBlock) + bytes));
  if (!block) return nullptr;
  LockProcess(kRetainedTextsLock);
  block->next = g_retained;
  g_retained = block;
  UnlockProcess(kRetainedTextsLock);
  return reinterpret_cast<char*>(block + 1);
}
