// Directional derivatives by central differences through the value accessors: all knowns are
// moved at once along the seed, so one pair of model evaluations gives the whole product.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "argument_checks.h"
#include "derivative_workspace.h"
#include "directional_derivative.h"
#include "instance_memory.h"
#include "life_cycle.h"
#include "logging.h"
#include "values.h"

namespace {

constexpr const char* kDirectional = "fmiGetDirectionalDerivative";
constexpr double kStartDelta = 1e6;
constexpr double kRelativeStep = 1e-5;

// Frees the three buffers of one group (knowns or unknowns) and allocates them for count
// values. The capacity is set only when all three exist, so a failed allocation is retried
// by the next call.
void grow_buffers(ModelInstance* instance, uint64_t* capacity, double** a, double** b,
                  double** c, size_t count) noexcept {
  if (*capacity >= count) return;
  *capacity = 0;
  for (double** buffer : {a, b, c}) {
    host_free(instance, *buffer);
    *buffer = host_allocate<double>(instance, count);
  }
  if (*a != nullptr && *b != nullptr && *c != nullptr) *capacity = count;
}

bool buffers_ready(const DerivativeWorkspace& work) noexcept {
  return work.knownValues != nullptr && work.knownPlus != nullptr &&
         work.knownMinus != nullptr && work.unknownValues != nullptr &&
         work.unknownPlus != nullptr && work.unknownMinus != nullptr;
}

// The largest step that moves no known by more than 1e-5 of (|b| + 1) along the seed.
double perturbation(const double* base, const double* seed, size_t count) noexcept {
  double delta = kStartDelta;
  for (size_t i = 0; i < count; ++i)
    if (seed[i] != 0.0)  // a NaN seed counts as nonzero
      delta = std::min(delta, (std::fabs(base[i]) + 1.0) * kRelativeStep / std::fabs(seed[i]));
  return delta;
}

// The answer after a failed step and the restore that follows it: the failed step's status,
// unless the restore failed worse, which must not be answered as a milder status.
fmi2Status worse(fmi2Status a, fmi2Status b) noexcept { return std::max(a, b); }

// The evaluation proper; the knowns are back at their base values whenever it returns after
// having moved them.
fmi2Status central_difference(ModelInstance* instance, const fmi2ValueReference unknownRefs[],
                              size_t nUnknown, const fmi2ValueReference knownRefs[],
                              size_t nKnown, const fmi2Real seed[], fmi2Real result[]) noexcept {
  DerivativeWorkspace& work = instance->derivativeWork;
  grow_buffers(instance, &work.knownCapacity, &work.knownValues, &work.knownPlus,
               &work.knownMinus, nKnown);
  grow_buffers(instance, &work.unknownCapacity, &work.unknownValues, &work.unknownPlus,
               &work.unknownMinus, nUnknown);
  if (!buffers_ready(work)) {
    log_message(instance, instance->instanceName, fmi2Error, "", "%s: memory allocation failed",
                kDirectional);
    return fmi2Error;
  }

  fmi2Status status = fmiGetReal(instance, knownRefs, nKnown, work.knownValues);
  if (status != fmi2OK) return status;
  status = fmiGetReal(instance, unknownRefs, nUnknown, work.unknownValues);
  if (status != fmi2OK) return status;

  const double* base = work.knownValues;
  const double delta = perturbation(base, seed, nKnown);
  for (size_t i = 0; i < nKnown; ++i) {
    // A zero seed leaves the known exactly as it is (-0.0 and infinities included).
    work.knownPlus[i] = seed[i] != 0.0 ? base[i] + delta * seed[i] : base[i];
    work.knownMinus[i] = seed[i] != 0.0 ? base[i] - delta * seed[i] : base[i];
  }
  auto restore = [&]() { return fmiSetReal(instance, knownRefs, nKnown, base); };

  status = fmiSetReal(instance, knownRefs, nKnown, work.knownPlus);
  if (status != fmi2OK) return worse(status, restore());
  const fmi2Status plus = fmiGetReal(instance, unknownRefs, nUnknown, work.unknownPlus);

  status = fmiSetReal(instance, knownRefs, nKnown, work.knownMinus);
  if (status != fmi2OK) return worse(status, restore());
  const fmi2Status minus = fmiGetReal(instance, unknownRefs, nUnknown, work.unknownMinus);

  const double* up = work.unknownPlus;
  const double* um = work.unknownMinus;
  const double* u0 = work.unknownValues;
  if (plus == fmi2OK && minus == fmi2OK) {
    for (size_t j = 0; j < nUnknown; ++j) result[j] = (up[j] - um[j]) / (2.0 * delta);
  } else if (plus == fmi2OK) {
    for (size_t j = 0; j < nUnknown; ++j) result[j] = (up[j] - u0[j]) / delta;
  } else if (minus == fmi2OK) {
    for (size_t j = 0; j < nUnknown; ++j) result[j] = (u0[j] - um[j]) / delta;
  } else {
    return worse(minus, restore());
  }
  return restore();
}

}  // namespace

fmi2Status fmiGetDirectionalDerivative(ModelInstance* instance,
                                       const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                       const fmi2ValueReference vKnown_ref[], size_t nKnown,
                                       const fmi2Real dvKnown[], fmi2Real dvUnknown[]) noexcept {
  // The name twice: once as the call's announcement, once as its own text.
  log_message(instance, instance->instanceName, fmi2OK, "", "%s", kDirectional);
  log_message(instance, instance->instanceName, fmi2OK, "", "%s", kDirectional);
  if (impossible_count<fmi2ValueReference>(nUnknown))
    return refuse_count(instance, kDirectional, "nUnknown", nUnknown);
  if (impossible_count<fmi2ValueReference>(nKnown))
    return refuse_count(instance, kDirectional, "nKnown", nKnown);
  if (nUnknown > 0 && vUnknown_ref == nullptr)
    return refuse_null_argument(instance, kDirectional, "vUnknown_ref");
  if (nUnknown > 0 && dvUnknown == nullptr)
    return refuse_null_argument(instance, kDirectional, "dvUnknown");
  if (nKnown > 0 && vKnown_ref == nullptr)
    return refuse_null_argument(instance, kDirectional, "vKnown_ref");
  if (nKnown > 0 && dvKnown == nullptr)
    return refuse_null_argument(instance, kDirectional, "dvKnown");

  for (size_t j = 0; j < nUnknown; ++j) dvUnknown[j] = 0.0;
  // Nothing to move or nothing to compute: the product is the zeros already there.
  if (nKnown == 0 || nUnknown == 0) return fmi2OK;
  // The knowns are set back exactly: that owes the co-simulation integrator no restart.
  const int32_t restartOwed = instance->restartIntegrator;
  // The model may treat an evaluation for a Jacobian differently.
  instance->sharedInts[SharedJacobianInProgress] = 1;
  const fmi2Status status = central_difference(instance, vUnknown_ref, nUnknown, vKnown_ref,
                                               nKnown, dvKnown, dvUnknown);
  instance->sharedInts[SharedJacobianInProgress] = 0;
  if (status == fmi2OK) instance->restartIntegrator = restartOwed;
  return status == fmi2Error ? terminate_on_error(instance) : status;
}

void free_derivative_workspace(DerivativeWorkspace* work,
                               fmi2CallbackFreeMemory freeMemory) noexcept {
  for (double* buffer : {work->knownValues, work->knownPlus, work->knownMinus,
                         work->unknownValues, work->unknownPlus, work->unknownMinus})
    if (buffer != nullptr) freeMemory(buffer);
  *work = DerivativeWorkspace{};
}
