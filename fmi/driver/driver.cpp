// The model-call driver's out-of-line parts: the prepared argument record and the message of
// a failed model call.
#include "driver.h"

#include "logging.h"

void fill_model_call_args(ModelInstance* instance) noexcept {
  instance->modelCallArgs = {nullptr, &instance->computedLevel, &instance->time, instance->states,
                         nullptr, instance->inputs, instance->parameters, nullptr, nullptr,
                         instance->derivatives, instance->outputs, instance->auxiliaries,
                         instance->crossings, instance->modelSharedReals,
                         instance->modelSharedInts, instance->stringValues, instance->dataBlock,
                         &instance->qiErr};
}

void log_failed_model_call(ModelInstance* instance, const char* name) noexcept {
  log_message(instance, instance->instanceName, fmi2Error, "", "%s: dsblock_ failed, QiErr = %d",
              name, instance->qiErr);
}
