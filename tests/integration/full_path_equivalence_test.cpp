// The quick ways of the model calls against the full path: the packed library and a copy
// built with OSC_FULL_MODEL_PATH run the same call sequences side by side (initialization,
// event iterations, parameter and input changes, failures, snapshots, co-simulation steps,
// a model call made from inside another one, unusual orders). After every call both must
// answer the same status, send the same messages, deliver the same values to the last bit
// and leave the instance exactly alike: value arrays, shared arrays, the instance's own
// fields and the whole model data block byte for byte.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fmu_fixture.h"
#include "model_data_block.h"

namespace {

// Value references used by the calls below, taken as the model defines them.
constexpr fmi2ValueReference c1 = 16777216, d1 = 16777217, m1 = 16777218, x1 = 33554432,
                             der_v1 = 587202561, y1 = 335544320, y2 = 335544321,
                             fk = 83886080, w2 = 369098753;
// der(x1) and the outputs again, asked for with demand 3 and 4 in the reference.
constexpr fmi2ValueReference der_x1_demand3 = (3u << 28) | (3u << 24);
constexpr fmi2ValueReference y1_demand4 = (4u << 28) | (4u << 24);

// One of the two libraries with its host: a logger that records every message and, when
// asked, evaluates a second instance of the same library from inside the callback (a model
// call made while another one of the thread is in progress).
struct Side {
  // Owns the loaded library; the function pointers in fmi are valid only while it lives.
  std::unique_ptr<FmuLibrary> library;
  FmuFunctions fmi{};
  // The environment pointer is this, which logger casts back to find its Side; allocation goes
  // straight to calloc and free.
  const fmi2CallbackFunctions callbacks;
  fmi2Component c = nullptr;
  fmi2Component nested = nullptr;
  // Set by nest_on_message; while on, each message makes logger evaluate the nested instance.
  bool evaluateNestedOnMessage = false;
  // Messages the nested evaluation sends reach this same logger; the flag stops each of them from
  // starting another evaluation.
  bool inNested = false;
  // Slots chosen by index in get_state, set_state and free_state.
  fmi2FMUstate snapshots[2] = {nullptr, nullptr};
  std::vector<std::string> log;  // "name|status|text" of every message since the last call
  std::vector<double> values;    // what the last call delivered
  std::vector<double> nestedValues;  // what the evaluations from inside the logger got

  explicit Side(const char* path)
      : library(std::make_unique<FmuLibrary>(path)),
        callbacks{&Side::logger, &calloc, &free, nullptr, this} {
    // On a failed load fmi stays zeroed; the test asserts loaded() before any call.
    if (!library->loaded()) return;
// OSC_FMI2_FUNCTIONS applies this to each (member, Name) pair it lists, e.g. getDerivatives with
// "fmi2GetDerivatives".
#define OSC_FMI2_LOAD(member, Name) fmi.member = library->function<fmi2##Name##TYPE>("fmi2" #Name);
    OSC_FMI2_FUNCTIONS(OSC_FMI2_LOAD)
#undef OSC_FMI2_LOAD
  }
  // The sequence loop frees and nulls both after each sequence, so this only frees what an early
  // return left behind.
  ~Side() {
    if (nested != nullptr) fmi.freeInstance(nested);
    if (c != nullptr) fmi.freeInstance(c);
  }

  // The category and the variadic arguments are not recorded; the message text is kept as given,
  // unformatted.
  static void logger(fmi2ComponentEnvironment environment, fmi2String instanceName,
                     fmi2Status status, fmi2String, fmi2String message, ...) {
    Side* side = static_cast<Side*>(environment);
    // Null name or message becomes "<null>", so both sides still produce comparable entries.
    side->log.push_back(std::string(instanceName ? instanceName : "<null>") + "|" +
                        std::to_string(status) + "|" + (message ? message : "<null>"));
    if (side->evaluateNestedOnMessage && side->nested != nullptr && !side->inNested) {
      side->inNested = true;
      // Fixed inputs, so both sides' nested results can be compared bit for bit.
      const double x[2] = {0.5, -0.25};
      double der[2] = {0, 0};
      side->fmi.setTime(side->nested, 0.125);
      side->fmi.setContinuousStates(side->nested, x, 2);
      const fmi2Status nestedStatus = side->fmi.getDerivatives(side->nested, der, 2);
      // Three values per message: the status as a double, then the two derivatives.
      side->nestedValues.insert(side->nestedValues.end(),
                                {static_cast<double>(nestedStatus), der[0], der[1]});
      side->inNested = false;
    }
  }
};

// A call of the sequence: it works on one side and may put what it got into side.values.
using Call = std::function<fmi2Status(Side&)>;

// A named list of calls, run in order on both sides.
struct Sequence {
  const char* name;
  std::vector<Call> calls;
};

// ---- calls ----

Call instantiate(fmi2Type type, fmi2Boolean loggingOn) {
  return [=](Side& s) {
    s.c = s.fmi.instantiate("twin", type, kGuid, "", &s.callbacks, fmi2False, loggingOn);
    // The outcome is judged only by whether a component came back.
    return s.c != nullptr ? fmi2OK : fmi2Error;
  };
}
Call instantiate_nested() {
  return [](Side& s) {
    // The inner instance gets the same callbacks, so its messages also reach this Side's logger.
    s.nested =
        s.fmi.instantiate("inner", fmi2ModelExchange, kGuid, "", &s.callbacks, fmi2False, fmi2True);
    // Brought to continuous-time mode; only the last call's status is returned.
    if (s.nested == nullptr) return fmi2Error;
    fmi2EventInfo info{};
    s.fmi.enterInitializationMode(s.nested);
    s.fmi.exitInitializationMode(s.nested);
    s.fmi.newDiscreteStates(s.nested, &info);
    return s.fmi.enterContinuousTimeMode(s.nested);
  };
}
Call nest_on_message(bool on) {
  return [=](Side& s) {
    s.evaluateNestedOnMessage = on;
    return fmi2OK;
  };
}
Call setup(fmi2Boolean toleranceDefined, double tolerance) {
  return [=](Side& s) {
    // Start time 0, no stop time.
    return s.fmi.setupExperiment(s.c, toleranceDefined, tolerance, 0.0, fmi2False, 0.0);
  };
}
Call enter_init() { return [](Side& s) { return s.fmi.enterInitializationMode(s.c); }; }
Call exit_init() { return [](Side& s) { return s.fmi.exitInitializationMode(s.c); }; }
Call new_discrete_states() {
  return [](Side& s) {
    // Zeroed, so fields the library leaves unwritten compare equal across sides.
    fmi2EventInfo info{};
    const fmi2Status status = s.fmi.newDiscreteStates(s.c, &info);
    // Flags converted to doubles so they go through the same bitwise comparison as values.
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
    // The third entry lets set_states(…, 3) pass a readable extra state to a model with two.
    const double x[3] = {a, b, 7.0};
    return s.fmi.setContinuousStates(s.c, x, n);
  };
}
Call get_derivatives(size_t n = 2) {
  return [=](Side& s) {
    // Pre-filled with -1 and all three copied, so a write past n, or a missing one, shows as a
    // difference.
    double der[3] = {-1, -1, -1};
    const fmi2Status status = s.fmi.getDerivatives(s.c, der, n);
    s.values.assign(der, der + 3);
    return status;
  };
}
Call get_indicators() {
  return [](Side& s) {
    double z[1] = {-1};
    // Asks for zero indicators; z is never read back, only the status counts.
    return s.fmi.getEventIndicators(s.c, z, 0);
  };
}
Call get_reals(std::vector<fmi2ValueReference> refs) {
  return [=](Side& s) {
    // Filled with -1 first, so elements the library leaves unwritten compare as -1 on both sides.
    s.values.assign(refs.size(), -1.0);
    return s.fmi.getReal(s.c, refs.data(), refs.size(), s.values.data());
  };
}
Call set_real(fmi2ValueReference vr, double value) {
  // vr and value live in the closure, so their addresses stay valid for the call.
  return [=](Side& s) { return s.fmi.setReal(s.c, &vr, 1, &value); };
}
Call completed_step() {
  return [](Side& s) {
    // 3 is neither fmi2True nor fmi2False, so an output left unwritten shows up as 3.
    fmi2Boolean event = 3, terminate = 3;
    const fmi2Status status = s.fmi.completedIntegratorStep(s.c, fmi2True, &event, &terminate);
    s.values = {double(event), double(terminate)};
    return status;
  };
}
Call directional_derivative() {
  return [](Side& s) {
    const fmi2ValueReference unknown[2] = {der_v1, y2}, known[2] = {x1, fk};
    // Seeds 1 for x1 and 0.5 for fk; both results are compared.
    const double seed[2] = {1.0, 0.5};
    double result[2] = {0, 0};
    const fmi2Status status =
        s.fmi.getDirectionalDerivative(s.c, unknown, 2, known, 2, seed, result);
    s.values.assign(result, result + 2);
    return status;
  };
}
Call do_step(double cp, double h) {
  // The last argument is fmi2True.
  return [=](Side& s) { return s.fmi.doStep(s.c, cp, h, fmi2True); };
}
Call terminate() { return [](Side& s) { return s.fmi.terminate(s.c); }; }
Call reset() { return [](Side& s) { return s.fmi.reset(s.c); }; }
Call logging(fmi2Boolean on) {
  // Zero categories and a null list.
  return [=](Side& s) { return s.fmi.setDebugLogging(s.c, on, 0, nullptr); };
}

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
  // t = t0 + 0.01k and states (1 - 0.1k, 0.05k); for n = 4 from 0 the times are 0, 0.01, 0.02,
  // 0.03, with outputs read at k = 0 and 2.
  for (int k = 0; k < n; ++k) {
    const double t = t0 + 0.01 * k;
    calls.push_back(set_time(t));
    calls.push_back(set_states(1.0 - 0.1 * k, 0.05 * k));
    calls.push_back(get_derivatives());
    if (k % 2 == 0) calls.push_back(get_reals({y1, y2, w2, der_v1}));
  }
}

// The usual way to continuous-time mode, with no tolerance.
std::vector<Call> model_exchange_start(fmi2Boolean loggingOn) {
  return {instantiate(fmi2ModelExchange, loggingOn), setup(fmi2False, 0.0), enter_init(),
          exit_init(), new_discrete_states(), enter_continuous()};
}

// Concatenates the parts in order.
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
  // Built afresh on each call, so the two tables hold separate closures.
  std::vector<Sequence> all;
  // Includes repeated evaluations with nothing changed, c1 set twice to the same value, an event
  // iteration, evaluation after terminate, and a reset with a second initialization.
  all.push_back({"model exchange with events, input and parameter changes",
                 join({model_exchange_start(loggingOn), {directional_derivative()},
                       cycles(4, 0.0),
                       {set_real(fk, 0.5), get_derivatives(), get_derivatives(),
                        set_real(c1, 2.0), get_reals({y1, w2}), get_derivatives(),
                        set_real(c1, 2.0), get_derivatives(), completed_step(),
                        get_indicators(), get_reals({der_x1_demand3, y1_demand4}),
                        enter_event(), set_real(d1, 0.25), new_discrete_states(),
                        new_discrete_states(), enter_continuous()},
                       cycles(3, 0.1),
                       {terminate(), get_derivatives(), reset(), setup(fmi2False, 0.0),
                        enter_init(), exit_init(), new_discrete_states(), enter_continuous()},
                       cycles(2, 0.0), {terminate()}})});
  // Evaluations before setup and inside initialization mode, including a parameter change there.
  all.push_back({"initialization mode: gets, sets and parameter changes",
                 {instantiate(fmi2ModelExchange, loggingOn), get_derivatives(),
                  set_states(2.0, 1.0), setup(fmi2False, 0.0), enter_init(),
                  get_reals({y1, y2, w2}), set_real(m1, 4.0), get_reals({der_v1}),
                  get_derivatives(), set_states(0.5, 0.5), get_derivatives(), exit_init(),
                  get_derivatives(), set_time(0.5), new_discrete_states(),
                  enter_continuous(), set_time(0.5), get_derivatives(), terminate()}});
  // m1 = 0 divides by zero; evaluation continues through the failure, an event and a repaired
  // mass.
  all.push_back({"division by zero in continuous time, then a repaired mass",
                 join({model_exchange_start(loggingOn), cycles(2, 0.0),
                       {set_real(m1, 0.0), get_derivatives(), get_derivatives(),
                        get_reals({y1, y2}), set_time(0.3), get_derivatives(),
                        set_real(m1, 2.0), get_derivatives(), set_time(0.4),
                        set_states(0.1, 0.2), get_derivatives(), set_real(m1, 0.0),
                        set_states(0.3, 0.2), enter_event(), new_discrete_states(),
                        get_derivatives(), terminate()}})});
  // The failure happens already in initialization; reset with m1 = 1 must bring both sides back
  // alike.
  all.push_back({"division by zero at initialization",
                 {instantiate(fmi2ModelExchange, loggingOn), set_real(m1, 0.0),
                  setup(fmi2False, 0.0), enter_init(), get_derivatives(), terminate(),
                  reset(), set_real(m1, 1.0), enter_init(), get_reals({der_v1}),
                  exit_init(), terminate()}});
  // Snapshot, parameter change and more cycles, then a restore; the results after the restore must
  // match on both sides.
  all.push_back({"snapshots taken and restored between cycles",
                 join({model_exchange_start(loggingOn), cycles(3, 0.0),
                       {get_state(0), set_real(fk, -1.0), directional_derivative()},
                       cycles(3, 0.03),
                       {set_state(0), get_derivatives(), get_reals({y1, w2}),
                        directional_derivative(), get_derivatives()},
                       cycles(2, 0.03), {free_state(0), terminate()}})});
  // Double enter_init and terminate, three states and one derivative where two are expected, and
  // logging toggled mid-run.
  all.push_back({"unusual orders: wrong states, counts and repeated gets",
                 join({{instantiate(fmi2ModelExchange, loggingOn), set_time(1.0),
                        get_reals({y1}), setup(fmi2False, 0.0), enter_init(), enter_init(),
                        exit_init(), set_time(0.1), get_derivatives(), get_derivatives(),
                        new_discrete_states(), enter_continuous(), logging(fmi2False),
                        set_states(1.0, 2.0, 3), get_derivatives(3), get_derivatives(1),
                        get_derivatives(), logging(fmi2True), set_states(1.0, 2.0),
                        get_reals({y1}), get_derivatives(), set_time(0.2),
                        get_reals({der_v1, y1}), get_derivatives()},
                       cycles(2, 0.3), {terminate(), terminate()}})});
  // The inner instance exists before the outer one; nesting is on through the cycles and the m1 =
  // 0 failure, then off again.
  all.push_back({"a model call made from inside another one",
                 join({{instantiate_nested()}, model_exchange_start(loggingOn),
                       {nest_on_message(true)}, cycles(2, 0.0),
                       {set_real(m1, 0.0), get_derivatives(), set_real(m1, 1.0),
                        get_derivatives(), nest_on_message(false)},
                       cycles(2, 0.1), {terminate()}})});

  // Tolerance 1e-6; six steps of 0.01 then take the instance from 0 to 0.06.
  std::vector<Call> cosim = {instantiate(fmi2CoSimulation, loggingOn), setup(fmi2True, 1e-6),
                             enter_init(), get_reals({y1, y2}), exit_init()};
  for (int k = 0; k < 6; ++k) {
    cosim.push_back(do_step(0.01 * k, 0.01));
    cosim.push_back(get_reals({y1, y2}));
  }
  // Snapshot at 0.07, a zero-length step at 0.08, a restore and one 0.02 step to 0.09, then m1 = 0
  // for a failing step.
  for (Call c : {set_real(fk, 1.0), do_step(0.06, 0.01), get_reals({y1, y2, w2}),
                 get_state(1), set_real(c1, 3.0), do_step(0.07, 0.01), do_step(0.08, 0.0),
                 get_reals({y1, der_v1}), set_state(1), do_step(0.07, 0.02),
                 get_reals({y1, y2}), free_state(1), set_real(m1, 0.0), do_step(0.09, 0.01),
                 get_reals({y1}), terminate()})
    cosim.push_back(c);
  all.push_back({"co-simulation steps with changes, a snapshot and a failure",
                 cosim});
  return all;
}

// ---- comparison ----

template <typename T>
void expect_same_array(const T* a, const T* b, int64_t n, const std::string& what) {
  // Both null or both non-null; then the bytes of n elements are compared, so floating values are
  // compared bitwise.
  ASSERT_EQ(a == nullptr, b == nullptr) << what;
  if (a != nullptr) {
    EXPECT_EQ(0, std::memcmp(a, b, sizeof(T) * static_cast<size_t>(n))) << what;
  }
}

// A copy of a data block with the parts that belong to its own instance and library put in
// a form that both libraries share: the links to the instance's shared arrays and to the
// instance itself, the thread record cache (each library has its own records), and
// pointers into the block itself.
std::vector<unsigned char> comparable_block(const ModelDataBlock* block,
                                            const ModelInstance* instance) {
  std::vector<unsigned char> bytes(sizeof(ModelDataBlock));
  std::memcpy(bytes.data(), block, sizeof(ModelDataBlock));
  ModelDataBlock* copy = reinterpret_cast<ModelDataBlock*>(bytes.data());
  // The links are checked against this instance before they are blanked, so blanking can't hide a
  // wrong link.
  EXPECT_EQ(block->sharedRealsLink, instance->sharedReals);
  EXPECT_EQ(block->sharedIntsLink, instance->sharedInts);
  EXPECT_EQ(block->owner, static_cast<const void*>(instance));
  copy->sharedRealsLink = nullptr;
  copy->sharedIntsLink = nullptr;
  copy->owner = nullptr;
  // Each library has its own records here, so the cache is left out of the comparison.
  std::memset(static_cast<void*>(&copy->threadCache), 0, sizeof copy->threadCache);
  // Only whether delay tables exist is compared: the pointer becomes 0 or 1.
  copy->delayTables = reinterpret_cast<DelayTables*>(block->delayTables != nullptr ? 1 : 0);
  // Pointers into the block become offsets from its start, so equal layouts compare equal at
  // different addresses.
  for (int i = 0; i < kBlockStringSlots; ++i)
    if (block->stringSlots[i] != nullptr)
      copy->stringSlots[i] = reinterpret_cast<char*>(block->stringSlots[i] -
                                                     reinterpret_cast<const char*>(block));
  return bytes;
}

void expect_same_instance(const ModelInstance* a, const ModelInstance* b, const std::string& at) {
  ASSERT_EQ(a == nullptr, b == nullptr) << at;
  if (a == nullptr) return;
// Compares each field's bytes, so floating fields must match to the bit, not just by ==.
#define OSC_SAME_FIELD(field) EXPECT_EQ(0, std::memcmp(&a->field, &b->field, sizeof a->field)) \
    << at << ": " #field;
  OSC_SAME_FIELD(startTime) OSC_SAME_FIELD(stopTimeDefined) OSC_SAME_FIELD(stopTime)
  OSC_SAME_FIELD(toleranceDefined) OSC_SAME_FIELD(tolerance) OSC_SAME_FIELD(fmuType)
  OSC_SAME_FIELD(loggingOn) OSC_SAME_FIELD(nx) OSC_SAME_FIELD(nu) OSC_SAME_FIELD(ny)
  OSC_SAME_FIELD(nw) OSC_SAME_FIELD(np) OSC_SAME_FIELD(ns) OSC_SAME_FIELD(nz)
  OSC_SAME_FIELD(time) OSC_SAME_FIELD(computedLevel) OSC_SAME_FIELD(state)
  OSC_SAME_FIELD(terminatedByModel) OSC_SAME_FIELD(resultRecordingOn)
  OSC_SAME_FIELD(snapshotBuffersReady) OSC_SAME_FIELD(dirty) OSC_SAME_FIELD(restartIntegrator)
  OSC_SAME_FIELD(jacobianStale) OSC_SAME_FIELD(firstEventCall) OSC_SAME_FIELD(eventUpdated)
  OSC_SAME_FIELD(qiErr) OSC_SAME_FIELD(inlineStepCount) OSC_SAME_FIELD(startValuesChanged)
#undef OSC_SAME_FIELD
  EXPECT_STREQ(a->instanceName, b->instanceName) << at;
  // The prefix is compared as the range up to logPrefixEnd, not as a C string.
  EXPECT_EQ(std::string(a->logPrefix, static_cast<size_t>(a->logPrefixEnd - a->logPrefix)),
            std::string(b->logPrefix, static_cast<size_t>(b->logPrefixEnd - b->logPrefix)))
      << at;
  // Only whether an integrator exists is compared.
  EXPECT_EQ(a->integrator == nullptr, b->integrator == nullptr) << at;
  // Each array is compared over its count plus one element.
  expect_same_array(a->states, b->states, a->nx + 1, at + ": states");
  expect_same_array(a->parameters, b->parameters, a->np + 1, at + ": parameters");
  expect_same_array(a->derivatives, b->derivatives, a->nx + 1, at + ": derivatives");
  expect_same_array(a->inputs, b->inputs, a->nu + 1, at + ": inputs");
  expect_same_array(a->outputs, b->outputs, a->ny + 1, at + ": outputs");
  expect_same_array(a->auxiliaries, b->auxiliaries, a->nw + 1, at + ": auxiliaries");
  expect_same_array(a->crossings, b->crossings, a->nz + 1, at + ": crossings");
  expect_same_array(a->stateNominals, b->stateNominals, a->nx + 1, at + ": nominals");
  expect_same_array(a->statesAtEvent, b->statesAtEvent, a->nx + 1, at + ": states at event");
  expect_same_array(a->sharedReals, b->sharedReals, kSharedRealCount, at + ": sharedReals");
  expect_same_array(a->sharedInts, b->sharedInts, kSharedIntCount, at + ": sharedInts");
  ASSERT_EQ(a->dataBlock == nullptr, b->dataBlock == nullptr) << at;
  if (a->dataBlock == nullptr) return;
  const std::vector<unsigned char> blockA = comparable_block(a->dataBlock, a);
  const std::vector<unsigned char> blockB = comparable_block(b->dataBlock, b);
  // Only the first differing byte is reported.
  for (size_t i = 0; i < blockA.size(); ++i) {
    if (blockA[i] != blockB[i]) {
      ADD_FAILURE() << at << ": data blocks differ first at byte " << i;
      break;
    }
  }
}

TEST(FullPathEquivalence, QuickWaysLeaveEverythingAsTheFullPath) {
  Side quick(fmu_binary_path(OSC_BINARY_DIR).c_str());
  Side full(OSC_FULL_PATH_BINARY);
  ASSERT_TRUE(quick.library->loaded()) << quick.library->error();
  ASSERT_TRUE(full.library->loaded()) << full.library->error();
  // Different addresses show the two are separate loads, not one library opened twice.
  ASSERT_NE(quick.fmi.getDerivatives, full.fmi.getDerivatives);

  // Logging-off sequences run first, then the same ones with logging on.
  std::vector<Sequence> table = sequences(fmi2False);
  for (Sequence& sequence : sequences(fmi2True)) table.push_back(std::move(sequence));
  for (const Sequence& sequence : table) {
    SCOPED_TRACE(sequence.name);
    Side* sides[2] = {&quick, &full};
    for (size_t k = 0; k < sequence.calls.size(); ++k) {
      fmi2Status status[2];
      for (int i = 0; i < 2; ++i) {
        // Cleared per call, so only what this call produced is compared.
        sides[i]->log.clear();
        sides[i]->values.clear();
        sides[i]->nestedValues.clear();
        status[i] = sequence.calls[k](*sides[i]);
      }
      const std::string at = "call " + std::to_string(k);
      // A status mismatch stops the test, since every later call would diverge anyway.
      ASSERT_EQ(status[0], status[1]) << at;
      EXPECT_EQ(quick.log, full.log) << at;
      // A pointer to member lets one loop compare both value vectors.
      for (auto values : {&Side::values, &Side::nestedValues}) {
        ASSERT_EQ((quick.*values).size(), (full.*values).size()) << at;
        for (size_t v = 0; v < (quick.*values).size(); ++v)
          EXPECT_TRUE(same_bits((quick.*values)[v], (full.*values)[v]))
              << at << ": value " << v << " " << (quick.*values)[v] << " != " << (full.*values)[v];
      }
      expect_same_instance(static_cast<ModelInstance*>(quick.c),
                           static_cast<ModelInstance*>(full.c), at);
      expect_same_instance(static_cast<ModelInstance*>(quick.nested),
                           static_cast<ModelInstance*>(full.nested), at + " (inner instance)");
      // ASSERTs inside the helpers return only from them; this passes a fatal failure up and ends
      // the test.
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Frees both instances and turns nesting off, so each sequence starts from nothing.
    for (Side* side : sides) {
      if (side->nested != nullptr) side->fmi.freeInstance(side->nested);
      if (side->c != nullptr) side->fmi.freeInstance(side->c);
      side->nested = side->c = nullptr;
      side->evaluateNestedOnMessage = false;
    }
  }
}

}  // namespace
