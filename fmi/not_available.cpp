// Answer of the operations whose implementation has not landed yet.
#include "fmi_internal.h"
#include "logging.h"

fmi2Status not_available(ModelInstance* instance, const char* exportName) noexcept {
  log_message(instance, instance->instanceName, fmi2Error, "", "%s: not available", exportName);
  return fmi2Error;
}
