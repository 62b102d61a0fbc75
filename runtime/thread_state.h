// Per-thread record of the runtime: error unwinding target, current model data block,
// function-name stack for error reports and the thread's array and string pools.
#pragma once

#include <atomic>
#include <csetjmp>
#include <cstdint>

#include "array_records.h"
#include "buffer_pools.h"
#include "thread_slot.h"

struct ModelDataBlock;
struct ModelCallFrame;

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
  // The jump point of the model call running on this thread: it lives in the frame of the
  // model entry and is valid exactly while this points at it. NULL when no model call runs;
  // an error then is reported and aborts the process instead of jumping into a dead frame.
  jmp_buf* jumpPoint;
  ModelDataBlock* currentBlock;
  // The innermost model call that was made inside another one on this thread (a host
  // callback of the outer call evaluating another instance); NULL when calls do not nest.
  ModelCallFrame* nestedCall;
  // Links of the list of all records, so the library can free them when it is unloaded.
  ThreadState* registryPrev;
  ThreadState* registryNext;
};

// What a model call replaces in its thread's record, kept in the frame of the model entry
// and given back when the call returns or is unwound, so that calls can nest: the outer call
// finds its jump point, block and function names as it left them.
struct ModelCallFrame {
  jmp_buf* jumpPoint;
  ModelDataBlock* block;
  // Taken only for a nested call: what the outer call owns in the shared per-thread parts.
  ModelCallFrame* outerNested;
  FunctionNameNode* names;
  int externalState;
  BufferMark marks;
  char* stringmark;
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

// The two halves of a call made inside another model call on the same thread; see
// EnterModelCall.
void EnterNestedModelCall(ThreadState* ts, ModelCallFrame* frame) noexcept;
void LeaveNestedModelCall(ThreadState* ts, const ModelCallFrame* frame) noexcept;
// Releases what a nested call allocated and gives the outer call back its function names
// and external state.
void ReleaseNestedLeftovers(ThreadState* ts, const ModelCallFrame* frame) noexcept;

// The landing of an unwound model call, right after setjmp returned nonzero: an outermost
// call drops what it left behind (every pool allocation of the thread, the function names,
// the external state); a nested call gives back what the outer call had. Then the jump
// point and block of the outer call (or none) are in force again. Resetting the computed
// level is left to the model entry.
void UnwindModelCall(ThreadState* ts, const ModelCallFrame* frame) noexcept;

// Frees the calling thread's pools and record now (the thread-end destructor does the
// same); a later request creates a fresh record.
void ReleaseThreadState(void) noexcept;

// Number of live per-thread records (for leak checks).
int ThreadStateCount(void) noexcept;

// Frees a thread's record when the thread ends; frees the records of every thread not inside
// a model call when the library is unloaded; in a forked child, frees the records of the
// parent's other threads. Handed to the platform's thread slot and fork handlers when the
// library is loaded.
void ThreadStateDestroy(void* record) noexcept;
void ThreadStateDestroyAll(void) noexcept;
void ThreadStateForgetOtherThreads(void) noexcept;

}  // extern "C"

// ---- Cached lookup of the calling thread's record ----
//
// The key lookup is a library call; a model call needs the record at its start. Each
// instance's data block remembers the record of the thread that last called it, tagged with
// that thread's identity and the record generation, which goes up whenever any record is
// freed (a thread ended, or a forked child forgot the parent's other threads): a freed record
// can then never be taken for a live one, even when a new thread reuses the identity of one
// that is gone; it is 64 bits wide, so it never comes round to an old value. Kept in the
// block, the cache costs no thread-local storage, so any number of copies of the library can
// be loaded into one process.
struct ThreadRecordCache {
  uintptr_t thread;
  ThreadState* record;
  uint64_t generation;
};

// The thread of a cache that is never filled: the static block's, which every caller without
// a block of its own shares. No thread has this identity, so its lookups always take the
// key.
constexpr uintptr_t kSharedCacheThread = ~uintptr_t{0};

extern std::atomic<uint64_t> g_threadStateGeneration __attribute__((visibility("hidden")));

// Fills the cache with the calling thread's record (which it may create); NULL when there is
// none, and then the cache is left empty.
ThreadState* RefreshThreadRecordCache(ThreadRecordCache* cache) noexcept;

inline ThreadState* CachedThreadState(ThreadRecordCache* cache) noexcept {
  if (cache->thread == PlatformThreadIdentity() &&
      cache->generation == g_threadStateGeneration.load(std::memory_order_acquire)) {
    // A filled cache always holds a record: callers need not test this path for NULL.
    if (cache->record == nullptr) __builtin_unreachable();
    return cache->record;
  }
  return RefreshThreadRecordCache(cache);
}

// ---- Model calls ----
//
// The model entry brackets every evaluation with these: Enter before its setjmp, then it
// points jumpPoint at its own jmp_buf; Leave when the evaluation returns; UnwindModelCall at
// the landing.
inline void EnterModelCall(ThreadState* ts, ModelCallFrame* frame,
                           ModelDataBlock* block) noexcept {
  frame->jumpPoint = ts->jumpPoint;
  frame->block = ts->currentBlock;
  ts->currentBlock = block;
  if (frame->jumpPoint != nullptr) EnterNestedModelCall(ts, frame);
}

inline void LeaveModelCall(ThreadState* ts, const ModelCallFrame* frame) noexcept {
  if (frame->jumpPoint != nullptr) LeaveNestedModelCall(ts, frame);
  ts->jumpPoint = frame->jumpPoint;
  ts->currentBlock = frame->block;
}

// Releases every marked array and simple string of the record's thread; nothing on a thread
// whose pools were never allocated.
inline void ResetMarksOf(ThreadState* ts) noexcept {
  if (!ts->EndRealbuffer) return;
  ts->currentMark = ts->startMark;
  ts->stringmark = ts->Startsimplestring;
}

// Drops what a model call left behind: its pool allocations, its function names and the
// external state. Run at the end of an outermost call's evaluation and at the landing of an
// unwound outermost call.
inline void ClearCallLeftovers(ThreadState* ts) noexcept {
  ResetMarksOf(ts);
  ts->functionNameStack = nullptr;
  ts->externalState = 0;
}

// The end of an evaluation: what it left behind goes, down to where the model call began
// (the start of the pools for an outermost call).
inline void EndOfEvaluation(ThreadState* ts) noexcept {
  if (ts->nestedCall != nullptr) ReleaseNestedLeftovers(ts, ts->nestedCall);
  else ClearCallLeftovers(ts);
}
