// The model-exchange cycle: time and states set by the host in continuous-time mode, event
// mode with its discrete-state iteration, and the return to continuous time.
// fmiSetTime and fmiSetContinuousStates sit on the host's integration loop: no allocation,
// and no message formatted unless logging is on.
#include "argument_checks.h"
#include "driver.h"
#include "integration_loop.h"
#include "life_cycle.h"
#include "model_data_block.h"
#include "model_exchange.h"
#include "result_recorder.h"
#include "scalar_copy.h"
#include "state_table.h"
#include "values.h"

namespace {

constexpr const char* kSetTime = "fmiSetTime";
constexpr const char* kSetContinuousStates = "fmiSetContinuousStates";
constexpr const char* kEnterEventMode = "fmiEnterEventMode";
constexpr const char* kNewDiscreteStates = "fmiNewDiscreteStates";
constexpr const char* kEnterContinuousTimeMode = "fmiEnterContinuousTimeMode";
constexpr const char* kCompletedIntegratorStep = "fmiCompletedIntegratorStep";

// A mode change, accepted in the states of its row; false when refused. `recordPoint`:
// store a result point once the change is accepted (while result recording is on).
template <FmiCall Call>
bool switch_mode(ModelInstance* instance, const char* name, InstanceState to,
                 bool recordPoint = false) noexcept {
  log_info(instance, "%s...", name);
  if (check_state<Call>(instance, name) != fmi2OK) return false;
  if (recordPoint) record_result_point(instance, 1, fmi2False);
  instance->state = to;
  log_info(instance, "%s done", name);
  return true;
}

// Any state differs from its value when the event started (a NaN always differs).
int states_changed_since_event(const ModelInstance* instance) noexcept {
  for (int64_t i = 0; i < instance->nx; ++i)
    if (value_differs(instance->statesAtEvent[i], instance->states[i])) return 1;
  return 0;
}

// The model ended the simulation: the event is over and nothing more is needed.
fmi2Status report_terminated_by_model(ModelInstance* instance, fmi2EventInfo* eventInfo) noexcept {
  log_info(instance, "%s: simulation terminated by model", kNewDiscreteStates);
  eventInfo->terminateSimulation = fmi2True;
  eventInfo->newDiscreteStatesNeeded = fmi2False;
  eventInfo->nominalsOfContinuousStatesChanged = fmi2False;
  eventInfo->nextEventTimeDefined = fmi2False;
  eventInfo->nextEventTime = kNoTimeEventLimit;
  instance->state = EventModeConverged;
  instance->terminatedByModel = 1;
  return fmi2OK;
}

}  // namespace

fmi2Status fmiSetTime(ModelInstance* instance, fmi2Real time) noexcept {
  if (const fmi2Status refused = check_state<FmiCall::SetTime>(instance, kSetTime);
      refused != fmi2OK)
    return refused;
  if (instance->nx > 0) {
    if (const fmi2Status refused = check_state<FmiCall::SetTimeWithStates>(instance, kSetTime);
        refused != fmi2OK)
      return refused;
  }
  // A model without states goes from the converged event straight on in time.
  if (instance->state == EventModeConverged) instance->state = ContinuousTimeMode;
  store_time(instance, time);
  log_info(instance, "%s to %g", kSetTime, time);
  return fmi2OK;
}

fmi2Status fmiSetContinuousStates(ModelInstance* instance, const fmi2Real x[],
                                  size_t nx) noexcept {
  fmi2Status status = fmi2OK;
  const size_t count =
      checked_count(instance, kSetContinuousStates, "nx", nx, instance->nx, &status);
  if (status == fmi2Error) return status;
  if (x == nullptr && count > 0) return refuse_null_argument(instance, kSetContinuousStates, "x");
  log_info(instance, "%s", kSetContinuousStates);
  store_states(instance, x, count);
  return status;
}

fmi2Status fmiEnterEventMode(ModelInstance* instance) noexcept {
  if (!switch_mode<FmiCall::EnterEventMode>(instance, kEnterEventMode, EventMode))
    return fmi2Warning;
  instance->firstEventCall = 1;
  return fmi2OK;
}

fmi2Status fmiNewDiscreteStates(ModelInstance* instance, fmi2EventInfo* eventInfo) noexcept {
  log_info(instance, "%s...", kNewDiscreteStates);
  if (eventInfo == nullptr) return refuse_null_argument(instance, kNewDiscreteStates, "eventInfo");

  // A model without states may come here straight from continuous time.
  const bool fromContinuousTime = instance->nx == 0 && instance->state == ContinuousTimeMode;
  if (fromContinuousTime) instance->state = EventMode;
  if (const fmi2Status refused =
          check_state<FmiCall::NewDiscreteStates>(instance, kNewDiscreteStates);
      refused != fmi2OK)
    return refused;
  // An update that follows a converged iteration (or comes straight from continuous time)
  // starts a new iteration: continued instead, its passes would count against the
  // iteration limit of the one before, and a host that updates again and again at one
  // event (an algebraic loop over several FMUs) would see the model fail.
  const bool newIteration = fromContinuousTime || instance->state == EventModeConverged;
  if (instance->state == EventModeConverged) instance->state = EventMode;
  // Only once the call is accepted: a refused call stores no result point and keeps the
  // states of the event.
  if (instance->fmuType == fmi2ModelExchange) record_result_point(instance, 1, fmi2False);
  copy_values(instance->statesAtEvent, instance->states, static_cast<size_t>(instance->nx));

  // Values set during the event are taken in by a single pass first.
  int qiErr = kQiSuccess;
  if (instance->dirty != 0 && instance->firstEventCall == 0) {
    SetCallMode(instance->dataBlock, kCallModeSinglePass);
    qiErr = call_dsblock(instance, kDemandEventUpdate, nullptr, nullptr);
  }
  int converged = 0;
  if (qiErr == kQiSuccess) {
    SetCallMode(instance->dataBlock, newIteration ? kCallModeFirstPass : kCallModeAnotherPass);
    instance->computedLevel = kNothingComputed;
    qiErr = call_dsblock(instance, kDemandEventUpdate, nullptr, &converged);
  }
  eventInfo->valuesOfContinuousStatesChanged = states_changed_since_event(instance);

  if (qiErr == kQiTerminated) return report_terminated_by_model(instance, eventInfo);
  if (qiErr != kQiSuccess) {
    log_message(instance, instance->instanceName, fmi2Error, "",
                "%s: dsblock_ failed, QiErr = %d", kNewDiscreteStates, qiErr);
    return terminate_on_error(instance);
  }

  eventInfo->newDiscreteStatesNeeded = converged ? fmi2False : fmi2True;
  instance->state = converged ? EventModeConverged : EventModeIterating;
  eventInfo->terminateSimulation = fmi2False;
  eventInfo->nominalsOfContinuousStatesChanged = fmi2False;
  const double nextTimeEvent = instance->sharedReals[SharedNextTimeEvent];
  eventInfo->nextEventTimeDefined = nextTimeEvent < kNoTimeEventLimit ? fmi2True : fmi2False;
  if (eventInfo->nextEventTimeDefined) eventInfo->nextEventTime = nextTimeEvent;
  instance->jacobianStale = 1;
  log_info(instance, "%s completed", kNewDiscreteStates);
  return fmi2OK;
}

fmi2Status fmiEnterContinuousTimeMode(ModelInstance* instance) noexcept {
  return switch_mode<FmiCall::EnterContinuousTimeMode>(instance, kEnterContinuousTimeMode,
                                                       ContinuousTimeMode, true)
             ? fmi2OK
             : fmi2Warning;
}

fmi2Status fmiCompletedIntegratorStep(ModelInstance* instance,
                                      fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                      fmi2Boolean* enterEventMode,
                                      fmi2Boolean* terminateSimulation) noexcept {
  if (enterEventMode == nullptr)
    return refuse_null_argument(instance, kCompletedIntegratorStep, "enterEventMode");
  if (terminateSimulation == nullptr)
    return refuse_null_argument(instance, kCompletedIntegratorStep, "terminateSimulation");
  record_result_point(instance, 0, noSetFMUStatePriorToCurrentPoint);
  *terminateSimulation = instance->terminatedByModel != 0 ? fmi2True : fmi2False;
  *enterEventMode = instance->sharedInts[SharedStepEventRequest] != 0 ? fmi2True : fmi2False;
  log_info(instance, "%s", kCompletedIntegratorStep);
  return fmi2OK;
}
