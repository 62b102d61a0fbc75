// Copies of the small double arrays a host writes and reads on its integration loop.
#pragma once

#include <cstddef>

// Copies a handful of doubles one by one. A host writes its arrays with scalar stores; a
// wide load of just-stored scalars (a vectorised loop or memcpy) stalls on store
// forwarding. The empty asm hides the index from the loop optimisers, so the loop is
// neither vectorised nor turned into a memcpy call; it costs no instruction.
inline void copy_values(double* target, const double* source, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) {
    target[i] = source[i];
    __asm__("" : "+r"(i));
  }
}
