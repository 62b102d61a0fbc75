// Experiment settings of an instance.
#include "fmi_internal.h"
#include "logging.h"
#include "model_call_codes.h"
#include "state_table.h"

fmi2Status setup_experiment(ModelInstance* instance, fmi2Boolean toleranceDefined,
                            fmi2Real tolerance, fmi2Real startTime,
                            fmi2Boolean stopTimeDefined, fmi2Real stopTime) noexcept {
  constexpr const char* kName = "fmi2SetupExperiment";
  // Once initialization has begun, the settings are the ones the instance runs with: moving
  // its time back to a new start would leave the states where they are. Refused as every
  // call in the wrong state is.
  if (const fmi2Status refused = check_state<FmiCall::SetupExperiment>(instance, kName);
      refused != fmi2OK)
    return refused;
  instance->startTime = startTime;
  instance->stopTimeDefined = stopTimeDefined;
  instance->stopTime = stopTime;
  if (toleranceDefined && instance->fmuType == fmi2ModelExchange) {
    log_warning(instance,
                "%s: tolerance control not supported for fmuType fmi2ModelExchange, setting "
                "toleranceDefined to fmi2False",
                kName);
    instance->toleranceDefined = fmi2False;
    instance->tolerance = 0.0;
  } else {
    instance->toleranceDefined = toleranceDefined;
    instance->tolerance = tolerance;
  }
  instance->time = startTime;
  instance->computedLevel = kNothingComputed;
  log_message(instance, instance->instanceName, fmi2OK, "", "%s: startTime is set to %g", kName,
              startTime);
  return fmi2OK;
}
