// Co-simulation instances of the stub model with their integrator, for the integrator and
// Jacobian tests. The stub's equations are x' = derivativeFactor * x (default -1) with the
// start states 1, 2, ..., so the solution is x0 * exp(derivativeFactor * t).
#pragma once

#include "fmi_stub_fixture.h"
#include "integrator.h"

class CoSimulationStubTest : public StubInstanceTest {
 protected:
  // A co-simulation instance through enter-initialization (its integrator set up), and
  // through exit-initialization (stepping) when `stepping` is set.
  ModelInstance* start(double tolerance = 0.0, bool stepping = true) {
    instance_ = instantiate("cs", fmi2CoSimulation, fmi2True);
    if (instance_ == nullptr) return nullptr;
    fmi2SetupExperiment(instance_, fmi2True, tolerance, 0.0, fmi2False, 0.0);
    EXPECT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
    if (stepping) {
      EXPECT_EQ(fmi2OK, fmi2ExitInitializationMode(instance_));
    }
    return instance_;
  }
};
