// A model-exchange host drives Oscillator1 through the loaded library with the value
// references of modelDescription.xml alone, and integrates it with its own RK4 solver.
#include <cmath>
#include <string>

#include "closed_form.h"
#include "fmu_fixture.h"

namespace {

// The oscillator from x1 = 1, v1 = 0 with c1 = d1 = m1 = 1 and fk = 0.

class ModelExchangeHostTest : public FmuTest {
 protected:
  void TearDown() override {
    if (component != nullptr) fmi.terminate(component);
    FmuTest::TearDown();
  }

  // The standard sequence of a model-exchange host up to continuous-time mode.
  void start_in_continuous_time(fmi2Boolean loggingOn = fmi2False) {
    component = instantiate("osc", fmi2ModelExchange, loggingOn);
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2True, 10.0), fmi2OK);
    ASSERT_NO_FATAL_FAILURE(initialize());
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded) ASSERT_EQ(fmi.newDiscreteStates(component, &info), fmi2OK);
    EXPECT_EQ(info.terminateSimulation, fmi2False);
    EXPECT_EQ(info.nextEventTimeDefined, fmi2False);
    ASSERT_EQ(fmi.enterContinuousTimeMode(component), fmi2OK);
  }

  void derivatives(double der[2]) { ASSERT_EQ(fmi.getDerivatives(component, der, 2), fmi2OK); }
};

// The closed form starts where the library starts, and at points along it the library's
// derivatives are its slopes: der(x1) its velocity, der(v1) the central difference of its
// velocity. A wrong reference or a wrong equation shows here before any integration.
TEST_F(ModelExchangeHostTest, DerivativesAlongTheClosedFormAreItsSlopes) {
  start_in_continuous_time();
  double x[2];
  ASSERT_EQ(fmi.getContinuousStates(component, x, 2), fmi2OK);
  EXPECT_EQ(closed_form_x1(0.0), x[0]);
  EXPECT_EQ(closed_form_v1(0.0), x[1]);
  constexpr double h = 1e-4;
  for (double t : {0.0, 0.5, 1.0, 2.5, 4.0, 7.5}) {
    SCOPED_TRACE(t);
    const double state[2] = {closed_form_x1(t), closed_form_v1(t)};
    ASSERT_EQ(fmi.setTime(component, t), fmi2OK);
    ASSERT_EQ(fmi.setContinuousStates(component, state, 2), fmi2OK);
    double der[2];
    derivatives(der);
    EXPECT_EQ(state[1], der[0]);
    EXPECT_NEAR((closed_form_x1(t + h) - closed_form_x1(t - h)) / (2 * h), der[0], 1e-8);
    EXPECT_NEAR((closed_form_v1(t + h) - closed_form_v1(t - h)) / (2 * h), der[1], 1e-8);
  }
}

TEST_F(ModelExchangeHostTest, DerivativesAndOutputsFollowTheEquations) {
  start_in_continuous_time();
  double der[2];
  derivatives(der);
  EXPECT_EQ(der[0], 0.0);
  EXPECT_EQ(der[1], -1.0);
  const fmi2ValueReference outputs[] = {kY1, kY2};
  double y[2];
  ASSERT_EQ(fmi.getReal(component, outputs, 2, y), fmi2OK);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 0.0);

  const double x[] = {0.5, 0.25};
  ASSERT_EQ(fmi.setContinuousStates(component, x, 2), fmi2OK);
  derivatives(der);
  EXPECT_EQ(der[0], 0.25);
  EXPECT_EQ(der[1], -0.75);

  const double force = 2.0;
  ASSERT_EQ(fmi.setReal(component, &kFk, 1, &force), fmi2OK);
  derivatives(der);
  EXPECT_EQ(der[1], 1.25);
  double w = 0;
  ASSERT_EQ(fmi.getReal(component, &kW2, 1, &w), fmi2OK);  // w[2] = der(v1)
  EXPECT_EQ(w, 1.25);
}

TEST_F(ModelExchangeHostTest, TunedParameterReachesTheEquations) {
  start_in_continuous_time();
  const double stiffness = 2.0;
  ASSERT_EQ(fmi.setReal(component, &kC1, 1, &stiffness), fmi2OK);
  double der[2];
  derivatives(der);
  EXPECT_EQ(der[1], -2.0);
  double value = 0;
  ASSERT_EQ(fmi.getReal(component, &kDerV1, 1, &value), fmi2OK);
  EXPECT_EQ(value, -2.0);
}

TEST_F(ModelExchangeHostTest, Rk4HostLoopMatchesTheClosedForm) {
  start_in_continuous_time();
  constexpr double h = 1e-3;
  constexpr int steps = 10000;
  double x[2];
  ASSERT_EQ(fmi.getContinuousStates(component, x, 2), fmi2OK);
  double k[4][2], stage[2];
  const double offsets[4] = {0.0, 0.5, 0.5, 1.0};
  for (int n = 1; n <= steps; ++n) {
    const double t = (n - 1) * h;
    for (int s = 0; s < 4; ++s) {
      for (int i = 0; i < 2; ++i) stage[i] = s == 0 ? x[i] : x[i] + offsets[s] * h * k[s - 1][i];
      ASSERT_EQ(fmi.setTime(component, t + offsets[s] * h), fmi2OK);
      ASSERT_EQ(fmi.setContinuousStates(component, stage, 2), fmi2OK);
      ASSERT_EQ(fmi.getDerivatives(component, k[s], 2), fmi2OK);
    }
    for (int i = 0; i < 2; ++i) x[i] += h / 6 * (k[0][i] + 2 * k[1][i] + 2 * k[2][i] + k[3][i]);
    ASSERT_EQ(fmi.setTime(component, n * h), fmi2OK);
    ASSERT_EQ(fmi.setContinuousStates(component, x, 2), fmi2OK);
    fmi2Boolean enterEventMode = fmi2True, terminate = fmi2True;
    ASSERT_EQ(fmi.completedIntegratorStep(component, fmi2True, &enterEventMode, &terminate),
              fmi2OK);
    ASSERT_EQ(enterEventMode, fmi2False);
    ASSERT_EQ(terminate, fmi2False);
    if (n == 1000 || n == 5000 || n == 10000) {
      const double time = n * h;
      EXPECT_NEAR(x[0], closed_form_x1(time), 1e-8) << "t = " << time;
      EXPECT_NEAR(x[1], closed_form_v1(time), 1e-8) << "t = " << time;
      double y = 0;
      ASSERT_EQ(fmi.getReal(component, &kY1, 1, &y), fmi2OK);
      EXPECT_EQ(y, x[0]);
    }
  }
  EXPECT_TRUE(host.log.empty());  // logging off: nothing to say on the way
}

// A master that solves an algebraic loop over several FMUs at an event updates the discrete
// states again and again, with inputs set in between. Each update after a converged one is a
// new iteration, never one more pass of the last: far more updates than the model's
// iteration limit (25) all converge, and the inputs reach the model on every one.
TEST_F(ModelExchangeHostTest, EventUpdatesAfterConvergenceStartNewIterations) {
  const struct {
    const char* name;
    bool afterInitialization;
    bool setInput;
  } cases[] = {{"plain event", false, false},
               {"input set before each update", false, true},
               {"right after initialization", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.afterInitialization) {
      component = instantiate("osc", fmi2ModelExchange, fmi2False);
      ASSERT_NE(component, nullptr);
      ASSERT_EQ(fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
      ASSERT_NO_FATAL_FAILURE(initialize());
    } else {
      ASSERT_NO_FATAL_FAILURE(start_in_continuous_time());
      ASSERT_EQ(fmi.enterEventMode(component), fmi2OK);
    }
    for (int k = 1; k <= 100; ++k) {
      const double force = c.setInput ? 0.01 * k : 0.0;
      if (c.setInput) {
        ASSERT_EQ(fmi.setReal(component, &kFk, 1, &force), fmi2OK);
      }
      fmi2EventInfo info{};
      info.newDiscreteStatesNeeded = fmi2True;
      ASSERT_EQ(fmi.newDiscreteStates(component, &info), fmi2OK) << k;
      ASSERT_EQ(info.newDiscreteStatesNeeded, fmi2False) << k;
      ASSERT_EQ(info.terminateSimulation, fmi2False) << k;
      double acceleration = 0;
      ASSERT_EQ(fmi.getReal(component, &kDerV1, 1, &acceleration), fmi2OK) << k;
      ASSERT_EQ(acceleration, force - 1.0) << k;  // x1 = 1, v1 = 0
    }
    EXPECT_EQ(host.count("fmiNewDiscreteStates: dsblock_ failed, QiErr = 1"), 0u);
    EXPECT_EQ(fmi.enterContinuousTimeMode(component), fmi2OK);
    EXPECT_EQ(fmi.terminate(component), fmi2OK);
    release_component();
  }
}

TEST_F(ModelExchangeHostTest, FailedEvaluationMayBeRetried) {
  start_in_continuous_time();
  const double zero = 0.0, one = 1.0;
  ASSERT_EQ(fmi.setReal(component, &kM1, 1, &zero), fmi2OK);
  double value = -7;
  EXPECT_EQ(fmi.getReal(component, &kDerV1, 1, &value), fmi2Discard);
  EXPECT_EQ(host.count("fmiGetReal: dsblock_ failed, QiErr = 1", fmi2Discard), 1u);
  EXPECT_EQ(value, -7);
  double der[2];
  EXPECT_EQ(fmi.getDerivatives(component, der, 2), fmi2Discard);  // evaluated again
  EXPECT_EQ(host.count("fmiGetDerivatives: dsblock_ failed, QiErr = 1", fmi2Error), 1u);
  EXPECT_EQ(component->state, ContinuousTimeMode);

  ASSERT_EQ(fmi.setReal(component, &kM1, 1, &one), fmi2OK);
  EXPECT_EQ(fmi.getReal(component, &kDerV1, 1, &value), fmi2OK);
  EXPECT_EQ(value, -1.0);
}

TEST_F(ModelExchangeHostTest, RefusalsReachTheHost) {
  component = instantiate("osc", fmi2ModelExchange, fmi2False);
  ASSERT_NE(component, nullptr);
  double value = 0;
  EXPECT_EQ(fmi.getReal(component, &kY1, 1, &value), fmi2Warning);
  EXPECT_EQ(host.count("fmiGetReal: Not allowed before call of fmiEnterInitializationMode",
                       fmi2Warning),
            1u);
  double der[2];
  EXPECT_EQ(fmi.getDerivatives(component, der, 2), fmi2Warning);
  EXPECT_EQ(fmi.enterEventMode(component), fmi2Warning);
  EXPECT_EQ(host.log.size(), 3u);
  release_component();

  start_in_continuous_time();
  host.clearLog();
  const double given = 3.0;
  EXPECT_EQ(fmi.setReal(component, &kY2, 1, &given), fmi2Warning);
  EXPECT_EQ(fmi.getEventIndicators(component, nullptr, 0), fmi2OK);  // the model has none
  const fmi2ValueReference unknown = 0x7F000000u;  // demand 7, category 15
  EXPECT_EQ(fmi.getReal(component, &unknown, 1, &value), fmi2Warning);
  EXPECT_EQ(fmi.setTime(component, 1.0), fmi2OK);
  EXPECT_EQ(fmi.enterEventMode(component), fmi2OK);
  EXPECT_EQ(fmi.setTime(component, 2.0), fmi2Warning);
  const std::string expected[] = {
      "fmiSetReal: may not change #r335544321# at this stage, setting of variable ignored",
      "fmiGetReal: cannot get #r2130706432#", "fmiSetTime: not allowed in this state"};
  ASSERT_EQ(host.log.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(host.log[i].message, expected[i]);
    EXPECT_EQ(host.log[i].status, fmi2Warning);
  }
}

}  // namespace
