// The packed library opened as a host opens it, with the functions the tests call.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "model_instance.h"
#include "test_host.h"

// The GUID that instantiate() passes unless a test gives another.
constexpr const char* kGuid = "{b9a6f0c4-d497-4270-82bd-b3082ab8b5ed}";

// The entry points shared by every test, looked up once per suite.
struct FmuFunctions {
  fmi2GetVersionTYPE* getVersion;
  fmi2GetTypesPlatformTYPE* getTypesPlatform;
  fmi2InstantiateTYPE* instantiate;
  fmi2FreeInstanceTYPE* freeInstance;
  fmi2SetDebugLoggingTYPE* setDebugLogging;
  fmi2SetupExperimentTYPE* setupExperiment;
  fmi2ResetTYPE* reset;
};

class FmuTest : public ::testing::Test {
 protected:
  // Runs once per suite, so the library stays loaded across its tests.
  static void SetUpTestSuite() {
    library = std::make_unique<FmuLibrary>(fmu_binary_path(OSC_BINARY_DIR));
    ASSERT_TRUE(library->loaded()) << library->error();
    // A failed load makes the ASSERT return before this line, leaving fmi zeroed; SetUp's own
    // check then stops each test before a null pointer is called.
    fmi = FmuFunctions{library->function<fmi2GetVersionTYPE>("fmi2GetVersion"),
                       library->function<fmi2GetTypesPlatformTYPE>("fmi2GetTypesPlatform"),
                       library->function<fmi2InstantiateTYPE>("fmi2Instantiate"),
                       library->function<fmi2FreeInstanceTYPE>("fmi2FreeInstance"),
                       library->function<fmi2SetDebugLoggingTYPE>("fmi2SetDebugLogging"),
                       library->function<fmi2SetupExperimentTYPE>("fmi2SetupExperiment"),
                       library->function<fmi2ResetTYPE>("fmi2Reset")};
  }
  // Unloads after the last test of the suite, so every instance must be freed before then.
  static void TearDownTestSuite() { library.reset(); }

  void SetUp() override {
    ASSERT_TRUE(library && library->loaded());
    // Cleared per test, so TearDown judges only what this test allocated.
    allocation_tracker().reset();
  }
  void TearDown() override {
    // A block still live here fails the test, so tests free their instances before this runs.
    EXPECT_TRUE(allocation_tracker().allFreed())
        << allocation_tracker().live.size() << " blocks still allocated";
  }

  // The instance as the library sees it: the record is read directly.
  ModelInstance* instantiate(const char* name, int type = fmi2ModelExchange,
                             fmi2Boolean loggingOn = fmi2True, const char* guid = kGuid,
                             const fmi2CallbackFunctions* callbacks = nullptr) {
    // The component handle is the library's ModelInstance record; casting lets tests read its
    // fields. A null callbacks argument selects the fixture host's.
    return static_cast<ModelInstance*>(
        fmi.instantiate(name, static_cast<fmi2Type>(type), guid, "file:///tmp",
                        callbacks ? callbacks : host.callbacks(), fmi2False, loggingOn));
  }

  // Inline statics need no out-of-line definition and are shared by all tests of the suite.
  static inline std::unique_ptr<FmuLibrary> library;
  static inline FmuFunctions fmi{};
  TestHost host;
};
