// The co-simulation integrator of an instance. Created at co-simulation initialization,
// released at terminate; an instance freed without terminate releases it on the way out.
#pragma once

struct ModelInstance;

struct IntegratorRecord {
  void* solverMemory;  // the solver's memory; NULL until set up
};

// Releases the instance's integrator record and sets `integrator` to NULL; nothing when
// there is none.
void free_integrator(ModelInstance* instance) noexcept;
