// Thread-local slot for the runtime's per-thread record: a pthread key created when the
// library is loaded and deleted when it is unloaded; and the calling thread's identity.
#pragma once

#include <cstdint>

extern "C" {

// Nonzero while the key exists.
int ThreadSlotReady(void) noexcept;
// The error number of the failed key creation (EAGAIN when the process has used up its
// keys); 0 while the key exists.
int ThreadSlotError(void) noexcept;
void* ThreadSlotGet(void) noexcept;
// Returns 0 when the key is missing or the value could not be stored.
int ThreadSlotSet(void* value) noexcept;

// What frees the records the slot holds, handed over by their owner (the runtime, when it is
// loaded): `release` is called by the key destructor when a thread with a record ends,
// `releaseAll` by the library destructor for the unloading thread's record and the records
// of the other threads. Until they are handed over nothing is freed.
typedef void (*ThreadSlotReleaseFn)(void* record);
typedef void (*ThreadSlotReleaseAllFn)(void);
void ThreadSlotOnRelease(ThreadSlotReleaseFn release,
                         ThreadSlotReleaseAllFn releaseAll) noexcept;

}  // extern "C"

// A number that tells the calling thread from every other live thread: the address of its
// thread control block, which is what the thread register holds (one instruction, no
// library call). A finished thread's number may be given to a new thread.
inline uintptr_t PlatformThreadIdentity() noexcept {
  return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
}
