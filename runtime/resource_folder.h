// The model's resource folder and this library's own path.
//
// In an unpacked FMU the library lies in <root>/binaries/<platform>/ and its resources in
// <root>/resources/, so the folder is found from the library's own file path.
#pragma once

#include <cstddef>
#include <cstring>

extern "C" {

// The resource folder with a trailing "/", searched once per process. When the library's
// path cannot be found or the folder would not fit the 1000-character buffer, the result
// is "TolvrunResources/" for the rest of the process.
const char* RuntimeResourceFolder(void) noexcept;

// Makes folder the resource folder (the pointer is kept, not copied); before the first
// RuntimeResourceFolder call it replaces the search.
void SetResourceFolder(const char* folder) noexcept;

// The canonical full path of this library; empty when it cannot be found.
const char* GetDllPath(void) noexcept;

}  // extern "C"

constexpr size_t kResourcePathSize = 1000;

// The resource folder for a library at libraryPath, written into out (size bytes):
// the file name and the folder holding the library are cut off, the text is kept up to and
// including the separator before that, and "resources/" is appended. Where a separator is
// missing the cutting stops and the text left so far is used. Returns false, with out
// empty, for a NULL or empty path or a result that does not fit. Inline so that a test
// of the loaded library can apply it without linking the runtime.
inline bool ResourceFolderFromLibraryPath(const char* libraryPath, char* out,
                                          size_t size) noexcept {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  if (libraryPath == nullptr || libraryPath[0] == '\0') return false;
  size_t length = 0;
  while (libraryPath[length] != '\0') ++length;

  // Twice: cut at the last separator. Then keep up to and including the next one back.
  for (int step = 0; step < 3; ++step) {
    size_t separator = length;
    while (separator > 0 && libraryPath[separator - 1] != '/') --separator;
    if (separator == 0) break;  // none left: use what remains
    length = step < 2 ? separator - 1 : separator;
  }

  static const char kFolder[] = "resources/";  // terminator included in its size
  if (size < sizeof kFolder || length > size - sizeof kFolder) return false;
  memcpy(out, libraryPath, length);
  memcpy(out + length, kFolder, sizeof kFolder);
  return true;
}
