// Resource folder and own library path: process-wide caches, filled once under a lock
// because instances on any thread may ask first.
#include "resource_folder.h"

#include "dynamic_library.h"
#include "process_fork.h"

namespace {

const char kFallbackFolder[] = "TolvrunResources/";

const char* cachedFolder = nullptr;
int searchPending = 1;
char resourcePath[kResourcePathSize];
int libraryPathKnown = 0;
char libraryPath[kResourcePathSize];

}  // namespace

extern "C" const char* RuntimeResourceFolder(void) noexcept {
  const char* path = GetDllPath();
  LockProcess(kResourceFolderLock);
  if (searchPending && cachedFolder == nullptr &&
      ResourceFolderFromLibraryPath(path, resourcePath, sizeof resourcePath))
    cachedFolder = resourcePath;
  // A failed search is not repeated.
  searchPending = 0;
  const char* folder = cachedFolder != nullptr ? cachedFolder : kFallbackFolder;
  UnlockProcess(kResourceFolderLock);
  return folder;
}

extern "C" void SetResourceFolder(const char* folder) noexcept {
  LockProcess(kResourceFolderLock);
  cachedFolder = folder;
  UnlockProcess(kResourceFolderLock);
}

// The library does not move while it is loaded: its path is found once.
extern "C" const char* GetDllPath(void) noexcept {
  LockProcess(kResourceFolderLock);
  if (!libraryPathKnown) {
    libraryPath[0] = '\0';
    PlatformOwnLibraryPath(libraryPath, sizeof libraryPath);
    libraryPathKnown = 1;
  }
  UnlockProcess(kResourceFolderLock);
  return libraryPath;
}
