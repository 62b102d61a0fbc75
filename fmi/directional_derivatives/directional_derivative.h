// Directional derivatives of the unknowns with respect to the knowns, by difference
// quotients.
#pragma once

#include <cstddef>

#include "model_instance.h"

fmi2Status fmiGetDirectionalDerivative(ModelInstance* instance,
                                       const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                       const fmi2ValueReference vKnown_ref[], size_t nKnown,
                                       const fmi2Real dvKnown[], fmi2Real dvUnknown[]) noexcept;
