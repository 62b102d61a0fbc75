// Loading and freeing of dynamic libraries, and the path of this library itself.
#pragma once

#include <cstddef>

extern "C" {

// Loads the library at path (a full path, or a bare name searched the system's way) with
// every symbol bound at once and kept local. NULL when it cannot be loaded or the path is
// NULL or empty.
void* PlatformLoadLibrary(const char* path) noexcept;

// Frees a handle from PlatformLoadLibrary; NULL is ignored.
void PlatformFreeLibrary(void* handle) noexcept;

// Writes the canonical full path of the module that holds this code into buffer (size
// bytes, terminated) and returns its length; 0 with an empty buffer when it cannot be
// found or does not fit.
size_t PlatformOwnLibraryPath(char* buffer, size_t size) noexcept;

// Cuts path to its directory in place: "/a/b/c.so" -> "/a/b", "/c.so" -> "/", "c.so" -> "".
void PlatformRemoveFileName(char* path) noexcept;

}  // extern "C"
