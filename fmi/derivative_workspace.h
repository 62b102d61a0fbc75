// Buffers of the directional derivative, embedded in every instance. Zero at instantiation;
// the buffers come from the host's allocator, stay between calls and grow to the largest
// counts asked for. They are released when the instance is freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fmi2/fmi2FunctionTypes.h"

struct DerivativeWorkspace {
  // Linearization blocks filled by the model itself (A nx*nx, B nx*nu, C ny*nx, D ny*nu).
  // Only an analytic mode would use them; the finite differences leave them empty.
  int capacityA;
  int capacityB;
  int capacityC;
  int capacityD;
  double* matrixA;
  double* matrixB;
  double* matrixC;
  double* matrixD;

  uint64_t knownCapacity;    // knowns each of the three known buffers holds
  uint64_t unknownCapacity;  // unknowns each of the three unknown buffers holds
  double* knownValues;       // knowns before perturbation (base point b)
  double* knownPlus;         // b + delta * seed
  double* knownMinus;        // b - delta * seed
  double* unknownValues;     // unknowns at b
  double* unknownPlus;       // unknowns at b + delta * seed
  double* unknownMinus;      // unknowns at b - delta * seed
};

// Releases the workspace's buffers with the host's freeMemory and zeroes the record.
void free_derivative_workspace(DerivativeWorkspace* work, fmi2CallbackFreeMemory freeMemory) noexcept;
