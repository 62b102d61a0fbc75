// Co-simulation of Oscillator1 driven as masters drive it: values set between steps with and
// without a read in between, states set in initialization mode, an input given by its
// derivative alone, and model-exchange calls that a master must not make. Every trajectory
// is checked against the closed form.
#include <cmath>
#include <limits>
#include <string>

#include "closed_form.h"
#include "fmu_fixture.h"

namespace {

// The solver's global error against the closed form reaches about 15 times its tolerance
// over 2 s of uninterrupted stepping and about 40 times over 20 restarts; the bound is 100
// times, as in the other closed-form tests, and still far below the faults it guards
// against (a set lost or applied late: 1e-4 and more).
constexpr double kTolerance = 1e-10;
constexpr double kBound = 100 * kTolerance;

class CoSimulationMasterTest : public FmuTest {
 protected:
  // A co-simulation instance at kTolerance, initialized when `initialized` is set.
  void start(bool initialized = true) {
    component = instantiate("osc", fmi2CoSimulation, fmi2False);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2True, kTolerance, 0.0, fmi2False, 0.0));
    if (initialized) initialize();
  }
  double get(fmi2ValueReference vr) {
    double value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(fmi2OK, fmi.getReal(component, &vr, 1, &value));
    return value;
  }
  void set(fmi2ValueReference vr, double value) {
    EXPECT_EQ(fmi2OK, fmi.setReal(component, &vr, 1, &value));
  }
  void step(double t, double h) { EXPECT_EQ(fmi2OK, fmi.doStep(component, t, h, fmi2True)); }
  void expect_states_near(const Oscillation& exact) {
    EXPECT_NEAR(exact.x, get(kX1), kBound);
    EXPECT_NEAR(exact.v, get(kV1), kBound);
  }
};

// After a step to t = 1 a state, the input or a parameter is set, the outputs are read or
// not, and the next step runs to t = 2: both sequences give the same trajectory, the one
// that starts at t = 1 from the set value.
TEST_F(CoSimulationMasterTest, SetThenStepWithOrWithoutAReadInBetween) {
  const struct {
    const char* name;
    fmi2ValueReference vr;
    double value;
    double spring, force;  // c1 and fk after the set
  } cases[] = {
      {"state x1", kX1, 0.25, 1.0, 0.0},
      {"input fk", kFk, 0.75, 1.0, 0.75},
      {"parameter c1", kC1, 4.0, 4.0, 0.0},
  };
  for (const auto& c : cases) {
    double end[2][2];
    for (int read = 0; read < 2; ++read) {
      SCOPED_TRACE(std::string(c.name) + (read ? ", read in between" : ""));
      start();
      step(0.0, 1.0);
      const double x0 = c.vr == kX1 ? c.value : get(kX1), v0 = get(kV1);
      set(c.vr, c.value);
      if (read) get(kY1);
      step(1.0, 1.0);
      expect_states_near(driven_oscillation(x0, v0, c.spring, 1.0, 1.0, c.force, 0.0, 1.0));
      end[read][0] = get(kX1);
      end[read][1] = get(kV1);
      release_component();
    }
    EXPECT_TRUE(same_bits(end[0][0], end[1][0])) << c.name;
    EXPECT_TRUE(same_bits(end[0][1], end[1][1])) << c.name;
  }
}

TEST_F(CoSimulationMasterTest, StatesSetInInitializationModeStartTheTrajectory) {
  start(false);
  ASSERT_EQ(fmi2OK, fmi.enterInitializationMode(component));
  set(kX1, 2.0);
  set(kV1, 0.5);
  ASSERT_EQ(fmi2OK, fmi.exitInitializationMode(component));
  for (int k = 0; k < 10; ++k) step(0.1 * k, 0.1);
  expect_states_near(driven_oscillation(2.0, 0.5, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0));
}

// From t0 on the master gives the input only by its derivative before each step: the input
// is the ramp slope x (t - t0) and the solution that of x'' + x' + x = slope x (t - t0).
TEST_F(CoSimulationMasterTest, InputRampGivenByItsDerivativeAlone) {
  const struct {
    double t0, slope, h;
    int steps;
  } cases[] = {{0.5, 2.0, 0.5, 1}, {1.0, 0.5, 0.1, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t0);
    start();
    step(0.0, c.t0);
    const double x0 = get(kX1), v0 = get(kV1);
    const int order = 1;
    double t = c.t0;
    for (int k = 0; k < c.steps; ++k, t += c.h) {
      ASSERT_EQ(fmi2OK, fmi.setRealInputDerivatives(component, &kFk, 1, &order, &c.slope));
      step(t, c.h);
      const double elapsed = t + c.h - c.t0;
      EXPECT_NEAR(c.slope * elapsed, get(kFk), 1e-12);
      expect_states_near(driven_oscillation(x0, v0, 1.0, 1.0, 1.0, 0.0, c.slope, elapsed));
    }
    release_component();
  }
}

// The calls that move a model-exchange instance's mode, time or states are refused on a
// co-simulation instance and change nothing; stepping goes on.
TEST_F(CoSimulationMasterTest, ModelExchangeCallsAreRefused) {
  const struct {
    const char* name;
    fmi2Status (*call)(fmi2Component);
  } calls[] = {
      {"fmiEnterEventMode", [](fmi2Component c) { return fmi.enterEventMode(c); }},
      {"fmiNewDiscreteStates",
       [](fmi2Component c) {
         fmi2EventInfo info{};
         return fmi.newDiscreteStates(c, &info);
       }},
      {"fmiEnterContinuousTimeMode",
       [](fmi2Component c) { return fmi.enterContinuousTimeMode(c); }},
      {"fmiCompletedIntegratorStep",
       [](fmi2Component c) {
         fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
         return fmi.completedIntegratorStep(c, fmi2True, &enterEventMode, &terminate);
       }},
      {"fmiSetTime", [](fmi2Component c) { return fmi.setTime(c, 3.0); }},
      {"fmiSetContinuousStates",
       [](fmi2Component c) {
         const double x[2] = {5.0, 6.0};
         return fmi.setContinuousStates(c, x, 2);
       }},
  };
  start();
  step(0.0, 0.5);
  const double x = get(kX1), v = get(kV1);
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    host.clearLog();
    EXPECT_EQ(fmi2Warning, c.call(component));
    EXPECT_EQ(1u, host.count(std::string(c.name) +
                                 ": only available for a model-exchange instance, ignoring call",
                             fmi2Warning));
    EXPECT_EQ(ContinuousTimeMode, component->state);
    EXPECT_EQ(0.5, component->time);
    EXPECT_EQ(x, get(kX1));
    EXPECT_EQ(v, get(kV1));
  }
  step(0.5, 0.5);
  EXPECT_EQ(1.0, component->time);
  EXPECT_NEAR(closed_form_x1(1.0), get(kX1), kBound);
  EXPECT_NEAR(closed_form_v1(1.0), get(kV1), kBound);
}

}  // namespace
