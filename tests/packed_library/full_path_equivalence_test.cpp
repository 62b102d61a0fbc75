// The quick ways of the model calls against the full path: the packed library and a copy
// built with OSC_FULL_MODEL_PATH run the same call sequences side by side (initialization,
// event iterations, parameter and input changes, failures, snapshots, co-simulation steps,
// a model call made from inside another one, unusual orders). After every call both must
// answer the same status, send the same messages, deliver the same values to the last bit
// and leave the instance exactly alike: value arrays, shared arrays, the instance's own
// fields and the whole model data block byte for byte.
#include <string>
#include <vector>

#include "full_path_sides.h"

namespace {

// der(x1) and the outputs again, asked for with demand 3 and 4 in the reference.
constexpr fmi2ValueReference der_x1_demand3 = (3u << 28) | (3u << 24);
constexpr fmi2ValueReference y1_demand4 = (4u << 28) | (4u << 24);

// A named list of calls, each run on both libraries in turn and compared after every call.
struct Sequence {
  const char* name;
  std::vector<Call> calls;
};

// ---- calls ----

Call instantiate(fmi2Type type, fmi2Boolean loggingOn) {
  // The new component is stored in s.c, and a null result becomes fmi2Error, so a failed
  // instantiation is compared like any other status.
  return [=](Side& s) {
    s.c = s.fmi.instantiate("twin", type, kGuid, "", &s.callbacks, fmi2False, loggingOn);
    return s.c != nullptr ? fmi2OK : fmi2Error;
  };
}
Call instantiate_nested() {
  return [](Side& s) { return s.instantiate_nested(); };
}
// Only sets a flag on the Side; it returns fmi2OK, so it runs through the same per-call comparison
// as the model calls.
Call nest_on_message(bool on) {
  return [=](Side& s) {
    s.evaluateNestedOnMessage = on;
    return fmi2OK;
  };
}
// The start time is 0 and no stop time is defined; only the tolerance differs between sequences.
Call setup(fmi2Boolean toleranceDefined, double tolerance) {
  return [=](Side& s) {
    return s.fmi.setupExperiment(s.c, toleranceDefined, tolerance, 0.0, fmi2False, 0.0);
  };
}
Call enter_init() { return [](Side& s) { return s.fmi.enterInitializationMode(s.c); }; }
Call exit_init() { return [](Side& s) { return s.fmi.exitInitializationMode(s.c); }; }
Call new_discrete_states() {
  return [](Side& s) {
    fmi2EventInfo info{};
    const fmi2Status status = s.fmi.newDiscreteStates(s.c, &info);
    // The event-info flags are stored as doubles next to nextEventTime, so they are compared with
    // the same value check as everything else.
    s.values = {double(info.newDiscreteStatesNeeded), double(info.terminateSimulation),
                double(info.valuesOfContinuousStatesChanged), double(info.nextEventTimeDefined),
                info.nextEventTime};
    return status;
  };
}
Call enter_continuous() { return [](Side& s) { return s.fmi.enterContinuousTimeMode(s.c); }; }
Call enter_event() { return [](Side& s) { return s.fmi.enterEventMode(s.c); }; }
Call set_time(double t) { return [=](Side& s) { return s.fmi.setTime(s.c, t); }; }
Call set_states(double a, double b, size_t n = 2) {
  return [=](Side& s) {
    // There is a third entry, so a count of 3 still reads defined memory; the default count is 2.
    const double x[3] = {a, b, 7.0};
    return s.fmi.setContinuousStates(s.c, x, n);
  };
}
Call get_derivatives(size_t n = 2) {
  return [=](Side& s) {
    // All three entries are prefilled with -1 and all three are copied out, so a side that writes
    // past n, or writes on failure, shows up as a difference.
    double der[3] = {-1, -1, -1};
    const fmi2Status status = s.fmi.getDerivatives(s.c, der, n);
    s.values.assign(der, der + 3);
    return status;
  };
}
Call get_indicators() {
  return [](Side& s) {
    double z[1] = {-1};
    // A count of 0 with a one-entry buffer; nothing is copied to values.
    return s.fmi.getEventIndicators(s.c, z, 0);
  };
}
Call get_reals(std::vector<fmi2ValueReference> refs) {
  return [=](Side& s) {
    // Prefilled with -1, so entries a side leaves unwritten are compared as well.
    s.values.assign(refs.size(), -1.0);
    return s.fmi.getReal(s.c, refs.data(), refs.size(), s.values.data());
  };
}
Call set_real(fmi2ValueReference vr, double value) {
  return [=](Side& s) { return s.fmi.setReal(s.c, &vr, 1, &value); };
}
Call completed_step() {
  return [](Side& s) {
    // 3 is neither fmi2True nor fmi2False, so an output that a side leaves unwritten shows up as
    // 3.
    fmi2Boolean event = 3, terminate = 3;
    const fmi2Status status = s.fmi.completedIntegratorStep(s.c, fmi2True, &event, &terminate);
    s.values = {double(event), double(terminate)};
    return status;
  };
}
Call directional_derivative() {
  return [](Side& s) {
    // Two unknowns against two knowns, with seeds 1.0 and 0.5.
    const fmi2ValueReference unknown[2] = {kDerV1, kY2}, known[2] = {kX1, kFk};
    const double seed[2] = {1.0, 0.5};
    double result[2] = {0, 0};
    const fmi2Status status =
        s.fmi.getDirectionalDerivative(s.c, unknown, 2, known, 2, seed, result);
    s.values.assign(result, result + 2);
    return status;
  };
}
Call do_step(double cp, double h) {
  return [=](Side& s) { return s.fmi.doStep(s.c, cp, h, fmi2True); };
}
Call terminate() { return [](Side& s) { return s.fmi.terminate(s.c); }; }
Call reset() { return [](Side& s) { return s.fmi.reset(s.c); }; }
Call logging(fmi2Boolean on) {
  return [=](Side& s) { return s.fmi.setDebugLogging(s.c, on, 0, nullptr); };
}

// Each side keeps its own snapshot slots; taking a snapshot into a slot that is already filled
// passes the existing FMUstate back in.
Call get_state(int slot) {
  return [=](Side& s) { return s.fmi.getFMUstate(s.c, &s.snapshots[slot]); };
}
Call set_state(int slot) {
  return [=](Side& s) { return s.fmi.setFMUstate(s.c, s.snapshots[slot]); };
}
Call free_state(int slot) {
  return [=](Side& s) { return s.fmi.freeFMUstate(s.c, &s.snapshots[slot]); };
}

// A stretch of continuous time: set time, set states, get derivatives (and, every other
// cycle, outputs and auxiliaries), as a host's integrator does.
void append_cycles(std::vector<Call>& calls, int n, double t0) {
  // Times t0, t0 + 0.01 and so on; states (1 - 0.1k, 0.05k); outputs only for even k, so n = 4
  // gives 4 × 3 + 2 = 14 calls.
  for (int k = 0; k < n; ++k) {
    const double t = t0 + 0.01 * k;
    calls.push_back(set_time(t));
    calls.push_back(set_states(1.0 - 0.1 * k, 0.05 * k));
    calls.push_back(get_derivatives());
    if (k % 2 == 0) calls.push_back(get_reals({kY1, kY2, kW2, kDerV1}));
  }
}

// Instantiation through to continuous-time mode, with the first event update in between.
std::vector<Call> model_exchange_start(fmi2Boolean loggingOn) {
  return {instantiate(fmi2ModelExchange, loggingOn), setup(fmi2False, 0.0), enter_init(),
          exit_init(), new_discrete_states(), enter_continuous()};
}

// Concatenates the parts in order; the sequences are built from these parts.
std::vector<Call> join(std::vector<std::vector<Call>> parts) {
  std::vector<Call> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<Call> cycles(int n, double t0) {
  std::vector<Call> calls;
  append_cycles(calls, n, t0);
  return calls;
}

// The table, with information messages on or off: the quick ways are for logging off, the
// messages show every step with logging on.
std::vector<Sequence> sequences(fmi2Boolean loggingOn) {
  std::vector<Sequence> all;
  // Among other steps, this sequence sets c1 to the same 2.0 twice, reads indicators with a count
  // of 0, and asks for derivatives after terminate.
  all.push_back({"model exchange with events, input and parameter changes",
                 join({model_exchange_start(loggingOn), {directional_derivative()},
                       cycles(4, 0.0),
                       {set_real(kFk, 0.5), get_derivatives(), get_derivatives(),
                        set_real(kC1, 2.0), get_reals({kY1, kW2}), get_derivatives(),
                        set_real(kC1, 2.0), get_derivatives(), completed_step(),
                        get_indicators(), get_reals({der_x1_demand3, y1_demand4}),
                        enter_event(), set_real(kD1, 0.25), new_discrete_states(),
                        new_discrete_states(), enter_continuous()},
                       cycles(3, 0.1),
                       {terminate(), get_derivatives(), reset(), setup(fmi2False, 0.0),
                        enter_init(), exit_init(), new_discrete_states(), enter_continuous()},
                       cycles(2, 0.0), {terminate()}})});
  // Derivatives and states are used before setupExperiment, and the mass is changed inside
  // initialization mode.
  all.push_back({"initialization mode: gets, sets and parameter changes",
                 {instantiate(fmi2ModelExchange, loggingOn), get_derivatives(),
                  set_states(2.0, 1.0), setup(fmi2False, 0.0), enter_init(),
                  get_reals({kY1, kY2, kW2}), set_real(kM1, 4.0), get_reals({kDerV1}),
                  get_derivatives(), set_states(0.5, 0.5), get_derivatives(), exit_init(),
                  get_derivatives(), set_time(0.5), new_discrete_states(),
                  enter_continuous(), set_time(0.5), get_derivatives(), terminate()}});
  // Mass 0 is set repeatedly, with a valid mass in between, and finally before an event.
  all.push_back({"division by zero in continuous time, then a repaired mass",
                 join({model_exchange_start(loggingOn), cycles(2, 0.0),
                       {set_real(kM1, 0.0), get_derivatives(), get_derivatives(),
                        get_reals({kY1, kY2}), set_time(0.3), get_derivatives(),
                        set_real(kM1, 2.0), get_derivatives(), set_time(0.4),
                        set_states(0.1, 0.2), get_derivatives(), set_real(kM1, 0.0),
                        set_states(0.3, 0.2), enter_event(), new_discrete_states(),
                        get_derivatives(), terminate()}})});
  // After reset, the mass is repaired and initialization is entered again without a second
  // setupExperiment.
  all.push_back({"division by zero at initialization",
                 {instantiate(fmi2ModelExchange, loggingOn), set_real(kM1, 0.0),
                  setup(fmi2False, 0.0), enter_init(), get_derivatives(), terminate(),
                  reset(), set_real(kM1, 1.0), enter_init(), get_reals({kDerV1}),
                  exit_init(), terminate()}});
  all.push_back({"snapshots taken and restored between cycles",
                 join({model_exchange_start(loggingOn), cycles(3, 0.0),
                       {get_state(0), set_real(kFk, -1.0), directional_derivative()},
                       cycles(3, 0.03),
                       {set_state(0), get_derivatives(), get_reals({kY1, kW2}),
                        directional_derivative(), get_derivatives()},
                       cycles(2, 0.03), {free_state(0), terminate()}})});
  // Includes enterInitializationMode twice, state and derivative counts of 3 and 1, logging
  // switched off and on, and terminate twice.
  all.push_back({"unusual orders: wrong states, counts and repeated gets",
                 join({{instantiate(fmi2ModelExchange, loggingOn), set_time(1.0),
                        get_reals({kY1}), setup(fmi2False, 0.0), enter_init(), enter_init(),
                        exit_init(), set_time(0.1), get_derivatives(), get_derivatives(),
                        new_discrete_states(), enter_continuous(), logging(fmi2False),
                        set_states(1.0, 2.0, 3), get_derivatives(3), get_derivatives(1),
                        get_derivatives(), logging(fmi2True), set_states(1.0, 2.0),
                        get_reals({kY1}), get_derivatives(), set_time(0.2),
                        get_reals({kDerV1, kY1}), get_derivatives()},
                       cycles(2, 0.3), {terminate(), terminate()}})});
  // The nested instance is made before the main one, and nested evaluation is on only between
  // these two flag calls.
  all.push_back({"a model call made from inside another one",
                 join({{instantiate_nested()}, model_exchange_start(loggingOn),
                       {nest_on_message(true)}, cycles(2, 0.0),
                       {set_real(kM1, 0.0), get_derivatives(), set_real(kM1, 1.0),
                        get_derivatives(), nest_on_message(false)},
                       cycles(2, 0.1), {terminate()}})});

  // Co-simulation is the only sequence with a defined tolerance, 1e-6.
  std::vector<Call> cosim = {instantiate(fmi2CoSimulation, loggingOn), setup(fmi2True, 1e-6),
                             enter_init(), get_reals({kY1, kY2}), exit_init()};
  // Six steps of 0.01 from t = 0, each followed by reading both outputs.
  for (int k = 0; k < 6; ++k) {
    cosim.push_back(do_step(0.01 * k, 0.01));
    cosim.push_back(get_reals({kY1, kY2}));
  }
  // Includes a step of size 0 at 0.08, a restore from slot 1 followed by a step from 0.07, and a
  // step after the mass is set to 0.
  for (Call c : {set_real(kFk, 1.0), do_step(0.06, 0.01), get_reals({kY1, kY2, kW2}),
                 get_state(1), set_real(kC1, 3.0), do_step(0.07, 0.01), do_step(0.08, 0.0),
                 get_reals({kY1, kDerV1}), set_state(1), do_step(0.07, 0.02),
                 get_reals({kY1, kY2}), free_state(1), set_real(kM1, 0.0), do_step(0.09, 0.01),
                 get_reals({kY1}), terminate()})
    cosim.push_back(c);
  all.push_back({"co-simulation steps with changes, a snapshot and a failure",
                 cosim});
  return all;
}

TEST(FullPathEquivalence, QuickWaysLeaveEverythingAsTheFullPath) {
  Side quick(fmu_binary_path(OSC_BINARY_DIR).c_str());
  Side full(OSC_FULL_PATH_BINARY);
  ASSERT_TRUE(quick.library->loaded()) << quick.library->error();
  ASSERT_TRUE(full.library->loaded()) << full.library->error();
  // Distinct function addresses show that two separate libraries were loaded, not one library
  // twice.
  ASSERT_NE(quick.fmi.getDerivatives, full.fmi.getDerivatives);

  // All 8 sequences with logging off come first, then the same 8 with logging on, 16 in all.
  std::vector<Sequence> table = sequences(fmi2False);
  for (Sequence& sequence : sequences(fmi2True)) table.push_back(std::move(sequence));
  for (const Sequence& sequence : table) {
    SCOPED_TRACE(sequence.name);
    for (size_t k = 0; k < sequence.calls.size(); ++k) {
      // The label "call k" gives the index of the call within the current sequence.
      expect_same_call(quick, full, sequence.calls[k], "call " + std::to_string(k));
      // A fatal failure ends the whole test, so no later call runs on sides that have already
      // diverged.
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Both sides are released after each sequence, so the next one starts from nothing.
    quick.release();
    full.release();
  }
}

}  // namespace
