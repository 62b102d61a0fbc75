// The model-specific entry points of the stand-in model.
#include "stub_model.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "model_data_block.h"
#include "model_interface.h"

StubModel stub_model;
char stub_library_paths[kStubMaxLibraries][kStubLibraryPathSize];

void stub_model_reset() {
  stub_model = StubModel{};
  const int sizes[11] = {2, 0, 1, 2, 2, 3, 2, 0, 1, 0, 0};
  memcpy(stub_model.sizes, sizes, sizeof sizes);
  for (int i = 0; i < kStubMaxValues; ++i) {
    stub_model.xStart[i] = 1.0 + i;
    stub_model.pStart[i] = 10.0 + i;
    stub_model.uStart[i] = 20.0 + i;
    stub_model.stringStart[i] = "start";
  }
  stub_model.blockSize = sizeof(ModelDataBlock);
  stub_model.derivativeFactor = -1.0;
  stub_model.nextTimeEvent = 1e100;
  for (auto& path : stub_library_paths) path[0] = '\0';
}

void stub_set_library(int index, const char* path) {
  snprintf(stub_library_paths[index], kStubLibraryPathSize, "%s", path);
}

namespace {
// Defaults are in place before any test runs.
const bool stubDefaults = (stub_model_reset(), true);
}  // namespace

extern "C" {

const char* const model_library_list[kStubMaxLibraries + 1] = {
    stub_library_paths[0], stub_library_paths[1], stub_library_paths[2], nullptr};

const int JacobianGroups[] = {0};
const int JacobianGroupRows[] = {0};

size_t model_block_size_(void) { return stub_model.blockSize; }

void model_sizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* ns,
                  int* nCrossControl, int* nRelations, int* unused10, int* unused11) {
  int* out[11] = {nx, unused2, nu, ny, nw, np, ns, nCrossControl, nRelations, unused10, unused11};
  for (int i = 0; i < 11; ++i) *out[i] = stub_model.sizes[i];
}

void model_sizes9_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* o7, int* o8,
                   int* o9) {
  int* out[9] = {nx, unused2, nu, ny, nw, np, o7, o8, o9};
  for (int i = 0; i < 6; ++i) *out[i] = stub_model.sizes[i];
  *o7 = *o8 = *o9 = 0;
}

void model_sizes10_(int* o1, int* o2, int* o3, int* o4, int* o5, int* o6, int* o7, int* o8,
                    int* o9, int* o10) {
  for (int* out : {o1, o2, o3, o4, o5, o6, o7, o8, o9, o10}) *out = 0;
}

void declare_(double* x, double* p, double* u, void* strings, int* qiErr) {
  declare_ext_(x, p, u, strings, qiErr, 0, nullptr);
}

void declare_ext_(double* x, double* p, double* u, void* strings, int* qiErr, int mode,
                  void* extra) {
  model_start_values_(x, p, u, strings, qiErr, mode, 0, 0, 0, 0, 0, 0, extra);
}

void model_start_values_(double* x, double* p, double* u, void* strings, int* qiErr, int,
                         int, int, int, int, int, int, void*) {
  ++stub_model.declareCalls;
  const int nx = stub_model.sizes[0], nu = stub_model.sizes[2], np = stub_model.sizes[5],
            ns = stub_model.sizes[6];
  if (p != nullptr)
    for (int i = 0; i < np && i < kStubMaxValues; ++i) p[i] = stub_model.pStart[i];
  if (u != nullptr)
    for (int i = 0; i < nu && i < kStubMaxValues; ++i) u[i] = stub_model.uStart[i];
  if (x != nullptr)
    for (int i = 0; i < nx && i < kStubMaxValues; ++i) x[i] = stub_model.xStart[i];
  if (strings != nullptr) {
    const char** s = static_cast<const char**>(strings);
    for (int i = 0; i < ns && i < kStubMaxValues; ++i) s[i] = stub_model.stringStart[i];
  }
  if (stub_model.declareQiErr != 0) *qiErr = stub_model.declareQiErr;
}

void model_equations_(int* demand, int* computedLevel, double* /*time*/, double* x,
                      void* /*reserved5*/, double* /*u*/, double* /*p*/, void* /*reserved8*/,
                      void* /*reserved9*/, double* derivatives, double* y, double* w,
                      double* /*crossings*/, double* sharedReals, int* sharedInts,
                      char** /*stringValues*/, ModelDataBlock* /*dataBlock*/, int* qiErr) {
  ++stub_model.equationsCalls;
  stub_model.lastDemand = *demand;
  const int nx = stub_model.sizes[0], ny = stub_model.sizes[3], nw = stub_model.sizes[4];
  for (int i = 0; i < nx; ++i) derivatives[i] = stub_model.derivativeFactor * x[i];
  for (int i = 0; i < ny && nx > 0; ++i) y[i] = x[i % nx];
  for (int i = 0; i < nw && nx > 0; ++i) w[i] = x[i % nx];
  if (sharedReals != nullptr) {
    sharedReals[2] = stub_model.nextTimeEvent;
    if (stub_model.inlineIntegration) sharedReals[0] = stub_model.inlineStepSize;
  }
  if (sharedInts != nullptr) {
    sharedInts[6] = stub_model.stepEvent;
    if (stub_model.inlineIntegration) sharedInts[5] = 1;
  }
  if (*demand < 4 && *demand > *computedLevel) *computedLevel = *demand;
  if (stub_model.equationsQiErr != 0) *qiErr = stub_model.equationsQiErr;
}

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
