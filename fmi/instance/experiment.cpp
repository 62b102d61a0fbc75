// Experiment settings of an instance.
#include <cmath>

#include "instance.h"
#include "logging.h"
#include "model_call_codes.h"
#include "state_table.h"

namespace {

// A time or tolerance that is NaN or infinite cannot describe an experiment: a start at NaN
// refuses every later step, a stop at minus infinity lets a step end there. Refused with
// the argument named; nothing is stored. Settings that are not defined are not used, and
// not checked.
bool refuse_non_finite(ModelInstance* instance, const char* name, const char* argument,
                       double value) noexcept {
  if (std::isfinite(value)) return false;
  log_message(instance, instance->instanceName, fmi2Error, "", "%s: %s = %g is not finite",
              name, argument, value);
  return true;
}

}  // namespace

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
  if (refuse_non_finite(instance, kName, "startTime", startTime) ||
      (stopTimeDefined && refuse_non_finite(instance, kName, "stopTime", stopTime)) ||
      (toleranceDefined && refuse_non_finite(instance, kName, "tolerance", tolerance)))
    return fmi2Error;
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
