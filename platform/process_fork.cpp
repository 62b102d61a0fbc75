#include "process_fork.h"

#include <pthread.h>

#include <atomic>

namespace {

pthread_mutex_t g_locks[kProcessLockCount] = {
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
static_assert(kProcessLockCount == 8, "one initializer for each lock");

// Handed over in a load-time constructor, while another thread of the host may fork.
std::atomic<ForkHookFn> g_beforeFork{nullptr};
std::atomic<ForkHookFn> g_inChild{nullptr};

void RunHook(const std::atomic<ForkHookFn>& hook) {
  const ForkHookFn run = hook.load(std::memory_order_acquire);
  if (run) run();
}

void LockAll() {
  for (pthread_mutex_t& lock : g_locks) pthread_mutex_lock(&lock);
}

void UnlockAll() {
  for (int k = kProcessLockCount - 1; k >= 0; --k) pthread_mutex_unlock(&g_locks[k]);
}

void BeforeFork() {
  LockAll();
  RunHook(g_beforeFork);
}

void InChild() {
  UnlockAll();
  FileLocksForgetOtherThreads();
  RunHook(g_inChild);
}

// glibc drops the handlers of a library when it is unloaded. Should the registration fail
// (out of memory) the library still works; only a fork during another thread's locked
// section could then leave the child a lock that is never released.
__attribute__((constructor)) void RegisterForkHandlers() {
  pthread_atfork(BeforeFork, UnlockAll, InChild);
}

}  // namespace

extern "C" {

void LockProcess(ProcessLockId id) noexcept { pthread_mutex_lock(&g_locks[id]); }
void UnlockProcess(ProcessLockId id) noexcept { pthread_mutex_unlock(&g_locks[id]); }

void SetProcessForkHooks(ForkHookFn beforeFork, ForkHookFn inChild) noexcept {
  g_beforeFork.store(beforeFork, std::memory_order_release);
  g_inChild.store(inChild, std::memory_order_release);
}

}  // extern "C"
