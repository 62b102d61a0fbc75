// Placeholders until the initialization operations land; delete this file then.
#include "fmi_internal.h"

fmi2Status fmiEnterInitializationMode(ModelInstance* instance) noexcept {
  return not_available(instance, "fmi2EnterInitializationMode");
}
fmi2Status fmiExitInitializationMode(ModelInstance* instance) noexcept {
  return not_available(instance, "fmi2ExitInitializationMode");
}
