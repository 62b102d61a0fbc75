// Placeholders until the model-exchange modes land; delete this file then.
#include "fmi_internal.h"

// Every model-exchange entry point logs its FMI 2 export name as "not available" at fmi2Error
// through not_available and returns fmi2Error. None reads or writes its array, count, time or flag
// arguments.
fmi2Status fmiEnterEventMode(ModelInstance* instance) noexcept {
  return not_available(instance, "fmi2EnterEventMode");
}
fmi2Status fmiNewDiscreteStates(ModelInstance* instance, fmi2EventInfo*) noexcept {
  // The fmi2EventInfo record is not filled in, so its fields keep whatever the caller put there.
  return not_available(instance, "fmi2NewDiscreteStates");
}
fmi2Status fmiEnterContinuousTimeMode(ModelInstance* instance) noexcept {
  return not_available(instance, "fmi2EnterContinuousTimeMode");
}
fmi2Status fmiCompletedIntegratorStep(ModelInstance* instance, fmi2Boolean, fmi2Boolean*,
                                      fmi2Boolean*) noexcept {
  // Neither fmi2Boolean output is written; a caller that reads them after this fmi2Error sees its
  // own values.
  return not_available(instance, "fmi2CompletedIntegratorStep");
}
fmi2Status fmiSetTime(ModelInstance* instance, fmi2Real) noexcept {
  return not_available(instance, "fmi2SetTime");
}
fmi2Status fmiSetContinuousStates(ModelInstance* instance, const fmi2Real*, size_t) noexcept {
  return not_available(instance, "fmi2SetContinuousStates");
}
fmi2Status fmiGetDerivatives(ModelInstance* instance, fmi2Real*, size_t) noexcept {
  return not_available(instance, "fmi2GetDerivatives");
}
fmi2Status fmiGetEventIndicators(ModelInstance* instance, fmi2Real*, size_t) noexcept {
  return not_available(instance, "fmi2GetEventIndicators");
}
fmi2Status fmiGetContinuousStates(ModelInstance* instance, fmi2Real*, size_t) noexcept {
  return not_available(instance, "fmi2GetContinuousStates");
}
fmi2Status fmiGetNominalsOfContinuousStates(ModelInstance* instance, fmi2Real*,
                                            size_t) noexcept {
  return not_available(instance, "fmi2GetNominalsOfContinuousStates");
}
