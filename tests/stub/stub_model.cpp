// The model-specific entry points of the stand-in model.
#include "stub_model.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "buffer_pools.h"
#include "model_call_codes.h"
#include "model_data_block.h"
#include "model_interface.h"
#include "runtime_globals.h"
#include "runtime_messages.h"
#include "shared_slots.h"
#include "thread_state.h"

StubModel stub_model;
char stub_library_paths[kStubMaxLibraries][kStubLibraryPathSize];

void stub_model_reset() {
  // Value-initializing first zeroes every counter, pass record and scripted behaviour, so only the
  // defaults set below are nonzero.
  stub_model = StubModel{};
  // 2 states, 1 input, 2 outputs, 2 auxiliaries, 3 parameters, 2 strings, 1 relation.
  const int sizes[ModelSizeCount] = {2, 0, 1, 2, 2, 3, 2, 0, 1, 0, 0};
  memcpy(stub_model.sizes, sizes, sizeof sizes);
  // All kStubMaxValues entries are filled even though the sizes use fewer, so a test that raises a
  // size still gets distinct starts, e.g. pStart = 10, 11, 12 for three parameters.
  for (int i = 0; i < kStubMaxValues; ++i) {
    stub_model.xStart[i] = 1.0 + i;
    stub_model.pStart[i] = 10.0 + i;
    stub_model.uStart[i] = 20.0 + i;
    stub_model.stringStart[i] = "start";
  }
  stub_model.blockSize = sizeof(ModelDataBlock);
  stub_model.derivativeFactor = -1.0;
  // 1e100 is far above the 1e37 "no event" threshold, so by default no time event is pending.
  stub_model.nextTimeEvent = 1e100;
  for (auto& path : stub_library_paths) path[0] = '\0';
}

void stub_set_library(int index, const char* path) {
  // index is not checked and must be in 0..kStubMaxLibraries-1; longer paths are truncated to
  // kStubLibraryPathSize-1 characters.
  snprintf(stub_library_paths[index], kStubLibraryPathSize, "%s", path);
}

namespace {
// Defaults are in place before any test runs.
const bool stubDefaults = (stub_model_reset(), true);
}  // namespace

extern "C" {

// The entries point at the writable buffers, so stub_set_library changes the list without
// rebuilding it; three entries plus the nullptr terminator match kStubMaxLibraries.
const char* const model_library_list[kStubMaxLibraries + 1] = {
    stub_library_paths[0], stub_library_paths[1], stub_library_paths[2], nullptr};

const int JacobianGroups[] = {0};
const int JacobianGroupRows[] = {0};

// Read on each call, so a test may change blockSize after reset.
size_t model_block_size_(void) { return stub_model.blockSize; }

void model_sizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* ns,
                  int* nCrossControl, int* nRelations, int* unused10, int* unused11) {
  int* out[ModelSizeCount] = {nx, unused2, nu, ny, nw, np, ns, nCrossControl, nRelations,
                              unused10, unused11};
  // Every pointer must be non-null; outputs follow the sizes index order.
  for (int i = 0; i < ModelSizeCount; ++i) *out[i] = stub_model.sizes[i];
}

void model_sizes9_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* o7, int* o8,
                   int* o9) {
  int* out[9] = {nx, unused2, nu, ny, nw, np, o7, o8, o9};
  // Only the entries up to SizeParameters come from the settings; the last three are then forced
  // to zero.
  for (int i = 0; i <= SizeParameters; ++i) *out[i] = stub_model.sizes[i];
  *o7 = *o8 = *o9 = 0;
}

void model_sizes10_(int* o1, int* o2, int* o3, int* o4, int* o5, int* o6, int* o7, int* o8,
                    int* o9, int* o10) {
  for (int* out : {o1, o2, o3, o4, o5, o6, o7, o8, o9, o10}) *out = 0;
}

void declare_(double* x, double* p, double* u, void* strings, int* qiErr) {
  // Mode 0 is the pass in which the strings argument receives string pointers.
  declare_ext_(x, p, u, strings, qiErr, 0, nullptr);
}

void declare_ext_(double* x, double* p, double* u, void* strings, int* qiErr, int mode,
                  void* extra) {
  model_start_values_(x, p, u, strings, qiErr, mode, 0, 0, 0, 0, 0, 0, extra);
}

void model_start_values_(double* x, double* p, double* u, void* strings, int* qiErr, int mode,
                         int, int, int, int, int, int, void*) {
  // Counted before anything is written, including calls with all pointers null.
  ++stub_model.declareCalls;
  const int nx = stub_model.sizes[SizeStates], nu = stub_model.sizes[SizeInputs],
            np = stub_model.sizes[SizeParameters], ns = stub_model.sizes[SizeStrings];
  // Each array is skipped when null and capped at kStubMaxValues even if a size is larger.
  if (p != nullptr)
    for (int i = 0; i < np && i < kStubMaxValues; ++i) p[i] = stub_model.pStart[i];
  if (u != nullptr)
    for (int i = 0; i < nu && i < kStubMaxValues; ++i) u[i] = stub_model.uStart[i];
  if (x != nullptr)
    for (int i = 0; i < nx && i < kStubMaxValues; ++i) x[i] = stub_model.xStart[i];
  // Other modes are declaration passes whose fourth pointer is the caller's own record.
  if (strings != nullptr && mode == 0) {
    // The slots receive pointers to the stub's strings; nothing is copied.
    const char** s = static_cast<const char**>(strings);
    for (int i = 0; i < ns && i < kStubMaxValues; ++i) s[i] = stub_model.stringStart[i];
  }
  // qiErr is written only when a failure is scripted, so the caller's earlier value otherwise
  // survives.
  if (stub_model.declareQiErr != 0) *qiErr = stub_model.declareQiErr;
}

namespace {

// Which level sections a generated model evaluates in this pass.
int due_sections(int demand, int computedLevel, const ModelDataBlock* block) {
  if (block != nullptr && block->callMode == kCallModeSkipSections) return 0;
  const bool event = block != nullptr && block->eventInCall;
  int sections = 0;
  // With kDemandOutputs 1 and kDemandCrossings 3, demand 3 at computedLevel 1 sets bits 2 and 3,
  // giving 12; an event in the call or an event-indicator demand sets all three bits.
  for (int level = kDemandOutputs; level <= kDemandCrossings; ++level)
    if ((demand >= level && computedLevel < level) || event || demand == kDemandEventIndicators)
      sections |= 1 << level;
  return sections;
}

void record_pass(int pass, int demand, int computedLevel, const ModelDataBlock* block) {
  // Passes past kStubMaxPasses are still counted by the caller but not recorded.
  if (pass < 1 || pass > kStubMaxPasses) return;
  StubPass& r = stub_model.passes[pass - 1];
  // Cleared first so the block fields stay zero when no block is passed.
  r = StubPass{};
  r.demand = demand;
  r.computedLevel = computedLevel;
  r.sections = due_sections(demand, computedLevel, block);
  r.sharedReals = RuntimeSharedReals();
  if (block != nullptr) {
    r.callMode = block->callMode;
    r.eventInCall = block->eventInCall;
    r.initCall = block->initCall;
    r.lambda = block->homotopyLambda;
    r.homotopyActive = block->homotopyActive;
  }
}

// Leaves pool memory, a function name and the external state behind, then fails the way
// generated code does.
[[noreturn]] void fail_with_leftovers() {
  // Static because the node stays linked on the thread's name stack after this function leaves by
  // error; each failure relinks it over the current stack top.
  static FunctionNameNode node = {"StubModel.failingFunction", nullptr};
  ThreadState* ts = GetThreadState();
  // The pool block is deliberately not released, so the runtime's error cleanup must reclaim it.
  AllocReals(100);
  node.next = ts->functionNameStack;
  ts->functionNameStack = &node;
  ts->externalState = 1;
  // The function is [[noreturn]], so RuntimeError must not return here.
  RuntimeError("stub equations failed");
}

}  // namespace

void model_equations_(int* demand, int* computedLevel, double* time, double* x,
                      void* /*reserved5*/, double* /*u*/, double* /*p*/, void* /*reserved8*/,
                      void* /*reserved9*/, double* derivatives, double* y, double* w,
                      double* /*crossings*/, double* sharedReals, int* sharedInts,
                      char** /*stringValues*/, ModelDataBlock* dataBlock, int* qiErr) {
  const int pass = ++stub_model.equationsCalls;
  stub_model.lastDemand = *demand;
  record_pass(pass, *demand, *computedLevel, dataBlock);
  // Checked after the pass is recorded, so the failing pass appears in passes, but before any
  // output is written.
  if (pass == stub_model.errorAtPass) fail_with_leftovers();
  if (pass == stub_model.terminateAtPass) RuntimeTerminate("stub asked to stop");
  if (*demand == kDemandEventUpdate) {
    stub_model.lastEventUpdateTime = time != nullptr ? *time : 0.0;
    if (stub_model.eventUpdateCalls < kStubMaxPasses)
      stub_model.eventUpdateTimes[stub_model.eventUpdateCalls] = stub_model.lastEventUpdateTime;
    ++stub_model.eventUpdateCalls;
    if (stub_model.stepEventRequests > 0) --stub_model.stepEventRequests;
    // Example: nextTimeEvent 1 with period 0.5 becomes 1.5 after an update at time 1; with period
    // 0 it becomes 1e100, meaning no further event.
    if (stub_model.consumeTimeEvents && time != nullptr && *time >= stub_model.nextTimeEvent)
      stub_model.nextTimeEvent = stub_model.timeEventPeriod > 0.0
                                     ? stub_model.nextTimeEvent + stub_model.timeEventPeriod
                                     : 1e100;
  }
  if (dataBlock != nullptr) {
    stub_model.lastCallMode = dataBlock->callMode;
    // These countdowns advance only on passes that carry a data block.
    if (stub_model.eventPasses > 0) {
      --stub_model.eventPasses;
      dataBlock->eventTriggered = 1;
    }
    if (stub_model.reinitPasses > 0) {
      --stub_model.reinitPasses;
      dataBlock->reinitRequest = kReinitRequested;
    }
    if (stub_model.repeatPasses > 0) {
      --stub_model.repeatPasses;
      dataBlock->repeatPass = 1;
    }
  }
  const int nx = stub_model.sizes[SizeStates], ny = stub_model.sizes[SizeOutputs],
            nw = stub_model.sizes[SizeAuxiliaries];
  // Defaults x = {1, 2} give derivatives {-1, -2}; with ny 3, y is x0, x1, x0. These arrays must
  // be non-null whenever their sizes are positive.
  for (int i = 0; i < nx; ++i) derivatives[i] = stub_model.derivativeFactor * x[i];
  for (int i = 0; i < ny && nx > 0; ++i) y[i] = x[i % nx];
  for (int i = 0; i < nw && nx > 0; ++i) w[i] = x[i % nx];
  if (sharedReals != nullptr) {
    sharedReals[SharedNextTimeEvent] = stub_model.nextTimeEvent;
    if (stub_model.inlineIntegration) sharedReals[SharedInlineStepSize] = stub_model.inlineStepSize;
  }
  if (sharedInts != nullptr) {
    // While requests remain, each pass asks for a step event except event-update passes, which
    // consumed one above; e.g. one request is seen until the first update clears it.
    sharedInts[SharedStepEventRequest] = stub_model.stepEvent;
    if (stub_model.stepEventRequests > 0 && *demand != kDemandEventUpdate)
      sharedInts[SharedStepEventRequest] = 1;
    if (stub_model.inlineIntegration) sharedInts[SharedInlineIntegration] = 1;
  }
  // Raised only for demands below event indicators, and never lowered.
  if (*demand < kDemandEventIndicators && *demand > *computedLevel) *computedLevel = *demand;
  if (stub_model.equationsQiErr != 0) *qiErr = stub_model.equationsQiErr;
  const int scripted = pass <= kStubMaxPasses ? stub_model.passQiErr[pass - 1] : 0;
  // Example: an active continuation at lambda 0.5 turns a success flag into kQiHomotopyStepSolved;
  // at lambda 1 it ends and lambda is pinned to 1. A nonzero block flag then reaches qiErr.
  if (stub_model.homotopy && dataBlock != nullptr) {
    dataBlock->homotopyUsed = 1;
    if (dataBlock->homotopyActive && scripted == 0) {
      if (dataBlock->homotopyLambda < 1.0) {
        if (dataBlock->errorFlag == kQiSuccess) dataBlock->errorFlag = kQiHomotopyStepSolved;
      } else {
        dataBlock->homotopyActive = 0;
        dataBlock->homotopyLambda = 1.0;
      }
    }
    if (dataBlock->errorFlag != kQiSuccess) *qiErr = dataBlock->errorFlag;
  }
  // Applied last, so a scripted per-pass error overrides equationsQiErr and the block flag.
  if (scripted != 0) *qiErr = scripted;
}

void model_equations_args_(const ModelCallArgs* c, ThreadState*) {
  // Unpacks the record in parameter order; the thread state is not used.
  model_equations_(c->demand, c->computedLevel, c->time, c->states, c->reserved5, c->inputs,
                   c->parameters, c->reserved8, c->reserved9, c->derivatives, c->outputs,
                   c->auxiliaries, c->crossings, c->sharedReals, c->sharedInts, c->stringValues,
                   c->dataBlock, c->qiErr);
}

// The hooks do nothing, and model_zero_ always returns 0.
void model_section_hook_(double*, double*, void*, double*, double*, void*, void*, double*,
                         double*, double*, double*, double*, int*, char**, ModelDataBlock*, int,
                         int) {}
void model_homotopy_hook_(double*, double*, void*, double*, double*, void*, void*, double*,
                          double*, double*, double*, double*, int*, char**, ModelDataBlock*) {}
void model_event_hook_(ModelDataBlock*) {}
void model_section_entry_(double*, double*, void*, double*, double*, void*, void*, double*,
                          double*, double*, double*, double*, int*, char**, int, int, int, int) {}
void model_noop_(void) {}
int model_zero_(void) { return 0; }
void model_state_delta_(int, double*, double*) {}

}  // extern "C"
