// Forks while other threads hold or take the library's locks: the child finds every lock
// free and what the locks guard complete.
//
// The threads of the parent do not allocate memory around the fork: the address sanitizer's
// allocator is not safe across a fork, and a child could hang in it for reasons of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buffer_pools.h"
#include "c_locale.h"
#include "file_cache.h"
#include "file_cache_test_hooks.h"
#include "file_lock.h"
#include "process_fork.h"
#include "resource_folder.h"
#include "retained_texts.h"
#include "runtime_operators.h"
#include "temp_folder_fixture.h"
#include "thread_state.h"

namespace {

constexpr unsigned kChildSeconds = 20;  // a child that hangs on a lock is ended by SIGALRM

// Forks; the child runs body under an alarm and exits with its result, while the parent
// runs inParent. True when the child exited with 0.
template <class Body, class InParent>
bool ForkAndCheck(Body body, InParent inParent) {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    alarm(kChildSeconds);
    _exit(body() ? 0 : 1);
  }
  inParent();
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <class Body>
bool ForkAndCheck(Body body) {
  return ForkAndCheck(body, [] {});
}

// The file the children lock, in the test's folder; set before any fork.
std::string g_lockedFile;

// Each test with a folder of its own for the files it locks and caches.
class ForkedChildLocks : public TempFolderTest<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
    g_lockedFile = Path("fork_locked_file.mat");
    // Locks are taken on files that exist: nothing is created by them.
    FILE* f = fopen(g_lockedFile.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
  }
};

// Takes each lock of the library once, through the service it guards, without allocating
// (once the calling thread has its record and the resource folder is known).
bool TakeEveryLock() {
  return GetThreadState() != nullptr &&
         ThreadStateCount() > 0 &&                             // the thread records
         RuntimeElapsedTime() >= 0.0 &&                        // the process timer
         AllocRealsNon(0) != nullptr &&                        // the non-marked pools
         RuntimeResourceFolder() != nullptr &&                 // the resource-folder cache
         FileCacheLookup("no such file", nullptr) == -1 &&     // the file cache
         RuntimeClockTicks() >= 0.0;
}

// What a child checks: every lock can be taken, a thread's record can be made and freed,
// the "C" locale can be made anew, a text retained and a file locked.
bool ChildTakesEveryLock() {
  std::thread([] { GetThreadState(); }).join();
  CLocale_free();
  const int fileLock = LockFileForUpdate(g_lockedFile.c_str());
  UnlockFile(fileLock);
  return CLocale_get() != nullptr && *CLocale_get() != nullptr && RetainTexts(1) != nullptr &&
         fileLock >= 0 && TakeEveryLock();
}

// Every lock of the library held by another thread when a fork is asked for: the fork waits
// for it, and the child can take each one.
TEST_F(ForkedChildLocks, ForkWaitsForEveryHeldLock) {
  ASSERT_TRUE(TakeEveryLock());
  for (int id = 0; id < kProcessLockCount; ++id) {
    SCOPED_TRACE(id);
    const ProcessLockId lock = static_cast<ProcessLockId>(id);
    std::atomic<bool> locked{false}, forked{false}, childPassed{false};
    std::thread holder([&] {
      LockProcess(lock);
      locked = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the fork is under way
      UnlockProcess(lock);
      while (!forked) std::this_thread::yield();
    });
    while (!locked) std::this_thread::yield();
    std::thread forker([&] {
      childPassed = ForkAndCheck(ChildTakesEveryLock);
      forked = true;
    });
    holder.join();
    forker.join();
    EXPECT_TRUE(childPassed) << "the child found the lock held";
  }
}

// A thread holds a file's lock when the child is forked and releases it right after: the
// child's copy of the holder's descriptor must not keep the file locked, for the child
// itself to lock it.
TEST_F(ForkedChildLocks, ChildDoesNotKeepAnotherThreadsFileLock) {
  const std::string& path = g_lockedFile;
  std::atomic<int> fd{-1};
  std::atomic<bool> forked{false}, childPassed{false};
  std::thread holder([&] {
    fd = LockFileForUpdate(path.c_str());
    while (!forked) std::this_thread::yield();
    UnlockFile(fd);
  });
  while (fd < 0) std::this_thread::yield();
  std::thread forker([&] {
    childPassed = ForkAndCheck(
        [&] {
          const int mine = LockFileForUpdate(path.c_str());
          UnlockFile(mine);
          return mine >= 0;
        },
        [&] { forked = true; });
  });
  holder.join();
  forker.join();
  EXPECT_TRUE(childPassed) << "the child could not lock the file its parent released";
}

// A thread that holds the file cache's lock: its allocator waits inside the locked section
// until released.
struct HeldLock {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;
};
HeldLock* g_held = nullptr;

void* WaitingAllocator(size_t size) {
  std::unique_lock<std::mutex> lock(g_held->mutex);
  g_held->inside = true;
  g_held->changed.notify_all();
  g_held->changed.wait(lock, [] { return g_held->released; });
  return malloc(size);
}

// The fork waits for the thread inside the file cache; the child then finds its entry
// complete and the lock free.
TEST_F(ForkedChildLocks, ForkWaitsForALockHolderAndTheChildFindsItsWorkDone) {
  const std::string path = Path("fork_lock_file.txt");
  FILE* fp = fopen(path.c_str(), "w+");
  ASSERT_NE(nullptr, fp);
  HeldLock held;
  g_held = &held;
  const FileCacheAllocFn previous = FileCacheSetAllocator(WaitingAllocator);
  std::atomic<bool> forked{false}, childPassed{false};
  std::thread holder([&] {
    CacheFileForReading(fp, path.c_str(), 3);
    while (!forked) std::this_thread::yield();
  });
  {
    std::unique_lock<std::mutex> lock(held.mutex);
    held.changed.wait(lock, [&] { return held.inside; });
  }
  std::thread forker([&] {
    childPassed = ForkAndCheck([&] {
      int line = 0;
      return FileCacheLookup(path.c_str(), &line) == 1 && line == 3 && ChildTakesEveryLock();
    });
    forked = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the fork is under way
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    held.released = true;
  }
  held.changed.notify_all();
  holder.join();
  forker.join();
  FileCacheSetAllocator(previous);
  CloseCachedFile(path.c_str());
  EXPECT_TRUE(childPassed) << "the child did not find the cache complete and its lock free";
}

// Threads busy with the library while the main thread forks: every child forgets their
// records and finds the locks free.
TEST_F(ForkedChildLocks, NoChildInheritsALockTakenByAnotherThread) {
  constexpr int kUsers = 4, kForks = 60;
  ASSERT_TRUE(TakeEveryLock());
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> users;
  for (int k = 0; k < kUsers; ++k)
    users.emplace_back([&] {
      TakeEveryLock();
      started += 1;
      while (!stop) TakeEveryLock();
    });
  while (started < kUsers) std::this_thread::yield();
  int passed = 0;
  for (int k = 0; k < kForks; ++k) passed += ForkAndCheck(ChildTakesEveryLock);
  stop = true;
  for (std::thread& t : users) t.join();
  EXPECT_EQ(kForks, passed);
}

}  // namespace
