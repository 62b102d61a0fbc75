// Capacities and buffers of the directional derivative, embedded in every instance.
// Zero at instantiation; its buffers come from the host's allocator.
#pragma once

#include <cstddef>

#include "fmi2/fmi2FunctionTypes.h"

struct DerivativeWorkspace {
  size_t capacity;  // elements the buffers below can hold; 0 while none exist
};

// Releases the workspace's buffers with the host's freeMemory and zeroes the record.
void free_derivative_workspace(DerivativeWorkspace* work, fmi2CallbackFreeMemory freeMemory) noexcept;
