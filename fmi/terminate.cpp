// Terminate operations. Until the terminal model call and the integrator teardown land,
// both terminates answer that they are not available; a reset from a state between
// initialization and termination waits for them.
#include "fmi_internal.h"

fmi2Status fmiTerminateModel(ModelInstance* instance) noexcept {
  return not_available(instance, "fmi2Terminate");
}

fmi2Status fmiTerminateSlave(ModelInstance* instance) noexcept {
  return not_available(instance, "fmi2Terminate");
}

fmi2Status terminate_on_error(ModelInstance* instance) noexcept {
  if (instance->state == Instantiated)
    instance->state = Terminated;
  else if (instance->state != Terminated)
    instance->fmuType != 0 ? fmiTerminateSlave(instance) : fmiTerminateModel(instance);
  return fmi2Error;
}
