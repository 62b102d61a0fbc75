// FMU-state snapshots: an in-memory copy of everything the model computes from, taken and
// restored on the host's request. A snapshot is a ModelInstance record of which only the
// sizes, the value arrays, time, computed level, state, the outcome of the latest model
// call, the shared arrays, the data block and the integrator clone are used; it allocates
// through the instance that made it.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "argument_checks.h"
#include "fmu_state.h"
#include "instance_memory.h"
#include "life_cycle.h"
#include "logging.h"
#include "model_data_block.h"
#include "model_interface.h"
#include "result_recorder.h"
#include "thread_state.h"

namespace {

constexpr const char* kGetState = "fmiGetFMUstate";
constexpr const char* kSetState = "fmiSetFMUstate";
constexpr const char* kFreeState = "fmiFreeFMUstate";
constexpr size_t kStringBufferSize = kStringValueLength + 1;

// snapshotBuffersReady of a snapshot: no buffers yet; buffers holding a state that can be
// restored; buffers of a take that failed at the integrator clone, whose values are
// incomplete without it (refilled by the next take, never restored).
constexpr int32_t kNoBuffers = 0;
constexpr int32_t kHoldsState = 1;
constexpr int32_t kHoldsNoState = 2;

bool integrates_with_solver(const ModelInstance* instance) noexcept {
  return instance->fmuType != fmi2ModelExchange &&
         instance->sharedInts[SharedInlineIntegration] == 0;
}

// The eight value arrays of an instance or snapshot with their counts, in allocation order.
struct ValueArray {
  double* ModelInstance::*array;
  int64_t ModelInstance::*count;
};
constexpr ValueArray kValueArrays[] = {
    {&ModelInstance::states, &ModelInstance::nx},
    {&ModelInstance::derivatives, &ModelInstance::nx},
    {&ModelInstance::parameters, &ModelInstance::np},
    {&ModelInstance::inputs, &ModelInstance::nu},
    {&ModelInstance::outputs, &ModelInstance::ny},
    {&ModelInstance::auxiliaries, &ModelInstance::nw},
    {&ModelInstance::crossings, &ModelInstance::nz},
    {&ModelInstance::stateNominals, &ModelInstance::nx},
};

// Releases every block the snapshot holds, in the reverse order of allocation, and leaves it
// empty. Blocks that were never allocated are NULL and skipped, so this also cleans up
// after a take that failed part-way.
void release_snapshot_buffers(ModelInstance* instance, ModelInstance* snapshot) noexcept {
  free_integrator_snapshot(instance, snapshot);
  if (snapshot->dataBlock != nullptr) {
    // The thread's current block must never point into freed memory.
    ClearThreadDataBlock(snapshot->dataBlock);
    ModelDataRelease(snapshot->dataBlock);
    host_free(instance, snapshot->dataBlock);
  }
  host_free(instance, snapshot->sharedInts);
  host_free(instance, snapshot->sharedReals);
  if (snapshot->stringValues != nullptr)
    for (int64_t i = snapshot->ns - 1; i >= 0; --i) host_free(instance, snapshot->stringValues[i]);
  host_free(instance, snapshot->stringValues);
  for (int i = static_cast<int>(std::size(kValueArrays)) - 1; i >= 0; --i)
    host_free(instance, snapshot->*kValueArrays[i].array);
  snapshot->snapshotBuffersReady = kNoBuffers;
}

// Creates the snapshot's buffers for the instance's sizes; false when an allocation failed
// (what was allocated stays in the snapshot for release_snapshot_buffers).
bool allocate_snapshot_buffers(ModelInstance* instance, ModelInstance* snapshot) noexcept {
  for (int64_t ModelInstance::*size : {&ModelInstance::nx, &ModelInstance::np,
                                       &ModelInstance::nu, &ModelInstance::ny,
                                       &ModelInstance::nw, &ModelInstance::nz, &ModelInstance::ns})
    snapshot->*size = instance->*size;
  for (const ValueArray& v : kValueArrays) {
    snapshot->*v.array = host_allocate<double>(instance, static_cast<size_t>(snapshot->*v.count) + 1);
    if (snapshot->*v.array == nullptr) return false;
  }
  const size_t strings = static_cast<size_t>(snapshot->ns);
  snapshot->stringValues = host_allocate<char*>(instance, strings + 1);  // last entry NULL
  if (snapshot->stringValues == nullptr) return false;
  for (size_t i = 0; i < strings; ++i) {
    snapshot->stringValues[i] = host_allocate<char>(instance, kStringBufferSize);
    if (snapshot->stringValues[i] == nullptr) return false;
  }
  snapshot->sharedReals = host_allocate<double>(instance, kSharedRealCount);
  snapshot->sharedInts = host_allocate<int>(instance, kSharedIntCount);
  if (snapshot->sharedReals == nullptr || snapshot->sharedInts == nullptr) return false;
  if (const size_t blockSize = model_block_size_(); blockSize > 0) {
    snapshot->dataBlock =
        static_cast<ModelDataBlock*>(instance->functions.allocateMemory(1, blockSize));
    if (snapshot->dataBlock == nullptr) return false;
    ModelDataInit(snapshot->dataBlock);
  }
  return true;
}

// Copies the values of one record into another with the snapshot's sizes (the sizes its
// buffers were made for). Strings are copied whole and always end at byte 500. newBlock: the
// target's data block was made by this take (and is still the pristine image).
void copy_values_between(ModelInstance* to, const ModelInstance* from,
                         const ModelInstance* snapshot, bool newBlock = false) noexcept {
  for (const ValueArray& v : kValueArrays)
    memcpy(to->*v.array, from->*v.array, static_cast<size_t>(snapshot->*v.count) * sizeof(double));
  for (int64_t i = 0; i < snapshot->ns; ++i) {
    char* target = to->stringValues[i];
    const char* source = from->stringValues[i];
    if (target == nullptr || source == nullptr) continue;
    memcpy(target, source, kStringBufferSize);
    target[kStringValueLength] = '\0';
  }
  memcpy(to->sharedReals, from->sharedReals, kSharedRealCount * sizeof(double));
  memcpy(to->sharedInts, from->sharedInts, kSharedIntCount * sizeof(int));
  if (to->dataBlock != nullptr && from->dataBlock != nullptr)
    (newBlock ? ModelDataCopyToNew : ModelDataCopy)(to->dataBlock, from->dataBlock,
                                                    model_block_size_());
  to->time = from->time;
  to->computedLevel = from->computedLevel;
  to->state = from->state;
  // What the latest model call answered goes with the values it computed: a failure or a
  // model terminate after the take must not keep the restored instance from its terminal
  // section, nor be reported for it.
  to->qiErr = from->qiErr;
  to->terminatedByModel = from->terminatedByModel;
}

// The inline step count is not part of a snapshot, yet the next grid point is counted from
// it: left at its value from before the restore, the grid would lie ahead of the restored
// time and the following steps would not move time at all. It is taken from the restored
// time instead, which always lies on the grid.
void align_inline_grid(ModelInstance* instance) noexcept {
  const double s = instance->sharedReals[SharedInlineStepSize];
  if (instance->sharedInts[SharedInlineIntegration] == 0 || !(s > 0.0)) return;
  const double steps = std::nearbyint((instance->time - instance->startTime) / s);
  if (steps >= 0.0 && steps < 0x1p62) instance->inlineStepCount = static_cast<int64_t>(steps);
}

}  // namespace

fmi2Status fmiGetFMUstate(ModelInstance* instance, fmi2FMUstate* FMUstate) noexcept {
  log_message(instance, instance->instanceName, fmi2OK, "", "%s", kGetState);
  if (FMUstate == nullptr) return refuse_null_argument(instance, kGetState, "FMUstate");

  ModelInstance* snapshot = static_cast<ModelInstance*>(*FMUstate);
  const bool created = snapshot == nullptr;
  const bool newBuffers = created || snapshot->snapshotBuffersReady == kNoBuffers;
  if (created) {
    snapshot = host_allocate<ModelInstance>(instance, 1);
    if (snapshot != nullptr) *FMUstate = snapshot;
  }
  if (snapshot == nullptr ||
      (snapshot->snapshotBuffersReady == kNoBuffers &&
       !allocate_snapshot_buffers(instance, snapshot))) {
    log_allocation_failure(instance);
    if (snapshot != nullptr) {
      release_snapshot_buffers(instance, snapshot);
      // A record the host passed in stays the host's (emptied, still to be freed by it);
      // one made here goes again.
      if (created) {
        host_free(instance, snapshot);
        *FMUstate = nullptr;
      }
    }
    return terminate_on_error(instance);
  }

  copy_values_between(snapshot, instance, snapshot, newBuffers);
  snapshot->snapshotBuffersReady = kHoldsState;
  if (!integrates_with_solver(instance)) {
    log_message(instance, instance->instanceName, fmi2OK, "", "%s", kGetState);
    return fmi2OK;
  }
  if (snapshot_integrator(instance, snapshot) != fmi2OK) {
    // Restored without its integrator the instance could not step on. The buffers stay,
    // so that a later take with this snapshot refills them instead of allocating a
    // second set.
    snapshot->snapshotBuffersReady = kHoldsNoState;
    log_message(instance, instance->instanceName, fmi2Error, "", "%s failed", kGetState);
    return terminate_on_error(instance);
  }
  return fmi2OK;
}

fmi2Status fmiSetFMUstate(ModelInstance* instance, fmi2FMUstate FMUstate) noexcept {
  if (FMUstate == nullptr) {
    return log_warning(instance, "%s: FMUstate == NULL", kSetState);
  }
  ModelInstance* snapshot = static_cast<ModelInstance*>(FMUstate);
  // Left by a take that failed: there is nothing to restore.
  if (snapshot->snapshotBuffersReady != kHoldsState) {
    return log_warning(instance, "%s: FMUstate holds no state", kSetState);
  }
  if (snapshot->time > instance->time)
    log_warning(instance,
                "%s: Time in FMU state later than current. The behaviour for this is not well "
                "tested.",
                kSetState);
  copy_values_between(instance, snapshot, snapshot);
  instance->startValuesChanged = 1;
  const bool withSolver = integrates_with_solver(instance);
  const fmi2Status status = withSolver ? restore_integrator(snapshot, instance) : fmi2OK;
  // The restored values differ from those the model and the solver saw last, and a restart
  // the instance owed when the snapshot was taken is not part of it: the next step brings
  // the model up to date and restarts (the solver restart of the restore does not do the
  // former).
  instance->restartIntegrator = 1;
  note_result_roll_back(instance);
  if (withSolver) return status;
  if (instance->fmuType != fmi2ModelExchange) align_inline_grid(instance);
  log_message(instance, instance->instanceName, fmi2OK, "", "%s", kSetState);
  return fmi2OK;
}

fmi2Status fmiFreeFMUstate(ModelInstance* instance, fmi2FMUstate* FMUstate) noexcept {
  if (FMUstate == nullptr || *FMUstate == nullptr) return fmi2OK;
  ModelInstance* snapshot = static_cast<ModelInstance*>(*FMUstate);
  release_snapshot_buffers(instance, snapshot);
  host_free(instance, snapshot);
  *FMUstate = nullptr;
  log_message(instance, instance->instanceName, fmi2OK, "", "%s", kFreeState);
  return fmi2OK;
}

// Snapshots live in memory only: there is no byte form to offer.
fmi2Status fmiSerializedFMUstateSize(ModelInstance* instance, fmi2FMUstate, size_t*) noexcept {
  return log_warning(instance, "fmiSerializedFMUstateSize: not supported");
}

fmi2Status fmiSerializeFMUstate(ModelInstance* instance, fmi2FMUstate, fmi2Byte*,
                                size_t size) noexcept {
  if (impossible_count<fmi2Byte>(size))
    return refuse_count(instance, "fmiSerializeFMUstate", "size", size);
  return log_warning(instance, "fmiSerializeFMUstate: not supported");
}

fmi2Status fmiDeSerializeFMUstate(ModelInstance* instance, const fmi2Byte*, size_t size,
                                  fmi2FMUstate*) noexcept {
  if (impossible_count<fmi2Byte>(size))
    return refuse_count(instance, "fmiDeSerializeFMUstate", "size", size);
  return log_warning(instance, "fmiDeSerializeFMUstate: not supported");
}
