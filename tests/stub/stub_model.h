// A configurable stand-in for a generated model: sizes, start values, block size, library
// list and the behaviour of its equations are plain settings, so that tests can drive paths
// the oscillator never takes. stub_model_reset() restores the defaults.
#pragma once

#include <cstddef>

#include "model_interface.h"

constexpr int kStubMaxValues = 8;
constexpr int kStubMaxLibraries = 3;
constexpr size_t kStubLibraryPathSize = 1024;
constexpr int kStubMaxPasses = 64;  // passes recorded in StubModel::passes

// What one pass of the equations saw.
struct StubPass {
  int demand;
  int callMode;
  int computedLevel;  // on entry
  int eventInCall;
  int initCall;
  int sections;  // bit L set: the level-L section (1..3) was due by the level rule
  double lambda;  // homotopyLambda
  int homotopyActive;
  const double* sharedReals;  // the shared values the runtime services saw (RuntimeSharedReals)
};

struct StubModel {
  // model_sizes_ outputs, indexed by ModelSizeIndex.
  int sizes[ModelSizeCount];
  // Start values written by declare_; strings are handed out as pointers.
  double xStart[kStubMaxValues];
  double pStart[kStubMaxValues];
  double uStart[kStubMaxValues];
  const char* stringStart[kStubMaxValues];
  int declareQiErr;  // written to QiErr by declare_ when nonzero
  int declareCalls;

  size_t blockSize;  // model_block_size_; 0 allows only a single instance

  // Equations: derivatives = derivativeFactor * states, outputs and auxiliaries copy the
  // states (cyclically); the shared arrays receive the requests below.
  double derivativeFactor;
  int equationsQiErr;     // written to QiErr when nonzero
  double nextTimeEvent;   // sharedReals[SharedNextTimeEvent]; 1e37 or more: none
  int stepEvent;          // sharedInts[SharedStepEventRequest]
  int inlineIntegration;  // sharedInts[SharedInlineIntegration], with inlineStepSize
  double inlineStepSize;
  int equationsCalls;
  int lastDemand;
  // Step events that run out: while stepEventRequests is positive every call requests a
  // step event, and each event update (demand 5) consumes one.
  int stepEventRequests;
  // Time events that move on: with consumeTimeEvents set, an event update at or after
  // nextTimeEvent moves it by timeEventPeriod (to 1e100 when the period is not positive).
  int consumeTimeEvents;
  double timeEventPeriod;
  int eventUpdateCalls;  // calls with demand 5
  double lastEventUpdateTime;
  double eventUpdateTimes[kStubMaxPasses];  // times of the first kStubMaxPasses of them
  int eventPasses;   // this many passes still mark an event, so the model iterates on
  int reinitPasses;  // this many passes still request a re-initialization
  int repeatPasses;  // this many passes still ask for one more pass
  int lastCallMode;  // the block's CallMode as the last pass saw it

  // Per-pass behaviour; pass k is the k-th pass since the last reset (1-based).
  int passQiErr[kStubMaxPasses];  // pass k writes passQiErr[k-1] to QiErr when nonzero
  // Equations that use the homotopy operator: every pass sets homotopyUsed; while the
  // continuation is active a pass below lambda 1 reports a solved step
  // (kQiHomotopyStepSolved) unless it has an answer of its own, and a pass at lambda 1 ends
  // the continuation.
  int homotopy;
  int errorAtPass;      // this pass takes pool memory, pushes a function name, sets the
                        // external state and raises RuntimeError("stub equations failed")
  int terminateAtPass;  // this pass calls RuntimeTerminate("stub asked to stop")
  StubPass passes[kStubMaxPasses];  // the first kStubMaxPasses passes
};

extern StubModel stub_model;
void stub_model_reset();

// The model's external-library list: kStubMaxLibraries writable entries, empty by default
// (an empty entry loads nothing).
extern char stub_library_paths[kStubMaxLibraries][kStubLibraryPathSize];
void stub_set_library(int index, const char* path);
