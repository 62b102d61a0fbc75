// The result recorder: writes the simulated trajectory of an instance into a trajectory file
// (class "Atrajectory") while the simulation runs. Its switch `resultRecordingOn` is 0 at
// instantiation and nothing in the library sets it to 1, so the recorder stays dormant; every
// hook does nothing while the switch is off or no recorder exists.
//
// Sample points are copied into a ring of up to 384 preallocated slots (grown 64 at a time)
// and written as rows of "data_2" when the ring fills or when the host promises not to roll
// back, so that a step does not touch the file.
#pragma once

#include "atraj.h"
#include "model_instance.h"

constexpr int kResultRingSlots = 384;
constexpr int kResultSlotChunk = 64;
constexpr int kResultCategories = 7;  // value-reference categories 0 (unused) to 6

// Arrays of a sample point, in value-reference category order minus one.
enum ResultArray : int {
  ResultParameters = 0,
  ResultStates,
  ResultDerivatives,
  ResultOutputs,
  ResultInputs,
  ResultAuxiliaries,
  ResultArrayCount
};

// One stored sample point: its time and copies of the instance's six value arrays.
struct ResultPoint {
  double time;
  double* values[ResultArrayCount];  // host memory, count+1 elements each
};

// The recorder's record; the model's declare function receives it during declare passes
// (the fields up to `parameterMarks` are the declare pass's view). Host memory, zero-filled;
// the buffers of the trajectory matrices come from the process heap.
struct ResultRecorder {
  AtrajObject trajectory;    // name, description, dataInfo, data_1, data_2
  char** signalNames;        // data of "name"; the texts are constants, not owned
  char** signalDescriptions; // data of "description"; texts not owned
  int* signalInfo;           // data of "dataInfo", column-major signalCount x 4
  float* data1Values;        // data of "data_1", column-major 2 x (data1Signals+1)
  float* data2Row;           // the row of "data_2" being written
  int signalCount;           // data1Signals + data2Signals + infoOnlySignals + 1 (Time)
  int* categorySlots[kResultCategories];  // [0] NULL, [1..6] np, nx, nx, ny, nu, nw ints
  const char* resultPath;    // "dsres.mat" until set-up names the file (then a host copy)
  AmatPutFile resultFile;
  int fileOpen;
  int matricesReady;  // the trajectory exists and must be freed
  double openTime;    // time the file opened; kept for the record's layout, nothing reads it
  int currentStep;    // ResultWriterStep in progress, WriterIdle (0) between steps
  int data1Signals;
  int infoOnlySignals;
  int data2Signals;
  int* declareSlots[kResultCategories];  // copies of categorySlots during declare passes
  int** slotTable;                        // categorySlots
  float* currentRow;  // data1Values or data2Row from the start of a row until it is written
  double* declareSources[kResultCategories];  // values for the declare pass, [0] NULL
  char** nameTable;
  char** descriptionTable;
  int* infoTable;
  int declaredSignals;
  unsigned char* auxiliaryMarks;
  unsigned char* stateMarks;
  unsigned char* derivativeMarks;
  unsigned char* parameterMarks;

  // The ring of sample points. "None" times are -infinity, so that negative times record.
  double lastStoredTime;   // newest point in the ring
  double lastFlushedTime;  // newest point written to the file
  double lastWarnedTime;   // lastFlushedTime at the last duplicate warning
  ResultPoint** pointSlots;  // kResultRingSlots records; their arrays exist for allocatedSlots
  int allocatedSlots;        // a multiple of 64; the ring wraps at this count
  int ringStart;             // oldest stored point
  int ringEnd;               // next free slot
  int storedPoints;
  int bufferFullWarned;
  int resultPathOwned;  // resultPath is a host copy to free
  int rollBackPending;  // the instance was restored from a snapshot since the last point
};

// Builds the recorder of an initialized instance, opens its file and stores the first point.
// A failure logs "Failed to setup result generation, skipping it" at fmi2Warning and leaves
// recording off; the simulation goes on.
void setup_result_generation(ModelInstance* instance) noexcept;
// Stores the instance's current values as a sample point; force 1 also stores a point at
// the time of the newest one (events store a point before and after).
void store_result_point(ModelInstance* instance, int force) noexcept;
// Writes every stored point to the file.
void flush_result_points(ModelInstance* instance) noexcept;
// The instance was set back to a snapshot: the stored points at or after the time of the
// next point belong to the abandoned course and that point replaces them. Nothing without
// a recorder.
void note_result_roll_back(ModelInstance* instance) noexcept;
// Stores the final point, writes all points, closes the file and releases the recorder;
// `resultRecorder` becomes NULL. Nothing when there is none.
void close_result_generation(ModelInstance* instance) noexcept;

// The stepping hooks in one call: while recording is on, stores a point and, when the host
// will not roll back before it (`flush`), writes out the stored points.
inline void record_result_point(ModelInstance* instance, int force, fmi2Boolean flush) noexcept {
  if (instance->resultRecordingOn != 1) return;
  store_result_point(instance, force);
  if (flush) flush_result_points(instance);
}

// Number of recorder set-ups in this process so far (only grows); result file names carry it.
int result_setup_count() noexcept;
