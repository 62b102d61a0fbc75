// Input derivatives for extrapolating the inputs over the next communication step, and the
// output-derivative estimate from the outputs saved at the start of the latest solver call.
#include "argument_checks.h"
#include "cosimulation.h"
#include "driver.h"
#include "integrator.h"
#include "life_cycle.h"
#include "logging.h"
#include "scalar_copy.h"
#include "state_table.h"
#include "values.h"

namespace {

constexpr const char* kSetInputDerivatives = "fmiSetRealInputDerivatives";
constexpr const char* kGetOutputDerivatives = "fmiGetRealOutputDerivatives";
// maxOutputDerivativeOrder of the model description: the estimate gives first derivatives.
constexpr int kMaxOutputDerivativeOrder = 1;

// Checks common to both operations; fmi2OK when the call may go on.
template <FmiCall Call>
fmi2Status check_call(ModelInstance* instance, const char* name, const char* inlineText,
                      const fmi2ValueReference vr[], size_t nvr, const fmi2Integer order[],
                      const void* value, int64_t count, const char* countFormat) noexcept {
  if (impossible_count<fmi2ValueReference>(nvr)) return refuse_count(instance, name, "nvr", nvr);
  if (instance->sharedInts[SharedInlineIntegration] != 0)
    return log_warning(instance, "%s", inlineText);
  if (const fmi2Status refused = check_state<Call>(instance, name, name); refused != fmi2OK)
    return refused;
  if (instance->integrator == nullptr) return refuse_without_integrator(instance, name);
  if (nvr == 0 || nvr > static_cast<size_t>(count)) {
    return log_warning(instance, countFormat, name, static_cast<int>(nvr), static_cast<int>(count));
  }
  if (vr == nullptr) return refuse_null_argument(instance, name, "vr");
  if (order == nullptr) return refuse_null_argument(instance, name, "order");
  if (value == nullptr) return refuse_null_argument(instance, name, "value");
  return fmi2OK;
}

// The index of a reference of the given category within its array, or -1 when the
// reference is not one of it.
int64_t index_of(fmi2ValueReference vr, uint32_t category, int64_t count) noexcept {
  if (vr_category(vr) != category || vr_index(vr) >= count) return -1;
  return vr_index(vr);
}

}  // namespace

void update_input_base(ModelInstance* instance, size_t index) noexcept {
  IntegratorRecord* record = instance->integrator;
  if (record == nullptr || record->inputBase == nullptr ||
      index >= static_cast<size_t>(instance->nu))
    return;
  record->inputBase[index] = instance->inputs[index];
}

fmi2Status fmiSetRealInputDerivatives(ModelInstance* instance, const fmi2ValueReference vr[],
                                      size_t nvr, const fmi2Integer order[],
                                      const fmi2Real value[]) noexcept {
  const char* name = kSetInputDerivatives;
  const fmi2Status status = check_call<FmiCall::SetRealInputDerivatives>(
      instance, name, "fmiSetRealInputDerivatives is not suported with inline integration", vr, nvr,
      order, value, instance->nu, "%s: invalid nvr = %d (number of inputs = %d), ignoring call");
  if (status != fmi2OK) return status;
  IntegratorRecord* record = instance->integrator;
  for (size_t i = 0; i < nvr; ++i) {
    if (order[i] != 1) {
      return log_warning(instance, "%s: derivative order %d is not supported", name, order[i]);
    }
    const int64_t index = index_of(vr[i], CategoryInput, instance->nu);
    if (index < 0) return log_warning(instance, "%s: variable is not input", name);
    record->inputDerivatives[index] = value[i];
  }
  copy_values(record->inputBase, instance->inputs, static_cast<size_t>(instance->nu));
  record->inputBaseTime = instance->time;
  record->extrapolateInputs = 1;
  // The solver's history holds the inputs as they were: it restarts with their new course.
  instance->restartIntegrator = 1;
  log_info(instance, "%s", name);
  return fmi2OK;
}

fmi2Status fmiGetRealOutputDerivatives(ModelInstance* instance, const fmi2ValueReference vr[],
                                       size_t nvr, const fmi2Integer order[],
                                       fmi2Real value[]) noexcept {
  const char* name = kGetOutputDerivatives;
  const fmi2Status status = check_call<FmiCall::GetRealOutputDerivatives>(
      instance, name, "fmiGetRealOutputDerivatives is not suported with inline integration", vr,
      nvr, order, value, instance->ny, "%s: invalid nvr = %d (number of outputs = %d)");
  if (status != fmi2OK) return status;
  // An order the model does not declare has no value to give: answered as 0, it would
  // pass for a derivative that is 0. Refused before anything is delivered.
  for (size_t i = 0; i < nvr; ++i) {
    if (order[i] > kMaxOutputDerivativeOrder) {
      log_message(instance, instance->instanceName, fmi2Error, "",
                  "%s: derivative order %d is not supported, the highest is %d", name, order[i],
                  kMaxOutputDerivativeOrder);
      return fmi2Error;
    }
  }
  if (call_dsblock(instance, kDemandOutputs, name, nullptr) != kQiSuccess)
    return terminate_on_error(instance);
  const IntegratorRecord* record = instance->integrator;
  // Before the first completed solver call there are no saved outputs to compare with.
  const double dt =
      record->statistics.externalSteps > 0 ? instance->time - record->previousOutputTime : 0.0;
  for (size_t i = 0; i < nvr; ++i) {
    if (order[i] <= 0) return log_warning(instance, "%s: derivative order 0 is not allowed", name);
    const int64_t index = index_of(vr[i], CategoryOutput, instance->ny);
    if (index < 0) return log_warning(instance, "%s: variable is not output", name);
    if (!(dt > 0.0)) {
      log_warning(instance, "%s: time interval for estimate is %f, returning 0", name, dt);
      value[i] = 0.0;
    } else {
      value[i] = (instance->outputs[index] - record->previousOutputs[index]) / dt;
    }
  }
  log_info(instance, "%s", name);
  return fmi2OK;
}
