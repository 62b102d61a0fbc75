// One FMU instance. Allocated zero-filled with the host's allocateMemory; everything it
// points to comes from that allocator too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "derivative_workspace.h"
#include "fmi2/fmi2Functions.h"
#include "model_interface.h"
#include "shared_slots.h"

struct ModelDataBlock;
struct IntegratorRecord;
struct ResultRecorder;

// Life-cycle states of an instance.
enum InstanceState : int32_t {
  Instantiated = 0,
  InitializationMode = 1,
  EventMode = 2,           // next model call is the first pass of the event
  EventModeIterating = 3,  // the model asked for another iteration
  EventModeConverged = 4,
  ContinuousTimeMode = 5,  // model exchange: continuous time; co-simulation: stepping
  Terminated = 6
};
// The record's layout is that of a 32-bit integer field: snapshots copy it, tests read it.
static_assert(sizeof(InstanceState) == sizeof(int32_t) &&
              alignof(InstanceState) == alignof(int32_t));

constexpr size_t kMaxInstanceNameLength = 1024;
constexpr size_t kStringValueLength = 500;  // characters; buffers hold one more byte
constexpr size_t kLogPrefixSize = 260;
constexpr size_t kMaxLogPrefixLength = 254;  // pending characters before the terminator

struct ModelInstance {
  double startTime;
  fmi2Boolean stopTimeDefined;
  double stopTime;
  fmi2Boolean toleranceDefined;  // always 0 for model exchange
  double tolerance;
  int32_t fmuType;     // fmi2Type: fmi2ModelExchange or fmi2CoSimulation
  char* instanceName;  // owned copy, at most 1024 characters
  int32_t loggingOn;   // information-level messages reach the host only when nonzero

  // Sizes from model_sizes_; nz is twice the number of relations.
  int64_t nx;
  int64_t nu;
  int64_t ny;
  int64_t nw;
  int64_t np;
  int64_t ns;
  int64_t nz;

  // Value arrays, each one element longer than its count so that none is NULL.
  double* states;
  double* parameters;
  double* derivatives;
  double* inputs;
  double* outputs;
  double* auxiliaries;
  double* crossings;
  double* stateNominals;
  char** stringValues;  // ns+1 entries; each an owned buffer of 501 bytes, or NULL
  char** startStrings;  // ns entries of reset scratch; NULL until a reset needs it
  double* statesAtEvent;

  // The host's callbacks, copied at instantiation: the host need keep its record only for
  // the duration of fmi2Instantiate.
  fmi2CallbackFunctions functions;

  double time;
  int32_t computedLevel;  // highest demand level evaluated since the last change

  char logPrefix[kLogPrefixSize];  // pending partial message text
  char* logPrefixEnd;              // write position in logPrefix

  InstanceState state;
  int32_t terminatedByModel;
  int32_t resultRecordingOn;  // nothing sets it to 1
  ResultRecorder* resultRecorder;

  double* sharedReals;  // owned, kSharedRealCount
  int* sharedInts;      // owned, kSharedIntCount
  double* modelSharedReals;  // same array; the pointer handed to the model
  int* modelSharedInts;

  IntegratorRecord* integrator;  // co-simulation only, between set-up and teardown
  int32_t snapshotBuffersReady;  // snapshots only: 0 no buffers, 1 a state, 2 no state
  int32_t dirty;  // inputs, states or parameters changed since the last model call
  // The co-simulation integrator must restart before the next step: a state, input or
  // parameter changed (set by the host, restored from a snapshot) or the inputs' course
  // changed (input derivatives given, extrapolation ended). Unlike `dirty`, model calls
  // leave it alone; only the restart clears it.
  int32_t restartIntegrator;
  int32_t jacobianStale;
  DerivativeWorkspace derivativeWork;
  int32_t firstEventCall;
  int32_t eventUpdated;
  void** libraryHandles;  // one per entry of the model's library list; NULL when it is empty
  int32_t qiErr;
  ModelDataBlock* dataBlock;  // owned; NULL when the model's block size is 0
  int64_t inlineStepCount;
  // A value was set since instantiation or the last reset: a reset in the Instantiated state
  // has start values to bring back.
  int32_t startValuesChanged;
  // Solver context (SUNContext) of the co-simulation integrator: created with the first
  // integrator, freed with the instance (release_solver_context), because vectors cloned
  // into FMU-state snapshots keep using it.
  struct _SUNContext* solverContext;
  // The arguments of the instance's model calls, filled once at instantiation (the arrays
  // never move afterwards); per call only the demand and the states, which the solver's
  // callbacks point elsewhere for a while, are put in.
  ModelCallArgs modelCallArgs;
};
