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
  kProcessLockCount
};

extern "C" {

void LockProcess(ProcessLockId id) noexcept;
void UnlockProcess(ProcessLockId id) noexcept;

// Run in a forked child, in the one thread it has, once the locks are free again. Defined by
// the runtime: the thread records of the parent's other threads go, and the processor clock
// starts over with the child's processor time.
void ThreadStateForgetOtherThreads(void) noexcept;
void RuntimeClockBeforeFork(void) noexcept;
void RuntimeClockInChild(void) noexcept;

}  // extern "C"
