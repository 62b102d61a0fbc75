// Placeholders until the directional derivative lands; delete this file then.
#include "derivative_workspace.h"
#include "fmi_internal.h"

fmi2Status fmiGetDirectionalDerivative(ModelInstance* instance, const fmi2ValueReference*,
                                       size_t, const fmi2ValueReference*, size_t,
                                       const fmi2Real*, fmi2Real*) noexcept {
  return not_available(instance, "fmi2GetDirectionalDerivative");
}

// No buffers exist yet.
void free_derivative_workspace(DerivativeWorkspace* work, fmi2CallbackFreeMemory) noexcept {
  work->capacity = 0;
}
