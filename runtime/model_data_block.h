// The generated model's per-instance workspace and its accessors.
//
// Every instance owns one ModelDataBlock (made by ModelDataInit from the pristine default
// image); model calls without a block and runtime services called outside a model call use
// the static default block. A null block passed to any accessor means the static block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array_records.h"
#include "crossing_step_control.h"
#include "thread_state.h"

struct DelayTables;

// Capacities of the model-sized arrays. Oscillator1 needs one element in each; the relation,
// sample and external-object arrays have room for models with a few more, so that the same
// generic layout also serves the test stand-in model.
constexpr int kBlockItems = 1;
constexpr int kBlockRelations = 16;       // relations (each has two crossing values)
constexpr int kBlockSamples = 32;         // sample indices (index k uses elements k and k+1)
constexpr int kBlockExternalObjects = 4;
constexpr int kBlockStringSlots = 1;
constexpr int kBlockStringLength = 500;   // characters per string slot, terminator included
constexpr int kBlockWorkBuffer = 100000;
constexpr int kBlockWorkReals = 10000;

struct ProfilingEntry {
  int64_t reserved[4];
  int calls;
  double max;    // seconds
  double min;    // seconds
  double total;  // CPU seconds
  char* name;
};

// An external object of the model; the slot is empty when object is null.
struct ExternalObjectSlot {
  void* object;
  void (*destructor)(void*);
};

// Jacobian blocks requested by the directional derivative: A nx*nx, B nx*nu, C ny*nx,
// D ny*nu. hasResult is 1 when the request was stored with a result pointer.
struct LinearizationRequest {
  double* A;
  double* B;
  double* C;
  double* D;
  int nx, nu, ny;
  int64_t values[3];
  int option;
  int hasResult;
};

struct ModelDataBlock {
  double* sharedRealsLink;  // the instance's sharedReals (shared_slots.h)
  int* sharedIntsLink;      // the instance's sharedInts (shared_slots.h)
  int callMode;  // CallMode (model_call_codes.h)
  int eventHandled;
  int inlineIntegration;
  double spareReals[kBlockItems];
  int spareInts[kBlockItems];
  double time;
  double initTime;
  double crossLastEventTime;
  double crossRefStep;
  double crossScaledStep;
  double reservedReals[3];
  int eventInCall;
  int reinitRequest;  // ReinitRequest
  int iterationCount;
  int maxIterations;
  double initEpsilon;
  int relationsPending;
  int initPending;
  int initCount;
  int homotopyStepReduced;
  int errorFlag;  // a QiErr code of the runtime or the equations (model_call_codes.h); 0 none
  int repeatPass;
  double homotopyLambda;
  double homotopyLastLambda;
  double homotopyStep;
  int homotopyUsed;
  int homotopyActive;
  double nextTimeEventCandidate;
  double eventTimeMarks[2];
  ProfilingEntry profilingTable[kBlockItems];
  int profilingCount;
  double workBuffer[kBlockWorkBuffer];
  int workBufferCapacity;
  double initArrays[2][kBlockItems];
  double spareArrays[2][kBlockItems];
  double workReals[kBlockWorkReals];
  int iterationArrays[2][kBlockItems];
  int spareIntArray[kBlockItems];
  int relationActive[kBlockRelations + 1];  // indexed from 1 by relation number
  int homotopyStartCount;
  double sampleCounters[kBlockSamples + 2];
  int sampleFlags[kBlockSamples + 2];
  int relationFlags[kBlockRelations + 1];  // flag bits; indexed from 1 by relation number
  double spareArrays5[5][kBlockItems];
  double relationValues[2 * kBlockRelations];
  double crossHistory[4][2 * kBlockRelations];  // previous, current, older, oldest
  int initCall;
  int eventTriggered;
  int eventBookkeeping[3];
  int parameterPassFlag;
  int parametersChanged;
  ExternalObjectSlot externalObjects[kBlockExternalObjects];
  int lastParameterCount;
  int eventCount;
  LinearizationRequest linearizationRequest;
  char stringBuffers[kBlockStringSlots][kBlockStringLength];
  char* stringSlots[kBlockStringSlots];

  // What the runtime keeps per instance beside the model's own state. None of it is part of
  // an FMU-state snapshot (ModelDataCopy leaves it as it is).
  void* owner;  // the FMI instance of the block: its model calls' messages go to it
  ThreadRecordCache threadCache;  // record of the thread that called the block last
  DelayTables* delayTables;       // NULL until the block's model makes its first delay

  // Part of the model's state again (snapshots copy them): the model's sizes, refreshed at
  // every initialization call (nx, the crossing functions of the step control, and the
  // relations clipped to what the block holds), and the crossing step control's record.
  int sizesKnown;
  int stateCount;
  int crossControlCount;
  int relationCount;
  CrossingControlState crossingControl;
};

// The event time marks hold this while no event marked them.
constexpr double kNoEventMark = -1e33;

inline void ClearEventTimeMarks(ModelDataBlock* block) noexcept {
  block->eventTimeMarks[0] = kNoEventMark;
  block->eventTimeMarks[1] = kNoEventMark;
}

extern "C" {

// Creation and reset.
//
// ModelDataInit makes block the pristine default image. It expects memory from an
// allocator that zero-fills, as the FMI standard requires of the host's allocateMemory, and
// then writes only the fields that are not zero, leaving the pages of the two large scratch
// arrays (workBuffer, workReals) untouched. Memory that is not zero outside those arrays
// evidently did not come zero-filled and is written whole; what such an allocator leaves
// inside the scratch arrays alone stays there (nothing in the library reads them).
void ModelDataInit(ModelDataBlock* block) noexcept;
// Frees what the runtime hangs off a block (its delay buffers) before the block itself goes.
void ModelDataRelease(ModelDataBlock* block) noexcept;
// Copies the model's state of one block into another (FMU-state snapshots): everything but
// the per-instance part (shared-array links, owner, thread cache, delay buffers). The result
// is byte for byte that of a whole-block copy, but only the parts that differ are written,
// so pages that hold zero on both sides stay untouched.
void ModelDataCopy(ModelDataBlock* to, const ModelDataBlock* from, size_t size) noexcept;
// ModelDataCopy into a block fresh from ModelDataInit: its scratch arrays are zero, so only
// from's are read there.
void ModelDataCopyToNew(ModelDataBlock* to, const ModelDataBlock* from, size_t size) noexcept;
size_t ModelDataSize(void) noexcept;
void ResetModelData(ModelDataBlock* block) noexcept;
void ResetStaticModelData(void) noexcept;
ModelDataBlock* StaticModelDataBlock(void) noexcept;  // the static default block

// Accessors; a null block selects the static default block.
int GetCallMode(ModelDataBlock* block) noexcept;
void SetCallMode(ModelDataBlock* block, int mode) noexcept;
void SetInlineMode(ModelDataBlock* block, int on) noexcept;
int GetEventFlag(ModelDataBlock* block) noexcept;
ProfilingEntry* GetProfilingTable(ModelDataBlock* block, int* count) noexcept;
void StoreLinearizationRequest(ModelDataBlock* block, double* A, double* B, double* C,
                               double* D, int nx, int nu, int ny, int64_t v1, int64_t v2,
                               int64_t v3, int option, int* result) noexcept;
void SetLinearizationRequest(ModelDataBlock* block, double* A, double* B, double* C, double* D,
                             int nx, int nu, int ny, int64_t v1, int64_t v2, int64_t v3,
                             int option) noexcept;

// The block of the model call in progress on this thread, else the static block.
ModelDataBlock* RuntimeCurrentBlock(void) noexcept;

// The block an accessor works on: the given one; NULL means the static block.
inline ModelDataBlock* BlockOrStatic(ModelDataBlock* block) noexcept {
  return block != nullptr ? block : StaticModelDataBlock();
}
// The block a runtime service acts on: the given one; without one, the block of the model
// call in progress on this thread (the static block outside a model call), so that the
// service keeps its bookkeeping with the instance whose shared arrays it writes.
inline ModelDataBlock* BlockOrCurrent(ModelDataBlock* block) noexcept {
  return block != nullptr ? block : RuntimeCurrentBlock();
}

// The shared arrays a runtime service acts on, the same for every service (the quiet
// switch of the error report, time events, sampling, crossing step control): those of
// BlockOrCurrent(block); for a block without its own (the static block), those of the model
// call in progress on this thread; outside such a call those of the instance registered
// last. NULL when there are none.
double* BlockSharedReals(ModelDataBlock* block) noexcept;
int* BlockSharedInts(ModelDataBlock* block) noexcept;
// The owner of the block of the model call in progress on this thread; NULL when no model
// call with an owned block runs on it.
void* RuntimeCurrentOwner(void) noexcept;
double RuntimeCurrentTime(void) noexcept;
int* RuntimeErrorFlag(void) noexcept;
double RuntimeInitialTime(void) noexcept;
int RuntimeEventInCall(void) noexcept;
ExternalObjectSlot* RuntimeExternalObjects(void) noexcept;

// RuntimeEndOfCall for generated equations, which have the call's data block (never NULL)
// at hand: the thread's record is found through the block's cache instead of a thread-local
// lookup.
inline void RuntimeEndOfBlockCall(ModelDataBlock* block) noexcept {
  if (ThreadState* ts = CachedThreadState(&block->threadCache)) EndOfEvaluation(ts);
}

// The same for equations given the calling thread's record by the model entry; without one
// (NULL) the block's cache finds it.
inline void RuntimeEndOfCallOf(ThreadState* ts, ModelDataBlock* block) noexcept {
  if (ts != nullptr) EndOfEvaluation(ts);
  else RuntimeEndOfBlockCall(block);
}

// Before every initialization call: no inline step size, no derivative scaling, no event
// time scale, inline integration off. The next time event and the other ints stay. NULL
// arrays are skipped.
void ResetSharedArrays(double* sharedReals, int* sharedInts) noexcept;

// String variables of the block.
void InitStringSlots(ModelDataBlock* block) noexcept;
void SetStringVariable(ModelDataBlock* block, const char* text, int index) noexcept;
void SetStringArray(ModelDataBlock* block, StringArray a, int start) noexcept;
const char* GetStringVariable(ModelDataBlock* block, int index) noexcept;

}  // extern "C"
