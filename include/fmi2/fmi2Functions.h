/* The 44 functions of the FMI 2.0 C interface. They are the only symbols the library
 * exports; everything else is hidden. */
#ifndef FMI2_FUNCTIONS_H
#define FMI2_FUNCTIONS_H

#include "fmi2FunctionTypes.h"
#include "fmi2TypesPlatform.h"

/* The interface version as a string literal, usable wherever that text is compared or returned. */
#define fmi2Version "2.0"

/* Default visibility keeps each declaration below an exported dynamic symbol even when everything
   else is hidden. This is what lets FmuLibrary find each "fmi2" name with dlsym. */
#define FMI2_Export __attribute__((visibility("default")))

/* The library's definitions never throw; C hosts see plain declarations. */
#ifdef __cplusplus
#define FMI2_NOTHROW noexcept
extern "C" {
#else
#define FMI2_NOTHROW
#endif

/* Common functions. */
FMI2_Export const char* fmi2GetTypesPlatform(void) FMI2_NOTHROW;
FMI2_Export const char* fmi2GetVersion(void) FMI2_NOTHROW;
/* categories is an array of nCategories strings, so a zero count needs no array entries. */
FMI2_Export fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn,
                                           size_t nCategories,
                                           const fmi2String categories[]) FMI2_NOTHROW;
/* The returned component is the c that every later call takes, until fmi2FreeInstance.
   start_instance treats a null component as failure. */
FMI2_Export fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType,
                                          fmi2String fmuGUID, fmi2String fmuResourceLocation,
                                          const fmi2CallbackFunctions* functions,
                                          fmi2Boolean visible,
                                          fmi2Boolean loggingOn) FMI2_NOTHROW;
FMI2_Export void fmi2FreeInstance(fmi2Component c) FMI2_NOTHROW;
/* start_instance calls this with both flags false and startTime 0, so tolerance and stopTime are
   passed as 0.0 with nothing defined. */
FMI2_Export fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined,
                                           fmi2Real tolerance, fmi2Real startTime,
                                           fmi2Boolean stopTimeDefined,
                                           fmi2Real stopTime) FMI2_NOTHROW;
/* start_instance calls set-up, enter and exit initialization in that order, and stops at the first
   answer that is not fmi2OK. */
FMI2_Export fmi2Status fmi2EnterInitializationMode(fmi2Component c) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2ExitInitializationMode(fmi2Component c) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2Terminate(fmi2Component c) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2Reset(fmi2Component c) FMI2_NOTHROW;

/* Each getter pairs the reference list with a caller's value array, both of nvr entries; the
   references are const, the values are written. */
FMI2_Export fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                   fmi2Real value[]) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[],
                                      size_t nvr, fmi2Integer value[]) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[],
                                      size_t nvr, fmi2Boolean value[]) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[],
                                     size_t nvr, fmi2String value[]) FMI2_NOTHROW;
/* The value arrays are const, so a setter only reads the caller's values. */
FMI2_Export fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Real value[]) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[],
                                      size_t nvr, const fmi2Integer value[]) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[],
                                      size_t nvr, const fmi2Boolean value[]) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[],
                                     size_t nvr, const fmi2String value[]) FMI2_NOTHROW;

/* The state is handed out and freed through a pointer to the handle, so both calls can write to
   the caller's handle. */
FMI2_Export fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) FMI2_NOTHROW;
/* Serialization takes two calls: the size first, then a buffer of that many bytes for
   fmi2SerializeFMUstate. fmi2DeSerializeFMUstate turns such bytes back into a handle written
   through its last argument. */
FMI2_Export fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate,
                                                  size_t* size) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate,
                                             fmi2Byte serializedState[],
                                             size_t size) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2DeSerializeFMUstate(fmi2Component c,
                                               const fmi2Byte serializedState[], size_t size,
                                               fmi2FMUstate* FMUstate) FMI2_NOTHROW;

/* dvKnown has nKnown entries matching vKnown_ref, and dvUnknown has nUnknown entries matching
   vUnknown_ref. */
FMI2_Export fmi2Status fmi2GetDirectionalDerivative(
    fmi2Component c, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
    const fmi2ValueReference vKnown_ref[], size_t nKnown, const fmi2Real dvKnown[],
    fmi2Real dvUnknown[]) FMI2_NOTHROW;

/* Model exchange. */
FMI2_Export fmi2Status fmi2EnterEventMode(fmi2Component c) FMI2_NOTHROW;
/* start_instance sets newDiscreteStatesNeeded to true first and calls this until the model clears
   it. */
FMI2_Export fmi2Status fmi2NewDiscreteStates(fmi2Component c,
                                             fmi2EventInfo* fmi2eventInfo) FMI2_NOTHROW;
/* start_instance enters this mode only for model exchange, after the event iteration has ended. */
FMI2_Export fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) FMI2_NOTHROW;
/* Besides the status, the call gives two answers back through the pointers enterEventMode and
   terminateSimulation. */
FMI2_Export fmi2Status fmi2CompletedIntegratorStep(fmi2Component c,
                                                   fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                                   fmi2Boolean* enterEventMode,
                                                   fmi2Boolean* terminateSimulation) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) FMI2_NOTHROW;
/* The setters and getters of continuous states and their nominals take nx entries each. */
FMI2_Export fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[],
                                               size_t nx) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[],
                                          size_t nx) FMI2_NOTHROW;
/* eventIndicators takes ni entries, a count separate from the nx of the state vectors. */
FMI2_Export fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[],
                                              size_t ni) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[],
                                               size_t nx) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[],
                                                         size_t nx) FMI2_NOTHROW;

/* Co-simulation. */
FMI2_Export fmi2Status fmi2SetRealInputDerivatives(fmi2Component c,
                                                   const fmi2ValueReference vr[], size_t nvr,
                                                   const fmi2Integer order[],
                                                   const fmi2Real value[]) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c,
                                                    const fmi2ValueReference vr[], size_t nvr,
                                                    const fmi2Integer order[],
                                                    fmi2Real value[]) FMI2_NOTHROW;
/* start_instance returns right after initialization for co-simulation, leaving the component ready
   for its first step. */
FMI2_Export fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                                  fmi2Real communicationStepSize,
                                  fmi2Boolean noSetFMUStatePriorToCurrentPoint) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2CancelStep(fmi2Component c) FMI2_NOTHROW;
/* Each status getter reads one kind s and writes the answer through value, in the type its name
   gives. */
FMI2_Export fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s,
                                     fmi2Status* value) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s,
                                         fmi2Real* value) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s,
                                            fmi2Integer* value) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s,
                                            fmi2Boolean* value) FMI2_NOTHROW;
FMI2_Export fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s,
                                           fmi2String* value) FMI2_NOTHROW;

#ifdef __cplusplus
}
#endif

#endif
