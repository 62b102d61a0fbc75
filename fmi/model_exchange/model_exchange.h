// The model-exchange operations: event mode, continuous-time mode, and the arrays of states,
// derivatives, event indicators and nominals.
#pragma once

#include <cstddef>

#include "model_instance.h"

// A call in a state outside its row is refused with fmi2Warning; an accepted call marks the next
// discrete-state update as the first of the event.
fmi2Status fmiEnterEventMode(ModelInstance* instance) noexcept;
// Runs one pass of the event iteration: eventInfo tells whether another pass is needed, and after
// a successful pass the instance is EventModeConverged or EventModeIterating.
fmi2Status fmiNewDiscreteStates(ModelInstance* instance, fmi2EventInfo* eventInfo) noexcept;
fmi2Status fmiEnterContinuousTimeMode(ModelInstance* instance) noexcept;
fmi2Status fmiCompletedIntegratorStep(ModelInstance* instance,
                                      fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                      fmi2Boolean* enterEventMode,
                                      fmi2Boolean* terminateSimulation) noexcept;
fmi2Status fmiSetTime(ModelInstance* instance, fmi2Real time) noexcept;
fmi2Status fmiSetContinuousStates(ModelInstance* instance, const fmi2Real x[],
                                  size_t nx) noexcept;
// Calls the model only while the derivatives are not current; the states and nominals getters copy
// their arrays without a model call.
fmi2Status fmiGetDerivatives(ModelInstance* instance, fmi2Real derivatives[],
                             size_t nx) noexcept;
fmi2Status fmiGetEventIndicators(ModelInstance* instance, fmi2Real eventIndicators[],
                                 size_t ni) noexcept;
fmi2Status fmiGetContinuousStates(ModelInstance* instance, fmi2Real x[], size_t nx) noexcept;
fmi2Status fmiGetNominalsOfContinuousStates(ModelInstance* instance, fmi2Real x_nominal[],
                                            size_t nx) noexcept;
