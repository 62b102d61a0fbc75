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

  TestHost host;
};
