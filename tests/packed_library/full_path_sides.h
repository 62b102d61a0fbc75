// The packed library and a copy built with OSC_FULL_MODEL_PATH, side by side: each with a
// host of its own that records every message and can call back into the library from its
// logger, and the comparison of everything the two leave after a call (status, messages,
// delivered values to the last bit, and the instances: value arrays, shared arrays, the
// instance's own fields and the whole model data block byte for byte).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fmu_fixture.h"
#include "model_data_block.h"

// A message as the two sides must agree on it: the processor times of the solver's
// statistics report (elapsed time, time spent in the right-hand side and in the root
// function) are measured, not computed, and are left out.
inline std::string comparable_message(const char* message) {
  std::string text = message != nullptr ? message : "<null>";
  if (text.rfind("Sundials CVode Statistics", 0) != 0 && text.rfind("Rejected count", 0) != 0)
    return text;
  static const std::regex measured(R"((Simulation time +: )[0-9.]+ s|\([0-9.]+ s\))");
  return std::regex_replace(text, measured, "$1(measured)");
}

// One of the two libraries with its host. The logger records every message and, when asked,
// calls back into the library from inside the callback: it evaluates a second instance of
// the same library (a model call made while another one of the thread is in progress) or
// reads values of the instance that sent the message.
struct Side {
  std::unique_ptr<FmuLibrary> library;
  FmuFunctions fmi{};
  const fmi2CallbackFunctions callbacks;
  fmi2Component c = nullptr;
  fmi2Component nested = nullptr;
  bool evaluateNestedOnMessage = false;
  bool readOwnOnMessage = false;
  bool inCallback = false;
  fmi2FMUstate snapshots[3] = {nullptr, nullptr, nullptr};
  std::vector<std::string> log;      // "name|status|text" of every message since the last call
  std::vector<double> values;        // what the last call delivered
  std::vector<double> nestedValues;  // what the calls from inside the logger got

  explicit Side(const char* path)
      : library(std::make_unique<FmuLibrary>(path)),
        callbacks{&Side::logger, &calloc, &free, nullptr, this} {
    fmi = library->functions();
  }
  ~Side() { release(); }

  // Frees the snapshots, the instance and the nested instance, and ends the callbacks.
  void release() {
    release_instance();
    if (nested != nullptr) fmi.freeInstance(nested);
    nested = nullptr;
    evaluateNestedOnMessage = readOwnOnMessage = false;
  }
  // Frees the instance with its snapshots (they use its callbacks).
  void release_instance() {
    if (c == nullptr) return;
    for (fmi2FMUstate& snapshot : snapshots) fmi.freeFMUstate(c, &snapshot);
    fmi2Component instance = c;
    c = nullptr;  // no callback into an instance being freed
    fmi.freeInstance(instance);
  }

  // A model-exchange instance in continuous-time mode for the logger's nested evaluations.
  fmi2Status instantiate_nested() {
    nested =
        fmi.instantiate("inner", fmi2ModelExchange, kGuid, "", &callbacks, fmi2False, fmi2True);
    if (nested == nullptr) return fmi2Error;
    fmi2EventInfo info{};
    fmi.enterInitializationMode(nested);
    fmi.exitInitializationMode(nested);
    fmi.newDiscreteStates(nested, &info);
    return fmi.enterContinuousTimeMode(nested);
  }

  static void logger(fmi2ComponentEnvironment environment, fmi2String instanceName,
                     fmi2Status status, fmi2String, fmi2String message, ...) {
    Side* side = static_cast<Side*>(environment);
    side->log.push_back(std::string(instanceName ? instanceName : "<null>") + "|" +
                        std::to_string(status) + "|" + comparable_message(message));
    if (side->inCallback) return;
    side->inCallback = true;
    if (side->evaluateNestedOnMessage && side->nested != nullptr) {
      const double x[2] = {0.5, -0.25};
      double der[2] = {0, 0};
      side->fmi.setTime(side->nested, 0.125);
      side->fmi.setContinuousStates(side->nested, x, 2);
      const fmi2Status nestedStatus = side->fmi.getDerivatives(side->nested, der, 2);
      side->nestedValues.insert(side->nestedValues.end(),
                                {static_cast<double>(nestedStatus), der[0], der[1]});
    }
    if (side->readOwnOnMessage && side->c != nullptr) {
      // x1, der(v1), y[1]: a state, a derivative and an output, as a host's diagnostics may
      // read them while the instance reports.
      const fmi2ValueReference refs[3] = {kX1, kDerV1, kY1};
      double own[3] = {-1, -1, -1};
      const fmi2Status ownStatus = side->fmi.getReal(side->c, refs, 3, own);
      side->nestedValues.insert(side->nestedValues.end(),
                                {static_cast<double>(ownStatus), own[0], own[1], own[2]});
    }
    side->inCallback = false;
  }
};

// A call of a sequence: it works on one side and may put what it got into side.values.
using Call = std::function<fmi2Status(Side&)>;

template <typename T>
void expect_same_array(const T* a, const T* b, int64_t n, const std::string& what) {
  ASSERT_EQ(a == nullptr, b == nullptr) << what;
  if (a != nullptr) {
    EXPECT_EQ(0, std::memcmp(a, b, sizeof(T) * static_cast<size_t>(n))) << what;
  }
}

// Two data blocks alike byte for byte, except the parts that belong to their own instance
// and library, which are compared for what they mean: the links to the instance's shared
// arrays and to the instance itself, the thread record cache (each library has its own
// records), the delay tables (whether there are any) and pointers into the block itself.
// Compared in place: a block is large, and this runs after every call.
inline void expect_same_block(const ModelDataBlock* a, const ModelInstance* instanceA,
                              const ModelDataBlock* b, const ModelInstance* instanceB,
                              const std::string& at) {
  for (const auto& [block, instance] :
       {std::make_pair(a, instanceA), std::make_pair(b, instanceB)}) {
    EXPECT_EQ(block->sharedRealsLink, instance->sharedReals) << at;
    EXPECT_EQ(block->sharedIntsLink, instance->sharedInts) << at;
    EXPECT_EQ(block->owner, static_cast<const void*>(instance)) << at;
  }
  EXPECT_EQ(a->delayTables == nullptr, b->delayTables == nullptr) << at;
  for (int i = 0; i < kBlockStringSlots; ++i) {
    EXPECT_EQ(a->stringSlots[i] == nullptr, b->stringSlots[i] == nullptr) << at;
    if (a->stringSlots[i] != nullptr && b->stringSlots[i] != nullptr) {
      EXPECT_EQ(a->stringSlots[i] - reinterpret_cast<const char*>(a),
                b->stringSlots[i] - reinterpret_cast<const char*>(b))
          << at;
    }
  }
  // The byte ranges of those fields, in the order of the record.
  const auto range = [a](const auto& field) {
    return std::make_pair(static_cast<size_t>(reinterpret_cast<const char*>(&field) -
                                              reinterpret_cast<const char*>(a)),
                          sizeof field);
  };
  std::vector<std::pair<size_t, size_t>> skipped = {
      range(a->sharedRealsLink), range(a->sharedIntsLink), range(a->stringSlots),
      range(a->owner),           range(a->threadCache),    range(a->delayTables)};
  std::sort(skipped.begin(), skipped.end());
  skipped.emplace_back(sizeof(ModelDataBlock), 0);
  const char* bytesA = reinterpret_cast<const char*>(a);
  const char* bytesB = reinterpret_cast<const char*>(b);
  size_t from = 0;
  for (const auto& [offset, size] : skipped) {
    if (offset > from && std::memcmp(bytesA + from, bytesB + from, offset - from) != 0) {
      for (size_t i = from; i < offset; ++i) {
        if (bytesA[i] != bytesB[i]) {
          ADD_FAILURE() << at << ": data blocks differ first at byte " << i;
          return;
        }
      }
    }
    from = offset + size;
  }
}

inline void expect_same_instance(const ModelInstance* a, const ModelInstance* b,
                                 const std::string& at) {
  ASSERT_EQ(a == nullptr, b == nullptr) << at;
  if (a == nullptr) return;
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
  EXPECT_EQ(std::string(a->logPrefix, static_cast<size_t>(a->logPrefixEnd - a->logPrefix)),
            std::string(b->logPrefix, static_cast<size_t>(b->logPrefixEnd - b->logPrefix)))
      << at;
  EXPECT_EQ(a->integrator == nullptr, b->integrator == nullptr) << at;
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
  if (a->dataBlock != nullptr) expect_same_block(a->dataBlock, a, b->dataBlock, b, at);
}

// Makes one call on both sides and expects the same outcome of everything.
inline void expect_same_call(Side& quick, Side& full, const Call& call, const std::string& at) {
  Side* sides[2] = {&quick, &full};
  fmi2Status status[2];
  for (int i = 0; i < 2; ++i) {
    sides[i]->log.clear();
    sides[i]->values.clear();
    sides[i]->nestedValues.clear();
    status[i] = call(*sides[i]);
  }
  ASSERT_EQ(status[0], status[1]) << at;
  if (quick.log != full.log) {
    size_t i = 0;
    while (i < quick.log.size() && i < full.log.size() && quick.log[i] == full.log[i]) ++i;
    ADD_FAILURE() << at << ": messages differ first at message " << i << " of "
                  << quick.log.size() << " and " << full.log.size() << ":\n  "
                  << (i < quick.log.size() ? quick.log[i] : "(none)") << "\n  "
                  << (i < full.log.size() ? full.log[i] : "(none)");
  }
  for (auto values : {&Side::values, &Side::nestedValues}) {
    ASSERT_EQ((quick.*values).size(), (full.*values).size()) << at;
    for (size_t v = 0; v < (quick.*values).size(); ++v)
      EXPECT_TRUE(same_bits((quick.*values)[v], (full.*values)[v]))
          << at << ": value " << v << " " << (quick.*values)[v] << " != " << (full.*values)[v];
  }
  expect_same_instance(static_cast<ModelInstance*>(quick.c), static_cast<ModelInstance*>(full.c),
                       at);
  expect_same_instance(static_cast<ModelInstance*>(quick.nested),
                       static_cast<ModelInstance*>(full.nested), at + " (inner instance)");
}
