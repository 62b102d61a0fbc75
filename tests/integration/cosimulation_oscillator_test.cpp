// A co-simulation master drives Oscillator1 through the loaded library with the value
// references of modelDescription.xml, checked against the oscillator's closed form.
#include <cmath>
#include <limits>
#include <string>

#include "closed_form.h"
#include "fmu_fixture.h"

namespace {

// The value references of modelDescription.xml for m1, the states x1 and v1, the outputs y1 and
// y2, and the input fk.
constexpr fmi2ValueReference m1 = 16777218, x1 = 33554432, v1 = 33554433, y1 = 335544320,
                             y2 = 335544321, fk = 83886080;

class CoSimulationHostTest : public FmuTest {
 protected:
  // Instantiated and initialized for co-simulation; fk is set before initialization.
  void start(bool toleranceDefined, double tolerance, double force = 0.0) {
    component = instantiate("osc", fmi2CoSimulation, fmi2True);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(fmi2OK,
              fmi.setupExperiment(component, toleranceDefined, tolerance, 0.0, fmi2True, 10.0));
    ASSERT_EQ(fmi2OK, fmi.setReal(component, &fk, 1, &force));
    initialize();
  }
  double get(fmi2ValueReference vr) {
    // Starts as NaN so a getReal that fails and writes nothing cannot pass as a value.
    double value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(fmi2OK, fmi.getReal(component, &vr, 1, &value));
    return value;
  }
};

TEST_F(CoSimulationHostTest, MatchesTheClosedFormAtBothTolerances) {
  const struct {
    fmi2Boolean defined;
    double tolerance, bound;
  } cases[] = {{fmi2False, 0.0, 5e-4}, {fmi2True, 1e-8, 1e-6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    start(c.defined, c.tolerance);
    double worst = 0.0;
    // 100 steps of 0.1 from 0 reach 10.0, the stop time given to setupExperiment.
    for (int k = 0; k < 100; ++k) {
      const double t = 0.1 * k;
      ASSERT_EQ(fmi2OK, fmi.doStep(component, t, 0.1, fmi2True));
      const double tEnd = 0.1 * (k + 1);
      worst = std::max({worst, std::fabs(get(x1) - closed_form_x1(tEnd)),
                        std::fabs(get(v1) - closed_form_v1(tEnd))});
      // The outputs must equal the states exactly, not just closely.
      EXPECT_EQ(get(x1), get(y1));
      EXPECT_EQ(get(v1), get(y2));
      // After the tenth step, at t = 1.0, the values are compared with fixed numbers as well.
      if (k == 9) {
        EXPECT_NEAR(0.65970015339170163, get(x1), c.bound);
        EXPECT_NEAR(-0.53350719511469302, get(v1), c.bound);
      }
    }
    EXPECT_LT(worst, c.bound);
    double last = 0.0;
    EXPECT_EQ(fmi2OK, fmi.getRealStatus(component, fmi2LastSuccessfulTime, &last));
    EXPECT_NEAR(10.0, last, 1e-12);
    // The stop time is the end: one more step is refused.
    EXPECT_EQ(fmi2Warning, fmi.doStep(component, last, 0.1, fmi2True));
    EXPECT_EQ(fmi2OK, fmi.terminate(component));
    // Released so that the next case starts from a new instance.
    release_component();
  }
}

// With fk = 1 and c1 = 1 the start x1 = 1, v1 = 0 is the equilibrium, so after 100 steps both must
// hold exactly.
TEST_F(CoSimulationHostTest, UnitForceKeepsTheEquilibrium) {
  start(fmi2True, 1e-6, 1.0);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.1 * k, 0.1, fmi2True));
  EXPECT_EQ(1.0, get(x1));
  EXPECT_EQ(0.0, get(v1));
}

TEST_F(CoSimulationHostTest, InputDerivativeDrivesTheForceOverOneStep) {
  start(fmi2True, 1e-6);
  const int order = 1;
  const double slope = 2.0;
  // Slope 2 over a 0.5 step drives fk from 0 to 2 * 0.5 = 1.0; the second step must leave it at
  // 1.0.
  ASSERT_EQ(fmi2OK, fmi.setRealInputDerivatives(component, &fk, 1, &order, &slope));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 0.5, fmi2True));
  EXPECT_EQ(1.0, get(fk));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.5, 0.5, fmi2True));
  EXPECT_EQ(1.0, get(fk));
}

TEST_F(CoSimulationHostTest, OutputDerivativesEstimateOverTheLastStep) {
  start(fmi2True, 1e-8);
  const fmi2ValueReference outputs[] = {y1, y2};
  const int orders[] = {1, 1};
  double d[2] = {1.0, 1.0};
  // Before any step the estimate interval is 0: both derivatives come back 0 with one warning per
  // output, two in all.
  EXPECT_EQ(fmi2OK, fmi.getRealOutputDerivatives(component, outputs, 2, orders, d));
  EXPECT_EQ(0.0, d[0]);
  EXPECT_EQ(0.0, d[1]);
  EXPECT_EQ(2u, host.count("fmiGetRealOutputDerivatives: time interval for estimate is 0.000000, "
                           "returning 0",
                           fmi2Warning));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 0.1, fmi2True));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.1, 0.1, fmi2True));
  EXPECT_EQ(fmi2OK, fmi.getRealOutputDerivatives(component, outputs, 2, orders, d));
  // After steps to 0.1 and 0.2 each derivative is the difference over the last step: (value at 0.2
  // - value at 0.1) / 0.1.
  EXPECT_NEAR((closed_form_x1(0.2) - closed_form_x1(0.1)) / 0.1, d[0], 1e-6);
  EXPECT_NEAR((closed_form_v1(0.2) - closed_form_v1(0.1)) / 0.1, d[1], 1e-6);
}

TEST_F(CoSimulationHostTest, NotANumberMassFailsTheIntegration) {
  start(fmi2True, 1e-6);
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 0.1, fmi2True));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN mass makes the next step fail in CVode; the step after that only warns that the model
  // already terminated.
  ASSERT_EQ(fmi2OK, fmi.setReal(component, &m1, 1, &nan));
  host.clearLog();
  EXPECT_EQ(fmi2Error, fmi.doStep(component, 0.1, 0.1, fmi2True));
  EXPECT_EQ(1u,
            host.count("SUNDIALS_ERROR: CVode() failed with flag = CV_CONV_FAILURE", fmi2Error));
  EXPECT_EQ(1u, host.count("fmiDoStep: integration_step failed", fmi2Error));
  EXPECT_EQ(fmi2Warning, fmi.doStep(component, 0.1, 0.1, fmi2True));
  EXPECT_EQ(1u, host.count("fmiDoStep: model terminated in previous step", fmi2Warning));
}

}  // namespace
