// A co-simulation master drives Oscillator1 through the loaded library with the value
// references of modelDescription.xml, checked against the oscillator's closed form.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "closed_form.h"
#include "fmu_fixture.h"

namespace {

class CoSimulationHostTest : public FmuTest {
 protected:
  // Instantiated and initialized for co-simulation; fk is set before initialization.
  void start(bool toleranceDefined, double tolerance, double force = 0.0) {
    component = instantiate("osc", fmi2CoSimulation, fmi2True);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(fmi2OK,
              fmi.setupExperiment(component, toleranceDefined, tolerance, 0.0, fmi2True, 10.0));
    ASSERT_EQ(fmi2OK, fmi.setReal(component, &kFk, 1, &force));
    initialize();
  }
  double get(fmi2ValueReference vr) {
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
    for (int k = 0; k < 100; ++k) {
      const double t = 0.1 * k;
      ASSERT_EQ(fmi2OK, fmi.doStep(component, t, 0.1, fmi2True));
      const double tEnd = 0.1 * (k + 1);
      worst = std::max({worst, std::fabs(get(kX1) - closed_form_x1(tEnd)),
                        std::fabs(get(kV1) - closed_form_v1(tEnd))});
      EXPECT_EQ(get(kX1), get(kY1));
      EXPECT_EQ(get(kV1), get(kY2));
      if (k == 9) {
        EXPECT_NEAR(0.65970015339170163, get(kX1), c.bound);
        EXPECT_NEAR(-0.53350719511469302, get(kV1), c.bound);
      }
    }
    EXPECT_LT(worst, c.bound);
    double last = 0.0;
    EXPECT_EQ(fmi2OK, fmi.getRealStatus(component, fmi2LastSuccessfulTime, &last));
    EXPECT_NEAR(10.0, last, 1e-12);
    // The stop time is the end: one more step is refused.
    EXPECT_EQ(fmi2Warning, fmi.doStep(component, last, 0.1, fmi2True));
    EXPECT_EQ(fmi2OK, fmi.terminate(component));
    release_component();
  }
}

TEST_F(CoSimulationHostTest, UnitForceKeepsTheEquilibrium) {
  start(fmi2True, 1e-6, 1.0);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.1 * k, 0.1, fmi2True));
  EXPECT_EQ(1.0, get(kX1));
  EXPECT_EQ(0.0, get(kV1));
}

TEST_F(CoSimulationHostTest, InputDerivativeDrivesTheForceOverOneStep) {
  start(fmi2True, 1e-6);
  const int order = 1;
  const double slope = 2.0;
  ASSERT_EQ(fmi2OK, fmi.setRealInputDerivatives(component, &kFk, 1, &order, &slope));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 0.5, fmi2True));
  EXPECT_EQ(1.0, get(kFk));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.5, 0.5, fmi2True));
  EXPECT_EQ(1.0, get(kFk));
}

TEST_F(CoSimulationHostTest, OutputDerivativesEstimateOverTheLastStep) {
  start(fmi2True, 1e-8);
  const fmi2ValueReference outputs[] = {kY1, kY2};
  const int orders[] = {1, 1};
  double d[2] = {1.0, 1.0};
  EXPECT_EQ(fmi2OK, fmi.getRealOutputDerivatives(component, outputs, 2, orders, d));
  EXPECT_EQ(0.0, d[0]);
  EXPECT_EQ(0.0, d[1]);
  EXPECT_EQ(2u, host.count("fmiGetRealOutputDerivatives: time interval for estimate is 0.000000, "
                           "returning 0",
                           fmi2Warning));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 0.1, fmi2True));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.1, 0.1, fmi2True));
  EXPECT_EQ(fmi2OK, fmi.getRealOutputDerivatives(component, outputs, 2, orders, d));
  EXPECT_NEAR((closed_form_x1(0.2) - closed_form_x1(0.1)) / 0.1, d[0], 1e-6);
  EXPECT_NEAR((closed_form_v1(0.2) - closed_form_v1(0.1)) / 0.1, d[1], 1e-6);
}

TEST_F(CoSimulationHostTest, NotANumberMassFailsTheIntegration) {
  start(fmi2True, 1e-6);
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 0.1, fmi2True));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_EQ(fmi2OK, fmi.setReal(component, &kM1, 1, &nan));
  host.clearLog();
  EXPECT_EQ(fmi2Error, fmi.doStep(component, 0.1, 0.1, fmi2True));
  EXPECT_EQ(1u,
            host.count("SUNDIALS_ERROR: CVode() failed with flag = CV_CONV_FAILURE", fmi2Error));
  EXPECT_EQ(1u, host.count("fmiDoStep: integration_step failed", fmi2Error));
  EXPECT_EQ(fmi2Warning, fmi.doStep(component, 0.1, 0.1, fmi2True));
  EXPECT_EQ(1u, host.count("fmiDoStep: model terminated in previous step", fmi2Warning));
}

// A step too short for the solver to resolve at t = 0 (1e-300 s drove its step size into
// subnormal numbers) advances the time; the run goes on to t = 1 in steps of 0.1 as exactly
// as one without it.
TEST_F(CoSimulationHostTest, TooShortAStepAdvancesTheTime) {
  const double shortSteps[] = {0.0, 1e-300, std::numeric_limits<double>::denorm_min(), 1e-100,
                               1e-17};
  double uninterrupted = 0.0;
  for (const double h : shortSteps) {
    SCOPED_TRACE(h);
    start(fmi2False, 0.0);
    if (h > 0.0) {
      ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, h, fmi2True));
      EXPECT_EQ(h, component->time);
    }
    for (int k = 0; k < 10; ++k)
      ASSERT_EQ(fmi2OK, fmi.doStep(component, component->time, 0.1, fmi2True));
    const double error = std::fabs(get(kX1) - closed_form_x1(component->time));
    if (h == 0.0) uninterrupted = error;
    EXPECT_NEAR(1.0, component->time, 1e-15);
    EXPECT_LT(error, 5e-4);
    EXPECT_NEAR(uninterrupted, error, 1e-6);
    for (const LogRecord& record : host.log) EXPECT_EQ(fmi2OK, record.status) << record.message;
    EXPECT_EQ(fmi2OK, fmi.terminate(component));
    release_component();
  }
}

// The figures of the solver statistics report, by name ("Number of internal steps" ...).
// Counts must be whole numbers and times printed as seconds; none may be negative.
std::map<std::string, double> report_figures(const std::string& report) {
  std::map<std::string, double> figures;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    const std::string value = line.substr(colon + 2);
    figures[name] = std::strtod(value.c_str(), nullptr);
    EXPECT_EQ(std::string::npos, value.find('-')) << line;
    const size_t seconds = value.find('(');
    if (seconds != std::string::npos)
      figures[name + " time"] = std::strtod(&value[seconds + 1], nullptr);
  }
  return figures;
}

// Restarts with no solver call between them (steps of length 0, restores of snapshots) and
// restores in every order: the report counts every Jacobian once, as often as the solver's
// callback ran, and no figure is ever negative, however far back or ahead a restore goes.
TEST_F(CoSimulationHostTest, StatisticsCountWhatHappened) {
  const struct {
    const char* name;
    std::vector<int> restores;  // before step k: restore snapshot restores[k] (-1: none)
    int emptySteps;             // steps of length 0 before each step
  } cases[] = {
      {"two restarts by empty steps before each step", {}, 2},
      {"the same snapshot restored twice before each step", {0, 0, 0, 0, 0, 0}, 0},
      {"restores back and ahead", {-1, -1, 0, 1, 2, 0, 2, 2, 1, -1, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(fmi2False, 0.0);
    fmi2FMUstate snapshots[3] = {nullptr, nullptr, nullptr};
    const size_t steps = c.restores.empty() ? 20 : c.restores.size();
    for (size_t k = 0; k < steps; ++k) {
      if (k < 3) {
        ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshots[k]));
      }
      if (!c.restores.empty() && c.restores[k] >= 0) {
        for (int twice = 0; twice < 2; ++twice)
          ASSERT_EQ(fmi2OK, fmi.setFMUstate(component, snapshots[c.restores[k]]));
      }
      for (int e = 0; e < c.emptySteps; ++e)
        ASSERT_EQ(fmi2OK, fmi.doStep(component, component->time, 0.0, fmi2True));
      ASSERT_EQ(fmi2OK, fmi.doStep(component, component->time, 0.25, fmi2True));
    }
    for (fmi2FMUstate& snapshot : snapshots) fmi.freeFMUstate(component, &snapshot);
    ASSERT_EQ(fmi2OK, fmi.setDebugLogging(component, fmi2True, 0, nullptr));
    host.clearLog();
    ASSERT_EQ(fmi2OK, fmi.terminate(component));
    const std::map<std::string, double> statistics =
        report_figures(host.messageStarting("Sundials CVode Statistics"));
    const std::map<std::string, double> rejected =
        report_figures(host.messageStarting("Rejected count"));
    ASSERT_EQ(14u, statistics.size());  // twelve lines, two with a time
    ASSERT_EQ(5u, rejected.size());
    EXPECT_GT(statistics.at("Number of Jac function evaluations"), 0.0);
    EXPECT_EQ(statistics.at("Number of Jac function evaluations"),
              statistics.at("Number of Jacobian-evaluations (direct)"));
    if (!c.restores.empty()) {
      EXPECT_GT(rejected.at("Number of external steps"), 0.0);
    }
    release_component();
  }
}

// The host's allocator failing at each of its allocations after instantiation in turn, with
// memory handed out zeroed or not: through set-up, initialization, the first steps and a
// snapshot taken and restored. Every failure is an error or a warning the host is told of,
// and freeing the instance gives every block back.
TEST_F(CoSimulationHostTest, AllocationFailureSweep) {
  for (const unsigned char fill : {0x00, 0xA5}) {
    size_t failing = 1;
    for (;; ++failing) {
      SCOPED_TRACE(std::to_string(fill) + " " + std::to_string(failing));
      component = instantiate("osc", fmi2CoSimulation, fmi2False);
      ASSERT_NE(nullptr, component);
      allocation_tracker().fill = fill;
      allocation_tracker().failAt = allocation_tracker().allocations + failing;
      fmi2FMUstate snapshot = nullptr;
      const std::function<fmi2Status()> calls[] = {
          [&] { return fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2False, 0.0); },
          [&] { return fmi.enterInitializationMode(component); },
          [&] { return fmi.exitInitializationMode(component); },
          [&] { return fmi.doStep(component, 0.0, 0.1, fmi2True); },
          [&] { return fmi.doStep(component, 0.1, 0.1, fmi2True); },
          [&] { return fmi.getFMUstate(component, &snapshot); },
          [&] { return fmi.doStep(component, 0.2, 0.1, fmi2True); },
          [&] { return fmi.setFMUstate(component, snapshot); },
          [&] { return fmi.doStep(component, 0.2, 0.1, fmi2True); },
      };
      fmi2Status status = fmi2OK;
      for (const auto& call : calls) {
        status = call();
        if (status != fmi2OK) break;
      }
      const bool failed = allocation_tracker().allocations >= allocation_tracker().failAt;
      allocation_tracker().failAt = 0;
      if (failed) {
        EXPECT_TRUE(status == fmi2Error || status == fmi2Warning) << status;
        ASSERT_FALSE(host.log.empty());
        EXPECT_EQ(status, host.log.back().status);
      } else {
        EXPECT_EQ(fmi2OK, status);
      }
      if (snapshot != nullptr) fmi.freeFMUstate(component, &snapshot);
      release_component();
      EXPECT_TRUE(allocation_tracker().allFreed());
      host.clearLog();
      if (!failed) break;
      ASSERT_LT(failing, 100u);
    }
    // The integrator's record and three arrays, a snapshot's fifteen blocks.
    EXPECT_EQ(4u + 15u, failing - 1);
  }
}

}  // namespace
