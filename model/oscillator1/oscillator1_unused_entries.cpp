// Entry points every generated model carries; nothing in this library calls them.
#include "model_data_block.h"
#include "model_interface.h"

namespace {

// The state-delta body is generated behind a condition that is false for Oscillator1.
constexpr bool kStateDeltaEnabled = false;
constexpr int kStateCount = 2;

}  // namespace

extern "C" {

void model_section_entry_(double* time, double* x, void* reserved5, double* u, double* p,
                          void* reserved8, void* reserved9, double* derivatives, double* y,
                          double* w, double* crossings, double* sharedReals, int* sharedInts,
                          char** stringValues, int section, int initCall, int eventInCall,
                          int flag) {
  ModelDataBlock* block = StaticModelDataBlock();
  block->initCall = initCall;
  block->eventInCall = eventInCall;
  model_section_hook_(time, x, reserved5, u, p, reserved8, reserved9, derivatives, y, w,
                      crossings, sharedReals, sharedInts, stringValues, block, section, flag);
}

void model_noop_(void) {}

int model_zero_(void) { return 0; }

void model_state_delta_(int flag, double* a, double* b) {
  if (!kStateDeltaEnabled || !a || !b) return;
  for (int i = 0; i < kStateCount; ++i) {
    double t = a[i];
    a[i] = t - b[i];
    if (flag != 0) b[i] = t;
  }
}

}  // extern "C"
