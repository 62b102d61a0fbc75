// Status queries of co-simulation and the cancelling of a step. Steps always run to their
// end within fmiDoStep, so only the last successful time and the termination flag are
// known.
#include "argument_checks.h"
#include "cosimulation.h"
#include "logging.h"

namespace {

fmi2Status discard(ModelInstance* instance, const char* text) noexcept {
  log_message(instance, instance->instanceName, fmi2Discard, "", "%s", text);
  return fmi2Discard;
}

fmi2Status unknown_kind(ModelInstance* instance, const char* format, fmi2StatusKind s) noexcept {
  log_message(instance, instance->instanceName, fmi2Discard, "", format, static_cast<int>(s));
  return fmi2Discard;
}

// The answer to the one kind a query knows: the value, fmi2OK and no message.
template <typename T>
fmi2Status known_kind(ModelInstance* instance, fmi2StatusKind s, fmi2StatusKind known, T* value,
                      T answer, const char* name, const char* unknownFormat) noexcept {
  if (s != known) return unknown_kind(instance, unknownFormat, s);
  if (value == nullptr) return refuse_null_argument(instance, name, "value");
  *value = answer;
  return fmi2OK;
}

}  // namespace

fmi2Status fmiCancelStep(ModelInstance* instance) noexcept {
  return discard(instance, "fmiCancelStep: asynchronous execution of fmiDoStep is not supported");
}

fmi2Status fmiGetStatus(ModelInstance* instance, fmi2StatusKind, fmi2Status*) noexcept {
  return discard(instance,
                 "fmiGetStatus: not supported since asynchronous execution of fmiDoStep is not "
                 "supported");
}

fmi2Status fmiGetRealStatus(ModelInstance* instance, fmi2StatusKind s, fmi2Real* value) noexcept {
  return known_kind(instance, s, fmi2LastSuccessfulTime, value, instance->time, "fmiGetRealStatus",
                    "fmiGetRealStatus: fmiStatusKind %d unknown");
}

fmi2Status fmiGetIntegerStatus(ModelInstance* instance, fmi2StatusKind s, fmi2Integer*) noexcept {
  return unknown_kind(instance, "fmiGetIntegerStatus: fmiStatusKind %d unknown", s);
}

fmi2Status fmiGetBooleanStatus(ModelInstance* instance, fmi2StatusKind s,
                               fmi2Boolean* value) noexcept {
  return known_kind(instance, s, fmi2Terminated, value, instance->terminatedByModel,
                    "fmiGetBooleanStatus", "fmiGetBooleanStatus: fmiStatusKind %d unknown");
}

fmi2Status fmiGetStringStatus(ModelInstance* instance, fmi2StatusKind, fmi2String*) noexcept {
  return discard(instance,
                 "fmiGetStringStatus: not supported since asynchronous execution of fmiDoStep is "
                 "not supported");
}
