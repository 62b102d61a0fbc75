// The three calls a model-exchange host makes millions of times (set time, set states, get
// derivatives), inline for the exports. The common case of each (logging off, the arrays
// the instance expects, and for set time continuous-time mode) is its own short road
// through exactly the steps of the full function, which serves every other case (states,
// counts, NULL arrays, messages). A build with OSC_FULL_MODEL_PATH always takes the full
// function.
#pragma once

#include "driver.h"
#include "model_exchange.h"
#include "scalar_copy.h"
#include "state_table.h"

#ifdef OSC_FULL_MODEL_PATH
constexpr bool kQuickIntegrationLoop = false;
#else
constexpr bool kQuickIntegrationLoop = true;
#endif

// A model evaluation on the integration loop failed: nothing it computed counts as current,
// so a retry evaluates again; kQiEvaluationFailed lets the host retry, anything else ends the
// instance.
fmi2Status failed_loop_evaluation(ModelInstance* instance, int qiErr) noexcept;

// The new time, and everything computed at the old one out of date.
inline void store_time(ModelInstance* instance, fmi2Real time) noexcept {
  instance->time = time;
  instance->computedLevel = kNothingComputed;
  instance->jacobianStale = 1;
}

// The quick road serves the state the host's loop runs in.
static_assert(state_allows<FmiCall::SetTime>(ContinuousTimeMode));

inline fmi2Status set_time_in_loop(ModelInstance* instance, fmi2Real time) noexcept {
  if (kQuickIntegrationLoop && instance->state == ContinuousTimeMode && !instance->loggingOn) {
    store_time(instance, time);
    return fmi2OK;
  }
  return fmiSetTime(instance, time);
}

// The states' new values, and everything computed from the old ones out of date.
inline void store_states(ModelInstance* instance, const fmi2Real x[], size_t count) noexcept {
  copy_values(instance->states, x, count);
  instance->dirty = 1;
  instance->computedLevel = kNothingComputed;
  instance->jacobianStale = 1;
  instance->startValuesChanged = 1;
}

inline fmi2Status set_states_in_loop(ModelInstance* instance, const fmi2Real x[],
                                     size_t nx) noexcept {
  if (kQuickIntegrationLoop && nx == static_cast<size_t>(instance->nx) && x != nullptr &&
      !instance->loggingOn) {
    store_states(instance, x, nx);
    return fmi2OK;
  }
  return fmiSetContinuousStates(instance, x, nx);
}

inline fmi2Status get_derivatives_in_loop(ModelInstance* instance, fmi2Real derivatives[],
                                          size_t nx) noexcept {
  if (kQuickIntegrationLoop && state_allows<FmiCall::GetDerivatives>(instance->state) &&
      nx == static_cast<size_t>(instance->nx) && derivatives != nullptr &&
      !instance->loggingOn) {
    if (instance->computedLevel < kDemandDerivatives) {
      const int qiErr = call_dsblock(instance, kDemandDerivatives, "fmiGetDerivatives", nullptr);
      if (qiErr != kQiSuccess) return failed_loop_evaluation(instance, qiErr);
    }
    copy_values(derivatives, instance->derivatives, nx);
    return fmi2OK;
  }
  return fmiGetDerivatives(instance, derivatives, nx);
}
