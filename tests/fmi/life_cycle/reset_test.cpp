// fmiReset over the stub model: after instantiation, after terminate, and its failures.
#include <cstdio>
#include <string>

#include "fmi_stub_fixture.h"

namespace {

// Each test gets an instance named "reset" with a cleared log, and TearDown frees it. A test that
// sees the instance released sets the pointer to nullptr first.
class ResetTest : public StubInstanceTest {
 protected:
  void SetUp() override {
    StubInstanceTest::SetUp();
    instance = instantiate("reset");
    ASSERT_NE(instance, nullptr);
    host.clearLog();
  }
  void TearDown() override {
    fmi2FreeInstance(instance);
    StubInstanceTest::TearDown();
  }
  // What the instance looks like after a run that ended Terminated.
  void run_and_terminate() {
    // Moves every kind of value away from its start value, and clears jacobianStale, so that the
    // reset's restoring shows in each field.
    instance->state = Terminated;
    instance->states[0] = 7.0;
    instance->parameters[1] = 8.0;
    instance->inputs[0] = 9.0;
    instance->outputs[1] = 3.0;
    instance->auxiliaries[0] = 4.0;
    instance->time = 2.5;
    instance->jacobianStale = 0;
    snprintf(instance->stringValues[0], 501, "%s", "changed");
  }
  ModelInstance* instance = nullptr;
};

// Reset straight after instantiation is ignored with a note, and the start values are not declared
// again.
TEST_F(ResetTest, RightAfterInstantiationNothingHappens) {
  const int declareCalls = stub_model.declareCalls;
  EXPECT_EQ(fmi2Reset(instance), fmi2OK);
  EXPECT_EQ(stub_model.declareCalls, declareCalls);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[0].message, "fmiReset...");
  EXPECT_EQ(host.log[1].message, "fmiReset: already reset, ignoring call");
}

TEST_F(ResetTest, AfterTerminateRestoresStartValuesAndKeepsTime) {
  run_and_terminate();
  EXPECT_EQ(fmi2Reset(instance), fmi2OK);
  EXPECT_EQ(instance->state, Instantiated);
  EXPECT_EQ(instance->states[0], 1.0);
  EXPECT_EQ(instance->parameters[1], 11.0);
  EXPECT_EQ(instance->inputs[0], 20.0);
  EXPECT_EQ(instance->outputs[1], 0.0);
  EXPECT_EQ(instance->auxiliaries[0], 0.0);
  // The time is the only value the reset leaves as the run left it.
  EXPECT_EQ(instance->time, 2.5);
  EXPECT_EQ(instance->jacobianStale, 1);
  EXPECT_STREQ(instance->stringValues[0], "start");
  EXPECT_NE(instance->startStrings, nullptr);
  EXPECT_EQ(host.count("fmiReset completed", fmi2OK), 1u);

  // A second reset reuses the scratch array.
  char** scratch = instance->startStrings;
  run_and_terminate();
  // 700 characters against the 500 kept: the second string value holds only the first 500.
  const std::string longText(700, 'L');
  stub_model.stringStart[1] = longText.c_str();
  EXPECT_EQ(fmi2Reset(instance), fmi2OK);
  EXPECT_EQ(instance->startStrings, scratch);
  EXPECT_EQ(std::string(instance->stringValues[1]), longText.substr(0, 500));
}

TEST_F(ResetTest, FailedStartValuesEndTerminated) {
  run_and_terminate();
  // A failing start-value declaration ends the reset with fmi2Error, leaving the instance
  // Terminated.
  stub_model.declareQiErr = 2;
  EXPECT_EQ(fmi2Reset(instance), fmi2Error);
  EXPECT_EQ(host.count("fmiReset: declare_ failed, QiErr = 2", fmi2Error), 1u);
  EXPECT_EQ(instance->state, Terminated);
}

TEST_F(ResetTest, OutOfMemoryReleasesTheInstance) {
  run_and_terminate();
  // Fails the very next allocation. The reset then answers fmi2Fatal and releases the instance
  // itself.
  allocation_tracker().failAt = allocation_tracker().allocations + 1;
  EXPECT_EQ(fmi2Reset(instance), fmi2Fatal);
  EXPECT_EQ(host.count("fmiReset failed: out of Memory", fmi2Fatal), 1u);
  instance = nullptr;  // released: the host makes no further call with it
}

}  // namespace
