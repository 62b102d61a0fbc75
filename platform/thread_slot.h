// Thread-local slot for the runtime's per-thread record: a pthread key created when the
// library is loaded and deleted when it is unloaded.
#pragma once

extern "C" {

// Nonzero while the key exists.
int ThreadSlotReady(void) noexcept;
void* ThreadSlotGet(void) noexcept;
// Returns 0 when the key is missing or the value could not be stored.
int ThreadSlotSet(void* value) noexcept;

// Called by the key destructor when a thread with a record ends, and by the library
// destructor for the unloading thread's record and the records of the other threads.
// Defined by the runtime's thread-state module.
void ThreadStateDestroy(void* record) noexcept;
void ThreadStateDestroyAll(void) noexcept;

}  // extern "C"
