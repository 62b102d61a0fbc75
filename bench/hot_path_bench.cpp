// The model-exchange hot path through the loaded library: one integration cycle (set time,
// set states, get derivatives) and a repeated get with nothing changed; the same cycle of a
// minimal hand-written library is the yardstick.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "fmi2/fmi2Functions.h"
#include "model_instance.h"

namespace {

constexpr const char* kGuid = "{b9a6f0c4-d497-4270-82bd-b3082ab8b5ed}";
constexpr fmi2ValueReference kY1 = 335544320;

void quiet_logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String,
                  ...) {}
const fmi2CallbackFunctions kCallbacks = {quiet_logger, calloc, free, nullptr, nullptr};

struct Library {
  void* handle = nullptr;
  fmi2InstantiateTYPE* instantiate = nullptr;
  fmi2FreeInstanceTYPE* freeInstance = nullptr;
  fmi2SetTimeTYPE* setTime = nullptr;
  fmi2SetContinuousStatesTYPE* setContinuousStates = nullptr;
  fmi2GetDerivativesTYPE* getDerivatives = nullptr;

  explicit Library(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    instantiate = reinterpret_cast<fmi2InstantiateTYPE*>(dlsym(handle, "fmi2Instantiate"));
    freeInstance = reinterpret_cast<fmi2FreeInstanceTYPE*>(dlsym(handle, "fmi2FreeInstance"));
    setTime = reinterpret_cast<fmi2SetTimeTYPE*>(dlsym(handle, "fmi2SetTime"));
    setContinuousStates =
        reinterpret_cast<fmi2SetContinuousStatesTYPE*>(dlsym(handle, "fmi2SetContinuousStates"));
    getDerivatives =
        reinterpret_cast<fmi2GetDerivativesTYPE*>(dlsym(handle, "fmi2GetDerivatives"));
  }
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  template <typename F>
  F* function(const char* name) const {
    return reinterpret_cast<F*>(dlsym(handle, name));
  }
};

// Oscillator1 taken through the standard sequence into continuous-time mode, logging off.
fmi2Component start_oscillator(const Library& lib) {
  fmi2Component c =
      lib.instantiate("bench", fmi2ModelExchange, kGuid, "", &kCallbacks, fmi2False, fmi2False);
  if (c == nullptr) return nullptr;
  auto setup = lib.function<fmi2SetupExperimentTYPE>("fmi2SetupExperiment");
  auto enter = lib.function<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode");
  auto exit = lib.function<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode");
  auto next = lib.function<fmi2NewDiscreteStatesTYPE>("fmi2NewDiscreteStates");
  auto continuous = lib.function<fmi2EnterContinuousTimeModeTYPE>("fmi2EnterContinuousTimeMode");
  fmi2EventInfo info{};
  info.newDiscreteStatesNeeded = fmi2True;
  bool ok = setup(c, fmi2False, 0.0, 0.0, fmi2False, 0.0) == fmi2OK && enter(c) == fmi2OK &&
            exit(c) == fmi2OK;
  while (ok && info.newDiscreteStatesNeeded) ok = next(c, &info) == fmi2OK;
  if (!ok || continuous(c) != fmi2OK) {
    lib.freeInstance(c);
    return nullptr;
  }
  return c;
}

// One cycle per iteration with the states and time a host would give: every cycle is a
// change, so every get of the derivatives evaluates.
void run_cycles(benchmark::State& state, const Library& lib, fmi2Component c) {
  double x[2] = {1.0, 0.0}, der[2];
  double t = 0.0;
  for (auto _ : state) {
    t += 1e-6;
    lib.setTime(c, t);
    lib.setContinuousStates(c, x, 2);
    if (lib.getDerivatives(c, der, 2) != fmi2OK) {
      state.SkipWithError("fmi2GetDerivatives failed");
      break;
    }
    x[0] += 1e-9 * der[0];
    x[1] += 1e-9 * der[1];
    benchmark::DoNotOptimize(der);
  }
}

// The cycle of either library; the yardstick needs no initialization sequence.
void BM_Cycle(benchmark::State& state, const char* path, bool yardstick) {
  Library lib(path);
  fmi2Component c = nullptr;
  if (lib.handle != nullptr)
    c = yardstick ? lib.instantiate("bench", fmi2ModelExchange, kGuid, "", &kCallbacks,
                                    fmi2False, fmi2False)
                  : start_oscillator(lib);
  if (c == nullptr) {
    state.SkipWithError("cannot load or start the library");
    return;
  }
  run_cycles(state, lib, c);
  if (!yardstick) lib.function<fmi2TerminateTYPE>("fmi2Terminate")(c);
  lib.freeInstance(c);
}
BENCHMARK_CAPTURE(BM_Cycle, Oscillator1, OSC_FMU_BINARY, false);
BENCHMARK_CAPTURE(BM_Cycle, Yardstick, OSC_YARDSTICK_BINARY, true);

// A get of an output with nothing changed must not call the model. To prove it, the state
// is moved behind the library's back: a model call would show it in the output.
void BM_RepeatedGetRealOscillator1(benchmark::State& state) {
  Library lib(OSC_FMU_BINARY);
  fmi2Component c = lib.handle ? start_oscillator(lib) : nullptr;
  if (c == nullptr) {
    state.SkipWithError("cannot load or start Oscillator1");
    return;
  }
  auto getReal = lib.function<fmi2GetRealTYPE>("fmi2GetReal");
  double y = 0;
  getReal(c, &kY1, 1, &y);
  const double before = y;
  static_cast<ModelInstance*>(c)->states[0] = before + 1.0;
  for (auto _ : state) {
    getReal(c, &kY1, 1, &y);
    benchmark::DoNotOptimize(y);
  }
  if (y != before) state.SkipWithError("a repeated get called the model");
  lib.function<fmi2TerminateTYPE>("fmi2Terminate")(c);
  lib.freeInstance(c);
}
BENCHMARK(BM_RepeatedGetRealOscillator1);

}  // namespace

BENCHMARK_MAIN();
