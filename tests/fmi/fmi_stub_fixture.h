// Shared fixture of the FMI-layer unit tests: the stub model with its defaults, a recording
// host, and a check that every allocation was returned.
#pragma once

#include <gtest/gtest.h>

#include "fmi_internal.h"
#include "stub_model.h"
#include "test_host.h"

class StubInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_model_reset();
    allocation_tracker().reset();
  }
  void TearDown() override {
    release_instance();
    EXPECT_TRUE(allocation_tracker().allFreed())
        << allocation_tracker().live.size() << " blocks still allocated";
  }

  ModelInstance* instantiate(const char* name = "stub", fmi2Type type = fmi2ModelExchange,
                             fmi2Boolean loggingOn = fmi2True, const char* guid = kModelGuid,
                             const fmi2CallbackFunctions* callbacks = nullptr) {
    return static_cast<ModelInstance*>(
        fmi2Instantiate(name, type, guid, "", callbacks ? callbacks : host.callbacks(),
                        fmi2False, loggingOn));
  }

  // An instance of the given interface taken up to `target`: Instantiated,
  // InitializationMode, or through exit-initialization otherwise.
  ModelInstance* start_instance(fmi2Type type, InstanceState target,
                                fmi2Boolean loggingOn = fmi2True) {
    instance_ = instantiate("stub", type, loggingOn);
    EXPECT_NE(instance_, nullptr);
    if (instance_ == nullptr || target == Instantiated) return instance_;
    EXPECT_EQ(fmi2SetupExperiment(instance_, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(fmi2EnterInitializationMode(instance_), fmi2OK);
    if (target == InitializationMode) return instance_;
    EXPECT_EQ(fmi2ExitInitializationMode(instance_), fmi2OK);
    return instance_;
  }

  // Frees the instance a test works on, if any.
  void release_instance() {
    if (instance_ != nullptr) fmi2FreeInstance(instance_);
    instance_ = nullptr;
  }

  TestHost host;
  ModelInstance* instance_ = nullptr;
};
