// Retained texts: a chain of heap blocks, one per request, freed only at unload.
#include "retained_texts.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>

namespace {

struct RetainedBlock {
  RetainedBlock* next;
  // the texts follow
};

RetainedBlock* g_retained = nullptr;
// Instances in parallel threads may read string matrices at the same time.
pthread_mutex_t g_retainedLock = PTHREAD_MUTEX_INITIALIZER;

__attribute__((destructor)) void FreeRetainedTexts() {
  pthread_mutex_lock(&g_retainedLock);
  RetainedBlock* chain = g_retained;
  g_retained = nullptr;
  pthread_mutex_unlock(&g_retainedLock);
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
  pthread_mutex_lock(&g_retainedLock);
  block->next = g_retained;
  g_retained = block;
  pthread_mutex_unlock(&g_retainedLock);
  return reinterpret_cast<char*>(block + 1);
}
