// The internal functions behind the exports. Each takes the export's arguments unchanged,
// with the instance already checked for NULL. Names follow the operation names that the
// library's messages use.
#pragma once

#include "model_instance.h"

// The model's identity; fmi2Instantiate accepts exactly this GUID.
constexpr const char* kModelGuid = "{b9a6f0c4-d497-4270-82bd-b3082ab8b5ed}";

// ---- life cycle ----
ModelInstance* fmiInstantiateModel(fmi2String instanceName, fmi2String fmuGUID,
                                   fmi2String fmuResourceLocation,
                                   const fmi2CallbackFunctions* functions, fmi2Boolean visible,
                                   fmi2Boolean loggingOn) noexcept;
ModelInstance* fmiInstantiateSlave(fmi2String instanceName, fmi2String fmuGUID,
                                   fmi2String fmuResourceLocation,
                                   const fmi2CallbackFunctions* functions, fmi2Boolean visible,
                                   fmi2Boolean loggingOn) noexcept;
void fmiFreeModelInstance(ModelInstance* instance) noexcept;
// Releases everything the instance holds and the record itself, without a message.
void release_instance(ModelInstance* instance) noexcept;
fmi2Status setup_experiment(ModelInstance* instance, fmi2Boolean toleranceDefined,
                            fmi2Real tolerance, fmi2Real startTime,
                            fmi2Boolean stopTimeDefined, fmi2Real stopTime) noexcept;
fmi2Status fmiReset(ModelInstance* instance) noexcept;

// ---- initialization and terminate ----
fmi2Status fmiEnterInitializationMode(ModelInstance* instance) noexcept;
fmi2Status fmiExitInitializationMode(ModelInstance* instance) noexcept;
fmi2Status fmiTerminateModel(ModelInstance* instance) noexcept;
fmi2Status fmiTerminateSlave(ModelInstance* instance) noexcept;
// fmiTerminateSlave or fmiTerminateModel, by the instance's fmuType.
fmi2Status fmiTerminate(ModelInstance* instance) noexcept;
// Common error path after a failed model call: ends the instance Terminated; fmi2Error.
fmi2Status terminate_on_error(ModelInstance* instance) noexcept;

// ---- values by reference ----
fmi2Status fmiGetReal(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                      fmi2Real value[]) noexcept;
fmi2Status fmiGetInteger(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         fmi2Integer value[]) noexcept;
fmi2Status fmiGetBoolean(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         fmi2Boolean value[]) noexcept;
fmi2Status fmiGetString(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                        fmi2String value[]) noexcept;
fmi2Status fmiSetReal(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                      const fmi2Real value[]) noexcept;
fmi2Status fmiSetInteger(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Integer value[]) noexcept;
fmi2Status fmiSetBoolean(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Boolean value[]) noexcept;
fmi2Status fmiSetString(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                        const fmi2String value[]) noexcept;

// ---- FMU states ----
fmi2Status fmiGetFMUstate(ModelInstance* instance, fmi2FMUstate* FMUstate) noexcept;
fmi2Status fmiSetFMUstate(ModelInstance* instance, fmi2FMUstate FMUstate) noexcept;
fmi2Status fmiFreeFMUstate(ModelInstance* instance, fmi2FMUstate* FMUstate) noexcept;
fmi2Status fmiSerializedFMUstateSize(ModelInstance* instance, fmi2FMUstate FMUstate,
                                     size_t* size) noexcept;
fmi2Status fmiSerializeFMUstate(ModelInstance* instance, fmi2FMUstate FMUstate,
                                fmi2Byte serializedState[], size_t size) noexcept;
fmi2Status fmiDeSerializeFMUstate(ModelInstance* instance, const fmi2Byte serializedState[],
                                  size_t size, fmi2FMUstate* FMUstate) noexcept;

// ---- directional derivatives ----
fmi2Status fmiGetDirectionalDerivative(ModelInstance* instance,
                                       const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                       const fmi2ValueReference vKnown_ref[], size_t nKnown,
                                       const fmi2Real dvKnown[], fmi2Real dvUnknown[]) noexcept;

// ---- model exchange ----
fmi2Status fmiEnterEventMode(ModelInstance* instance) noexcept;
fmi2Status fmiNewDiscreteStates(ModelInstance* instance, fmi2EventInfo* eventInfo) noexcept;
fmi2Status fmiEnterContinuousTimeMode(ModelInstance* instance) noexcept;
fmi2Status fmiCompletedIntegratorStep(ModelInstance* instance,
                                      fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                      fmi2Boolean* enterEventMode,
                                      fmi2Boolean* terminateSimulation) noexcept;
fmi2Status fmiSetTime(ModelInstance* instance, fmi2Real time) noexcept;
fmi2Status fmiSetContinuousStates(ModelInstance* instance, const fmi2Real x[],
                                  size_t nx) noexcept;
fmi2Status fmiGetDerivatives(ModelInstance* instance, fmi2Real derivatives[],
                             size_t nx) noexcept;
fmi2Status fmiGetEventIndicators(ModelInstance* instance, fmi2Real eventIndicators[],
                                 size_t ni) noexcept;
fmi2Status fmiGetContinuousStates(ModelInstance* instance, fmi2Real x[], size_t nx) noexcept;
fmi2Status fmiGetNominalsOfContinuousStates(ModelInstance* instance, fmi2Real x_nominal[],
                                            size_t nx) noexcept;

// ---- co-simulation ----
fmi2Status fmiSetRealInputDerivatives(ModelInstance* instance, const fmi2ValueReference vr[],
                                      size_t nvr, const fmi2Integer order[],
                                      const fmi2Real value[]) noexcept;
fmi2Status fmiGetRealOutputDerivatives(ModelInstance* instance, const fmi2ValueReference vr[],
                                       size_t nvr, const fmi2Integer order[],
                                       fmi2Real value[]) noexcept;
fmi2Status fmiDoStep(ModelInstance* instance, fmi2Real currentCommunicationPoint,
                     fmi2Real communicationStepSize,
                     fmi2Boolean noSetFMUStatePriorToCurrentPoint) noexcept;
fmi2Status fmiCancelStep(ModelInstance* instance) noexcept;
fmi2Status fmiGetStatus(ModelInstance* instance, fmi2StatusKind s, fmi2Status* value) noexcept;
fmi2Status fmiGetRealStatus(ModelInstance* instance, fmi2StatusKind s, fmi2Real* value) noexcept;
fmi2Status fmiGetIntegerStatus(ModelInstance* instance, fmi2StatusKind s,
                               fmi2Integer* value) noexcept;
fmi2Status fmiGetBooleanStatus(ModelInstance* instance, fmi2StatusKind s,
                               fmi2Boolean* value) noexcept;
fmi2Status fmiGetStringStatus(ModelInstance* instance, fmi2StatusKind s,
                              fmi2String* value) noexcept;
