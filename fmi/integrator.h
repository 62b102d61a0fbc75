// The co-simulation integrator of an instance.
#pragma once

struct ModelInstance;

// Sets up the solver for the instance with the relative tolerance; 0 success, 1 failure.
int setup_integrator(ModelInstance* instance, double relTol) noexcept;
// Statistics report, then free_integrator; nothing when the instance or its record is absent.
void terminate_integrator(ModelInstance* instance) noexcept;
