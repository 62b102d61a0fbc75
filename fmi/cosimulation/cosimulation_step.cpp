// fmiDoStep: one communication step of a co-simulation instance, integrated by the solver
// or, when the model asks for inline integration, on the model's own fixed time grid.
#include <cmath>

#include "cosimulation.h"
#include "driver.h"
#include "integrator.h"
#include "life_cycle.h"
#include "logging.h"
#include "model_call_codes.h"
#include "model_exchange.h"
#include "result_recorder.h"
#include "state_table.h"

namespace {

constexpr const char* kDoStep = "fmiDoStep";
// With inline integration the host may be up to 1.5 grid steps off the instance's time; a
// grid point is still taken when it lies less than 0.1 grid step past the step end.
constexpr double kInlinePointAllowance = 1.5;
constexpr double kInlineGridAllowance = 0.1;

bool inline_integration(const ModelInstance* instance) noexcept {
  return instance->sharedInts[SharedInlineIntegration] != 0;
}

// Moves the instance's time to t. A refusal would leave the step loop where it is for ever,
// so it ends the step with an error.
bool advance_time(ModelInstance* instance, double t) noexcept {
  if (fmiSetTime(instance, t) == fmi2OK) return true;
  log_message(instance, instance->instanceName, fmi2Error, "",
              "%s: time cannot advance to %.16g in state %d", kDoStep, t, instance->state);
  return false;
}

// Steps of the inline grid k x s up to the step end. The grid is laid from the start time:
// counted from time 0 it would lie behind a later start time and move time back.
fmi2Status inline_steps(ModelInstance* instance, double tEnd) noexcept {
  const double s = instance->sharedReals[SharedInlineStepSize];
  // A grid step that is not positive would never reach tEnd, or walk back in time.
  if (!(s > 0.0)) {
    log_message(instance, instance->instanceName, fmi2Error, "",
                "%s: inline step size %g is not positive, cannot step", kDoStep, s);
    return fmi2Error;
  }
  for (;;) {
    const int64_t k = instance->inlineStepCount + 1;
    const double t = instance->startTime + static_cast<double>(k) * s;
    if (!(tEnd + kInlineGridAllowance * s > t)) break;
    instance->inlineStepCount = k;
    if (!advance_time(instance, t)) return terminate_on_error(instance);
    const fmi2Status status = handle_step_event(instance);
    if (status != fmi2OK) return status;
  }
  return fmi2OK;
}

// Integration from `time` to tEnd through the time events that fall on the way, with an
// event update and a restart at each of them and at every step event.
fmi2Status solver_steps(ModelInstance* instance, double tEnd, fmi2Boolean flushPoints) noexcept {
  bool endEventDone = false;
  // The due time event handled last and the time it was handled at: a model that reports
  // the same event as due again after handling it would hold time there for ever.
  double handledEvent = kUnsetTime, handledAt = kUnsetTime;
  for (;;) {
    const double nextEvent = instance->sharedReals[SharedNextTimeEvent];
    if (!(instance->time < tEnd || (nextEvent == tEnd && instance->time >= tEnd && !endEventDone)))
      break;
    bool stepEvent;
    // A NaN time event counts as none.
    if (!(nextEvent <= instance->time)) {
      const double tout = nextEvent < tEnd ? nextEvent : tEnd;
      const IntegrationResult result = integration_step(instance, tout);
      if (result == kIntegrationFailed) {
        log_message(instance, instance->instanceName, fmi2Error, "", "%s",
                    "fmiDoStep: integration_step failed");
        return terminate_on_error(instance);
      }
      if (result == kIntegrationTerminated) return step_terminated_by_model(instance);
      if (!advance_time(instance, tout)) return terminate_on_error(instance);
      extrapolate_inputs(instance, tout);
      stepEvent = instance->sharedInts[SharedStepEventRequest] != 0;
    } else {
      // The time event is due. Time never goes back to an event the model reports late:
      // the event is handled at the current time.
      if (nextEvent == handledEvent && instance->time == handledAt) {
        log_message(instance, instance->instanceName, fmi2Error, "",
                    "%s: time event at t = %.16g is still due after it was handled at t = "
                    "%.16g",
                    kDoStep, nextEvent, instance->time);
        return terminate_on_error(instance);
      }
      handledEvent = nextEvent;
      handledAt = instance->time;
      if (!advance_time(instance, instance->time)) return terminate_on_error(instance);
      endEventDone = instance->time == tEnd;
      stepEvent = true;
    }
    if (stepEvent) {
      record_result_point(instance, 1, flushPoints);
      const fmi2Status status = handle_step_event(instance);
      if (status != fmi2OK) return status;
      record_result_point(instance, 1, flushPoints);
    }
  }
  // The loop has brought time to tEnd, unless tEnd lay behind the instance's time from the
  // start: a communication point accepted within rounding below it, with a step shorter
  // than the gap. Time never goes back; such a step ends where the instance stands.
  record_result_point(instance, 1, flushPoints);
  // From here on the inputs stay at their values at tEnd, which the solver's history does
  // not know: it restarts before the next step.
  IntegratorRecord* record = instance->integrator;
  if (record != nullptr && record->extrapolateInputs) {
    record->extrapolateInputs = 0;
    instance->restartIntegrator = 1;
  }
  return fmi2OK;
}

}  // namespace

fmi2Status fmiDoStep(ModelInstance* instance, fmi2Real currentCommunicationPoint,
                     fmi2Real communicationStepSize,
                     fmi2Boolean noSetFMUStatePriorToCurrentPoint) noexcept {
  const double cp = currentCommunicationPoint;
  const double h = communicationStepSize;
  const double d = std::fabs(instance->time - cp);
  if (const fmi2Status refused = check_state<FmiCall::DoStep>(instance); refused != fmi2OK)
    return refused;
  const bool isInline = inline_integration(instance);
  const double allowed =
      isInline ? kInlinePointAllowance * instance->sharedReals[SharedInlineStepSize] : 0.0;
  // NaN counts as a mismatch that is refused.
  if (!(d <= allowed) && !(d < kTimeEpsilon * (1.0 + std::fabs(instance->time)))) {
    return log_warning(instance, "fmiDoStep: currentCommunicationPoint = %.16f, expected %.16f", cp,
                       instance->time);
  }
  if (instance->terminatedByModel || !state_allows<FmiCall::DoStepAfterEnd>(instance->state))
    return refuse_in_state<FmiCall::DoStepAfterEnd>(instance);
  // Without its integrator a non-inline step has nothing to integrate with.
  if (instance->fmuType == fmi2ModelExchange || (!isInline && instance->integrator == nullptr))
    return refuse_without_integrator(instance, kDoStep);
  // A negative (or NaN or infinite) step would move time back or never end.
  if (!(h >= 0.0) || !std::isfinite(h)) {
    return log_warning(instance, "fmiDoStep: invalid communicationStepSize = %g, ignoring call", h);
  }
  if (h == 0.0) return handle_step_event(instance);

  double tEnd = cp + h;
  if (instance->stopTimeDefined && tEnd - instance->stopTime > 0.0) {
    const double excess = tEnd - instance->stopTime;
    if (excess > 2.0 * kTimeEpsilon * (1.0 + std::fabs(instance->stopTime))) {
      return log_warning(instance,
                         "fmiDoStep: trying to compute past tStop = %f, to %.16f,  at t = %f",
                         instance->stopTime, tEnd, instance->time);
    }
    log_message(instance, instance->instanceName, fmi2OK, "",
                "t = %f: Reducing communicationStepSize %.16e s to avoid passing tStop.\n",
                instance->time, excess);
    tEnd = instance->stopTime;
  }

  // Bring the model up to date: after a change the solver has not seen, an event and a
  // restart; otherwise its derivatives.
  if (instance->restartIntegrator) {
    const fmi2Status status = handle_step_event(instance);
    if (status != fmi2OK) return status;
  } else if (instance->computedLevel < kDemandDerivatives) {
    const int result = call_dsblock(instance, kDemandDerivatives, kDoStep, nullptr);
    if (result == kQiEvaluationFailed) return fmi2Discard;
    if (result != kQiSuccess) return terminate_on_error(instance);
  }

  const int64_t inlineStepsBefore = instance->inlineStepCount;
  const bool stepInline = inline_integration(instance);
  const fmi2Status status = stepInline
                                ? inline_steps(instance, tEnd)
                                : solver_steps(instance, tEnd, noSetFMUStatePriorToCurrentPoint);
  if (status != fmi2OK) return status;
  if (stepInline && instance->inlineStepCount > inlineStepsBefore)
    record_result_point(instance, 1, noSetFMUStatePriorToCurrentPoint);
  log_info(instance, "%s", kDoStep);
  return fmi2OK;
}
