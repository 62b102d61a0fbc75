// Value references and the stored values they name, shared by the get and set operations and
// the model-exchange operations; the get and set operations by value reference.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "model_call_codes.h"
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

// The highest demand a get may ask for: full recomputation of the event indicators. A higher
// demand would run an event update or the terminal section.
constexpr int kMaxGetDemand = kDemandEventIndicators;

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

// ---- the get and set operations ----
fmi2Status fmiGetReal(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                      fmi2Real value[]) noexcept;
fmi2Status fmiGetInteger(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         fmi2Integer value[]) noexcept;
fmi2Status fmiGetBoolean(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         fmi2Boolean value[]) noexcept;
fmi2Status fmiGetString(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                        fmi2String value[]) noexcept;
fmi2Status fmiSetReal(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                      const fmi2Real value[]) noexcept;
fmi2Status fmiSetInteger(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Integer value[]) noexcept;
fmi2Status fmiSetBoolean(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Boolean value[]) noexcept;
fmi2Status fmiSetString(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                        const fmi2String value[]) noexcept;
