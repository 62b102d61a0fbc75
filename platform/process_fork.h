// The library's process-wide locks, kept in one table so that a fork can take them all:
// the child then starts with every lock free and every guarded record consistent, whatever
// the parent's other threads were doing. No lock is taken while another one is held.
#pragma once

enum ProcessLockId {
  kThreadRegistryLock,  // the list of per-thread records
  kLocaleLock,          // creation and release of the "C" locale
  kProcessTimerLock,    // start of the process timer
  kNonMarkedPoolsLock,  // tops of the non-marked array pools
  kResourceFolderLock,  // resource folder and library path caches
  kFileCacheLock,       // the cached file reader's table
  kRetainedTextsLock,   // the chain of retained texts
  kFileLocksLock,       // the descriptors of the file locks held
  kProcessLockCount
};

extern "C" {

void LockProcess(ProcessLockId id) noexcept;
void UnlockProcess(ProcessLockId id) noexcept;

// Run in a forked child, in the one thread it has, once the locks are free again: the copies
// of the file locks held by the parent's other threads are closed (file_lock.cpp).
void FileLocksForgetOtherThreads(void) noexcept;

// The work of the layer above at a fork, handed over when it is loaded (the runtime: the
// processor clock is read before the fork; in the child the thread records of the parent's
// other threads go and the clock goes on from the parent's reading). `beforeFork`
// runs once every lock is held, `inChild` right after the file locks are forgotten. Either
// may be NULL.
typedef void (*ForkHookFn)(void);
void SetProcessForkHooks(ForkHookFn beforeFork, ForkHookFn inChild) noexcept;

}  // extern "C"
