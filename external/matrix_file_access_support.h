// Pieces shared by the reading and writing halves of the models' matrix-file access.
//
// An error unwinds past every frame of these functions, so nothing may be open or on the
// heap when one is raised: the room queries of the pools (buffer_pools.h) let a caller
// release its file and matrices before it calls an allocator that is going to refuse.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace matrix_file_access {

// A count for the pool allocators (which take int); counts beyond int never fit anyway.
inline int PoolCount(int64_t n) noexcept { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// Room for one more item at items[count] of a heap array that doubles as it fills; false
// (the array as it was) when it cannot grow.
template <class T>
bool RoomForOne(T*& items, int count, int& capacity) noexcept {
  if (count < capacity) return true;
  if (capacity > INT_MAX / 2) return false;
  const int grown = capacity ? 2 * capacity : 16;
  void* more = realloc(items, static_cast<size_t>(grown) * sizeof(T));
  if (!more) return false;
  items = static_cast<T*>(more);
  capacity = grown;
  return true;
}

// A failed assertion: reports and unwinds to the model call.
[[noreturn]] void Refuse(const char* condText, const char* message) noexcept;

}  // namespace matrix_file_access
