// Output arguments of the external functions, which a caller may leave out (NULL).
#pragma once

// Stores value where out points; an output that was left out is not written.
template <class T>
inline void Put(T* out, T value) noexcept {
  if (out) *out = value;
}
