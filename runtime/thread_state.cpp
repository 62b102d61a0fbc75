// Per-thread records: created on first use, freed when the thread ends (key destructor)
// or when the library is unloaded.
#include "thread_state.h"

#include <atomic>
#include <cstdlib>

#include "buffer_pools.h"
#include "process_fork.h"
#include "runtime_operators.h"
#include "thread_slot.h"

namespace {

// All live records; touched only when a record is created or destroyed.
ThreadState* g_registry = nullptr;

void Unlink(ThreadState* ts) noexcept {
  if (ts->registryPrev) ts->registryPrev->registryNext = ts->registryNext;
  else if (g_registry == ts) g_registry = ts->registryNext;
  if (ts->registryNext) ts->registryNext->registryPrev = ts->registryPrev;
  ts->registryPrev = ts->registryNext = nullptr;
}

// Every cached lookup made before this is stale from now on.
void ForgetCachedRecords() noexcept {
  g_threadStateGeneration.fetch_add(1, std::memory_order_release);
}

void FreeRecord(ThreadState* ts) noexcept {
  FreeBuffers(ts);
  free(ts);
}

// In a forked child: only the forking thread lives on, and the processor clock goes on from
// the parent's reading.
void InForkedChild() {
  ThreadStateForgetOtherThreads();
  RuntimeClockInChild();
}

// The platform frees the records and runs the fork work through what the runtime hands it
// here, at load, before any thread can have a record.
__attribute__((constructor)) void AttachToPlatform() {
  ThreadSlotOnRelease(ThreadStateDestroy, ThreadStateDestroyAll);
  SetProcessForkHooks(RuntimeClockBeforeFork, InForkedChild);
}

}  // namespace

std::atomic<uint64_t> g_threadStateGeneration{1};

extern "C" {

int RuntimeLibraryReady(void) noexcept { return ThreadSlotReady(); }

ThreadState* GetThreadState(void) noexcept {
  ThreadState* ts = static_cast<ThreadState*>(ThreadSlotGet());
  if (ts || !ThreadSlotReady()) return ts;
  ts = static_cast<ThreadState*>(calloc(1, sizeof(ThreadState)));
  if (!ts) return nullptr;
  if (!ThreadSlotSet(ts)) {
    free(ts);
    return nullptr;
  }
  LockProcess(kThreadRegistryLock);
  ts->registryNext = g_registry;
  if (g_registry) g_registry->registryPrev = ts;
  g_registry = ts;
  UnlockProcess(kThreadRegistryLock);
  return ts;
}

int SetThreadDataBlock(ModelDataBlock* block) noexcept {
  ThreadState* ts = GetThreadState();
  if (!ts) return 0;
  ts->currentBlock = block;
  return 1;
}

void ClearThreadDataBlock(ModelDataBlock* block) noexcept {
  ThreadState* ts = static_cast<ThreadState*>(ThreadSlotGet());
  if (ts && block && ts->currentBlock == block) ts->currentBlock = nullptr;
}

// The outer call's pool allocations, function names and external state stay as they are;
// the nested call starts on top of them.
void EnterNestedModelCall(ThreadState* ts, ModelCallFrame* frame) noexcept {
  frame->outerNested = ts->nestedCall;
  frame->names = ts->functionNameStack;
  frame->externalState = ts->externalState;
  frame->marks = ts->currentMark;
  frame->stringmark = ts->stringmark;
  ts->nestedCall = frame;
}

// Pools that did not exist when the nested call began hold only its allocations.
void ReleaseNestedLeftovers(ThreadState* ts, const ModelCallFrame* frame) noexcept {
  if (frame->stringmark == nullptr) {
    ResetMarksOf(ts);
  } else {
    ts->currentMark = frame->marks;
    ts->stringmark = frame->stringmark;
  }
  ts->functionNameStack = frame->names;
  ts->externalState = frame->externalState;
}

void LeaveNestedModelCall(ThreadState* ts, const ModelCallFrame* frame) noexcept {
  ReleaseNestedLeftovers(ts, frame);
  ts->nestedCall = frame->outerNested;
}

void UnwindModelCall(ThreadState* ts, const ModelCallFrame* frame) noexcept {
  if (frame->jumpPoint == nullptr) ClearCallLeftovers(ts);
  LeaveModelCall(ts, frame);
}

void ReleaseThreadState(void) noexcept {
  ThreadState* ts = static_cast<ThreadState*>(ThreadSlotGet());
  if (!ts) return;
  ThreadSlotSet(nullptr);
  ThreadStateDestroy(ts);
}

int ThreadStateCount(void) noexcept {
  LockProcess(kThreadRegistryLock);
  int count = 0;
  for (ThreadState* ts = g_registry; ts; ts = ts->registryNext) ++count;
  UnlockProcess(kThreadRegistryLock);
  return count;
}

void ThreadStateDestroy(void* record) noexcept {
  ThreadState* ts = static_cast<ThreadState*>(record);
  if (!ts) return;
  LockProcess(kThreadRegistryLock);
  Unlink(ts);
  UnlockProcess(kThreadRegistryLock);
  ForgetCachedRecords();
  FreeRecord(ts);
}

// Only the forking thread lives on in a child; the other threads' records would otherwise
// stay in the registry and in the data blocks' caches, where a new thread of the child that
// gets the identity of one of them would find it.
void ThreadStateForgetOtherThreads(void) noexcept {
  ThreadState* const own = static_cast<ThreadState*>(ThreadSlotGet());
  ForgetCachedRecords();
  LockProcess(kThreadRegistryLock);
  ThreadState* ts = g_registry;
  while (ts) {
    ThreadState* next = ts->registryNext;
    if (ts != own) {
      Unlink(ts);
      FreeRecord(ts);
    }
    ts = next;
  }
  UnlockProcess(kThreadRegistryLock);
}

// Records of threads inside a model call are left alone: their frames still use them.
void ThreadStateDestroyAll(void) noexcept {
  ForgetCachedRecords();
  LockProcess(kThreadRegistryLock);
  ThreadState* ts = g_registry;
  while (ts) {
    ThreadState* next = ts->registryNext;
    if (!ts->jumpPoint) {
      Unlink(ts);
      FreeRecord(ts);
    }
    ts = next;
  }
  UnlockProcess(kThreadRegistryLock);
}

}  // extern "C"

ThreadState* RefreshThreadRecordCache(ThreadRecordCache* cache) noexcept {
  if (cache->thread == kSharedCacheThread) return GetThreadState();
  // The generation is read before the lookup: a record freed in between leaves the cache
  // stale rather than wrongly fresh.
  const uint64_t generation = g_threadStateGeneration.load(std::memory_order_acquire);
  ThreadState* ts = GetThreadState();
  if (ts) *cache = {PlatformThreadIdentity(), ts, generation};
  else *cache = {0, nullptr, 0};
  return ts;
}
