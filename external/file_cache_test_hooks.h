// Hooks into the cached file reader for its tests: what an entry holds, and an allocator
// that can fail. Nothing in the library calls them.
#pragma once

#include <cstddef>

extern "C" {

// -1 when fileName has no entry; 0 when its entry holds no file; 1 when a file is parked,
// with the entry's line count in *line (when line is not NULL).
int FileCacheLookup(const char* fileName, int* line) noexcept;

// Replaces the allocator of entries, names and the hash table (NULL restores malloc);
// returns the previous one.
typedef void* (*FileCacheAllocFn)(size_t size);
FileCacheAllocFn FileCacheSetAllocator(FileCacheAllocFn alloc) noexcept;

}  // extern "C"
