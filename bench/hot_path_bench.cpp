// The model-exchange hot path through the loaded library: one integration cycle (set time,
// set states, get derivatives), the same cycle of a host that also watches for events (event
// indicators and the completed step after the derivatives), and a repeated get with nothing
// changed; the three-call cycle of a minimal hand-written library is the yardstick.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "fmi_functions.h"
#include "model_instance.h"
#include "oscillator1_variables.h"

namespace {

void quiet_logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String,
                  ...) {}
const fmi2CallbackFunctions kCallbacks = {quiet_logger, calloc, free, nullptr, nullptr};

// Oscillator1 taken through the standard sequence into continuous-time mode, logging off.
fmi2Component start_oscillator(const FmuFunctions& fmi) {
  fmi2Component c =
      fmi.instantiate("bench", fmi2ModelExchange, kGuid, "", &kCallbacks, fmi2False, fmi2False);
  if (c != nullptr && !start_instance(fmi, c, fmi2ModelExchange)) {
    fmi.freeInstance(c);
    return nullptr;
  }
  return c;
}

// One cycle per iteration with the states and time a host would give: every cycle is a
// change, so every get of the derivatives evaluates. With `watchEvents` the host also reads
// the event indicators (Oscillator1 has none, so it asks for none) and completes the step.
template <bool watchEvents>
void run_cycles(benchmark::State& state, const FmuFunctions& fmi, fmi2Component c) {
  double x[2] = {1.0, 0.0}, der[2], indicators[1];
  double t = 0.0;
  for (auto _ : state) {
    t += 1e-6;
    fmi.setTime(c, t);
    fmi.setContinuousStates(c, x, 2);
    if (fmi.getDerivatives(c, der, 2) != fmi2OK) {
      state.SkipWithError("fmi2GetDerivatives failed");
      break;
    }
    if constexpr (watchEvents) {
      fmi2Boolean enterEventMode = fmi2False, terminateSimulation = fmi2False;
      if (fmi.getEventIndicators(c, indicators, 0) != fmi2OK ||
          fmi.completedIntegratorStep(c, fmi2True, &enterEventMode, &terminateSimulation) !=
              fmi2OK ||
          enterEventMode || terminateSimulation) {
        state.SkipWithError("the event indicators or the completed step failed");
        break;
      }
    }
    x[0] += 1e-9 * der[0];
    x[1] += 1e-9 * der[1];
    benchmark::DoNotOptimize(der);
  }
}

// The cycle of either library; the yardstick needs no initialization sequence and has no
// events to watch.
void BM_Cycle(benchmark::State& state, const char* path, bool yardstick, bool watchEvents) {
  const FmuLibrary lib(path);
  const FmuFunctions& fmi = lib.functions();
  fmi2Component c = nullptr;
  if (lib.loaded())
    c = yardstick ? fmi.instantiate("bench", fmi2ModelExchange, kGuid, "", &kCallbacks,
                                    fmi2False, fmi2False)
                  : start_oscillator(fmi);
  if (c == nullptr) {
    state.SkipWithError("cannot load or start the library");
    return;
  }
  if (watchEvents)
    run_cycles<true>(state, fmi, c);
  else
    run_cycles<false>(state, fmi, c);
  if (!yardstick) fmi.terminate(c);
  fmi.freeInstance(c);
}
BENCHMARK_CAPTURE(BM_Cycle, Oscillator1, OSC_FMU_BINARY, false, false);
BENCHMARK_CAPTURE(BM_Cycle, Yardstick, OSC_YARDSTICK_BINARY, true, false);
BENCHMARK_CAPTURE(BM_Cycle, FiveCallsOscillator1, OSC_FMU_BINARY, false, true);

// A get of an output with nothing changed must not call the model. To prove it, the state
// is moved behind the library's back: a model call would show it in the output.
void BM_RepeatedGetRealOscillator1(benchmark::State& state) {
  const FmuLibrary lib(OSC_FMU_BINARY);
  const FmuFunctions& fmi = lib.functions();
  fmi2Component c = lib.loaded() ? start_oscillator(fmi) : nullptr;
  if (c == nullptr) {
    state.SkipWithError("cannot load or start Oscillator1");
    return;
  }
  double y = 0;
  fmi.getReal(c, &kY1, 1, &y);
  const double before = y;
  static_cast<ModelInstance*>(c)->states[0] = before + 1.0;
  for (auto _ : state) {
    fmi.getReal(c, &kY1, 1, &y);
    benchmark::DoNotOptimize(y);
  }
  if (y != before) state.SkipWithError("a repeated get called the model");
  fmi.terminate(c);
  fmi.freeInstance(c);
}
BENCHMARK(BM_RepeatedGetRealOscillator1);

}  // namespace

BENCHMARK_MAIN();
