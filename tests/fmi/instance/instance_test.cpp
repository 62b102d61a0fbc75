// Creation, release and experiment set-up of instances over the stub model.
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "model_exchange_fixture.h"
#include "logging.h"
#include "model_data_block.h"
#include "runtime_globals.h"

namespace {

// Text of the fatal message that ends each failed instantiation, shared so every failure test
// compares against one spelling.
std::string instantiation_failed() { return "Instantiation failed"; }

// Every count that model_sizes_ reports sizes its own array (a count taken from the wrong
// output would show as a wrong size), the start values are in place, and the instance's
// shared arrays are the ones the runtime services use in its model calls, also after
// another instance was created.
TEST_F(StubInstanceTest, InstantiationFillsTheRecord) {
  // model_sizes_: nx, -, nu, ny, nw, np, ns, -, relations (two crossings each).
  const int sizes[ModelSizeCount] = {3, 0, 1, 4, 5, 2, 6, 0, 3, 0, 0};
  // The sizes must be in place before instantiating, since the instance sizes its arrays from
  // them; the counts differ so each can be told apart: nx = 3, nu = 1, ny = 4, nw = 5, np = 2, ns
  // = 6 and 3 relations, giving 6 event indicators.
  memcpy(stub_model.sizes, sizes, sizeof sizes);
  const char* strings[] = {"s0", "s1", "s2", "s3", "s4", "s5"};
  // One start string for each of the ns = 6 string slots; the last one, s5, is read back after
  // initialization.
  for (int i = 0; i < 6; ++i) stub_model.stringStart[i] = strings[i];
  instance_ = instantiate("stub", fmi2ModelExchange, fmi2False);
  ASSERT_NE(instance_, nullptr);
  EXPECT_EQ(RuntimeSharedReals(), instance_->sharedReals);
  EXPECT_EQ(RuntimeSharedInts(), instance_->sharedInts);
  EXPECT_TRUE(host.log.empty());  // logging off: nothing at information level
  // After this second instantiation the runtime reports the later instance's arrays, yet model
  // calls for the first instance must still use its own.
  ModelInstance* later = instantiate("later", fmi2ModelExchange, fmi2False);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(RuntimeSharedReals(), later->sharedReals);

  // The nominals are there from the start: 1.0 for each of the nx states.
  double nominals[4] = {0, 0, 0, 7};
  // Slot 3 holds a sentinel 7 that a call for three states must leave alone, so a write past nx
  // would show.
  EXPECT_EQ(fmi2GetNominalsOfContinuousStates(instance_, nominals, 3), fmi2OK);
  EXPECT_EQ((std::vector<double>{1, 1, 1, 7}), std::vector<double>(nominals, nominals + 4));
  // A count other than nx answers fmi2Warning and logs the expected count once.
  EXPECT_EQ(fmi2GetNominalsOfContinuousStates(instance_, nominals, 0), fmi2Warning);
  EXPECT_EQ(host.count("fmiGetNominalsOfContinuousStates: argument nx = 0 is incorrect, "
                       "should be 3"),
            1u);

  ASSERT_EQ(fmi2SetupExperiment(instance_, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
  ASSERT_EQ(fmi2EnterInitializationMode(instance_), fmi2OK);
  double states[3];
  EXPECT_EQ(fmi2GetContinuousStates(instance_, states, 3), fmi2OK);
  // The stub's three states start at 1, 2 and 3.
  EXPECT_EQ((std::vector<double>{1, 2, 3}), std::vector<double>(states, states + 3));
  // The last element of each category holds its value; one past it is refused.
  struct Category {
    uint32_t category;
    uint32_t count;
    double last;  // start values; outputs and auxiliaries copy the states cyclically
  } categories[] = {{1, 2, 11.0}, {2, 3, 3.0}, {3, 3, -3.0}, {4, 4, 1.0}, {5, 1, 20.0},
                    {6, 5, 2.0}};
  // Index count - 1 is the last valid slot and index count the first refused one, so a category
  // sized from the wrong count fails one of the two reads.
  for (const Category& c : categories) {
    SCOPED_TRACE(c.category);
    double value = -1;
    const fmi2ValueReference last = value_reference(c.category, c.count - 1, 3);
    const fmi2ValueReference past = value_reference(c.category, c.count, 3);
    EXPECT_EQ(fmi2GetReal(instance_, &last, 1, &value), fmi2OK);
    EXPECT_EQ(value, c.last);
    EXPECT_NE(fmi2GetReal(instance_, &past, 1, &value), fmi2OK);
  }
  // Strings are category 8; with ns = 6, index 5 is the last slot and index 6 lies past it.
  const fmi2ValueReference lastString = value_reference(8, 5), pastString = value_reference(8, 6);
  fmi2String text = nullptr;
  EXPECT_EQ(fmi2GetString(instance_, &lastString, 1, &text), fmi2OK);
  EXPECT_STREQ(text, "s5");
  EXPECT_NE(fmi2GetString(instance_, &pastString, 1, &text), fmi2OK);

  ASSERT_EQ(fmi2ExitInitializationMode(instance_), fmi2OK);
  double indicators[6];
  // Three relations with two crossings each give six indicators; asking for five answers
  // fmi2Warning.
  EXPECT_EQ(fmi2GetEventIndicators(instance_, indicators, 6), fmi2OK);
  EXPECT_EQ(fmi2GetEventIndicators(instance_, indicators, 5), fmi2Warning);
  ASSERT_GT(stub_model.equationsCalls, 0);
  // Each recorded pass, up to the kStubMaxPasses the stub keeps, must have run on the first
  // instance's shared arrays.
  for (int k = 0; k < stub_model.equationsCalls && k < kStubMaxPasses; ++k)
    EXPECT_EQ(stub_model.passes[k].sharedReals, instance_->sharedReals) << "pass " << k + 1;

  // The pointer is saved before the free so the runtime's registration can be compared with it
  // afterwards.
  const double* shared = later->sharedReals;
  fmi2FreeInstance(later);
  EXPECT_NE(RuntimeSharedReals(), shared);  // no dangling registration
}

TEST_F(StubInstanceTest, StringStartValuesAreCutTo500Characters) {
  // A 600-character start value keeps its first 500 characters; a null start value becomes an
  // empty string.
  const std::string longText(600, 's');
  stub_model.stringStart[0] = longText.c_str();
  stub_model.stringStart[1] = nullptr;
  ModelInstance* instance = instantiate();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(std::string(instance->stringValues[0]), longText.substr(0, 500));
  EXPECT_STREQ(instance->stringValues[1], "");
  fmi2FreeInstance(instance);
}

TEST_F(StubInstanceTest, FailedStartValuesEndInTheFailurePath) {
  // A nonzero QiErr gives two records: the error naming the code, then the fatal message under the
  // instance's name.
  stub_model.declareQiErr = 3;
  EXPECT_EQ(instantiate("bad"), nullptr);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[0].message, "fmiInstantiateModel: declare_ failed, QiErr = 3");
  EXPECT_EQ(host.log[0].status, fmi2Error);
  EXPECT_EQ(host.log[1].message, instantiation_failed());
  EXPECT_EQ(host.log[1].status, fmi2Fatal);
  EXPECT_EQ(host.log[1].instanceName, "bad");
}

TEST_F(StubInstanceTest, NegativeModelSizeIsRefused) {
  stub_model.sizes[SizeStrings] = -1;  // no array can have that many strings
  // For a negative size only the fatal message is logged.
  EXPECT_EQ(instantiate("bad"), nullptr);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].message, instantiation_failed());
  EXPECT_EQ(host.log[0].status, fmi2Fatal);
}

// Every allocation of instantiation, strings and libraries included, can fail: the result is
// NULL, one fatal message (none when the record itself is missing) and nothing kept.
TEST_F(StubInstanceTest, AllocationFailureSweep) {
  // A library that cannot be loaded does not fail instantiation, so the sweep also passes through
  // the library step.
  stub_set_library(0, "/nonexistent/folder/library.so");
  size_t attempts = 0;
  for (size_t n = 1;; ++n) {
    // Round n arms the tracker with n; the first round that yields an instance ends the sweep and
    // is kept as attempts, and the bound of 100 stops a sweep that never ends.
    allocation_tracker().reset(n);
    host.clearLog();
    ModelInstance* instance = instantiate("sweep", fmi2CoSimulation, fmi2False);
    if (instance != nullptr) {
      attempts = n;
      fmi2FreeInstance(instance);
      break;
    }
    ASSERT_LT(n, 100u);
    EXPECT_EQ(host.count(instantiation_failed(), fmi2Fatal), n == 1 ? 0u : 1u) << n;
    EXPECT_EQ(host.log.size(), n == 1 ? 0u : 1u) << n;
    EXPECT_TRUE(allocation_tracker().allFreed()) << n;
  }
  EXPECT_GT(attempts, 14u);  // record, block, libraries, name, shared arrays, 10 arrays, strings
}

TEST_F(StubInstanceTest, MissingCallbacksGiveNoInstance) {
  // Fields follow the FMI 2.0 order: logger, allocateMemory, freeMemory, stepFinished,
  // componentEnvironment.
  const fmi2CallbackFunctions noAllocate{nullptr, nullptr, tracked_free, nullptr, nullptr};
  const fmi2CallbackFunctions noFree{nullptr, tracked_allocate, nullptr, nullptr, nullptr};
  EXPECT_EQ(fmi2Instantiate("x", fmi2ModelExchange, kModelGuid, "", nullptr, 0, 1), nullptr);
  EXPECT_EQ(instantiate("x", fmi2ModelExchange, 1, kModelGuid, &noAllocate), nullptr);
  EXPECT_EQ(instantiate("x", fmi2ModelExchange, 1, kModelGuid, &noFree), nullptr);
  EXPECT_EQ(allocation_tracker().allocations, 0u);
}

TEST_F(StubInstanceTest, NullGuidAndNullNameAreReportedSafely) {
  EXPECT_EQ(instantiate(nullptr, fmi2ModelExchange, fmi2True, nullptr), nullptr);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[0].message,
            std::string("Invalid GUID: <NULL>, expected ") + kModelGuid);
  EXPECT_EQ(host.log[0].instanceName, "");
  EXPECT_EQ(host.log[1].instanceName, "");
}

TEST_F(StubInstanceTest, NullInstanceIsRefusedByEveryExport) {
  // Freeing a null instance returns quietly; each other export answers fmi2Error and logs nothing.
  fmi2FreeInstance(nullptr);
  fmi2Real r = 0;
  fmi2ValueReference vr = 0;
  EXPECT_EQ(fmi2SetDebugLogging(nullptr, fmi2True, 0, nullptr), fmi2Error);
  EXPECT_EQ(fmi2SetupExperiment(nullptr, 0, 0, 0, 0, 0), fmi2Error);
  EXPECT_EQ(fmi2Reset(nullptr), fmi2Error);
  EXPECT_EQ(fmi2Terminate(nullptr), fmi2Error);
  EXPECT_EQ(fmi2EnterInitializationMode(nullptr), fmi2Error);
  EXPECT_EQ(fmi2GetReal(nullptr, &vr, 1, &r), fmi2Error);
  EXPECT_EQ(fmi2DoStep(nullptr, 0, 1, fmi2True), fmi2Error);
  EXPECT_EQ(fmi2GetDerivatives(nullptr, &r, 1), fmi2Error);
  EXPECT_TRUE(host.log.empty());
}

TEST_F(StubInstanceTest, SingleInstanceGuardWithoutDataBlock) {
  // With a zero block size the instance has no data block, and then only one instance per process
  // is allowed, the one single_instance() reports.
  stub_model.blockSize = 0;
  ModelInstance* first = instantiate("first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->dataBlock, nullptr);
  EXPECT_EQ(single_instance(), first);
  host.clearLog();

  EXPECT_EQ(instantiate("second"), nullptr);
  EXPECT_EQ(instantiate(nullptr), nullptr);
  ASSERT_EQ(host.log.size(), 2u);
  for (const LogRecord& record : host.log) {
    EXPECT_EQ(record.message,
              "fmiInstantiateModel: multiple instances within same process not supported");
    EXPECT_EQ(record.status, fmi2Fatal);
  }
  EXPECT_EQ(host.log[0].instanceName, "second");
  // The refusal made with a null name is logged under the name of the instance holding the slot.
  EXPECT_EQ(host.log[1].instanceName, "first");

  fmi2FreeInstance(first);
  EXPECT_EQ(single_instance(), nullptr);
  ModelInstance* third = instantiate("third");
  ASSERT_NE(third, nullptr);
  fmi2FreeInstance(third);
}

// Two threads instantiating a model without a data block at once: exactly one gets it.
TEST_F(StubInstanceTest, SingleInstanceGoesToOneOfTwoThreadsAtOnce) {
  stub_model.blockSize = 0;
  // No logger, so the refused thread writes nothing, and plain calloc and free instead of the
  // tracked pair.
  const fmi2CallbackFunctions quiet{nullptr, calloc, free, nullptr, nullptr};
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> waiting{2};
    ModelInstance* made[2] = {nullptr, nullptr};
    auto make = [&](int k) {
      // Each thread counts itself in and spins until both have, so the two instantiations start
      // nearly together.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      made[k] = instantiate("racer", fmi2ModelExchange, fmi2False, kModelGuid, &quiet);
    };
    std::thread a(make, 0), b(make, 1);
    a.join();
    b.join();
    ASSERT_EQ(1, (made[0] != nullptr) + (made[1] != nullptr)) << round;
    ModelInstance* winner = made[0] != nullptr ? made[0] : made[1];
    EXPECT_EQ(winner, single_instance());
    fmi2FreeInstance(winner);
  }
}

TEST_F(StubInstanceTest, ExternalLibrariesLoadRelativeToTheLibraryAndAreFreed) {
  // Slot 0 loads by absolute path, slot 1 by a relative path, slot 2 names nothing; the absent one
  // leaves a null handle.
  stub_set_library(0, OSC_TEST_EXTLIB);
  stub_set_library(1, "./osc_test_extlib.so");
  stub_set_library(2, "./no_such_library.so");
  ModelInstance* instance = instantiate();
  ASSERT_NE(instance, nullptr);
  ASSERT_NE(instance->libraryHandles, nullptr);
  EXPECT_NE(instance->libraryHandles[0], nullptr);
  EXPECT_NE(instance->libraryHandles[1], nullptr);
  EXPECT_EQ(instance->libraryHandles[2], nullptr);  // not loaded, no message
  EXPECT_EQ(host.count("fmiInstantiateModel completed"), 1u);
  EXPECT_EQ(host.log.size(), 1u);

  // RTLD_NOLOAD finds an already loaded library without loading it; the probe's reference is
  // dropped at once, so after the free the library is gone only if both handles were closed.
  void* probe = dlopen(OSC_TEST_EXTLIB, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(probe, nullptr);
  dlclose(probe);
  fmi2FreeInstance(instance);
  EXPECT_EQ(dlopen(OSC_TEST_EXTLIB, RTLD_NOW | RTLD_NOLOAD), nullptr);  // every handle closed
}

TEST_F(StubInstanceTest, SetupExperimentByInterface) {
  const struct {
    fmi2Type type;
    fmi2Boolean toleranceKept;
    size_t warnings;
  } cases[] = {{fmi2ModelExchange, fmi2False, 1}, {fmi2CoSimulation, fmi2True, 0}};
  for (const auto& c : cases) {
    ModelInstance* instance = instantiate("exp", c.type);
    ASSERT_NE(instance, nullptr);
    // A nonzero computedLevel shows that set-up resets it to 0.
    instance->computedLevel = 2;
    host.clearLog();
    // Model exchange drops the tolerance with one warning and leaves 0.0; co-simulation keeps
    // 1e-5. Both take 1.5 as start and current time.
    EXPECT_EQ(fmi2SetupExperiment(instance, fmi2True, 1e-5, 1.5, fmi2True, 9.0), fmi2OK);
    EXPECT_EQ(instance->toleranceDefined, c.toleranceKept);
    EXPECT_EQ(instance->tolerance, c.toleranceKept ? 1e-5 : 0.0);
    EXPECT_EQ(instance->startTime, 1.5);
    EXPECT_EQ(instance->time, 1.5);
    EXPECT_EQ(instance->stopTimeDefined, fmi2True);
    EXPECT_EQ(instance->stopTime, 9.0);
    EXPECT_EQ(instance->computedLevel, 0);
    EXPECT_EQ(host.count("fmi2SetupExperiment: tolerance control not supported for fmuType "
                         "fmi2ModelExchange, setting toleranceDefined to fmi2False",
                         fmi2Warning),
              c.warnings);
    EXPECT_EQ(host.count("fmi2SetupExperiment: startTime is set to 1.5", fmi2OK), 1u);
    fmi2FreeInstance(instance);
  }
}

}  // namespace
