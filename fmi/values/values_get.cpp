// Gets by value reference. A get evaluates the model only when the demand of its list is
// not yet computed; references up to the first unknown one are served, and an unknown
// reference never contributes its demand to a model call.
#include <algorithm>

#include "argument_checks.h"
#include "driver.h"
#include "life_cycle.h"
#include "state_table.h"
#include "values.h"

namespace {

constexpr const char* kInitializationName = "fmiEnterInitializationMode";

// Per-type parts of the one get body.
struct RealKind {
  using Value = fmi2Real;
  using Place = const double*;
  static constexpr const char* name = "fmiGetReal";
  static constexpr char letter = 'r';
  static constexpr bool retryOnFailure = true;  // kQiEvaluationFailed answers fmi2Discard
  static Place place(const ModelInstance* instance, fmi2ValueReference vr) noexcept {
    return numeric_value(instance, vr);
  }
  static Value deliver(Place place) noexcept { return *place; }
  static void log(ModelInstance* instance, fmi2ValueReference vr, Value value) noexcept {
    log_info(instance, "%s: #%c%u# = %g", name, letter, vr, value);
  }
};

template <const char* const& Name, char Letter>
struct IntegralKind {
  using Value = fmi2Integer;
  using Place = const double*;
  static constexpr const char* name = Name;
  static constexpr char letter = Letter;
  static constexpr bool retryOnFailure = false;
  static Place place(const ModelInstance* instance, fmi2ValueReference vr) noexcept {
    return numeric_value(instance, vr);
  }
  // Not normalised: a Boolean holding 2.0 is delivered as 2.
  static Value deliver(Place place) noexcept { return saturate_to_int32(*place); }
  static void log(ModelInstance* instance, fmi2ValueReference vr, Value value) noexcept {
    log_info(instance, "%s: #%c%u# = %g", name, letter, vr, static_cast<double>(value));
  }
};

constexpr const char* kGetInteger = "fmiGetInteger";
constexpr const char* kGetBoolean = "fmiGetBoolean";
using IntegerKind = IntegralKind<kGetInteger, 'i'>;
using BooleanKind = IntegralKind<kGetBoolean, 'b'>;

struct StringKind {
  using Value = fmi2String;
  using Place = const char*;
  static constexpr const char* name = "fmiGetString";
  static constexpr char letter = 's';
  static constexpr bool retryOnFailure = false;
  static Place place(const ModelInstance* instance, fmi2ValueReference vr) noexcept {
    return string_value(instance, vr);
  }
  // The instance's own buffer: valid until the variable is set again, or the instance is
  // reset or freed.
  static Value deliver(Place place) noexcept { return place; }
  static void log(ModelInstance* instance, fmi2ValueReference vr, Value value) noexcept {
    log_info(instance, "%s: #%c%u# = %s", name, letter, vr, value);
  }
};

// The values of the list are not current: a change since the last evaluation, or in
// initialization mode a set since the initialization call.
bool needs_evaluation(const ModelInstance* instance, int demand) noexcept {
  return instance->computedLevel < demand ||
         (instance->computedLevel == kNothingComputed && instance->state == InitializationMode &&
          instance->dirty != 0);
}

template <typename Kind>
fmi2Status get_values(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                      typename Kind::Value value[]) noexcept {
  if (impossible_count<fmi2ValueReference>(nvr))
    return refuse_count(instance, Kind::name, "nvr", nvr);
  if (const fmi2Status refused =
          check_state<FmiCall::GetValues>(instance, Kind::name, kInitializationName);
      refused != fmi2OK)
    return refused;
  if (nvr == 0) return fmi2OK;
  if (vr == nullptr) return refuse_null_argument(instance, Kind::name, "vr");
  if (value == nullptr) return refuse_null_argument(instance, Kind::name, "value");

  // The places of the first references are found once, for the check and the delivery
  // (the arrays stay where they are meanwhile); a long list finds the rest again.
  constexpr size_t kKeptPlaces = 8;
  typename Kind::Place kept[kKeptPlaces];
  size_t known = 0;
  int demand = kDemandInitialization;  // the lowest; raised to the highest of the list
  for (; known < nvr; ++known) {
    const typename Kind::Place place = Kind::place(instance, vr[known]);
    if (place == nullptr) break;
    if (known < kKeptPlaces) kept[known] = place;
    demand = std::max(demand, vr_demand(vr[known]));
  }

  if (known > 0 && needs_evaluation(instance, demand)) {
    const int qiErr = call_dsblock(instance, demand, nullptr, nullptr);
    if (qiErr != kQiSuccess) {
      // Nothing a failed pass computed counts as current, so a retry evaluates again.
      if (instance->computedLevel > kNothingComputed) instance->computedLevel = kNothingComputed;
      if (Kind::retryOnFailure && qiErr == kQiEvaluationFailed) {
        log_message(instance, instance->instanceName, fmi2Discard, "",
                    "%s: dsblock_ failed, QiErr = %d", Kind::name, qiErr);
        return fmi2Discard;
      }
      log_message(instance, instance->instanceName, fmi2Error, "",
                  "%s: dsblock_ failed, QiErr = %d", Kind::name, qiErr);
      return terminate_on_error(instance);
    }
  }

  for (size_t i = 0; i < known; ++i) {
    value[i] = Kind::deliver(i < kKeptPlaces ? kept[i] : Kind::place(instance, vr[i]));
    Kind::log(instance, vr[i], value[i]);
  }
  if (known < nvr) {
    return log_warning(instance, "%s: cannot get #%c%u#", Kind::name, Kind::letter, vr[known]);
  }
  return fmi2OK;
}

}  // namespace

fmi2Status fmiGetReal(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                      fmi2Real value[]) noexcept {
  return get_values<RealKind>(instance, vr, nvr, value);
}

fmi2Status fmiGetInteger(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         fmi2Integer value[]) noexcept {
  return get_values<IntegerKind>(instance, vr, nvr, value);
}

fmi2Status fmiGetBoolean(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         fmi2Boolean value[]) noexcept {
  return get_values<BooleanKind>(instance, vr, nvr, value);
}

fmi2Status fmiGetString(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                        fmi2String value[]) noexcept {
  return get_values<StringKind>(instance, vr, nvr, value);
}
