// Resource folder and own library path: process-wide caches, filled once under a lock
// because instances on any thread may ask first.
#include "resource_folder.h"

#include <pthread.h>

#include "dynamic_library.h"

namespace {

const char kFallbackFolder[] = "TolvrunResources/";

pthread_mutex_t cacheLock = PTHREAD_MUTEX_INITIALIZER;
const char* cachedFolder = nullptr;
int searchPending = 1;
char resourcePath[kResourcePathSize];
int libraryPathKnown = 0;
char libraryPath[kResourcePathSize];

}  // namespace

extern "C" const char* RuntimeResourceFolder(void) noexcept {
  const char* path = GetDllPath();
  pthread_mutex_lock(&cacheLock);
  if (searchPending && cachedFolder == nullptr &&
      ResourceFolderFromLibraryPath(path, resourcePath, sizeof resourcePath))
    cachedFolder = resourcePath;
  // A failed search is not repeated.
  searchPending = 0;
  const char* folder = cachedFolder != nullptr ? cachedFolder : kFallbackFolder;
  pthread_mutex_unlock(&cacheLock);
  return folder;
}

extern "C" void SetResourceFolder(const char* folder) noexcept {
  pthread_mutex_lock(&cacheLock);
  cachedFolder = folder;
  pthread_mutex_unlock(&cacheLock);
}

// The library does not move while it is loaded: its path is found once.
extern "C" const char* GetDllPath(void) noexcept {
  pthread_mutex_lock(&cacheLock);
  if (!libraryPathKnown) {
    libraryPath[0] = '\0';
    PlatformOwnLibraryPath(libraryPath, sizeof libraryPath);
    libraryPathKnown = 1;
  }
  pthread_mutex_unlock(&cacheLock);
  return libraryPath;
}
