// A configurable stand-in for a generated model: sizes, start values, block size, library
// list and the behaviour of its equations are plain settings, so that tests can drive paths
// the oscillator never takes. stub_model_reset() restores the defaults.
#pragma once

#include <cstddef>

constexpr int kStubMaxValues = 8;
constexpr int kStubMaxLibraries = 3;
constexpr size_t kStubLibraryPathSize = 1024;

struct StubModel {
  // model_sizes_ outputs: nx, unused, nu, ny, nw, np, ns, crossing-controlled relations,
  // relations, unused, unused.
  int sizes[11];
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
  double nextTimeEvent;   // sharedReals[2]; 1e37 or more: none
  int stepEvent;          // sharedInts[6]
  int inlineIntegration;  // sharedInts[5], with inlineStepSize in sharedReals[0]
  double inlineStepSize;
  int equationsCalls;
  int lastDemand;
};

extern StubModel stub_model;
void stub_model_reset();

// The model's external-library list: kStubMaxLibraries writable entries, empty by default
// (an empty entry loads nothing).
extern char stub_library_paths[kStubMaxLibraries][kStubLibraryPathSize];
void stub_set_library(int index, const char* path);
