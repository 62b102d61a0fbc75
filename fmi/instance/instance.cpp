// Creation and release of instances.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "driver.h"
#include "dynamic_library.h"
#include "instance.h"
#include "instance_memory.h"
#include "integrator.h"
#include "logging.h"
#include "model_data_block.h"
#include "model_interface.h"
#include "result_recorder.h"
#include "runtime_globals.h"
#include "thread_slot.h"
#include "thread_state.h"

namespace {

constexpr const char* kInstantiate = "fmiInstantiateModel";

size_t library_count() noexcept {
  size_t count = 0;
  while (model_library_list[count] != nullptr) ++count;
  return count;
}

// Entries starting with "./" (or ".\" as written for other platforms) are relative to the
// folder of this library.
bool is_relative_to_library(const char* entry) noexcept {
  return entry[0] == '.' && (entry[1] == '/' || entry[1] == '\\');
}

// Loads the model's external libraries. A library that cannot be loaded keeps a NULL
// handle; only a failed allocation is an error.
bool load_libraries(ModelInstance* instance) noexcept {
  const size_t count = library_count();
  if (count == 0) return true;
  instance->libraryHandles = host_allocate<void*>(instance, count);
  if (instance->libraryHandles == nullptr) return false;

  char ownPath[4096];
  const size_t ownLength = PlatformOwnLibraryPath(ownPath, sizeof ownPath);
  PlatformRemoveFileName(ownPath);
  size_t longest = 0;
  for (size_t i = 0; i < count; ++i)
    longest = std::max(longest, strlen(model_library_list[i]));
  // Folder, separator, entry and terminator.
  char* path = host_allocate<char>(instance, ownLength + longest + 2);
  if (path == nullptr) return false;

  for (size_t i = 0; i < count; ++i) {
    const char* entry = model_library_list[i];
    if (is_relative_to_library(entry) && ownPath[0] != '\0') {
      const size_t folder = strlen(ownPath);
      memcpy(path, ownPath, folder);
      path[folder] = '/';
      strcpy(path + folder + 1, entry + 2);
    } else {
      strcpy(path, entry);
    }
    instance->libraryHandles[i] = PlatformLoadLibrary(path);
  }
  host_free(instance, path);
  return true;
}

// The instance name as the host gave it, at most kMaxInstanceNameLength characters.
bool copy_instance_name(ModelInstance* instance, const char* name) noexcept {
  if (name == nullptr) name = "<NULL>";
  const size_t length = strnlen(name, kMaxInstanceNameLength);
  instance->instanceName = host_allocate<char>(instance, length + 1);
  if (instance->instanceName == nullptr) return false;
  memcpy(instance->instanceName, name, length);
  instance->instanceName[length] = '\0';
  return true;
}

bool allocate_shared_arrays(ModelInstance* instance) noexcept {
  instance->sharedReals = host_allocate<double>(instance, kSharedRealCount);
  instance->sharedInts = host_allocate<int>(instance, kSharedIntCount);
  if (instance->sharedReals == nullptr || instance->sharedInts == nullptr) return false;
  instance->modelSharedReals = instance->sharedReals;
  instance->modelSharedInts = instance->sharedInts;
  if (instance->dataBlock != nullptr) {
    instance->dataBlock->sharedRealsLink = instance->sharedReals;
    instance->dataBlock->sharedIntsLink = instance->sharedInts;
  }
  RuntimeRegisterShared(instance->sharedReals, instance->sharedInts);
  return true;
}

bool read_sizes(ModelInstance* instance) noexcept {
  int sizes[ModelSizeCount] = {0};
  model_sizes_(&sizes[SizeStates], &sizes[SizeUnused2], &sizes[SizeInputs], &sizes[SizeOutputs],
               &sizes[SizeAuxiliaries], &sizes[SizeParameters], &sizes[SizeStrings],
               &sizes[SizeCrossingControlled], &sizes[SizeRelations], &sizes[SizeUnused10],
               &sizes[SizeUnused11]);
  for (int used : {SizeStates, SizeInputs, SizeOutputs, SizeAuxiliaries, SizeParameters,
                   SizeStrings, SizeRelations})
    if (sizes[used] < 0) return false;  // a count the arrays cannot be sized by
  instance->nx = sizes[SizeStates];
  instance->nu = sizes[SizeInputs];
  instance->ny = sizes[SizeOutputs];
  instance->nw = sizes[SizeAuxiliaries];
  instance->np = sizes[SizeParameters];
  instance->ns = sizes[SizeStrings];
  instance->nz = 2 * static_cast<int64_t>(sizes[SizeRelations]);
  return true;
}

bool allocate_value_arrays(ModelInstance* instance) noexcept {
  auto array = [instance](double*& target, int64_t count) {
    target = host_allocate<double>(instance, static_cast<size_t>(count) + 1);
    return target != nullptr;
  };
  if (!array(instance->states, instance->nx) || !array(instance->derivatives, instance->nx) ||
      !array(instance->parameters, instance->np) || !array(instance->inputs, instance->nu) ||
      !array(instance->outputs, instance->ny) || !array(instance->auxiliaries, instance->nw) ||
      !array(instance->crossings, instance->nz) || !array(instance->stateNominals, instance->nx))
    return false;
  instance->stringValues = host_allocate<char*>(instance, static_cast<size_t>(instance->ns) + 1);
  if (instance->stringValues == nullptr) return false;
  return array(instance->statesAtEvent, instance->nx);
}

// declare_ left a pointer to each string start value in stringValues; each entry becomes an
// instance-owned copy. Entries that own no buffer are NULL, so a failure part-way releases
// only what the instance holds.
bool copy_string_start_values(ModelInstance* instance) noexcept {
  const size_t count = static_cast<size_t>(instance->ns);
  for (size_t i = 0; i < count; ++i) {
    const char* start = instance->stringValues[i];
    instance->stringValues[i] = nullptr;
    char* buffer = host_allocate<char>(instance, kStringValueLength + 1);
    if (buffer == nullptr) {
      for (size_t j = i + 1; j < count; ++j) instance->stringValues[j] = nullptr;
      return false;
    }
    copy_string_value(buffer, start);
    instance->stringValues[i] = buffer;
  }
  return true;
}

// A model without a per-instance block allows one instance: the existing one tells the host.
ModelInstance* refuse_second_instance(ModelInstance* existing, fmi2String instanceName) noexcept {
  log_message(existing, instanceName != nullptr ? instanceName : existing->instanceName,
              fmi2Fatal, "", "%s: multiple instances within same process not supported",
              kInstantiate);
  return nullptr;
}

// Without the thread-local key no thread can have the record that every model call needs.
bool runtime_ready(ModelInstance* instance, fmi2String instanceName) noexcept {
  if (RuntimeLibraryReady()) return true;
  char reason[128] = "";
  const char* text = strerror_r(ThreadSlotError(), reason, sizeof reason);
  log_message(instance, instanceName != nullptr ? instanceName : "", fmi2Error, "",
              "%s: the runtime could not create its thread-local storage key when the library "
              "was loaded (%s); no instance can be made",
              kInstantiate, text);
  return false;
}

// Builds the instance in the record; false sends it to the failure path.
bool build_instance(ModelInstance* instance, fmi2String instanceName, fmi2String fmuGUID,
                    fmi2Boolean loggingOn) noexcept {
  if (!runtime_ready(instance, instanceName)) return false;
  const size_t blockSize = model_block_size_();
  if (blockSize > 0) {
    // Not cleared here as host_allocate clears: the block is large, and ModelDataInit writes
    // only what the zero-filled memory of the host's allocator does not already hold.
    instance->dataBlock =
        static_cast<ModelDataBlock*>(instance->functions.allocateMemory(1, blockSize));
    if (instance->dataBlock == nullptr) return false;
    ModelDataInit(instance->dataBlock);
    instance->dataBlock->owner = instance;
  }
  if (!load_libraries(instance)) return false;
  if (!copy_instance_name(instance, instanceName)) return false;
  instance->loggingOn = loggingOn;

  if (fmuGUID == nullptr || strcmp(fmuGUID, kModelGuid) != 0) {
    log_message(instance, instanceName != nullptr ? instanceName : "", fmi2Error, "",
                "Invalid GUID: %s, expected %s", fmuGUID != nullptr ? fmuGUID : "<NULL>",
                kModelGuid);
    return false;
  }

  if (!allocate_shared_arrays(instance) || !read_sizes(instance) ||
      !allocate_value_arrays(instance))
    return false;
  for (int64_t i = 0; i <= instance->nx; ++i) instance->stateNominals[i] = 1.0;
  instance->state = Instantiated;
  instance->resultRecordingOn = 0;
  instance->jacobianStale = 1;
  // Every array and field a model call names exists from here on.
  fill_model_call_args(instance);

  int qiErr = kQiSuccess;
  declare_(instance->states, instance->parameters, instance->inputs, instance->stringValues,
           &qiErr);
  if (!copy_string_start_values(instance)) return false;
  if (qiErr != kQiSuccess) {
    log_message(instance, instance->instanceName, fmi2Error, "",
                "%s: declare_ failed, QiErr = %d", kInstantiate, qiErr);
    return false;
  }
  return true;
}

}  // namespace

ModelInstance* fmiInstantiateModel(fmi2String instanceName, fmi2String fmuGUID,
                                   fmi2String /*fmuResourceLocation*/,
                                   const fmi2CallbackFunctions* functions,
                                   fmi2Boolean /*visible*/, fmi2Boolean loggingOn) noexcept {
  if (functions == nullptr || functions->allocateMemory == nullptr ||
      functions->freeMemory == nullptr)
    return nullptr;

  const bool sharedBlock = model_block_size_() == 0;
  if (ModelInstance* existing = single_instance(); sharedBlock && existing != nullptr)
    return refuse_second_instance(existing, instanceName);

  ModelInstance* instance =
      static_cast<ModelInstance*>(functions->allocateMemory(1, sizeof(ModelInstance)));
  if (instance == nullptr) return nullptr;
  memset(static_cast<void*>(instance), 0, sizeof(ModelInstance));
  // The record's members are const: the copy is constructed in place.
  new (&instance->functions) fmi2CallbackFunctions(*functions);
  instance->logPrefixEnd = instance->logPrefix;

  if (!build_instance(instance, instanceName, fmuGUID, loggingOn)) {
    log_message(instance, instanceName != nullptr ? instanceName : "", fmi2Fatal, "",
                "Instantiation failed");
    release_instance(instance);
    return nullptr;
  }

  // Another thread may have made the single instance in the meantime.
  if (sharedBlock && !claim_single_instance(instance)) {
    release_instance(instance);
    ModelInstance* existing = single_instance();
    return existing != nullptr ? refuse_second_instance(existing, instanceName) : nullptr;
  }
  log_message(instance, instance->instanceName, fmi2OK, "", "%s completed", kInstantiate);
  return instance;
}

ModelInstance* fmiInstantiateSlave(fmi2String instanceName, fmi2String fmuGUID,
                                   fmi2String fmuResourceLocation,
                                   const fmi2CallbackFunctions* functions, fmi2Boolean visible,
                                   fmi2Boolean loggingOn) noexcept {
  ModelInstance* instance = fmiInstantiateModel(instanceName, fmuGUID, fmuResourceLocation,
                                                functions, visible, loggingOn);
  if (instance == nullptr) return nullptr;
  if (instance->functions.stepFinished != nullptr)
    log_warning(instance,
                "fmiInstantiateSlave: Callback function stepFinished != NULL but asynchronous "
                "fmiDoStep is not supported");
  log_message(instance, instance->instanceName, fmi2OK, "", "%s", "fmiInstantiateSlave");
  return instance;
}

void release_instance(ModelInstance* instance) noexcept {
  if (instance == nullptr) return;
  // Nothing process-wide may keep pointing into this instance.
  RuntimeUnregisterShared(instance->sharedReals, instance->sharedInts);
  release_single_instance(instance);
  // Held only when the instance was freed without terminate; closed while the values it
  // writes last still exist.
  if (instance->resultRecorder != nullptr) close_result_generation(instance);

  host_free(instance, instance->instanceName);
  host_free(instance, instance->sharedReals);
  host_free(instance, instance->sharedInts);
  instance->modelSharedReals = nullptr;
  instance->modelSharedInts = nullptr;
  host_free(instance, instance->states);
  host_free(instance, instance->derivatives);
  host_free(instance, instance->parameters);
  host_free(instance, instance->inputs);
  host_free(instance, instance->outputs);
  host_free(instance, instance->auxiliaries);
  host_free(instance, instance->crossings);
  if (instance->stringValues != nullptr)
    for (int64_t i = instance->ns - 1; i >= 0; --i)
      host_free(instance, instance->stringValues[i]);
  host_free(instance, instance->stringValues);
  host_free(instance, instance->stateNominals);
  host_free(instance, instance->statesAtEvent);
  host_free(instance, instance->startStrings);
  free_derivative_workspace(&instance->derivativeWork, instance->functions.freeMemory);

  if (instance->libraryHandles != nullptr) {
    const size_t count = library_count();
    for (size_t i = 0; i < count; ++i) PlatformFreeLibrary(instance->libraryHandles[i]);
    host_free(instance, instance->libraryHandles);
  }
  if (instance->dataBlock != nullptr) {
    ClearThreadDataBlock(instance->dataBlock);
    ModelDataRelease(instance->dataBlock);
    host_free(instance, instance->dataBlock);
  }
  // Held only when the instance was freed without terminate.
  free_integrator(instance, instance);
  release_solver_context(instance);  // after the integrator: its vectors live in it
  instance->functions.freeMemory(instance);
}

void fmiFreeModelInstance(ModelInstance* instance) noexcept {
  if (instance == nullptr) return;
  log_message(instance, instance->instanceName, fmi2OK, "", "fmiFreeModelInstance");
  release_instance(instance);
}
