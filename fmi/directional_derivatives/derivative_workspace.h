// Buffers of the directional derivative, embedded in every instance. Zero at instantiation;
// the buffers come from the host's allocator, stay between calls and grow to the largest
// counts asked for. They are released when the instance is freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fmi2/fmi2FunctionTypes.h"

struct DerivativeWorkspace {
  // Linearization blocks of an analytic mode in which the model itself fills A nx*nx,
  // B nx*nu, C ny*nx and D ny*nu. That mode is not built: these eight fields are kept only
  // for the record's layout, and nothing allocates, reads or frees them.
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
