// Argument checks shared by the value and model-exchange operations.
#include "values.h"

fmi2Status refuse_null_argument(ModelInstance* instance, const char* name,
                                const char* argument) noexcept {
  log_message(instance, instance->instanceName, fmi2Error, "", "%s: invalid argument %s = NULL",
              name, argument);
  return fmi2Error;
}

// Co-simulation stepping keeps its own definition of this function once its integrator
// holds an input base; until then a set input has nothing else to update.
__attribute__((weak)) void update_input_base(ModelInstance*, size_t) noexcept {}
