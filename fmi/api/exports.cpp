// The 44 exported functions. Each passes its arguments unchanged to its internal function;
// a NULL instance is answered with fmi2Error before anything reads it.
#include "argument_checks.h"
#include "fmi2/fmi2Functions.h"
#include "fmi_internal.h"
#include "integration_loop.h"
#include "logging.h"

namespace {

// Casts the opaque handle to ModelInstance* and hands the remaining arguments, taken by value, to
// function in the same order, so each export lists its arguments exactly as the internal function
// expects them after the instance.
template <typename Function, typename... Args>
fmi2Status forward(fmi2Component c, Function function, Args... args) noexcept {
  // A NULL handle has no instance whose logger could report it, so it is answered with fmi2Error
  // and no message.
  if (c == nullptr) return fmi2Error;
  return function(static_cast<ModelInstance*>(c), args...);
}

// The model-exchange calls that move an instance's mode, time or states. A co-simulation
// instance moves them itself while it steps (its integrator uses the same internal
// functions); from the host they would leave it where fmi2DoStep cannot go on.
template <typename Function, typename... Args>
fmi2Status forward_model_exchange(fmi2Component c, const char* name, Function function,
                                  Args... args) noexcept {
  // The same NULL answer as forward, given before fmuType is read.
  if (c == nullptr) return fmi2Error;
  ModelInstance* instance = static_cast<ModelInstance*>(c);
  // fmuType is the value fmi2Instantiate stored after a successful creation. A co-simulation
  // instance gets the status that log_warning returns, and the internal function is not called, so
  // its mode, time and states stay as they were.
  if (instance->fmuType != fmi2ModelExchange) {
    return log_warning(instance, "%s: only available for a model-exchange instance, ignoring call",
                       name);
  }
  return function(instance, args...);
}

}  // namespace

extern "C" {

// ---- common functions ----

const char* fmi2GetTypesPlatform(void) noexcept { return fmi2TypesPlatform; }

const char* fmi2GetVersion(void) noexcept { return fmi2Version; }

// The categories are not used; a count that no list can have is still refused.
fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                               const fmi2String /*categories*/[]) noexcept {
  // The NULL check is made here rather than through forward, because this call works on the
  // instance itself instead of passing the call on.
  if (c == nullptr) return fmi2Error;
  ModelInstance* instance = static_cast<ModelInstance*>(c);
  // The count is checked before loggingOn is written, so a refused call leaves the logging flag as
  // it was. The categories array itself is never read, so a NULL array with a possible count is
  // accepted.
  if (impossible_count<fmi2String>(nCategories))
    return refuse_count(instance, "fmi2SetDebugLogging", "nCategories", nCategories);
  // Any nonzero fmi2Boolean is stored as it stands; the flag is not reduced to fmi2True.
  instance->loggingOn = loggingOn;
  return fmi2OK;
}

// Creates the instance through the internal function for the requested type. An fmuType that is
// neither fmi2CoSimulation nor fmi2ModelExchange creates nothing and returns NULL.
fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation,
                              const fmi2CallbackFunctions* functions, fmi2Boolean visible,
                              fmi2Boolean loggingOn) noexcept {
  ModelInstance* instance = nullptr;
  if (fmuType == fmi2CoSimulation) {
    instance = fmiInstantiateSlave(instanceName, fmuGUID, fmuResourceLocation, functions,
                                   visible, loggingOn);
  } else if (fmuType == fmi2ModelExchange) {
    instance = fmiInstantiateModel(instanceName, fmuGUID, fmuResourceLocation, functions,
                                   visible, loggingOn);
  }
  // The type is recorded only on an instance that was created. forward_model_exchange reads it on
  // every model-exchange call to tell the two kinds apart.
  if (instance != nullptr) instance->fmuType = fmuType;
  return instance;
}

// The handle is passed on as it stands, without the NULL test that forward makes; a NULL handle is
// left to fmiFreeModelInstance.
void fmi2FreeInstance(fmi2Component c) noexcept {
  fmiFreeModelInstance(static_cast<ModelInstance*>(c));
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined,
                               fmi2Real tolerance, fmi2Real startTime,
                               fmi2Boolean stopTimeDefined, fmi2Real stopTime) noexcept {
  // The experiment setup goes to setup_experiment, whose name lacks the fmi prefix of the other
  // internal functions; all five values are passed unchanged.
  return forward(c, setup_experiment, toleranceDefined, tolerance, startTime, stopTimeDefined,
                 stopTime);
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c) noexcept {
  // Life-cycle calls carry only the instance, so forward adds nothing here but the NULL check.
  return forward(c, fmiEnterInitializationMode);
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c) noexcept {
  return forward(c, fmiExitInitializationMode);
}

fmi2Status fmi2Terminate(fmi2Component c) noexcept { return forward(c, fmiTerminate); }

fmi2Status fmi2Reset(fmi2Component c) noexcept { return forward(c, fmiReset); }

// ---- values by reference ----

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       fmi2Real value[]) noexcept {
  // The arrays and nvr are passed on unchecked here; any test of their size, or of NULL arrays,
  // belongs to the internal function.
  return forward(c, fmiGetReal, vr, nvr, value);
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Integer value[]) noexcept {
  return forward(c, fmiGetInteger, vr, nvr, value);
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Boolean value[]) noexcept {
  return forward(c, fmiGetBoolean, vr, nvr, value);
}

fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         fmi2String value[]) noexcept {
  return forward(c, fmiGetString, vr, nvr, value);
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       const fmi2Real value[]) noexcept {
  return forward(c, fmiSetReal, vr, nvr, value);
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Integer value[]) noexcept {
  return forward(c, fmiSetInteger, vr, nvr, value);
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Boolean value[]) noexcept {
  return forward(c, fmiSetBoolean, vr, nvr, value);
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2String value[]) noexcept {
  return forward(c, fmiSetString, vr, nvr, value);
}

// ---- FMU states ----

fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) noexcept {
  // FMUstate points to the caller's handle, through which the internal function hands back a
  // state; fmi2SetFMUstate below takes the handle itself.
  return forward(c, fmiGetFMUstate, FMUstate);
}

fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) noexcept {
  return forward(c, fmiSetFMUstate, FMUstate);
}

fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) noexcept {
  return forward(c, fmiFreeFMUstate, FMUstate);
}

fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate,
                                      size_t* size) noexcept {
  return forward(c, fmiSerializedFMUstateSize, FMUstate, size);
}

fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate,
                                 fmi2Byte serializedState[], size_t size) noexcept {
  // size is the length of serializedState, to be matched with what fmi2SerializedFMUstateSize
  // reports.
  return forward(c, fmiSerializeFMUstate, FMUstate, serializedState, size);
}

fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[],
                                   size_t size, fmi2FMUstate* FMUstate) noexcept {
  return forward(c, fmiDeSerializeFMUstate, serializedState, size, FMUstate);
}

// ---- directional derivatives ----

fmi2Status fmi2GetDirectionalDerivative(fmi2Component c,
                                        const fmi2ValueReference vUnknown_ref[],
                                        size_t nUnknown, const fmi2ValueReference vKnown_ref[],
                                        size_t nKnown, const fmi2Real dvKnown[],
                                        fmi2Real dvUnknown[]) noexcept {
  // The references are forwarded in the export's order: the unknowns with their count, then the
  // knowns with their count, then the seed dvKnown and the result array dvUnknown.
  return forward(c, fmiGetDirectionalDerivative, vUnknown_ref, nUnknown, vKnown_ref, nKnown,
                 dvKnown, dvUnknown);
}

// ---- model exchange ----

fmi2Status fmi2EnterEventMode(fmi2Component c) noexcept {
  // The name given for the warning is the fmi-prefixed operation name that the library's messages
  // use, not the export's fmi2 name.
  return forward_model_exchange(c, "fmiEnterEventMode", fmiEnterEventMode);
}

fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* fmi2eventInfo) noexcept {
  return forward_model_exchange(c, "fmiNewDiscreteStates", fmiNewDiscreteStates, fmi2eventInfo);
}

fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) noexcept {
  return forward_model_exchange(c, "fmiEnterContinuousTimeMode", fmiEnterContinuousTimeMode);
}

fmi2Status fmi2CompletedIntegratorStep(fmi2Component c,
                                       fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                       fmi2Boolean* enterEventMode,
                                       fmi2Boolean* terminateSimulation) noexcept {
  return forward_model_exchange(c, "fmiCompletedIntegratorStep", fmiCompletedIntegratorStep,
                                noSetFMUStatePriorToCurrentPoint, enterEventMode,
                                terminateSimulation);
}

fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) noexcept {
  // The time is set through set_time_in_loop of the integration loop. Restricting this call to
  // model exchange keeps the host from moving a co-simulation instance's time in the middle of
  // that loop.
  return forward_model_exchange(c, "fmiSetTime", set_time_in_loop, time);
}

fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) noexcept {
  return forward_model_exchange(c, "fmiSetContinuousStates", set_states_in_loop, x, nx);
}

fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) noexcept {
  // Derivatives are read through plain forward and answered for either instance type. Only the
  // calls that move mode, time or states are restricted.
  return forward(c, get_derivatives_in_loop, derivatives, nx);
}

fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[],
                                  size_t ni) noexcept {
  // Event indicators, states and nominals are reads as well, and likewise use plain forward.
  return forward(c, fmiGetEventIndicators, eventIndicators, ni);
}

fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) noexcept {
  return forward(c, fmiGetContinuousStates, x, nx);
}

fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[],
                                             size_t nx) noexcept {
  return forward(c, fmiGetNominalsOfContinuousStates, x_nominal, nx);
}

// ---- co-simulation ----

fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[],
                                       size_t nvr, const fmi2Integer order[],
                                       const fmi2Real value[]) noexcept {
  // The co-simulation exports use plain forward. The internal functions themselves refuse an
  // instance that has no co-simulation integrator.
  return forward(c, fmiSetRealInputDerivatives, vr, nvr, order, value);
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[],
                                        size_t nvr, const fmi2Integer order[],
                                        fmi2Real value[]) noexcept {
  return forward(c, fmiGetRealOutputDerivatives, vr, nvr, order, value);
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                      fmi2Real communicationStepSize,
                      fmi2Boolean noSetFMUStatePriorToCurrentPoint) noexcept {
  return forward(c, fmiDoStep, currentCommunicationPoint, communicationStepSize,
                 noSetFMUStatePriorToCurrentPoint);
}

fmi2Status fmi2CancelStep(fmi2Component c) noexcept { return forward(c, fmiCancelStep); }

fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* value) noexcept {
  // The status queries pass the kind s and the caller's result pointer unchanged; which kinds are
  // answered is decided by the internal function.
  return forward(c, fmiGetStatus, s, value);
}

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) noexcept {
  return forward(c, fmiGetRealStatus, s, value);
}

fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s,
                                fmi2Integer* value) noexcept {
  return forward(c, fmiGetIntegerStatus, s, value);
}

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s,
                                fmi2Boolean* value) noexcept {
  return forward(c, fmiGetBooleanStatus, s, value);
}

fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s,
                               fmi2String* value) noexcept {
  return forward(c, fmiGetStringStatus, s, value);
}

}  // extern "C"
