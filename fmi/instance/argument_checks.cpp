// Refusals of the arguments a host passes.
#include "argument_checks.h"

// Logs the refusal as an error under the instance's name and returns fmi2Error, so a caller can
// return the result directly.
fmi2Status refuse_null_argument(ModelInstance* instance, const char* name,
                                const char* argument) noexcept {
  log_message(instance, instance->instanceName, fmi2Error, "", "%s: invalid argument %s = NULL",
              name, argument);
  return fmi2Error;
}

fmi2Status refuse_count(ModelInstance* instance, const char* name, const char* countName,
                        size_t count) noexcept {
  // The count is printed unsigned, so a negative number passed as size_t shows as a very large
  // value.
  log_message(instance, instance->instanceName, fmi2Error, "", "%s: invalid argument %s = %zu",
              name, countName, count);
  return fmi2Error;
}
