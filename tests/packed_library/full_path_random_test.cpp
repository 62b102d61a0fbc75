// The quick ways of the model calls against the full path, on random call sequences: the
// packed library and the copy built with OSC_FULL_MODEL_PATH run the same long sequences of
// legal and illegal calls in every state, in both interfaces, with snapshots taken in one
// state and restored in another, logging switched on and off on the way, and a logger that
// calls back into the library (into a second instance, and into the instance that is
// reporting). After every call both must agree in everything (full_path_sides.h). The seeds
// are fixed, so a failure names the call that shows it.
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "full_path_sides.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The model's variables (modelDescription.xml), the same with other demand levels, and
// references it does not have: another category, an index past the end, a string.
constexpr fmi2ValueReference kReferences[] = {
    kC1,        kD1,        kM1,        kX1,        kV1,        kDerX1,     kDerV1,
    kY1,        kY2,        kFk,        kW1,        kW2,        0x13000000, 0x44000000,
    0x7F000000, 0x01000000, 0x02000005, 0x08000000, 0x05000001};
constexpr double kValues[] = {1.0, 0.0, 0.5, -2.0, 2.0, 1e-3, kNaN};
constexpr double kTimes[] = {0.0, 0.1, 0.25, 1.0, 2.5, -1.0, 1e-300};
constexpr double kSteps[] = {0.0, 1e-300, 1e-17, 1e-3, 0.05, 0.3, 2.0, -0.1};
constexpr size_t kCounts[] = {2, 2, 2, 1, 3, 0};

class Draw {
 public:
  explicit Draw(uint64_t seed) : engine_(seed) {}
  // Reduces the engine's output modulo n, giving a value in [0, n); n must not be zero, since the
  // modulo would then be undefined.
  size_t below(size_t n) { return static_cast<size_t>(engine_() % n); }
  // True when the draw in [0, inN) is zero, so chance(2) is a coin toss and chance(12) holds about
  // one time in twelve.
  bool chance(size_t inN) { return below(inN) == 0; }
  template <typename T, size_t N>
  T from(const T (&table)[N]) {
    return table[below(N)];
  }
  // Draws one to four references, each picked independently, so the same reference can appear more
  // than once in a single call.
  std::vector<fmi2ValueReference> references() {
    std::vector<fmi2ValueReference> refs(1 + below(4));
    for (fmi2ValueReference& r : refs) r = from(kReferences);
    return refs;
  }

 private:
  std::mt19937_64 engine_;
};

// Every caller draws from the quick side only, and only while quick.c is set (see the choice made
// in the test loop), so the cast instance is never null here.
ModelInstance* record(const Side& s) { return static_cast<ModelInstance*>(s.c); }

// Values a call delivered, as doubles, whatever their type.
template <typename T>
void deliver(Side& s, const T* values, size_t n) {
  for (size_t i = 0; i < n; ++i) s.values.push_back(static_cast<double>(values[i]));
}

// All arguments are drawn before the lambda is built and captured by value, so both sides receive
// exactly the same call. About one time in twelve a GUID other than kGuid is passed, which should
// make instantiation fail on both sides.
Call instantiate(Draw& d) {
  const fmi2Type type = d.chance(2) ? fmi2ModelExchange : fmi2CoSimulation;
  const fmi2Boolean loggingOn = d.chance(2) ? fmi2True : fmi2False;
  const char* guid = d.chance(12) ? "{B9A6F0C4-D497-4270-82BD-B3082AB8B5ED}" : kGuid;
  return [=](Side& s) {
    s.c = s.fmi.instantiate("twin", type, guid, "", &s.callbacks, fmi2False, loggingOn);
    // Instantiation returns no status of its own, so success is reported as fmi2OK when an
    // instance came back and as fmi2Error otherwise.
    return s.c != nullptr ? fmi2OK : fmi2Error;
  };
}

// What a call does; each kind draws its arguments itself.
enum Kind {
  // kKinds comes last and counts the kinds (27), which lets random_call draw any kind uniformly.
  Setup, EnterInitialization, ExitInitialization, EnterEventMode, NewDiscreteStates,
  EnterContinuousTime, CompletedStep, SetTime, SetStates, GetDerivatives, GetIndicators,
  GetStatesOrNominals, GetReal, GetIntegerOrBoolean, SetReal, SetOtherTypes,
  DirectionalDerivative, DoStep, InputOutputDerivatives, StatusQueries, Terminate, Reset,
  TakeSnapshot, RestoreSnapshot, OtherSnapshotCalls, Logging, HostChange, kKinds
};

// One call of the given kind on an existing instance, with arguments drawn from values that
// matter (failing masses, not-a-number, zero and past-the-end counts, steps too short to
// integrate, off communication points, orders beyond the maximum).
Call call_of_kind(Draw& d, const Side& quick, Kind kind) {
  // The kinds that are a function of the instance alone.
  using InstanceFunction = fmi2Status (*FmuFunctions::*)(fmi2Component);
  // For these six kinds the call takes only the instance, so one lambda that calls through a
  // member pointer of FmuFunctions covers them all.
  static const std::pair<Kind, InstanceFunction> kInstanceFunctions[] = {
      {EnterInitialization, &FmuFunctions::enterInitializationMode},
      {ExitInitialization, &FmuFunctions::exitInitializationMode},
      {EnterEventMode, &FmuFunctions::enterEventMode},
      {EnterContinuousTime, &FmuFunctions::enterContinuousTimeMode},
      {Terminate, &FmuFunctions::terminate},
      {Reset, &FmuFunctions::reset}};
  for (const auto& [instanceKind, function] : kInstanceFunctions) {
    if (instanceKind == kind)
      return [function = function](Side& s) { return (s.fmi.*function)(s.c); };
  }
  switch (kind) {
    case Setup: {
      const fmi2Boolean tolerance = d.chance(2), stop = d.chance(2);
      // Adding 0.3 to a drawn time can give a stop time before the start, for example -1.0 + 0.3 =
      // -0.7, or 0.1 + 0.3 = 0.4 against a start of 0.5.
      const double start = d.chance(3) ? 0.5 : 0.0, stopTime = d.from(kTimes) + 0.3;
      return [=](Side& s) {
        return s.fmi.setupExperiment(s.c, tolerance, 1e-6, start, stop, stopTime);
      };
    }
    case NewDiscreteStates: {
      // One time in twenty, no event info structure is passed at all.
      const bool noInfo = d.chance(20);
      return [=](Side& s) {
        fmi2EventInfo info{};
        // The structure is zero-filled and its event time set to -3.0, so any field the call
        // leaves unwritten still has the same value on both sides.
        info.nextEventTime = -3.0;
        const fmi2Status status = s.fmi.newDiscreteStates(s.c, noInfo ? nullptr : &info);
        s.values = {double(info.newDiscreteStatesNeeded), double(info.terminateSimulation),
                    double(info.nominalsOfContinuousStatesChanged),
                    double(info.valuesOfContinuousStatesChanged),
                    double(info.nextEventTimeDefined), info.nextEventTime};
        return status;
      };
    }
    case CompletedStep:
      return [](Side& s) {
        // 3 is neither fmi2True nor fmi2False, so an output the call does not write shows up as 3
        // on both sides.
        fmi2Boolean event = 3, terminate = 3;
        const fmi2Status status = s.fmi.completedIntegratorStep(s.c, fmi2True, &event, &terminate);
        s.values = {double(event), double(terminate)};
        return status;
      };
    case SetTime: {
      // Half the time this is 0.01 past the quick side's current time, read once when the call is
      // built; otherwise a table time, which may lie in the past or be negative.
      const double t = d.chance(2) ? record(quick)->time + 0.01 : d.from(kTimes);
      return [=](Side& s) { return s.fmi.setTime(s.c, t); };
    }
    case SetStates: {
      // The third state, 7.0, is read only when the drawn count is 3.
      const double x[3] = {d.from(kValues), d.from(kValues), 7.0};
      const size_t n = d.from(kCounts);
      return [=](Side& s) { return s.fmi.setContinuousStates(s.c, x, n); };
    }
    case GetDerivatives: {
      const size_t n = d.from(kCounts);
      return [=](Side& s) {
        // All three slots are delivered whatever n is, so a slot past n must keep its -1 on both
        // sides.
        double der[3] = {-1, -1, -1};
        const fmi2Status status = s.fmi.getDerivatives(s.c, der, n);
        deliver(s, der, 3);
        return status;
      };
    }
    case GetIndicators: {
      // The count is zero or one.
      const size_t n = d.below(2);
      return [=](Side& s) {
        double z[2] = {-1, -1};
        const fmi2Status status = s.fmi.getEventIndicators(s.c, z, n);
        deliver(s, z, 2);
        return status;
      };
    }
    case GetStatesOrNominals: {
      const bool nominals = d.chance(2);
      const size_t n = d.from(kCounts);
      return [=](Side& s) {
        double x[3] = {-1, -1, -1};
        const fmi2Status status = nominals ? s.fmi.getNominalsOfContinuousStates(s.c, x, n)
                                           : s.fmi.getContinuousStates(s.c, x, n);
        deliver(s, x, 3);
        return status;
      };
    }
    case GetReal: {
      const std::vector<fmi2ValueReference> refs = d.references();
      return [=](Side& s) {
        std::vector<double> values(refs.size(), -1.0);
        const fmi2Status status = s.fmi.getReal(s.c, refs.data(), refs.size(), values.data());
        deliver(s, values.data(), values.size());
        return status;
      };
    }
    case GetIntegerOrBoolean: {
      const std::vector<fmi2ValueReference> refs = d.references();
      const bool boolean = d.chance(2);
      return [=](Side& s) {
        // The same int buffer serves booleans and integers, since fmi2Boolean and fmi2Integer are
        // both int in FMI 2.0.
        std::vector<int> values(refs.size(), -1);
        const fmi2Status status =
            boolean ? s.fmi.getBoolean(s.c, refs.data(), refs.size(), values.data())
                    : s.fmi.getInteger(s.c, refs.data(), refs.size(), values.data());
        deliver(s, values.data(), values.size());
        return status;
      };
    }
    case SetReal: {
      const std::vector<fmi2ValueReference> refs = d.references();
      std::vector<double> values(refs.size());
      for (double& v : values) v = d.from(kValues);
      return [=](Side& s) { return s.fmi.setReal(s.c, refs.data(), refs.size(), values.data()); };
    }
    case SetOtherTypes: {
      const fmi2ValueReference ref = d.from(kReferences);
      // 0, 1 or 2; passed to setBoolean, the value 2 is neither true nor false.
      const int value = static_cast<int>(d.below(3));
      const bool boolean = d.chance(2), text = d.chance(3);
      return [=](Side& s) {
        if (text) {
          const fmi2String given = "text";
          fmi2String got = nullptr;
          const fmi2Status set = s.fmi.setString(s.c, &ref, 1, &given);
          // Both statuses are recorded, but the returned string is not, since each library hands
          // back its own pointer.
          s.values = {double(set), double(s.fmi.getString(s.c, &ref, 1, &got))};
          return set;
        }
        return boolean ? s.fmi.setBoolean(s.c, &ref, 1, &value)
                       : s.fmi.setInteger(s.c, &ref, 1, &value);
      };
    }
    case DirectionalDerivative: {
      const std::vector<fmi2ValueReference> unknown = d.references(), known = d.references();
      return [=](Side& s) {
        const std::vector<double> seed(known.size(), 1.0);
        std::vector<double> result(unknown.size(), -1.0);
        const fmi2Status status = s.fmi.getDirectionalDerivative(
            s.c, unknown.data(), unknown.size(), known.data(), known.size(), seed.data(),
            result.data());
        deliver(s, result.data(), result.size());
        return status;
      };
    }
    case DoStep: {
      // One step in eight uses a communication point 1e-3 away from the current time; the step
      // size can be zero, negative or too short to integrate.
      const double off = d.chance(8) ? 1e-3 : 0.0, h = d.from(kSteps);
      const double cp = record(quick)->time + off;
      const fmi2Boolean noPriorState = d.chance(2);
      return [=](Side& s) { return s.fmi.doStep(s.c, cp, h, noPriorState); };
    }
    case InputOutputDerivatives: {
      // Two times in three the order is 1; otherwise it is 0, 1 or 2.
      const int order = d.chance(3) ? static_cast<int>(d.below(3)) : 1;
      // One time in four the reference is kY1, otherwise kFk.
      const fmi2ValueReference ref = d.chance(4) ? kY1 : kFk;
      const bool input = d.chance(2);
      const double value = d.from(kValues);
      return [=](Side& s) {
        if (input) return s.fmi.setRealInputDerivatives(s.c, &ref, 1, &order, &value);
        double derivative = -1.0;
        const fmi2Status status = s.fmi.getRealOutputDerivatives(s.c, &ref, 1, &order, &derivative);
        s.values = {derivative};
        return status;
      };
    }
    case StatusQueries: {
      // The status kind is drawn from 0 to 3, and which from 0 to 5, where 5 means cancelStep.
      const fmi2StatusKind statusKind = static_cast<fmi2StatusKind>(d.below(4));
      const size_t which = d.below(6);
      return [=](Side& s) {
        fmi2Status status = fmi2OK, answer = fmi2OK;
        fmi2Real real = -1;
        fmi2Integer integer = -1;
        fmi2Boolean boolean = -1;
        fmi2String text = nullptr;
        switch (which) {
          case 0: answer = s.fmi.getStatus(s.c, statusKind, &status); break;
          case 1: answer = s.fmi.getRealStatus(s.c, statusKind, &real); break;
          case 2: answer = s.fmi.getIntegerStatus(s.c, statusKind, &integer); break;
          case 3: answer = s.fmi.getBooleanStatus(s.c, statusKind, &boolean); break;
          case 4: answer = s.fmi.getStringStatus(s.c, statusKind, &text); break;
          default: answer = s.fmi.cancelStep(s.c); break;
        }
        // The text is compared only as null or not null, because the two libraries return pointers
        // into their own memory.
        s.values = {real, double(integer), double(boolean), double(text != nullptr)};
        return answer;
      };
    }
    case TakeSnapshot: {
      // The slot's current pointer is passed, so a slot that already holds a snapshot goes back to
      // the library; each side keeps three slots.
      const size_t slot = d.below(3);
      return [=](Side& s) { return s.fmi.getFMUstate(s.c, &s.snapshots[slot]); };
    }
    case RestoreSnapshot: {
      const size_t slot = d.below(3);
      // An empty slot passes a null state, which makes this an illegal restore.
      return [=](Side& s) { return s.fmi.setFMUstate(s.c, s.snapshots[slot]); };
    }
    case OtherSnapshotCalls: {
      const size_t slot = d.below(3), which = d.below(4);
      return [=](Side& s) {
        size_t size = 0;
        // The buffer holds only four bytes; deserialization therefore always reads four zero bytes
        // and never a real serialization.
        fmi2Byte bytes[4] = {};
        fmi2FMUstate made = nullptr;
        switch (which) {
          case 0: return s.fmi.freeFMUstate(s.c, &s.snapshots[slot]);
          case 1: return s.fmi.serializedFMUstateSize(s.c, s.snapshots[slot], &size);
          case 2: return s.fmi.serializeFMUstate(s.c, s.snapshots[slot], bytes, sizeof bytes);
          default: return s.fmi.deSerializeFMUstate(s.c, bytes, sizeof bytes, &made);
        }
      };
    }
    case Logging: {
      const fmi2Boolean on = d.chance(2);
      // Logging is switched with no categories named.
      return [=](Side& s) { return s.fmi.setDebugLogging(s.c, on, 0, nullptr); };
    }
    case HostChange: {
      // The host changes what its logger does, or (rarely) frees the instance.
      const size_t which = d.below(5);
      return [=](Side& s) {
        if (which == 0) {
          s.release_instance();
        } else if (which <= 2) {
          s.evaluateNestedOnMessage = !s.evaluateNestedOnMessage;
        } else {
          s.readOwnOnMessage = !s.readOwnOnMessage;
        }
        return fmi2OK;
      };
    }
    default:
      break;
  }
  // A no-op that returns fmi2OK on both sides. It is reached only for kind values not handled
  // above; draws below kKinds never land here.
  return [](Side&) { return fmi2OK; };
}

// The calls that take an instance on from where it is, by interface and state, as a host
// makes them most of the time.
const std::vector<Kind>& next_kinds(const ModelInstance* instance) {
  // Row i lists the kinds for an instance state value of i. A kind listed twice is drawn twice as
  // often, for example GetDerivatives in row 5.
  static const std::vector<Kind> kModelExchange[] = {
      {Setup, EnterInitialization, SetReal},
      {ExitInitialization, GetReal, SetReal, SetStates},
      {NewDiscreteStates, NewDiscreteStates, SetReal, GetReal},
      {NewDiscreteStates, NewDiscreteStates, SetReal},
      {EnterContinuousTime, EnterContinuousTime, NewDiscreteStates, TakeSnapshot},
      {SetTime, SetStates, GetDerivatives, GetDerivatives, CompletedStep, GetReal, EnterEventMode,
       SetReal, TakeSnapshot, RestoreSnapshot, DirectionalDerivative, GetIndicators},
      {Reset, GetReal, RestoreSnapshot},
  };
  static const std::vector<Kind> kCoSimulation[] = {
      {Setup, EnterInitialization, SetReal},
      {ExitInitialization, GetReal, SetReal},
      {DoStep}, {DoStep}, {DoStep},
      {DoStep, DoStep, DoStep, GetReal, SetReal, InputOutputDerivatives, TakeSnapshot,
       RestoreSnapshot, DirectionalDerivative},
      {Reset, GetReal, RestoreSnapshot},
  };
  // The state is reduced modulo 7 to stay within the seven rows, so a state value of 9 would use
  // row 2.
  const size_t state = static_cast<size_t>(instance->state) % 7;
  return instance->fmuType == fmi2ModelExchange ? kModelExchange[state] : kCoSimulation[state];
}

// Half the calls take the instance on, the others are any call at all.
Call random_call(Draw& d, const Side& quick) {
  // The quick side alone decides, and the resulting call then runs on both sides with the same
  // arguments.
  if (d.chance(2)) {
    const std::vector<Kind>& next = next_kinds(record(quick));
    return call_of_kind(d, quick, next[d.below(next.size())]);
  }
  return call_of_kind(d, quick, static_cast<Kind>(d.below(kKinds)));
}

TEST(FullPathRandom, RandomCallSequencesAgree) {
  Side quick(fmu_binary_path(OSC_BINARY_DIR).c_str());
  Side full(OSC_FULL_PATH_BINARY);
  ASSERT_TRUE(quick.library->loaded()) << quick.library->error();
  ASSERT_TRUE(full.library->loaded()) << full.library->error();
  constexpr size_t kCallsPerSeed = 2500;
  // Eight fixed seeds with 2500 calls each. Each seed gets a fresh Draw, so its sequence does not
  // depend on the seeds before it.
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Draw d(seed);
    // Each seed starts by creating the logger's inner instance on both sides, compared like any
    // other call.
    expect_same_call(quick, full, [](Side& s) { return s.instantiate_nested(); }, "nested");
    for (size_t k = 0; k < kCallsPerSeed; ++k) {
      // While the quick side has no instance, the only call made is an instantiation.
      // expect_same_call has already required both sides to agree on whether an instance exists.
      const Call call = quick.c == nullptr ? instantiate(d) : random_call(d, quick);
      expect_same_call(quick, full, call, "call " + std::to_string(k));
      // Stopping at the first failure leaves that call as the reported one, since every later call
      // would start from states that already differ.
      if (::testing::Test::HasFailure()) return;
    }
    // release frees the instances, snapshots and inner instance and switches off the logger's
    // callbacks, so the next seed starts from nothing.
    quick.release();
    full.release();
  }
}

}  // namespace
