// Per-thread records: created on first use, freed when the thread ends (key destructor)
// or when the library is unloaded.
#include "thread_state.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "buffer_pools.h"
#include "thread_slot.h"

namespace {

// All live records; touched only when a record is created or destroyed.
pthread_mutex_t g_registryLock = PTHREAD_MUTEX_INITIALIZER;
ThreadState* g_registry = nullptr;

void Unlink(ThreadState* ts) noexcept {
  if (ts->registryPrev) ts->registryPrev->registryNext = ts->registryNext;
  else if (g_registry == ts) g_registry = ts->registryNext;
  if (ts->registryNext) ts->registryNext->registryPrev = ts->registryPrev;
  ts->registryPrev = ts->registryNext = nullptr;
}

// The calling thread's record, cached (see ThreadStateCache): the key lookup is a library
// call, and every model call asks for the record several times.
ThreadState* CurrentRecord() noexcept {
  if (ThreadState* cached = CachedThreadState()) return cached;
  ThreadState* ts = static_cast<ThreadState*>(ThreadSlotGet());
  t_threadStateCache = {ts, g_threadStateGeneration.load(std::memory_order_relaxed)};
  return ts;
}

void ForgetCachedRecord(const ThreadState* ts) noexcept {
  if (t_threadStateCache.record == ts) t_threadStateCache = {nullptr, 0};
}

void FreeRecord(ThreadState* ts) noexcept {
  FreeBuffers(ts);
  free(ts);
}

}  // namespace

__thread ThreadStateCache t_threadStateCache __attribute__((tls_model("initial-exec"))) = {
    nullptr, 0};
std::atomic<unsigned> g_threadStateGeneration{1};

extern "C" {

int RuntimeLibraryReady(void) noexcept { return ThreadSlotReady(); }

ThreadState* GetThreadState(void) noexcept {
  ThreadState* ts = CurrentRecord();
  if (ts || !ThreadSlotReady()) return ts;
  ts = static_cast<ThreadState*>(calloc(1, sizeof(ThreadState)));
  if (!ts) return nullptr;
  if (!ThreadSlotSet(ts)) {
    free(ts);
    return nullptr;
  }
  pthread_mutex_lock(&g_registryLock);
  ts->registryNext = g_registry;
  if (g_registry) g_registry->registryPrev = ts;
  g_registry = ts;
  pthread_mutex_unlock(&g_registryLock);
  t_threadStateCache = {ts, g_threadStateGeneration.load(std::memory_order_relaxed)};
  return ts;
}

int SetThreadDataBlock(ModelDataBlock* block) noexcept {
  ThreadState* ts = GetThreadState();
  if (!ts) return 0;
  ts->currentBlock = block;
  return 1;
}

void ClearThreadDataBlock(ModelDataBlock* block) noexcept {
  ThreadState* ts = CurrentRecord();
  if (ts && block && ts->currentBlock == block) ts->currentBlock = nullptr;
}

void RuntimeAfterUnwind(void) noexcept {
  ThreadState* ts = CurrentRecord();
  if (!ts) return;
  ts->jumpPointValid = 0;
  ClearCallLeftovers(ts);
}

void ReleaseThreadState(void) noexcept {
  ThreadState* ts = CurrentRecord();
  if (!ts) return;
  ThreadSlotSet(nullptr);
  ThreadStateDestroy(ts);
}

int ThreadStateCount(void) noexcept {
  pthread_mutex_lock(&g_registryLock);
  int count = 0;
  for (ThreadState* ts = g_registry; ts; ts = ts->registryNext) ++count;
  pthread_mutex_unlock(&g_registryLock);
  return count;
}

void ThreadStateDestroy(void* record) noexcept {
  ThreadState* ts = static_cast<ThreadState*>(record);
  if (!ts) return;
  pthread_mutex_lock(&g_registryLock);
  Unlink(ts);
  pthread_mutex_unlock(&g_registryLock);
  ForgetCachedRecord(ts);
  FreeRecord(ts);
}

// Records of threads inside a model call are left alone: their frames still use them.
void ThreadStateDestroyAll(void) noexcept {
  g_threadStateGeneration.fetch_add(1, std::memory_order_relaxed);
  t_threadStateCache = {nullptr, 0};
  pthread_mutex_lock(&g_registryLock);
  ThreadState* ts = g_registry;
  while (ts) {
    ThreadState* next = ts->registryNext;
    if (!ts->jumpPointValid) {
      Unlink(ts);
      FreeRecord(ts);
    }
    ts = next;
  }
  pthread_mutex_unlock(&g_registryLock);
}

}  // extern "C"
