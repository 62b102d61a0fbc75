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
// of the file locks held by the parent's other threads are closed. Defined by the runtime:
// the thread records of those threads go, and the processor clock starts over with the
// child's processor time.
void FileLocksForgetOtherThreads(void) noexcept;
void ThreadStateForgetOtherThreads(void) noexcept;
void RuntimeClockBeforeFork(void) noexcept;
void RuntimeClockInChild(void) noexcept;

}  // extern "C"
