#include "thread_slot.h"

#include <pthread.h>

#include <atomic>

#include "c_locale.h"

namespace {

pthread_key_t g_key;
bool g_keyReady = false;
int g_keyError = 0;
// Handed over by the records' owner in its own load-time constructor: any thread may end,
// and so read them, while that runs.
std::atomic<ThreadSlotReleaseFn> g_release{nullptr};
std::atomic<ThreadSlotReleaseAllFn> g_releaseAll{nullptr};

void KeyDestructor(void* record) {
  const ThreadSlotReleaseFn release = g_release.load(std::memory_order_acquire);
  if (release) release(record);
}

// A failed key creation does not fail the load; the FMI layer refuses to instantiate.
__attribute__((constructor)) void CreateThreadSlot() {
  g_keyError = pthread_key_create(&g_key, KeyDestructor);
  g_keyReady = g_keyError == 0;
}

// At unload: free every thread's record (the library's code is about to go away, so no
// key destructor can run later), delete the key and free the "C" locale.
__attribute__((destructor)) void DestroyThreadSlot() {
  if (g_keyReady) {
    const ThreadSlotReleaseAllFn releaseAll = g_releaseAll.load(std::memory_order_acquire);
    if (releaseAll) releaseAll();
    pthread_setspecific(g_key, nullptr);
    g_keyReady = false;
    pthread_key_delete(g_key);
  }
  CLocale_free();
}

}  // namespace

extern "C" {

int ThreadSlotReady(void) noexcept { return g_keyReady ? 1 : 0; }

int ThreadSlotError(void) noexcept { return g_keyReady ? 0 : g_keyError; }

void* ThreadSlotGet(void) noexcept { return g_keyReady ? pthread_getspecific(g_key) : nullptr; }

int ThreadSlotSet(void* value) noexcept {
  return g_keyReady && pthread_setspecific(g_key, value) == 0 ? 1 : 0;
}

void ThreadSlotOnRelease(ThreadSlotReleaseFn release,
                         ThreadSlotReleaseAllFn releaseAll) noexcept {
  g_release.store(release, std::memory_order_release);
  g_releaseAll.store(releaseAll, std::memory_order_release);
}

}  // extern "C"
