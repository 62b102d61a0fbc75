// The result recorder's life cycle and its ring of sample points.
#include "result_recorder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "instance_memory.h"
#include "logging.h"
#include "result_recorder_writer.h"

namespace {

constexpr const char* kResultGeneration = "Result generation:";
constexpr double kSecondTime = 1e-9;  // second time value of data_1 and of every row
constexpr double kNoTime = -HUGE_VAL;  // "no point yet": any time, negative ones too, is later
constexpr double kSpacingFactor = 1000.0;  // points closer than 1e-3 to the newest are skipped
constexpr size_t kMaxResultPathLength = 255;

std::atomic<int> setupCount{0};

int64_t array_count(const ModelInstance* instance, int array) noexcept {
  const int64_t counts[ResultArrayCount] = {instance->np, instance->nx, instance->nx,
                                            instance->ny, instance->nu, instance->nw};
  return counts[array] > 0 ? counts[array] : 0;
}

double* instance_array(const ModelInstance* instance, int array) noexcept {
  double* const arrays[ResultArrayCount] = {instance->parameters, instance->states,
                                            instance->derivatives, instance->outputs,
                                            instance->inputs, instance->auxiliaries};
  return arrays[array];
}

// A point needs the value arrays; they are gone once the instance is being released.
bool values_present(const ModelInstance* instance) noexcept {
  for (int a = 0; a < ResultArrayCount; ++a)
    if (instance_array(instance, a) == nullptr) return false;
  return true;
}

// ---- ring positions: the ring wraps at allocatedSlots ----

int ring_index(const ResultRecorder* r, int offset) noexcept {
  return (r->ringStart + offset) % r->allocatedSlots;
}

ResultPoint* oldest_point(const ResultRecorder* r, int offset = 0) noexcept {
  return r->pointSlots[ring_index(r, offset)];
}

ResultPoint* newest_point(const ResultRecorder* r) noexcept {
  return oldest_point(r, r->storedPoints - 1);
}

// ---- releasing ----

void free_slot_arrays(const ModelInstance* instance, ResultPoint* slot) noexcept {
  if (slot == nullptr) return;
  for (double*& values : slot->values) host_free(instance, values);
}

// Frees the arrays of the slots from `from` up to, but not including, `to`.
void free_result_chunk(const ModelInstance* instance, ResultRecorder* r, int from, int to) noexcept {
  for (int i = from; i < to; ++i) free_slot_arrays(instance, r->pointSlots[i]);
}

// Releases the file and all memory of the recorder without writing anything more; reports
// whether closing the file failed (it is closed regardless).
ResultFailure release_recorder(ModelInstance* instance) noexcept {
  ResultRecorder* r = instance->resultRecorder;
  if (r == nullptr) return ResultOk;
  const ResultFailure closed = result_close_file(r);
  if (r->resultPathOwned) {
    char* path = const_cast<char*>(r->resultPath);
    host_free(instance, path);
  }
  r->resultPath = nullptr;
  r->resultPathOwned = 0;
  if (r->pointSlots != nullptr) {
    free_result_chunk(instance, r, 0, kResultRingSlots);
    for (int i = 0; i < kResultRingSlots; ++i) host_free(instance, r->pointSlots[i]);
    host_free(instance, r->pointSlots);
  }
  host_free(instance, instance->resultRecorder);
  return closed;
}

void report_failure(ModelInstance* instance, ResultFailure failure, const char* path) noexcept {
  switch (failure) {
    case ResultOk: break;
    case ResultOutOfMemory: log_warning(instance, "%s", "Out of memory"); break;
    case ResultInternalError: log_warning(instance, "%s", "Internal error"); break;
    case ResultNoPath: log_warning(instance, "%s", "Result file path is NULL"); break;
    case ResultOpenFailed: log_warning(instance, "Failed to open result %s", path); break;
    case ResultWriteFailed:
      log_warning(instance, "%s Failed to write result %s: %.400s", kResultGeneration, path,
                  amatErrorMessage);
      break;
    case ResultCloseFailed:
      log_warning(instance, "%s Failed to close result %s: %.400s", kResultGeneration, path,
                  amatErrorMessage);
      break;
  }
}

// A set-up step or a writer step failed: the recording ends here (what was written stays in
// the file) and the simulation goes on without it.
void abandon_recording(ModelInstance* instance, ResultFailure failure, bool atSetup) noexcept {
  const ResultRecorder* r = instance->resultRecorder;
  report_failure(instance, failure, r != nullptr && r->resultPath != nullptr ? r->resultPath : "");
  release_recorder(instance);
  instance->resultRecordingOn = 0;
  if (atSetup)
    log_warning(instance, "%s", "Failed to setup result generation, skipping it");
  else
    log_warning(instance, "%s recording stopped", kResultGeneration);
}

// ---- the ring ----

// Allocates the value arrays of the 64 slots after the newest; on failure releases those
// allocated and leaves the ring as it was.
bool grow_result_buffer(ModelInstance* instance, ResultRecorder* r) noexcept {
  const int from = r->allocatedSlots;
  for (int i = from; i < from + kResultSlotChunk; ++i) {
    ResultPoint* slot = r->pointSlots[i];
    for (int a = 0; a < ResultArrayCount; ++a) {
      slot->values[a] = host_allocate<double>(instance, static_cast<size_t>(array_count(instance, a)) + 1);
      if (slot->values[a] == nullptr) {
        free_result_chunk(instance, r, from, i + 1);
        return false;
      }
    }
  }
  r->allocatedSlots = from + kResultSlotChunk;
  // A full ring starting at slot 0 continues in the new slots.
  if (r->storedPoints > 0) r->ringEnd = from;
  return true;
}

ResultFailure write_point(ResultRecorder* r, const ResultPoint* point) noexcept {
  return result_write_row(r, point->time, kSecondTime, &point->values);
}

// Writes the `count` oldest points; on failure the recording is abandoned (false).
bool write_oldest(ModelInstance* instance, int count) noexcept {
  ResultRecorder* r = instance->resultRecorder;
  if (count <= 0) return true;
  for (int i = 0; i < count; ++i) {
    const ResultFailure failure = write_point(r, oldest_point(r, i));
    if (failure != ResultOk) {
      abandon_recording(instance, failure, false);
      return false;
    }
  }
  r->lastFlushedTime = oldest_point(r, count - 1)->time;
  return true;
}

bool flush_result_chunk(ModelInstance* instance) noexcept {
  if (!write_oldest(instance, kResultSlotChunk)) return false;
  ResultRecorder* r = instance->resultRecorder;
  r->ringStart = ring_index(r, kResultSlotChunk);
  r->storedPoints -= kResultSlotChunk;
  return true;
}

// Room for one more point in a full ring: grow it, or write out its 64 oldest points.
bool make_room(ModelInstance* instance, ResultRecorder* r, double t) noexcept {
  if (r->allocatedSlots >= kResultRingSlots) {
    if (!r->bufferFullWarned && instance->fmuType == fmi2CoSimulation) {
      r->bufferFullWarned = 1;
      log_warning(
          instance,
          "%s: buffer full at t = %.4f, forcing file output for interval t = %.4f ... %.4f. "
          "To avoid this for FMI 2, set SetFMUStatePriorToCurrentPoint = fmiTrue in "
          "fmiDoStep. Will not warn about this again.",
          kResultGeneration, t, oldest_point(r)->time, oldest_point(r, kResultSlotChunk - 1)->time);
    }
    return flush_result_chunk(instance);
  }
  // New slots follow the last allocated one: put the oldest point into slot 0 first.
  std::rotate(r->pointSlots, r->pointSlots + r->ringStart, r->pointSlots + r->allocatedSlots);
  r->ringStart = r->ringEnd = 0;
  if (grow_result_buffer(instance, r)) return true;
  log_warning(
      instance,
      "%s: buffer extension failed at t = %.4f, forcing file output for interval t = %.4f ... "
      "%.4f",
      kResultGeneration, t, oldest_point(r)->time, oldest_point(r, kResultSlotChunk - 1)->time);
  return flush_result_chunk(instance);
}

void copy_result_point(const ModelInstance* instance, ResultRecorder* r, double t) noexcept {
  ResultPoint* slot = r->pointSlots[r->ringEnd];
  slot->time = t;
  for (int a = 0; a < ResultArrayCount; ++a) {
    const double* from = instance_array(instance, a);
    double* to = slot->values[a];
    for (int64_t i = 0, n = array_count(instance, a); i < n; ++i) to[i] = from[i];
  }
  r->lastStoredTime = t;
  r->ringEnd = (r->ringEnd + 1) % r->allocatedSlots;
  r->storedPoints += 1;
}

// The instance went back to t: stored points at or after t belong to the abandoned course,
// and the point at t about to be stored replaces the one stored there.
void drop_points_from(ResultRecorder* r, double t) noexcept {
  while (r->storedPoints > 0 && newest_point(r)->time >= t) r->storedPoints -= 1;
  r->lastStoredTime = r->storedPoints > 0 ? newest_point(r)->time : kNoTime;
  r->ringEnd = r->storedPoints > 0 ? ring_index(r, r->storedPoints) : r->ringStart;
}

// The file name: "<instance>_internal[<count>].mat" ("dres_internal" for an empty instance
// name), with every '/' replaced so that the file stays in the working folder.
bool name_result_file(ModelInstance* instance, ResultRecorder* r, int count) noexcept {
  const char* name = instance->instanceName;
  char base[kMaxResultPathLength + 1];
  int length = snprintf(base, sizeof base, "%s_internal", name != nullptr && name[0] ? name : "dres");
  if (length < 0 || static_cast<size_t>(length) >= sizeof base) return false;
  char path[kMaxResultPathLength + 1];
  if (instance->dataBlock != nullptr && count > 1)
    length = snprintf(path, sizeof path, "%s%d.mat", base, count);
  else
    length = snprintf(path, sizeof path, "%s.mat", base);
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) return false;
  std::replace(path, path + length, '/', '_');
  char* copy = host_allocate<char>(instance, static_cast<size_t>(length) + 1);
  if (copy == nullptr) return false;
  std::copy(path, path + length + 1, copy);
  r->resultPath = copy;
  r->resultPathOwned = 1;
  return true;
}

// Steps of the set-up that can fail softly: the record, the ring and the file name.
bool build_recorder(ModelInstance* instance) noexcept {
  ResultRecorder* r = host_allocate<ResultRecorder>(instance, 1);
  instance->resultRecorder = r;
  if (r == nullptr) return false;
  r->pointSlots = host_allocate<ResultPoint*>(instance, kResultRingSlots);
  if (r->pointSlots == nullptr) return false;
  for (int i = 0; i < kResultRingSlots; ++i) {
    r->pointSlots[i] = host_allocate<ResultPoint>(instance, 1);
    if (r->pointSlots[i] == nullptr) return false;
  }
  r->allocatedSlots = 0;
  if (!grow_result_buffer(instance, r)) return false;
  r->storedPoints = r->ringStart = r->ringEnd = r->bufferFullWarned = 0;
  return true;
}

}  // namespace

int result_setup_count() noexcept { return setupCount.load(); }

void setup_result_generation(ModelInstance* instance) noexcept {
  // A recorder left from an earlier run is finished first.
  if (instance->resultRecorder != nullptr) close_result_generation(instance);
  const int count = ++setupCount;
  log_message(instance, instance->instanceName, fmi2OK, "", "%s", "Setting up result generation");
  if (!build_recorder(instance)) {
    abandon_recording(instance, ResultOk, true);
    return;
  }
  ResultRecorder* r = instance->resultRecorder;
  result_declare_pass(r);
  ResultFailure failure = result_setup_signals(r);
  if (failure == ResultOk && !name_result_file(instance, r, count)) {
    abandon_recording(instance, ResultOk, true);
    return;
  }
  if (failure == ResultOk) {
    double* const arrays[ResultArrayCount] = {
        instance->parameters, instance->states,  instance->derivatives,
        instance->outputs,    instance->inputs,  instance->auxiliaries};
    failure = result_open_file(r, instance->time, kSecondTime, &arrays);
  }
  if (failure != ResultOk) {
    abandon_recording(instance, failure, true);
    return;
  }
  r->lastWarnedTime = r->lastFlushedTime = r->lastStoredTime = kNoTime;
  store_result_point(instance, 0);
}

void store_result_point(ModelInstance* instance, int force) noexcept {
  ResultRecorder* r = instance->resultRecorder;
  const double t = instance->time;
  if (r == nullptr || std::isnan(t) || !values_present(instance)) return;
  // Going back in time discards the newer points still in the ring, also when the point
  // itself comes too late to be written. After a restore the point may come exactly at the
  // time of the newest one, which is abandoned all the same.
  if (r->lastStoredTime > t || (r->rollBackPending && r->lastStoredTime == t))
    drop_points_from(r, t);
  r->rollBackPending = 0;
  if (r->lastFlushedTime > t || (r->lastFlushedTime == t && !force)) {
    if (r->lastFlushedTime > r->lastWarnedTime) {
      log_warning(instance,
                  "%s: duplicate sample point at t = %.4f (and others at t < %f) neglected.",
                  kResultGeneration, t, r->lastFlushedTime);
      r->lastWarnedTime = r->lastFlushedTime;
    }
    return;
  }
  if (!force && kSpacingFactor * (t - r->lastStoredTime) < 1.0) return;
  if (r->storedPoints == r->allocatedSlots && !make_room(instance, r, t)) return;
  copy_result_point(instance, r, t);
}

void note_result_roll_back(ModelInstance* instance) noexcept {
  if (instance->resultRecorder != nullptr) instance->resultRecorder->rollBackPending = 1;
}

void flush_result_points(ModelInstance* instance) noexcept {
  ResultRecorder* r = instance->resultRecorder;
  if (r == nullptr || r->storedPoints == 0) return;
  if (!write_oldest(instance, r->storedPoints)) return;
  r->ringStart = r->ringEnd = r->storedPoints = 0;
}

void close_result_generation(ModelInstance* instance) noexcept {
  ResultRecorder* r = instance->resultRecorder;
  if (r == nullptr) return;
  if (instance->time > r->lastStoredTime) {
    r->lastStoredTime = kNoTime;  // the spacing rule must not skip the final point
    store_result_point(instance, 0);
  }
  flush_result_points(instance);
  r = instance->resultRecorder;
  if (r == nullptr) return;  // a write failed and ended the recording
  char path[kMaxResultPathLength + 1];
  snprintf(path, sizeof path, "%s", r->resultPath != nullptr ? r->resultPath : "");
  report_failure(instance, release_recorder(instance), path);
}
