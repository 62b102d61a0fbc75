// Co-simulation stepping: the event update and restart that follow every event, and one
// integration to an output time with the handling of roots and step events on the way.
#pragma once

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

// What integration_step reports.
enum IntegrationResult : int {
  kIntegrationReached = 0,     // the solver stands at tout
  kIntegrationFailed = 1,      // reported already
  kIntegrationTerminated = 2   // the model ended the simulation in an event on the way
};

// Integrates to tout, handling every root and step event on the way by an event update
// and a restart.
IntegrationResult integration_step(ModelInstance* instance, double tout) noexcept;

// The model ended the simulation during a step: logged, kept for the status queries;
// fmi2Discard.
fmi2Status step_terminated_by_model(ModelInstance* instance) noexcept;

// Refusal of a co-simulation operation on an instance without a co-simulation
// integrator (model exchange, terminated): logged at fmi2Warning.
fmi2Status refuse_without_integrator(ModelInstance* instance, const char* name) noexcept;
