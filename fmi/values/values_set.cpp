// Sets by value reference. A set stores only values that change and then marks the model's
// results stale; references are processed in order and the first refused one stops the
// list, the values before it staying set.
#include <cstring>

#include "argument_checks.h"
#include "cosimulation.h"
#include "instance_memory.h"
#include "model_call_codes.h"
#include "state_table.h"
#include "values.h"

namespace {

enum class SetOutcome { Stored, Unknown, NotNow };

// Derivatives and outputs are the model's results: a host may give them only in the states
// of their row. Auxiliaries in those of theirs, and always while the model integrates inline.
bool may_set(const ModelInstance* instance, uint32_t category) noexcept {
  switch (category) {
    case CategoryDerivative:
    case CategoryOutput:
      return state_allows<FmiCall::SetComputedValue>(instance->state);
    case CategoryAuxiliary:
      return state_allows<FmiCall::SetAuxiliaryValue>(instance->state) ||
             instance->sharedInts[SharedInlineIntegration] != 0;
    default:
      return true;
  }
}
// Both kinds are refused alike: one refusal serves them, with its text and its status.
static_assert(state_rule(FmiCall::SetComputedValue).refusal ==
                  state_rule(FmiCall::SetAuxiliaryValue).refusal &&
              state_rule(FmiCall::SetComputedValue).status ==
                  state_rule(FmiCall::SetAuxiliaryValue).status);

SetOutcome set_numeric(ModelInstance* instance, fmi2ValueReference vr, double given,
                       bool* changed) noexcept {
  double* place = numeric_value(instance, vr);
  if (place == nullptr) return SetOutcome::Unknown;
  const uint32_t category = vr_category(vr);
  if (!may_set(instance, category)) return SetOutcome::NotNow;
  if (!value_differs(*place, given)) return SetOutcome::Stored;
  *place = given;
  *changed = true;
  if (category == CategoryParameter) count_parameter_change(instance);
  if (category == CategoryInput && instance->fmuType != fmi2ModelExchange)
    update_input_base(instance, vr_index(vr));
  return SetOutcome::Stored;
}

template <typename Value>
fmi2Status set_values(ModelInstance* instance, const char* name, char letter,
                      const fmi2ValueReference vr[], size_t nvr, const Value value[]) noexcept {
  if (impossible_count<fmi2ValueReference>(nvr)) return refuse_count(instance, name, "nvr", nvr);
  if (nvr == 0) return fmi2OK;
  if (vr == nullptr) return refuse_null_argument(instance, name, "vr");
  if (value == nullptr) return refuse_null_argument(instance, name, "value");

  bool changed = false;
  fmi2Status status = fmi2OK;
  for (size_t i = 0; i < nvr; ++i) {
    const double given = static_cast<double>(value[i]);
    const SetOutcome outcome = set_numeric(instance, vr[i], given, &changed);
    if (outcome == SetOutcome::Unknown) {
      log_warning(instance, "%s: cannot set #%c%u#  ", name, letter, vr[i]);
      status = fmi2Warning;
      break;
    }
    if (outcome == SetOutcome::NotNow) {
      status = refuse_in_state<FmiCall::SetComputedValue>(instance, name, letter, vr[i]);
      break;
    }
    log_info(instance, "%s: #%c%u# = %g", name, letter, vr[i], given);
  }
  if (changed) {
    instance->computedLevel = kNothingComputed;
    instance->dirty = 1;
    instance->jacobianStale = 1;
    instance->restartIntegrator = 1;
    instance->startValuesChanged = 1;
  }
  return status;
}

}  // namespace

fmi2Status fmiSetReal(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                      const fmi2Real value[]) noexcept {
  return set_values(instance, "fmiSetReal", 'r', vr, nvr, value);
}

fmi2Status fmiSetInteger(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Integer value[]) noexcept {
  return set_values(instance, "fmiSetInteger", 'i', vr, nvr, value);
}

fmi2Status fmiSetBoolean(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Boolean value[]) noexcept {
  return set_values(instance, "fmiSetBoolean", 'b', vr, nvr, value);
}

// Strings are stored in every state; the model sees the new text as a parameter change at
// its next call. A text that really changes also restarts the co-simulation integrator.
fmi2Status fmiSetString(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                        const fmi2String value[]) noexcept {
  constexpr const char* name = "fmiSetString";
  if (impossible_count<fmi2ValueReference>(nvr)) return refuse_count(instance, name, "nvr", nvr);
  if (nvr == 0) return fmi2OK;
  if (vr == nullptr) return refuse_null_argument(instance, name, "vr");
  if (value == nullptr) return refuse_null_argument(instance, name, "value");
  for (size_t i = 0; i < nvr; ++i) {
    char* buffer = string_value(instance, vr[i]);
    if (buffer == nullptr) {
      return log_warning(instance, "%s: cannot set #s%u#  ", name, vr[i]);
    }
    if (strncmp(buffer, value[i] != nullptr ? value[i] : "", kStringValueLength) != 0)
      instance->restartIntegrator = 1;
    copy_string_value(buffer, value[i]);
    count_parameter_change(instance);
    instance->startValuesChanged = 1;
    log_info(instance, "%s: #s%u# = %s", name, vr[i], value[i] != nullptr ? value[i] : "");
  }
  return fmi2OK;
}
