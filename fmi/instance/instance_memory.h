// Memory of an instance: everything comes from the host's allocator and is zero-filled
// here as well, so a host whose allocator does not clear memory gets the same start.
#pragma once

#include <cstring>

#include "model_instance.h"

template <typename T>
T* host_allocate(const ModelInstance* instance, size_t count) noexcept {
  void* memory = instance->functions.allocateMemory(count, sizeof(T));
  if (memory != nullptr) memset(memory, 0, count * sizeof(T));
  return static_cast<T*>(memory);
}

// Frees a block from host_allocate and clears the pointer; NULL is skipped.
template <typename T>
void host_free(const ModelInstance* instance, T*& pointer) noexcept {
  if (pointer != nullptr) instance->functions.freeMemory(pointer);
  pointer = nullptr;
}

// Copies a string value into an instance-owned buffer of kStringValueLength + 1 bytes: at
// most kStringValueLength characters, always terminated. NULL copies as "".
inline void copy_string_value(char* buffer, const char* value) noexcept {
  size_t length = value != nullptr ? strnlen(value, kStringValueLength) : 0;
  if (length > 0) memcpy(buffer, value, length);
  buffer[length] = '\0';
}
