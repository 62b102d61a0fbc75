// The integrator part of FMU-state snapshots: cloning the integrator record into a snapshot
// and bringing an instance's integrator back to a snapshot's.
#include <algorithm>

#include "fmu_state.h"
#include "instance_memory.h"
#include "integrator.h"
#include "life_cycle.h"
#include "logging.h"
#include "scalar_copy.h"

namespace {

constexpr const char* kSetState = "fmiSetFMUstate";

// The four work vectors whose contents a clone carries; the state values themselves are in
// the snapshot's `states`.
constexpr N_Vector IntegratorRecord::*kWorkVectors[] = {
    &IntegratorRecord::absTolerances, &IntegratorRecord::errorWeights,
    &IntegratorRecord::perturbedRhs, &IntegratorRecord::savedStates};

// A new record whose vectors are clones (same length and context) of source's. The serial
// vector's own clone answers NULL when the process heap fails; the solver library's generic
// N_VClone writes into its result before looking at it.
bool clone_vectors(IntegratorRecord* record, const IntegratorRecord* source) noexcept {
  record->stateVector = N_VClone_Serial(source->stateVector);
  if (record->stateVector == nullptr) return false;
  for (N_Vector IntegratorRecord::*v : kWorkVectors) {
    record->*v = N_VClone_Serial(source->*v);
    if (record->*v == nullptr) return false;
  }
  return true;
}

// Allocates the array when missing; false on failure.
bool ensure_array(ModelInstance* owner, double*& array, int64_t count) noexcept {
  if (array == nullptr) array = host_allocate<double>(owner, static_cast<size_t>(count) + 1);
  return array != nullptr;
}

// The work a restore undoes: of all the work done so far (the trajectory's and what earlier
// restores rejected), what the restored trajectory does not hold. All the work done is the
// larger of the instance's and the snapshot's account, as a snapshot may lie ahead of the
// instance (restored to an earlier one since) and then gives back work rejected before.
template <typename T>
T rejected_by_restore(T restored, T restoredRejected, T now, T nowRejected) noexcept {
  return std::max(now + nowRejected, restored + restoredRejected) - restored;
}

// The undone work goes into the rejected counters the clone carries, which then keep
// growing over repeated restores of it; none of them ever falls below 0.
void book_undone_work(IntegratorStatistics& clone, const IntegratorStatistics& now) noexcept {
  clone.rejectedExternalSteps =
      rejected_by_restore(clone.externalSteps, clone.rejectedExternalSteps, now.externalSteps,
                          now.rejectedExternalSteps);
  clone.rejectedInternalSteps =
      rejected_by_restore(clone.internalSteps, clone.rejectedInternalSteps, now.internalSteps,
                          now.rejectedInternalSteps);
  clone.rejectedRhsCalls = rejected_by_restore(clone.rhsCalls, clone.rejectedRhsCalls,
                                               now.rhsCalls, now.rejectedRhsCalls);
  clone.rejectedJacobianCalls =
      rejected_by_restore(clone.jacobianCalls, clone.rejectedJacobianCalls, now.jacobianCalls,
                          now.rejectedJacobianCalls);
  clone.rejectedRhsTime = rejected_by_restore(clone.rhsTime, clone.rejectedRhsTime, now.rhsTime,
                                              now.rejectedRhsTime);
}

// Copies source's integrator record into destination's, allocating with owner's callbacks.
// A destination without record gets one whose vectors are clones of source's. 0 success,
// 1 after "memory allocation failed" (a record created here is released again).
int copy_integrator(ModelInstance* destination, const ModelInstance* source,
                    ModelInstance* owner) noexcept {
  const IntegratorRecord* from = source->integrator;
  IntegratorRecord* to = destination->integrator;
  const bool created = to == nullptr;
  bool ok = true;
  if (created) {
    to = host_allocate<IntegratorRecord>(owner, 1);
    if (to == nullptr) {
      log_allocation_failure(owner);
      return 1;
    }
    destination->integrator = to;
    ok = clone_vectors(to, from);
  }
  // Every array first, so that a failure changes no value of an existing record.
  const int64_t nu = std::min(destination->nu, source->nu);
  const int64_t ny = std::min(destination->ny, source->ny);
  ok = ok && (from->extrapolateInputs == 0 ||
              (ensure_array(owner, to->inputDerivatives, destination->nu) &&
               ensure_array(owner, to->inputBase, destination->nu)));
  ok = ok && ensure_array(owner, to->previousOutputs, destination->ny);
  if (!ok) {
    log_allocation_failure(owner);
    // Arrays added to an existing record stay with it and go when it goes.
    if (created) free_integrator(owner, destination);
    return 1;
  }

  for (N_Vector IntegratorRecord::*v : kWorkVectors) N_VScale(1.0, from->*v, to->*v);
  to->extrapolateInputs = from->extrapolateInputs;
  if (from->extrapolateInputs != 0) {
    copy_values(to->inputDerivatives, from->inputDerivatives, static_cast<size_t>(nu));
    copy_values(to->inputBase, from->inputBase, static_cast<size_t>(nu));
    to->inputBaseTime = from->inputBaseTime;
  }
  copy_values(to->previousOutputs, from->previousOutputs, static_cast<size_t>(ny));
  to->previousOutputTime = from->previousOutputTime;
  return 0;
}

}  // namespace

fmi2Status snapshot_integrator(ModelInstance* instance, ModelInstance* snapshot) noexcept {
  if (instance->nx == 0) return fmi2OK;
  if (instance->integrator == nullptr) {
    // Taken before set-up or after teardown: a clone from an earlier take is stale.
    free_integrator_snapshot(instance, snapshot);
    return fmi2OK;
  }
  if (copy_integrator(snapshot, instance, instance) != 0) return fmi2Error;
  IntegratorStatistics& statistics = snapshot->integrator->statistics;
  statistics = instance->integrator->statistics;
  // The clone counts the solver's work up to this point, the segment since the latest
  // restart included, so that a restore can tell exactly how much was undone.
  add_solver_counters(&statistics, read_solver_counters(instance));
  return fmi2OK;
}

fmi2Status restore_integrator(ModelInstance* snapshot, ModelInstance* instance) noexcept {
  if (instance->nx == 0) return fmi2OK;
  IntegratorRecord* clone = snapshot->integrator;
  if (clone == nullptr) {
    // Taken before the integrator existed: the next initialization builds a new one.
    free_integrator(instance, instance);
    return fmi2OK;
  }
  // After terminate, reset or an error the instance has no integrator: build one at the
  // restored time and states. Its predecessor's work was reported at its teardown.
  const bool fresh = instance->integrator == nullptr;
  if (fresh && setup_integrator(instance, instance->tolerance) != 0) {
    log_message(instance, instance->instanceName, fmi2Error, "",
                "%s: setting up the integrator failed", kSetState);
    return terminate_on_error(instance);
  }
  if (copy_integrator(instance, snapshot, instance) != 0) return terminate_on_error(instance);

  if (!fresh) {
    // The restart books the steps since the previous restart, so the counters below hold
    // everything done up to now before the undone part is taken out.
    reinit_integrator(instance);  // a failure is reported; the restore itself stands
    book_undone_work(clone->statistics, instance->integrator->statistics);
  }
  instance->integrator->statistics = clone->statistics;
  return fmi2OK;
}

void free_integrator_snapshot(ModelInstance* instance, ModelInstance* snapshot) noexcept {
  // The clone holds no solver memory; its vectors and arrays go with the instance's
  // callbacks, whatever mode the instance is in now.
  free_integrator(instance, snapshot);
}
