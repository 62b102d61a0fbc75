// Per-thread record of the runtime: error unwinding target, current model data block,
// function-name stack for error reports and the thread's array and string pools.
#pragma once

#include <atomic>
#include <csetjmp>

#include "array_records.h"
#include "buffer_pools.h"

struct ModelDataBlock;

// A node of the function-name stack; it lives in the frame of the wrapper that pushed it.
struct FunctionNameNode {
  const char* name;
  FunctionNameNode* next;
};

struct ThreadState {
  FunctionNameNode* functionNameStack;
  int externalState;
  BufferMark startMark;    // pool bases
  BufferMark currentMark;  // current tops and the tops at the latest PushMark
  char* stringmark;
  char* Startsimplestring;
  char* Endsimplestring;
  double* EndRealbuffer;  // NULL until the pools are allocated
  int32_t* EndIntegerbuffer;
  int32_t* EndSizebuffer;
  char** EndStringbuffer;
  jmp_buf jumpPoint;
  // Nonzero only while the model call that set jumpPoint runs. The model entry sets it right
  // after setjmp and clears it before it returns; an error with no valid jump point is
  // reported and aborts the process instead of jumping into a dead frame.
  int jumpPointValid;
  ModelDataBlock* currentBlock;
  // Links of the list of all records, so the library can free them when it is unloaded.
  ThreadState* registryPrev;
  ThreadState* registryNext;
};

extern "C" {

// Nonzero when the thread-local key exists (created when the library is loaded); when it
// is 0 no thread can have a record and fmi2Instantiate must refuse.
int RuntimeLibraryReady(void) noexcept;

// The calling thread's record, created zero-filled on first use; NULL when the key is
// missing or the allocation failed.
ThreadState* GetThreadState(void) noexcept;

// Makes block the calling thread's current block (the block of the model call in
// progress). Returns 0 when the thread has no record (the model call must then fail).
int SetThreadDataBlock(ModelDataBlock* block) noexcept;

// Clears the calling thread's current block when it is block, so the current block never
// outlives an instance or a snapshot being freed.
void ClearThreadDataBlock(ModelDataBlock* block) noexcept;

// The landing of an unwound model call calls this right after setjmp returned nonzero:
// it invalidates the jump point, releases every pool allocation of the interrupted call
// (ResetMarks), empties the function-name stack and clears externalState. Resetting the
// computed level is left to the model entry.
void RuntimeAfterUnwind(void) noexcept;

// Frees the calling thread's pools and record now (the thread-end destructor does the
// same); a later request creates a fresh record.
void ReleaseThreadState(void) noexcept;

// Number of live per-thread records (for leak checks).
int ThreadStateCount(void) noexcept;

}  // extern "C"

// The calling thread's record as last looked up, so that the model call can reach it without
// a library call. Trusted only while `generation` equals g_threadStateGeneration: freeing the
// records of other threads (at unload) bumps the generation. Plain __thread (no dynamic
// initialisation, hence no access wrapper) with the initial-exec model, so that an access is
// a load relative to the thread pointer.
struct ThreadStateCache {
  ThreadState* record;
  unsigned generation;
};
extern __thread ThreadStateCache t_threadStateCache __attribute__((tls_model("initial-exec")));
extern std::atomic<unsigned> g_threadStateGeneration;

// The cached record; NULL when the cache is empty or stale.
inline ThreadState* CachedThreadState() noexcept {
  const ThreadStateCache cache = t_threadStateCache;
  return cache.generation == g_threadStateGeneration.load(std::memory_order_relaxed)
             ? cache.record
             : nullptr;
}

// GetThreadState with its common case inline: the cached record, else the full lookup.
inline ThreadState* CurrentThreadState() noexcept {
  ThreadState* ts = CachedThreadState();
  return ts != nullptr ? ts : GetThreadState();
}

// Drops what a model call left behind: its pool allocations, its function names and the
// external state. Run at the end of every evaluation and at the landing of an unwound call.
inline void ClearCallLeftovers(ThreadState* ts) noexcept {
  ResetMarksOf(ts);
  ts->functionNameStack = nullptr;
  ts->externalState = 0;
}
