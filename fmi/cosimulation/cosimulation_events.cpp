// Event handling of co-simulation stepping: the event update and the restart that follow
// every event, and the end of a step the model terminated.
#include "cosimulation.h"
#include "driver.h"
#include "integrator.h"
#include "life_cycle.h"
#include "logging.h"
#include "model_call_codes.h"
#include "model_data_block.h"

namespace {

// Outcome of one event-update pass that did not succeed.
fmi2Status event_pass_failed(ModelInstance* instance, int result, int* terminated) noexcept {
  // A model that ended the simulation is not an error here. The pass is logged at fmi2OK,
  // *terminated is set and fmi2OK is returned, which leaves the status to the caller;
  // handle_step_event turns it into fmi2Discard.
  if (result == kQiTerminated) {
    log_message(instance, instance->instanceName, fmi2OK, "", "%s",
                "event updating: simulation terminated by model");
    *terminated = 1;
    return fmi2OK;
  }
  // Any other code is logged with its value, and the instance goes through terminate_on_error,
  // whose status is returned.
  log_message(instance, instance->instanceName, fmi2Error, "",
              "event updating: dsblock_ failed, QiErr = %d", result);
  return terminate_on_error(instance);
}

}  // namespace

fmi2Status event_update(ModelInstance* instance, EventUpdateMode mode, int* terminated) noexcept {
  *terminated = 0;
  int result;
  // The crossing functions are evaluated first. The call mode then either continues an iteration
  // begun by an earlier pass-only call (eventUpdated set) or starts a new one.
  if (mode == kEventUpdateAfterCrossings) {
    result = call_dsblock(instance, kDemandCrossings, nullptr, nullptr);
    if (result != kQiSuccess) return event_pass_failed(instance, result, terminated);
    SetCallMode(instance->dataBlock,
                instance->eventUpdated ? kCallModeContinue : kCallModeIterate);
  } else {
    // eventUpdated is set only after the mode is chosen, so only the first pass-only call gets
    // kCallModeFirstPass.
    SetCallMode(instance->dataBlock,
                instance->eventUpdated ? kCallModeAnotherPass : kCallModeFirstPass);
    instance->eventUpdated = 1;
  }
  // Nothing is marked as computed before the pass, so no earlier computation counts as current for
  // the updated state.
  instance->computedLevel = kNothingComputed;
  result = call_dsblock(instance, kDemandEventUpdate, nullptr, nullptr);
  if (result != kQiSuccess) return event_pass_failed(instance, result, terminated);
  // Set only after a successful pass: the Jacobian no longer fits the updated state.
  instance->jacobianStale = 1;
  return fmi2OK;
}

fmi2Status handle_step_event(ModelInstance* instance) noexcept {
  int terminated = 0;
  const fmi2Status status = event_update(instance, kEventUpdateAfterCrossings, &terminated);
  if (status != fmi2OK) return status;
  if (terminated) return step_terminated_by_model(instance);
  if (instance->sharedInts[SharedInlineIntegration] != 0) {
    instance->restartIntegrator = 0;  // inline integration: the event update is the restart
    return fmi2OK;
  }
  // reinit_integrator returns 0 on success; any other value ends the instance through
  // terminate_on_error.
  return reinit_integrator(instance) == 0 ? fmi2OK : terminate_on_error(instance);
}

fmi2Status step_terminated_by_model(ModelInstance* instance) noexcept {
  log_message(instance, instance->instanceName, fmi2Discard, "", "%s",
              "fmiDoStep: simulation terminated by model");
  instance->terminatedByModel = 1;
  return fmi2Discard;
}

fmi2Status refuse_without_integrator(ModelInstance* instance, const char* name) noexcept {
  return log_warning(instance,
                     "%s: only available for a co-simulation instance with its integrator, "
                     "ignoring call",
                     name);
}
