// A co-simulation of Oscillator1 from 0 to 10 s in communication steps of 0.001 s at
// relative tolerance 1e-6, reading both outputs after every step, through the packed library
// loaded with dlopen, against the same oscillator integrated by the solver library directly
// with the same settings (BDF, Newton with a dense difference-quotient Jacobian, the same
// tolerances and limits) and the same output times. Start-up and shut-down (instantiation,
// initialization, solver creation, terminate, free) are not timed. Target: the stepping
// costs at most 1.3 times the direct run, in time and in instructions (counted by
// bench/cosim_instructions.sh).
#include <benchmark/benchmark.h>
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <cstdio>
#include <cstdlib>

#include "fmi_functions.h"
#include "oscillator1_variables.h"

namespace {

constexpr double kStop = 10.0;
constexpr double kStep = 0.001;
constexpr int kSteps = 10000;
constexpr double kTolerance = 1e-6;
constexpr fmi2ValueReference kOutputs[2] = {kY1, kY2};

void quiet_logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

// The communication steps through the library, each followed by a read of both outputs.
__attribute__((noinline)) bool steps_through_library(fmi2DoStepTYPE* doStep,
                                                     fmi2GetRealTYPE* getReal, fmi2Component c,
                                                     double* y) {
  for (int k = 0; k < kSteps; ++k) {
    if (doStep(c, k * kStep, kStep, fmi2True) != fmi2OK) return false;
    if (getReal(c, kOutputs, 2, y) != fmi2OK) return false;
    benchmark::DoNotOptimize(y);
  }
  return true;
}

void BM_CoSimulationThroughLibrary(benchmark::State& state) {
  static const FmuLibrary library(OSC_FMU_BINARY);
  if (!library.loaded()) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  const FmuFunctions& fmi = library.functions();
  const fmi2CallbackFunctions callbacks = {quiet_logger, calloc, free, nullptr, nullptr};
  double y[2] = {0.0, 0.0};
  for (auto _ : state) {
    state.PauseTiming();
    fmi2Component c =
        fmi.instantiate("bench", fmi2CoSimulation, kGuid, "", &callbacks, fmi2False, fmi2False);
    fmi.setupExperiment(c, fmi2True, kTolerance, 0.0, fmi2True, kStop);
    fmi.enterInitializationMode(c);
    fmi.exitInitializationMode(c);
    state.ResumeTiming();
    if (!steps_through_library(fmi.doStep, fmi.getReal, c, y)) state.SkipWithError("fmi2DoStep");
    state.PauseTiming();
    fmi.terminate(c);
    fmi.freeInstance(c);
    state.ResumeTiming();
  }
  state.counters["y1"] = y[0];
}
BENCHMARK(BM_CoSimulationThroughLibrary)->Unit(benchmark::kMillisecond);

// The oscillator with c1 = d1 = m1 = 1 and fk = 0, as the generated model computes it.
int oscillator_rhs(realtype, N_Vector y, N_Vector ydot, void*) {
  const realtype* s = N_VGetArrayPointer(y);
  realtype* d = N_VGetArrayPointer(ydot);
  const double c1 = 1.0, d1 = 1.0, m1 = 1.0, fk = 0.0;
  d[0] = s[1];
  d[1] = (fk - (c1 * s[0] + d1 * s[1])) / m1;
  return 0;
}

// The same output times with the solver called directly; the outputs are the states.
__attribute__((noinline)) bool steps_directly(void* mem, N_Vector y, double* out) {
  realtype t = 0.0;
  for (int k = 0; k < kSteps; ++k) {
    if (CVode(mem, (k + 1) * kStep, y, &t, CV_NORMAL) < 0) return false;
    out[0] = N_VGetArrayPointer(y)[0];
    out[1] = N_VGetArrayPointer(y)[1];
    benchmark::DoNotOptimize(out);
  }
  return true;
}

void BM_SolverDirectly(benchmark::State& state) {
  double x[2] = {0.0, 0.0};
  for (auto _ : state) {
    state.PauseTiming();
    SUNContext ctx = nullptr;
    SUNContext_Create(nullptr, &ctx);
    N_Vector y = N_VNew_Serial(2, ctx);
    N_Vector atol = N_VNew_Serial(2, ctx);
    N_VGetArrayPointer(y)[0] = 1.0;
    N_VGetArrayPointer(y)[1] = 0.0;
    N_VConst(kTolerance, atol);
    void* mem = CVodeCreate(CV_BDF, ctx);
    SUNMatrix A = SUNDenseMatrix(2, 2, ctx);
    SUNLinearSolver LS = SUNLinSol_Dense(y, A, ctx);
    CVodeInit(mem, oscillator_rhs, 0.0, y);
    CVodeSVtolerances(mem, kTolerance, atol);
    CVodeSetNonlinConvCoef(mem, 0.1);
    CVodeSetLinearSolver(mem, LS, A);
    CVodeSetMaxNumSteps(mem, 100000);
    CVodeSetMaxNonlinIters(mem, 3);
    CVodeSetMaxErrTestFails(mem, 15);
    state.ResumeTiming();
    if (!steps_directly(mem, y, x)) state.SkipWithError("CVode");
    state.PauseTiming();
    CVodeFree(&mem);
    SUNLinSolFree(LS);
    SUNMatDestroy(A);
    N_VDestroy(atol);
    N_VDestroy(y);
    SUNContext_Free(&ctx);
    state.ResumeTiming();
  }
  state.counters["y1"] = x[0];
}
BENCHMARK(BM_SolverDirectly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
