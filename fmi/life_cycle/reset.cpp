// Reset of an instance to the state after instantiation.
#include "instance.h"
#include "instance_memory.h"
#include "life_cycle.h"
#include "logging.h"
#include "model_call_codes.h"
#include "model_interface.h"
#include "state_table.h"

namespace {

constexpr const char* kReset = "fmiReset";

// Start values again; string start values go through startStrings into the existing
// buffers. Returns the status of the reset from here on.
fmi2Status restore_start_values(ModelInstance* instance, fmi2Status terminateStatus) noexcept {
  const size_t count = static_cast<size_t>(instance->ns);
  if (instance->startStrings == nullptr && count > 0) {
    instance->startStrings = host_allocate<char*>(instance, count);
    if (instance->startStrings == nullptr) {
      log_message(instance, instance->instanceName, fmi2Fatal, "", "%s failed: out of Memory",
                  kReset);
      release_instance(instance);
      return fmi2Fatal;
    }
  }
  int qiErr = kQiSuccess;
  declare_(instance->states, instance->parameters, instance->inputs, instance->startStrings,
           &qiErr);
  for (size_t i = 0; i < count; ++i)
    if (instance->stringValues[i] != nullptr)
      copy_string_value(instance->stringValues[i], instance->startStrings[i]);
  for (int64_t i = 0; i < instance->nw; ++i) instance->auxiliaries[i] = 0.0;
  for (int64_t i = 0; i < instance->ny; ++i) instance->outputs[i] = 0.0;
  if (qiErr != kQiSuccess) {
    log_message(instance, instance->instanceName, fmi2Error, "",
                "%s: declare_ failed, QiErr = %d", kReset, qiErr);
    return terminate_on_error(instance);
  }
  instance->state = Instantiated;
  // Nothing computed before the reset is current for the start values.
  instance->computedLevel = kNothingComputed;
  instance->jacobianStale = 1;
  // Back to the state after instantiation: an earlier failure or model terminate must not
  // keep the terminal section of the next terminate from running.
  instance->qiErr = kQiSuccess;
  instance->terminatedByModel = 0;
  instance->startValuesChanged = 0;
  log_message(instance, instance->instanceName, terminateStatus, "", "%s completed", kReset);
  return terminateStatus;
}

}  // namespace

fmi2Status fmiReset(ModelInstance* instance) noexcept {
  log_message(instance, instance->instanceName, fmi2OK, "", "%s...", kReset);
  const InstanceState state = instance->state;
  // Values set since instantiation (or the last reset) go back to their start values here
  // too; an instance that holds its start values has nothing to do.
  if (state == Instantiated && !instance->startValuesChanged) {
    log_message(instance, instance->instanceName, fmi2OK, "", "%s: already reset, ignoring call",
                kReset);
    return fmi2OK;
  }
  fmi2Status status = fmi2OK;
  // A running instance is terminated first.
  if (in_states(all_but(Instantiated, Terminated), state)) {
    status = fmiTerminate(instance);
    if (status != fmi2OK && status != fmi2Warning) return status;
  } else if (state != Terminated && state != Instantiated) {
    // Not a state of the life cycle: nothing to restore.
    log_message(instance, instance->instanceName, fmi2OK, "", "%s completed", kReset);
    return fmi2OK;
  }
  return restore_start_values(instance, status);
}
