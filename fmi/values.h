// Value references and the small helpers shared by the get and set operations and the
// model-exchange operations.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "logging.h"
#include "model_instance.h"

// A value reference: bits 0-23 index the category's array, bits 24-27 select the array,
// bits 28-31 give the demand level that must be evaluated for the value to be current.
enum ValueCategory : uint32_t {
  CategoryParameter = 1,
  CategoryState = 2,
  CategoryDerivative = 3,
  CategoryOutput = 4,
  CategoryInput = 5,
  CategoryAuxiliary = 6,
  CategoryString = 8
};

constexpr uint32_t vr_index(fmi2ValueReference vr) noexcept { return vr & 0xFFFFFFu; }
constexpr uint32_t vr_category(fmi2ValueReference vr) noexcept { return (vr >> 24) & 0xFu; }
constexpr int vr_demand(fmi2ValueReference vr) noexcept { return static_cast<int>(vr >> 28); }

// The highest demand a get may ask for: full recomputation of the event indicators. Demand
// 5 and above would run an event update or the terminal section.
constexpr int kMaxGetDemand = 4;

// The numeric array of categories 1 to 6 and its count; NULL for any other category.
inline double* category_array(const ModelInstance* instance, uint32_t category,
                              int64_t* count) noexcept {
  switch (category) {
    case CategoryParameter: *count = instance->np; return instance->parameters;
    case CategoryState: *count = instance->nx; return instance->states;
    case CategoryDerivative: *count = instance->nx; return instance->derivatives;
    case CategoryOutput: *count = instance->ny; return instance->outputs;
    case CategoryInput: *count = instance->nu; return instance->inputs;
    case CategoryAuxiliary: *count = instance->nw; return instance->auxiliaries;
    default: *count = 0; return nullptr;
  }
}

// The stored place of a numeric variable: NULL when the reference is not one (unknown
// category, index beyond the array's count, or a demand a get may not ask for).
inline double* numeric_value(const ModelInstance* instance, fmi2ValueReference vr) noexcept {
  int64_t count = 0;
  double* array = category_array(instance, vr_category(vr), &count);
  if (array == nullptr || vr_index(vr) >= count || vr_demand(vr) > kMaxGetDemand) return nullptr;
  return array + vr_index(vr);
}

// The buffer of a string variable, or NULL when the reference is not one.
inline char* string_value(const ModelInstance* instance, fmi2ValueReference vr) noexcept {
  if (vr_category(vr) != CategoryString || vr_index(vr) >= instance->ns ||
      vr_demand(vr) > kMaxGetDemand || instance->stringValues == nullptr)
    return nullptr;
  return instance->stringValues[vr_index(vr)];
}

// A stored double as a 32-bit Integer or Boolean: truncated toward zero, saturated at the
// range ends, NaN as 0.
inline int32_t saturate_to_int32(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// "Differs" for change detection: a NaN on either side always counts as a change.
inline bool value_differs(double stored, double given) noexcept { return !(stored == given); }

// One more parameter change for the model to see; the counter wraps as an unsigned
// 32-bit count.
inline void count_parameter_change(ModelInstance* instance) noexcept {
  int* counter = &instance->sharedInts[SharedParameterChanges];
  *counter = static_cast<int>(static_cast<uint32_t>(*counter) + 1u);
}

// Information-level messages pass only with logging on: the gate is tested here, inline,
// so that a call on a hot path neither formats nor even calls the logger when it is off.
template <typename... Args>
inline void log_info(ModelInstance* instance, const char* format, Args... args) noexcept {
  if (instance->loggingOn != 0)
    log_message(instance, instance->instanceName, fmi2OK, "", format, args...);
}

// Copies a handful of doubles one by one. A host writes its arrays with scalar stores; a
// wide load of just-stored scalars (a vectorised loop or memcpy) stalls on store
// forwarding. The empty asm hides the index from the loop optimisers, so the loop is
// neither vectorised nor turned into a memcpy call; it costs no instruction.
inline void copy_values(double* target, const double* source, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) {
    target[i] = source[i];
    __asm__("" : "+r"(i));
  }
}

// Refuses an array argument that is NULL while its count says there are elements.
fmi2Status refuse_null_argument(ModelInstance* instance, const char* name,
                                const char* argument) noexcept;

// A count that no array of T can have: its elements would not fit in the address space (a
// negative number passed as size_t, for instance). Such a count is refused before anything
// is read.
template <typename T>
constexpr bool impossible_count(size_t count) noexcept {
  return count > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T);
}
// Logs the refusal of an impossible count; fmi2Error.
fmi2Status refuse_count(ModelInstance* instance, const char* name, const char* countName,
                        size_t count) noexcept;

// The element count an array operation works with: `given` when it matches the instance's
// `expected` count; otherwise, after a warning naming `countName`, the smaller of the two,
// and *status becomes fmi2Warning. An impossible count is refused: *status becomes
// fmi2Error and nothing may be read.
inline size_t checked_count(ModelInstance* instance, const char* name, const char* countName,
                            size_t given, int64_t expected, fmi2Status* status) noexcept {
  const size_t want = static_cast<size_t>(expected);
  if (given == want) return given;
  if (impossible_count<double>(given)) {
    *status = refuse_count(instance, name, countName, given);
    return 0;
  }
  log_message(instance, instance->instanceName, fmi2Warning, "",
              "%s: argument %s = %zu is incorrect, should be %zu", name, countName, given, want);
  *status = fmi2Warning;
  return given < want ? given : want;
}

// Keeps a co-simulation input's extrapolation base at the newest value after a set
// (defined with co-simulation stepping).
void update_input_base(ModelInstance* instance, size_t index) noexcept;
