// One integration of co-simulation stepping: from the instance's time to an output time,
// stopping at every root and step event on the way for an event update and a restart.
#include <algorithm>
#include <cmath>

#include "cosimulation.h"
#include "driver.h"
#include "integrator.h"
#include "logging.h"
#include "model_call_codes.h"
#include "model_exchange.h"
#include "result_recorder.h"
#include "scalar_copy.h"

namespace {

// Twice the unit roundoff. The solver refuses an output time closer to its time than this
// times their magnitude; the retry that follows a refusal starts it with an explicit initial
// step of this times one more than the magnitude.
constexpr double kSolverTimeResolution = 0x1p-51;

// The solver could not start because tout lies too close to its time: start it with an
// explicit initial step, for the one retry that follows (clear_initial_step). 0 success,
// 1 failure (reported).
int set_initial_step(ModelInstance* instance, double tout) noexcept {
  void* solver = instance->integrator->cvode_mem;
  realtype h = 0.0;
  if (check_sundials_flag(cvx_CVodeGetCurrentStep(solver, &h), "CVodeGetCurrentStep", instance) !=
      0)
    return 1;
  if (h == 0.0)
    h = kSolverTimeResolution * (1.0 + std::max(std::fabs(tout), std::fabs(instance->time)));
  log_message(instance, instance->instanceName, fmi2OK, "",
              "Internal step too small at t = %f, setting initial step size explicitly to %.16e",
              instance->time, h);
  return check_sundials_flag(cvx_CVodeSetInitStep(solver, h), "CVodeSetInitStep", instance);
}

// After the retry the solver chooses its initial steps again: kept in force, the tiny step
// would start every later restart and crowd the step events. 0 success, 1 failure.
int clear_initial_step(ModelInstance* instance) noexcept {
  if (instance->integrator == nullptr) return 0;  // torn down during the retry
  return check_sundials_flag(cvx_CVodeSetInitStep(instance->integrator->cvode_mem, 0.0),
                             "CVodeSetInitStep", instance);
}

// A step from the instance's time to tout that the solver would try although it cannot
// resolve it. The solver refuses an output time closer than kSolverTimeResolution x
// max(|t|, |tout|) as too close (retried below with an explicit initial step), but near
// t = 0 that bound vanishes: it then tries steps however short, and below about 1e-300 s its
// step sizes sink into subnormal numbers where the corrector cannot converge. Steps shorter
// than kSolverTimeResolution (in seconds) are beyond its resolution there: over one the
// states would move by at most |f| x 2^-51 s.
bool too_short_to_resolve(const ModelInstance* instance, double tout) noexcept {
  const double distance = std::fabs(tout - instance->time);
  const double magnitude = std::max(std::fabs(tout), std::fabs(instance->time));
  return distance < kSolverTimeResolution && !(distance < kSolverTimeResolution * magnitude);
}

// The solver stands at tout, within rounding. The difference itself is compared, so that a
// stop past tout is caught at negative times too.
bool reached(const ModelInstance* instance, double tret, double tout) noexcept {
  return std::fabs(tret - tout) <= kTimeEpsilon * (1.0 + std::fabs(instance->time));
}

// A root or step event stopped the solver at tret: event update there and restart.
// kIntegrationReached when the integration goes on, else how it ends.
IntegrationResult handle_solver_event(ModelInstance* instance, double tret) noexcept {
  // The inputs carry on from their values at the event, then stay there.
  extrapolate_inputs(instance, tret);
  instance->integrator->extrapolateInputs = 0;
  fmiSetTime(instance, tret);
  record_result_point(instance, 1, fmi2False);
  int terminated = 0;
  if (event_update(instance, kEventUpdateAfterCrossings, &terminated) != fmi2OK)
    return kIntegrationFailed;
  record_result_point(instance, 1, fmi2False);
  if (terminated) return kIntegrationTerminated;
  return reinit_integrator(instance) != 0 ? kIntegrationFailed : kIntegrationReached;
}

}  // namespace

IntegrationResult integration_step(ModelInstance* instance, double tout) noexcept {
  // Too short a step is not integrated: the caller moves time on and the states stay. The
  // solver has not moved and covers the interval with its next call; no solver call, so no
  // saved outputs and no external step either.
  if (instance->integrator != nullptr && too_short_to_resolve(instance, tout))
    return kIntegrationReached;
  double tret = instance->time;
  // The time of the latest retry with an explicit initial step: a second one from the same
  // time would make no progress, so the flag is reported instead of retried without end.
  double retriedAt = kUnsetTime;
  bool retrying = false;
  for (;;) {
    IntegratorRecord* record = instance->integrator;
    if (record == nullptr) return kIntegrationFailed;
    // Outputs at the start of the solver call, for the output-derivative estimate. A failed
    // fetch leaves the saved ones as they were. Outputs that are current need no model call
    // (the model would compute nothing).
    if (instance->computedLevel >= kDemandOutputs ||
        call_dsblock(instance, kDemandOutputs, "fetching current output", nullptr) ==
            kQiSuccess) {
      copy_values(record->previousOutputs, instance->outputs, static_cast<size_t>(instance->ny));
      record->previousOutputTime = instance->time;
    }
    const int flag = integrator_solve(instance, tout, &tret);
    if (retrying) {
      retrying = false;
      if (clear_initial_step(instance) != 0) return kIntegrationFailed;
    }
    if (flag == CV_SUCCESS) break;
    if (instance->integrator != nullptr) {
      if (flag == CV_TOO_CLOSE && !(instance->time == retriedAt)) {
        if (set_initial_step(instance, tout) != 0) return kIntegrationFailed;
        retriedAt = instance->time;
        retrying = true;
        continue;
      }
      if (flag == CV_ROOT_RETURN) {
        const IntegrationResult result = handle_solver_event(instance, tret);
        if (result != kIntegrationReached) return result;
        // An event handled at tout ends the step there: integrating again towards the same
        // tout would stop at it again and again.
        if (reached(instance, tret, tout)) break;
        continue;
      }
    }
    check_sundials_flag(flag, "CVode", instance);
    return kIntegrationFailed;
  }
  // The solver must stand exactly at tout.
  if (!reached(instance, tret, tout)) {
    log_message(instance, instance->instanceName, fmi2Error, "",
                "Internal step error: tret = %.16e  !=  tout = %.16e", tret, tout);
    return kIntegrationFailed;
  }
  instance->integrator->statistics.externalSteps += 1;
  return kIntegrationReached;
}
