// Resource folder and own library path; process-wide caches written without locks (the
// first calls must not race).
#include "resource_folder.h"

#include "dynamic_library.h"

namespace {

const char kFallbackFolder[] = "TolvrunResources/";

const char* cachedFolder = nullptr;
int searchPending = 1;
char resourcePath[kResourcePathSize];
char libraryPath[kResourcePathSize];

}  // namespace

extern "C" const char* RuntimeResourceFolder(void) noexcept {
  if (searchPending && cachedFolder == nullptr &&
      ResourceFolderFromLibraryPath(GetDllPath(), resourcePath, sizeof resourcePath))
    cachedFolder = resourcePath;
  // A failed search is not repeated.
  searchPending = 0;
  return cachedFolder != nullptr ? cachedFolder : kFallbackFolder;
}

extern "C" void SetResourceFolder(const char* folder) noexcept { cachedFolder = folder; }

extern "C" const char* GetDllPath(void) noexcept {
  libraryPath[0] = '\0';
  PlatformOwnLibraryPath(libraryPath, sizeof libraryPath);
  return libraryPath;
}
