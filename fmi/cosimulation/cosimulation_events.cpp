// Event handling of co-simulation stepping: the event update, the restart that follows it,
// and one integration to an output time that stops at every root and step event.
#include <algorithm>
#include <cmath>

#include "cosimulation.h"
#include "driver.h"
#include "fmi_internal.h"
#include "integrator.h"
#include "logging.h"
#include "model_data_block.h"
#include "result_recorder.h"
#include "scalar_copy.h"

namespace {

constexpr int kDemandOutputs = 1;
constexpr int kDemandCrossings = 3;
constexpr int kDemandEventUpdate = 5;
constexpr int kModelTerminated = -999;
// Twice the unit roundoff. The solver refuses an output time closer to its time than this
// times their magnitude; the retry that follows a refusal starts it with an explicit initial
// step of this times one more than the magnitude.
constexpr double kSolverTimeResolution = 0x1p-51;

// Outcome of one event-update pass that did not succeed.
int event_pass_failed(ModelInstance* instance, int result, int* terminated) noexcept {
  if (result == kModelTerminated) {
    log_message(instance, instance->instanceName, fmi2OK, "", "%s",
                "event updating: simulation terminated by model");
    *terminated = 1;
    return 0;
  }
  log_message(instance, instance->instanceName, fmi2Error, "",
              "event updating: dsblock_ failed, QiErr = %d", result);
  return terminate_on_error(instance);
}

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
// 0 go on, 1 failure, 2 the model ended the simulation.
int handle_solver_event(ModelInstance* instance, double tret) noexcept {
  // The inputs carry on from their values at the event, then stay there.
  extrapolate_inputs(instance, tret);
  instance->integrator->extrapolateInputs = 0;
  fmiSetTime(instance, tret);
  record_result_point(instance, 1, fmi2False);
  int terminated = 0;
  if (event_update(instance, 0, &terminated) != 0) return 1;
  record_result_point(instance, 1, fmi2False);
  if (terminated) return 2;
  return reinit_integrator(instance) != 0 ? 1 : 0;
}

}  // namespace

int event_update(ModelInstance* instance, int mode, int* terminated) noexcept {
  *terminated = 0;
  int result;
  if (mode == 0) {
    result = call_dsblock(instance, kDemandCrossings, nullptr, nullptr);
    if (result != 0) return event_pass_failed(instance, result, terminated);
    SetCallMode(instance->dataBlock, instance->eventUpdated ? 4 : 0);
  } else {
    SetCallMode(instance->dataBlock, instance->eventUpdated ? 3 : 2);
    instance->eventUpdated = 1;
  }
  instance->computedLevel = 0;
  result = call_dsblock(instance, kDemandEventUpdate, nullptr, nullptr);
  if (result != 0) return event_pass_failed(instance, result, terminated);
  instance->jacobianStale = 1;
  return 0;
}

fmi2Status handle_step_event(ModelInstance* instance) noexcept {
  int terminated = 0;
  const int result = event_update(instance, 0, &terminated);
  if (result != 0) return static_cast<fmi2Status>(result);
  if (terminated) return step_terminated_by_model(instance);
  if (instance->sharedInts[SharedInlineIntegration] != 0) {
    instance->restartIntegrator = 0;  // inline integration: the event update is the restart
    return fmi2OK;
  }
  return reinit_integrator(instance) == 0 ? fmi2OK : terminate_on_error(instance);
}

fmi2Status step_terminated_by_model(ModelInstance* instance) noexcept {
  log_message(instance, instance->instanceName, fmi2Discard, "", "%s",
              "fmiDoStep: simulation terminated by model");
  instance->terminatedByModel = 1;
  return fmi2Discard;
}

int integration_step(ModelInstance* instance, double tout) noexcept {
  // Too short a step is not integrated: the caller moves time on and the states stay. The
  // solver has not moved and covers the interval with its next call; no solver call, so no
  // saved outputs and no external step either.
  if (instance->integrator != nullptr && too_short_to_resolve(instance, tout)) return 0;
  double tret = instance->time;
  // The time of the latest retry with an explicit initial step: a second one from the same
  // time would make no progress, so the flag is reported instead of retried without end.
  double retriedAt = kUnsetTime;
  bool retrying = false;
  for (;;) {
    IntegratorRecord* record = instance->integrator;
    if (record == nullptr) return 1;
    // Outputs at the start of the solver call, for the output-derivative estimate. A failed
    // fetch leaves the saved ones as they were. Outputs that are current need no model call
    // (the model would compute nothing).
    if (instance->computedLevel >= kDemandOutputs ||
        call_dsblock(instance, kDemandOutputs, "fetching current output", nullptr) == 0) {
      copy_values(record->previousOutputs, instance->outputs, static_cast<size_t>(instance->ny));
      record->previousOutputTime = instance->time;
    }
    const int flag = integrator_solve(instance, tout, &tret);
    if (retrying) {
      retrying = false;
      if (clear_initial_step(instance) != 0) return 1;
    }
    if (flag == CV_SUCCESS) break;
    if (instance->integrator != nullptr) {
      if (flag == CV_TOO_CLOSE && !(instance->time == retriedAt)) {
        if (set_initial_step(instance, tout) != 0) return 1;
        retriedAt = instance->time;
        retrying = true;
        continue;
      }
      if (flag == CV_ROOT_RETURN) {
        const int result = handle_solver_event(instance, tret);
        if (result != 0) return result;
        // An event handled at tout ends the step there: integrating again towards the same
        // tout would stop at it again and again.
        if (reached(instance, tret, tout)) break;
        continue;
      }
    }
    check_sundials_flag(flag, "CVode", instance);
    return 1;
  }
  // The solver must stand exactly at tout.
  if (!reached(instance, tret, tout)) {
    log_message(instance, instance->instanceName, fmi2Error, "",
                "Internal step error: tret = %.16e  !=  tout = %.16e", tret, tout);
    return 1;
  }
  instance->integrator->statistics.externalSteps += 1;
  return 0;
}

fmi2Status refuse_without_integrator(ModelInstance* instance, const char* name) noexcept {
  return log_warning(instance,
                     "%s: only available for a co-simulation instance with its integrator, "
                     "ignoring call",
                     name);
}
