// Entering and leaving initialization mode, for both interfaces.
#include "life_cycle.h"

#include "driver.h"
#include "integrator.h"
#include "logging.h"
#include "model_data_block.h"
#include "model_exchange.h"
#include "model_interface.h"
#include "result_recorder.h"
#include "state_table.h"

namespace {

constexpr const char* kInitialize = "fmiInitialize";
constexpr const char* kEnterModelInit = "fmiEnterModelInitializationMode";
constexpr const char* kEnterSlaveInit = "fmiEnterSlaveInitializationMode";
constexpr const char* kExitModelInit = "fmiExitModelInitializationMode";
constexpr const char* kExitSlaveInit = "fmiExitSlaveInitializationMode";

// Initialization begins in the Instantiated state only.
fmi2Status check_initialization_state(ModelInstance* instance) noexcept {
  return check_state<FmiCall::EnterInitializationMode>(instance,
                                                       static_cast<int>(instance->state));
}

// The initialization model call shared by both interfaces, once the state allows it.
fmi2Status fmiInitialize(ModelInstance* instance) noexcept {
  instance->terminatedByModel = 0;
  ResetSharedArrays(instance->sharedReals, instance->sharedInts);
  SetInlineMode(instance->dataBlock, 0);
  instance->computedLevel = kBelowEveryDemand;
  SetCallMode(instance->dataBlock, kCallModeFirstPass);
  if (call_dsblock(instance, kDemandInitialization, kInitialize, nullptr) != kQiSuccess) {
    log_message(instance, instance->instanceName, fmi2Error, "", "%s",
                "Unless otherwise indicated by error messages, possible errors are "
                "(non-exhaustive):\nThe model references external data that is not present on "
                "the target machine, at least not with the same location.\n");
    return terminate_on_error(instance);
  }
  if (instance->resultRecordingOn == 1) setup_result_generation(instance);
  return fmi2OK;
}

fmi2Status fmiEnterModelInitializationMode(ModelInstance* instance) noexcept {
  log_message(instance, instance->instanceName, fmi2OK, "", "%s...", kEnterModelInit);
  if (const fmi2Status refused = check_initialization_state(instance); refused != fmi2OK)
    return refused;
  const fmi2Status status = fmiInitialize(instance);
  if (status != fmi2OK) return status;
  instance->state = InitializationMode;
  log_message(instance, instance->instanceName, fmi2OK, "", "%s completed", kEnterModelInit);
  return fmi2OK;
}

fmi2Status fmiEnterSlaveInitializationMode(ModelInstance* instance) noexcept {
  log_message(instance, instance->instanceName, fmi2OK, "", "%s...", kEnterSlaveInit);
  // A refused call must not move time: check the state before setting it.
  if (const fmi2Status refused = check_initialization_state(instance); refused != fmi2OK)
    return refused;
  fmiSetTime(instance, instance->startTime);
  const fmi2Status status = fmiInitialize(instance);
  if (status != fmi2OK) return status;
  // A set-up that failed has released what it made and reported why; the instance stays
  // Instantiated, to be freed, reset or initialized again.
  if (instance->sharedInts[SharedInlineIntegration] == 0 &&
      setup_integrator(instance, instance->tolerance) != 0) {
    log_message(instance, instance->instanceName, fmi2Error, "",
                "%s: setting up the integrator failed", kEnterSlaveInit);
    return fmi2Error;
  }
  instance->state = InitializationMode;
  instance->inlineStepCount = 0;
  log_message(instance, instance->instanceName, fmi2OK, "", "%s completed", kEnterSlaveInit);
  return fmi2OK;
}

// Exit of initialization, common to both interfaces.
fmi2Status exit_initialization(ModelInstance* instance, const char* name,
                               InstanceState target) noexcept {
  if (const fmi2Status refused = check_state<FmiCall::ExitInitializationMode>(instance, name);
      refused != fmi2OK)
    return refused;
  SetCallMode(instance->dataBlock, kCallModeContinue);
  if (call_dsblock(instance, kDemandInitialization, nullptr, nullptr) != kQiSuccess)
    return terminate_on_error(instance);
  SetCallMode(instance->dataBlock, kCallModeIterate);
  instance->state = target;
  return fmi2OK;
}

fmi2Status fmiExitModelInitializationMode(ModelInstance* instance) noexcept {
  log_message(instance, instance->instanceName, fmi2OK, "", "%s...", kExitModelInit);
  const fmi2Status status = exit_initialization(instance, kExitModelInit, EventMode);
  // Also after a failed model call; a call refused in the wrong state (fmi2Warning) changes
  // nothing, so an event iteration in progress keeps its counters.
  if (status != fmi2Warning) instance->firstEventCall = 1;
  if (status != fmi2OK) return status;
  log_message(instance, instance->instanceName, fmi2OK, "", "%s completed", kExitModelInit);
  return fmi2OK;
}

fmi2Status fmiExitSlaveInitializationMode(ModelInstance* instance) noexcept {
  log_message(instance, instance->instanceName, fmi2OK, "", "%s...", kExitSlaveInit);
  const fmi2Status status = exit_initialization(instance, kExitSlaveInit, ContinuousTimeMode);
  if (status != fmi2OK) return status;
  // The solver took the states when it was built at enter-initialization; states set in
  // initialization mode, or computed by its last model call, start the trajectory. It has
  // taken no step yet, so restarting it here is the same as building it now. Under inline
  // integration that model call has taken in every change.
  if (instance->integrator != nullptr) {
    if (reinit_integrator(instance) != 0) return terminate_on_error(instance);
  } else {
    instance->restartIntegrator = 0;
  }
  log_message(instance, instance->instanceName, fmi2OK, "", "%s completed", kExitSlaveInit);
  return fmi2OK;
}

}  // namespace

fmi2Status fmiEnterInitializationMode(ModelInstance* instance) noexcept {
  return instance->fmuType != fmi2ModelExchange ? fmiEnterSlaveInitializationMode(instance)
                                : fmiEnterModelInitializationMode(instance);
}

fmi2Status fmiExitInitializationMode(ModelInstance* instance) noexcept {
  return instance->fmuType != fmi2ModelExchange ? fmiExitSlaveInitializationMode(instance)
                                : fmiExitModelInitializationMode(instance);
}
