// Stub-model instances driven through the model-exchange call sequence, with value
// references built from their parts.
#pragma once

#include "fmi_stub_fixture.h"
#include "values.h"

constexpr fmi2ValueReference value_reference(uint32_t category, uint32_t index,
                                             uint32_t demand = 0) {
  return demand << 28 | category << 24 | index;
}

class ModelExchangeTest : public StubInstanceTest {
 protected:
  // A model-exchange instance (logging on) taken through the standard sequence up to
  // `target`: InitializationMode, EventMode, EventModeConverged or ContinuousTimeMode.
  ModelInstance* start(InstanceState target, fmi2Boolean loggingOn = fmi2True) {
    start_instance(fmi2ModelExchange, target, loggingOn);
    if (instance_ == nullptr || target == Instantiated || target == InitializationMode ||
        target == EventMode)
      return instance_;
    fmi2EventInfo info{};
    EXPECT_EQ(fmi2NewDiscreteStates(instance_, &info), fmi2OK);
    EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
    if (target == EventModeConverged) return instance_;
    EXPECT_EQ(fmi2EnterContinuousTimeMode(instance_), fmi2OK);
    EXPECT_EQ(instance_->state, ContinuousTimeMode);
    return instance_;
  }

  // Model passes made while running `action`.
  template <typename Action>
  int passes(Action action) {
    const int before = stub_model.equationsCalls;
    action();
    return stub_model.equationsCalls - before;
  }
};
