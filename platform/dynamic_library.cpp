// POSIX dynamic loading: dlopen/dlclose, and dladdr + realpath for the own path.
#include "dynamic_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

extern "C" void* PlatformLoadLibrary(const char* path) noexcept {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // RTLD_NOW makes an unresolved symbol fail the load here rather than at its first call.
  // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

extern "C" void PlatformFreeLibrary(void* handle) noexcept {
  if (handle != nullptr) dlclose(handle);
}

extern "C" size_t PlatformOwnLibraryPath(char* buffer, size_t size) noexcept {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  Dl_info info;
  // dladdr on a function of this module names the module that holds it, not the executable that
  // loaded it.
  if (dladdr(reinterpret_cast<void*>(&PlatformOwnLibraryPath), &info) == 0 ||
      info.dli_fname == nullptr)
    return 0;
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return 0;
  const size_t length = strlen(resolved);
  // The terminator needs room: a 10-character path with size 10 returns 0, and buffer stays empty.
  if (length + 1 > size) return 0;
  memcpy(buffer, resolved, length + 1);
  return length;
}

extern "C" void PlatformRemoveFileName(char* path) noexcept {
  if (path == nullptr) return;
  char* slash = strrchr(path, '/');
  if (slash == nullptr)
    path[0] = '\0';
  else if (slash == path)
    path[1] = '\0';
  else
    *slash = '\0';
}
