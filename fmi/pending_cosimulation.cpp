// Placeholders until co-simulation stepping lands; delete this file then.
#include "fmi_internal.h"

// Each co-simulation entry point ignores its arguments and passes the instance and its FMI 2
// export name to not_available. That logs "<name>: not available" at fmi2Error and returns
// fmi2Error, so the host gets a logged refusal instead of a result.
fmi2Status fmiSetRealInputDerivatives(ModelInstance* instance, const fmi2ValueReference*,
                                      size_t, const fmi2Integer*, const fmi2Real*) noexcept {
  return not_available(instance, "fmi2SetRealInputDerivatives");
}
fmi2Status fmiGetRealOutputDerivatives(ModelInstance* instance, const fmi2ValueReference*,
                                       size_t, const fmi2Integer*, fmi2Real*) noexcept {
  return not_available(instance, "fmi2GetRealOutputDerivatives");
}
fmi2Status fmiDoStep(ModelInstance* instance, fmi2Real, fmi2Real, fmi2Boolean) noexcept {
  // No step is taken: the communication point, the step size and the flag are never read.
  return not_available(instance, "fmi2DoStep");
}
fmi2Status fmiCancelStep(ModelInstance* instance) noexcept {
  return not_available(instance, "fmi2CancelStep");
}
fmi2Status fmiGetStatus(ModelInstance* instance, fmi2StatusKind, fmi2Status*) noexcept {
  // The status output pointer is never written, so a caller must not read it after this fmi2Error.
  return not_available(instance, "fmi2GetStatus");
}
fmi2Status fmiGetRealStatus(ModelInstance* instance, fmi2StatusKind, fmi2Real*) noexcept {
  return not_available(instance, "fmi2GetRealStatus");
}
fmi2Status fmiGetIntegerStatus(ModelInstance* instance, fmi2StatusKind, fmi2Integer*) noexcept {
  return not_available(instance, "fmi2GetIntegerStatus");
}
fmi2Status fmiGetBooleanStatus(ModelInstance* instance, fmi2StatusKind, fmi2Boolean*) noexcept {
  return not_available(instance, "fmi2GetBooleanStatus");
}
fmi2Status fmiGetStringStatus(ModelInstance* instance, fmi2StatusKind, fmi2String*) noexcept {
  return not_available(instance, "fmi2GetStringStatus");
}
