// The callbacks through which the solver evaluates the model. Each points the instance at the
// solver's trial time and state for one model-exchange evaluation and restores it afterwards;
// nothing is copied or allocated on the way.
#include <cstdlib>
#include <ctime>

#include "integrator.h"
#include "logging.h"
#include "model_call_codes.h"
#include "model_exchange.h"

namespace {

// The instance pointed at a trial point for the length of one evaluation.
struct TrialPoint {
  ModelInstance* instance;
  double savedTime;
  double* savedStates;

  // States now points straight into y's data, so the model reads the solver's trial vector in
  // place. The inputs are extrapolated to t before the model sees the trial state.
  TrialPoint(ModelInstance* target, realtype t, N_Vector y) noexcept
      : instance(target), savedTime(target->time), savedStates(target->states) {
    extrapolate_inputs(instance, t);
    instance->states = N_VGetArrayPointer(y);
    instance->time = t;
    instance->computedLevel = kNothingComputed;  // evaluated afresh
  }
  // The destructor runs when the evaluation's block closes, before teardown_pending is checked.
  // The instance is therefore back at its own time, states and extrapolated inputs on every return
  // path.
  ~TrialPoint() {
    extrapolate_inputs(instance, savedTime);
    instance->states = savedStates;
    instance->time = savedTime;
  }
};

// A missing record and a teardown deferred while the solver runs both make the callbacks return -1
// without touching the statistics.
bool teardown_pending(const ModelInstance* instance) noexcept {
  return instance->integrator == nullptr || instance->integrator->teardownPending != 0;
}

}  // namespace

void extrapolate_inputs(ModelInstance* instance, double t) noexcept {
  const IntegratorRecord* record = instance->integrator;
  if (record == nullptr || !record->extrapolateInputs) return;
  // The extrapolation is linear from the base values. For example, with inputBase 2, derivative
  // 0.5 and t two units after inputBaseTime, the input becomes 2 + 0.5 * 2 = 3.
  const double dt = t - record->inputBaseTime;
  for (int64_t i = 0; i < instance->nu; ++i)
    instance->inputs[i] = record->inputBase[i] + record->inputDerivatives[i] * dt;
}

int cvode_rhs(realtype t, N_Vector y, N_Vector ydot, void* data) noexcept {
  ModelInstance* instance = static_cast<ModelInstance*>(data);
  const clock_t start = clock();
  fmi2Status status;
  {
    TrialPoint point(instance, t, y);
    status = fmiGetDerivatives(instance, N_VGetArrayPointer(ydot),
                               static_cast<size_t>(N_VGetLength(ydot)));
  }
  if (teardown_pending(instance)) return -1;
  IntegratorStatistics& statistics = instance->integrator->statistics;
  statistics.rhsCalls += 1;
  statistics.rhsTime += static_cast<double>(clock() - start);
  // Any status other than fmi2OK is returned as 1, a positive value that lets the solver retry
  // with a smaller step.
  return status != fmi2OK ? 1 : 0;
}

int cvode_root(realtype t, N_Vector y, realtype* gout, void* data) noexcept {
  ModelInstance* instance = static_cast<ModelInstance*>(data);
  const clock_t start = clock();
  fmi2Status status;
  {
    TrialPoint point(instance, t, y);
    status = fmiGetEventIndicators(instance, gout, static_cast<size_t>(instance->nz));
  }
  if (teardown_pending(instance)) return -1;
  instance->integrator->statistics.rootTime += static_cast<double>(clock() - start);
  // Failures of the event indicators are returned as -1, not as a retryable positive value.
  // rootTime only grows for evaluations that end without a pending teardown.
  return status != fmi2OK ? -1 : 0;
}

int cvode_step_root(void* data) noexcept {
  const ModelInstance* instance = static_cast<const ModelInstance*>(data);
  // Returns 1 when the model has set the step-event request in its shared integers. Set-up
  // registers this function through cvx_CVodeStepRootInit.
  return instance->sharedInts[SharedStepEventRequest] != 0 ? 1 : 0;
}

void cvode_err_handler(int errorCode, const char* module, const char* function, char* message,
                       void* data) noexcept {
  ModelInstance* instance = static_cast<ModelInstance*>(data);
  // Warnings get no flag-name lookup. The name looked up for an error is released with std::free
  // below, and free of nullptr does nothing, so an unknown code is handled as well.
  char* flagName = errorCode == CV_WARNING ? nullptr : cvx_CVodeGetReturnFlagName(errorCode);
  const char* shown = errorCode == CV_WARNING ? "NONE" : (flagName ? flagName : "UNKNOWN");
  log_warning(instance, "%s: %s failed with %s:\n %s", module ? module : "",
              function ? function : "", shown, message ? message : "");
  std::free(flagName);
}
