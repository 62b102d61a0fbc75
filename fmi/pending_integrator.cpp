// Placeholder until the co-simulation integrator lands; delete this file then.
#include "integrator_record.h"
#include "model_instance.h"

// Nothing creates an integrator record yet.
void free_integrator(ModelInstance* instance) noexcept { instance->integrator = nullptr; }
