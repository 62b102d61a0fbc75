// The four array getters of model exchange. fmiGetDerivatives sits on the host's
// integration loop: it calls the model only when the derivatives are not current, and
// formats no message unless logging is on.
#include "argument_checks.h"
#include "driver.h"
#include "integration_loop.h"
#include "life_cycle.h"
#include "model_exchange.h"
#include "scalar_copy.h"
#include "state_table.h"

namespace {

// What distinguishes the getters: their row of the state table, which count and array they
// use, and the demand that makes the array current (kNoModelCall for the arrays the host sets
// or the instance keeps).
struct ArrayGetter {
  const char* name;
  FmiCall call;
  const char* countName;
  int64_t ModelInstance::*count;
  double* ModelInstance::*source;
  int demand;
};

constexpr int kNoModelCall = -1;

constexpr ArrayGetter kDerivatives{"fmiGetDerivatives", FmiCall::GetDerivatives, "nx",
                                   &ModelInstance::nx, &ModelInstance::derivatives,
                                   kDemandDerivatives};
constexpr ArrayGetter kEventIndicators{"fmiGetEventIndicators", FmiCall::GetEventIndicators,
                                       "ni", &ModelInstance::nz, &ModelInstance::crossings,
                                       kDemandEventIndicators};
constexpr ArrayGetter kContinuousStates{"fmiGetContinuousStates", FmiCall::GetContinuousStates,
                                        "nx", &ModelInstance::nx, &ModelInstance::states,
                                        kNoModelCall};
constexpr ArrayGetter kNominals{"fmiGetNominalsOfContinuousStates",
                                FmiCall::GetNominalsOfContinuousStates, "nx", &ModelInstance::nx,
                                &ModelInstance::stateNominals, kNoModelCall};

// One body for the four getters; the getter is a template argument so that the compiler
// folds its constant fields (names, member offsets, demand) into each instantiation.
template <const ArrayGetter& getter>
fmi2Status get_array(ModelInstance* instance, double out[], size_t n) noexcept {
  if (const fmi2Status refused = check_state<getter.call>(instance, getter.name, getter.name);
      refused != fmi2OK)
    return refused;
  fmi2Status status = fmi2OK;
  const size_t count =
      checked_count(instance, getter.name, getter.countName, n, instance->*getter.count, &status);
  if (status == fmi2Error) return status;
  if (out == nullptr && count > 0) return refuse_null_argument(instance, getter.name, "array");

  if (getter.demand != kNoModelCall && instance->computedLevel < getter.demand) {
    const int qiErr = call_dsblock(instance, getter.demand, getter.name, nullptr);
    if (qiErr != kQiSuccess) return failed_loop_evaluation(instance, qiErr);
  }
  copy_values(out, instance->*getter.source, count);
  log_info(instance, "%s", getter.name);
  return status;
}

}  // namespace

fmi2Status failed_loop_evaluation(ModelInstance* instance, int qiErr) noexcept {
  // Nothing a failed pass computed counts as current, so a retry evaluates again.
  if (instance->computedLevel > kNothingComputed) instance->computedLevel = kNothingComputed;
  return qiErr == kQiEvaluationFailed ? fmi2Discard : terminate_on_error(instance);
}

fmi2Status fmiGetDerivatives(ModelInstance* instance, fmi2Real derivatives[],
                             size_t nx) noexcept {
  return get_array<kDerivatives>(instance, derivatives, nx);
}

fmi2Status fmiGetEventIndicators(ModelInstance* instance, fmi2Real eventIndicators[],
                                 size_t ni) noexcept {
  return get_array<kEventIndicators>(instance, eventIndicators, ni);
}

fmi2Status fmiGetContinuousStates(ModelInstance* instance, fmi2Real x[], size_t nx) noexcept {
  return get_array<kContinuousStates>(instance, x, nx);
}

fmi2Status fmiGetNominalsOfContinuousStates(ModelInstance* instance, fmi2Real x_nominal[],
                                            size_t nx) noexcept {
  return get_array<kNominals>(instance, x_nominal, nx);
}
