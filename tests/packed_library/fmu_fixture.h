// The packed library opened as a host opens it, with the functions the tests call.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fmi_functions.h"
#include "model_instance.h"
#include "oscillator1_variables.h"
#include "test_host.h"

// Equal to the last bit (0.0 and -0.0 differ).
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class FmuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library = std::make_unique<FmuLibrary>(fmu_binary_path(OSC_BINARY_DIR));
    ASSERT_TRUE(library->loaded()) << library->error();
    ASSERT_TRUE(library->missing().empty()) << library->missing().front() << " not exported";
    fmi = library->functions();
  }
  static void TearDownTestSuite() { library.reset(); }

  void SetUp() override {
    ASSERT_TRUE(library && library->loaded());
    allocation_tracker().reset();
  }
  void TearDown() override {
    release_component();
    EXPECT_TRUE(allocation_tracker().allFreed())
        << allocation_tracker().live.size() << " blocks still allocated";
  }

  // The instance as the library sees it: the record is read directly.
  ModelInstance* instantiate(const char* name, int type = fmi2ModelExchange,
                             fmi2Boolean loggingOn = fmi2True, const char* guid = kGuid,
                             const fmi2CallbackFunctions* callbacks = nullptr) {
    return static_cast<ModelInstance*>(
        fmi.instantiate(name, static_cast<fmi2Type>(type), guid, "file:///tmp",
                        callbacks ? callbacks : host.callbacks(), fmi2False, loggingOn));
  }

  // Initialization of `component`, and in model exchange the first event update that leads
  // into continuous-time mode.
  void initialize() {
    ASSERT_EQ(fmi2OK, fmi.enterInitializationMode(component));
    ASSERT_EQ(fmi2OK, fmi.exitInitializationMode(component));
  }
  void enter_continuous_time() {
    fmi2EventInfo info{};
    ASSERT_EQ(fmi2OK, fmi.newDiscreteStates(component, &info));
    ASSERT_EQ(fmi2OK, fmi.enterContinuousTimeMode(component));
  }

  // Frees the instance a test works on, if any.
  void release_component() {
    if (component != nullptr) fmi.freeInstance(component);
    component = nullptr;
  }

  static inline std::unique_ptr<FmuLibrary> library;
  static inline FmuFunctions fmi{};
  TestHost host;
  ModelInstance* component = nullptr;
};
