// Co-simulation: the step with its event update and restart that follow every event, input
// and output derivatives, and the status queries.
#pragma once

#include <cstddef>
#include <limits>

#include "model_instance.h"

// Tolerance unit of time comparisons, relative to 1 + |t|.
constexpr double kTimeEpsilon = 0x1p-50;
// A remembered time not set yet: equal to no time at all.
constexpr double kUnsetTime = std::numeric_limits<double>::quiet_NaN();

// How event_update goes about it.
enum EventUpdateMode : int {
  // A crossing-function pass, then an event update pass that iterates to a consistent state
  // (continuing the iteration of an earlier kEventUpdatePassOnly).
  kEventUpdateAfterCrossings = 0,
  // Only one event update pass: the first call starts an iteration, later ones go on with it.
  kEventUpdatePassOnly = 1
};

// One event update at the current time. *terminated receives 1 when the model ended the
// simulation. fmi2OK, or the result of terminate_on_error after a failed model call.
fmi2Status event_update(ModelInstance* instance, EventUpdateMode mode, int* terminated) noexcept;

// Event update at the current time followed by a solver restart (no restart under inline
// integration). fmi2Discard when the model ended the simulation.
fmi2Status handle_step_event(ModelInstance* instance) noexcept;

// The model ended the simulation during a step: logged, kept for the status queries;
// fmi2Discard.
fmi2Status step_terminated_by_model(ModelInstance* instance) noexcept;

// Refusal of a co-simulation operation on an instance without a co-simulation
// integrator (model exchange, terminated): logged at fmi2Warning.
fmi2Status refuse_without_integrator(ModelInstance* instance, const char* name) noexcept;

// Keeps a co-simulation input's extrapolation base at the newest value after a set.
void update_input_base(ModelInstance* instance, size_t index) noexcept;

// ---- the co-simulation operations ----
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
