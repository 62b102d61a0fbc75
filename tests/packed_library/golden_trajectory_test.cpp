// Golden trajectories: model-exchange and co-simulation runs of Oscillator1 with an input
// change, a parameter change and an input ramp, at several tolerances, compared to the last
// bit with values recorded from an earlier build. Work on speed must leave every number as
// it was; a change that moves one bit anywhere in a run shows here.
//
// Recording the file anew is for a change of the numbers that is intended and understood:
// docs/ARCHITECTURE.md, "Re-recording the golden trajectories", says when and how.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fmu_fixture.h"

namespace {

constexpr const char* kGoldenFile = OSC_SOURCE_DIR "/tests/golden/oscillator1_trajectories.txt";
constexpr size_t kSampleEvery = 97;  // values kept in the file for a readable diagnosis

// Every value of one run: a hash over all their bits and a sample of them.
struct Trajectory {
  std::vector<double> values;

  uint64_t hash() const {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the bytes of every value
    for (double v : values) {
      unsigned char bytes[sizeof v];
      std::memcpy(bytes, &v, sizeof v);
      for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
    return h;
  }
  std::string line(const std::string& name) const {
    std::ostringstream out;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%016" PRIx64, hash());
    out << name << ' ' << values.size() << ' ' << buffer;
    for (size_t i = 0; i < values.size(); i += kSampleEvery) {
      std::snprintf(buffer, sizeof buffer, " %a", values[i]);
      out << buffer;
    }
    return out.str();
  }
};

std::map<std::string, std::string> read_golden() {
  std::map<std::string, std::string> lines;
  std::ifstream in(kGoldenFile);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    lines[line.substr(0, line.find(' '))] = line;
  }
  return lines;
}

class GoldenTrajectoryTest : public FmuTest {
 protected:
  void set(fmi2ValueReference vr, double value) {
    ASSERT_EQ(fmi2OK, fmi.setReal(component, &vr, 1, &value));
  }
  void get(const fmi2ValueReference* vr, size_t n, Trajectory& run) {
    double values[8];
    ASSERT_EQ(fmi2OK, fmi.getReal(component, vr, n, values));
    run.values.insert(run.values.end(), values, values + n);
  }

  // Model exchange with a host's explicit Euler loop: fk := 0.5 at t = 1 in continuous-time
  // mode, c1 := 2.5 and d1 := 0.25 at t = 2 through an event, every derivative and output kept.
  Trajectory model_exchange(double h) {
    Trajectory run;
    component = instantiate("golden", fmi2ModelExchange, fmi2False);
    EXPECT_NE(nullptr, component);
    if (component == nullptr) return run;
    EXPECT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2False, 0.0));
    initialize();
    enter_continuous_time();
    double x[2], der[2];
    EXPECT_EQ(fmi2OK, fmi.getContinuousStates(component, x, 2));
    const int steps = static_cast<int>(4.0 / h + 0.5);
    const fmi2ValueReference outputs[] = {kY1, kY2, kX1, kV1};
    for (int k = 0; k < steps; ++k) {
      const double t = k * h;
      if (k == static_cast<int>(1.0 / h + 0.5)) set(kFk, 0.5);
      if (k == static_cast<int>(2.0 / h + 0.5)) {
        EXPECT_EQ(fmi2OK, fmi.enterEventMode(component));
        set(kC1, 2.5);
        set(kD1, 0.25);
        fmi2EventInfo info{};
        info.newDiscreteStatesNeeded = fmi2True;
        while (info.newDiscreteStatesNeeded)
          EXPECT_EQ(fmi2OK, fmi.newDiscreteStates(component, &info));
        EXPECT_EQ(fmi2OK, fmi.enterContinuousTimeMode(component));
      }
      EXPECT_EQ(fmi2OK, fmi.setTime(component, t));
      EXPECT_EQ(fmi2OK, fmi.setContinuousStates(component, x, 2));
      EXPECT_EQ(fmi2OK, fmi.getDerivatives(component, der, 2));
      run.values.insert(run.values.end(), der, der + 2);
      get(outputs, 4, run);
      fmi2Boolean enterEvent = fmi2False, terminate = fmi2False;
      EXPECT_EQ(fmi2OK,
                fmi.completedIntegratorStep(component, fmi2True, &enterEvent, &terminate));
      x[0] += h * der[0];
      x[1] += h * der[1];
    }
    EXPECT_EQ(fmi2OK, fmi.terminate(component));
    release_component();
    return run;
  }

  // Co-simulation in steps of 0.01 s to t = 4: fk := 0.5 at t = 1, c1 := 2.5 at t = 2, an
  // input ramp of slope -0.4 given by its derivative from t = 3; outputs and their
  // derivatives after every step.
  Trajectory co_simulation(double tolerance) {
    Trajectory run;
    component = instantiate("golden", fmi2CoSimulation, fmi2False);
    EXPECT_NE(nullptr, component);
    if (component == nullptr) return run;
    EXPECT_EQ(fmi2OK,
              fmi.setupExperiment(component, fmi2True, tolerance, 0.0, fmi2False, 0.0));
    initialize();
    constexpr double h = 0.01;
    const fmi2ValueReference outputs[] = {kY1, kY2};
    const fmi2Integer orders[] = {1, 1};
    for (int k = 0; k < 400; ++k) {
      if (k == 100) set(kFk, 0.5);
      if (k == 200) set(kC1, 2.5);
      if (k == 300) {
        const fmi2Integer order = 1;
        const fmi2Real slope = -0.4;
        EXPECT_EQ(fmi2OK, fmi.setRealInputDerivatives(component, &kFk, 1, &order, &slope));
      }
      EXPECT_EQ(fmi2OK, fmi.doStep(component, k * h, h, fmi2True));
      get(outputs, 2, run);
      double derivatives[2];
      EXPECT_EQ(fmi2OK,
                fmi.getRealOutputDerivatives(component, outputs, 2, orders, derivatives));
      run.values.insert(run.values.end(), derivatives, derivatives + 2);
    }
    EXPECT_EQ(fmi2OK, fmi.terminate(component));
    release_component();
    return run;
  }
};

TEST_F(GoldenTrajectoryTest, RunsAreBitIdenticalToTheRecordedOnes) {
  std::vector<std::pair<std::string, Trajectory>> runs;
  runs.emplace_back("me-euler-1e-3", model_exchange(1e-3));
  runs.emplace_back("me-euler-1e-2", model_exchange(1e-2));
  runs.emplace_back("cs-tol-1e-4", co_simulation(1e-4));
  runs.emplace_back("cs-tol-1e-6", co_simulation(1e-6));
  runs.emplace_back("cs-tol-1e-9", co_simulation(1e-9));
  ASSERT_FALSE(HasFailure());

  if (std::getenv("OSC_RECORD_GOLDEN") != nullptr) {
    std::ofstream out(kGoldenFile);
    out << "# name, count of values, FNV-1a hash of their bits, every " << kSampleEvery
        << "th value\n";
    for (const auto& [name, run] : runs) out << run.line(name) << '\n';
    ASSERT_TRUE(out.good()) << kGoldenFile;
    GTEST_SKIP() << "recorded " << kGoldenFile;
  }

  const auto golden = read_golden();
  ASSERT_FALSE(golden.empty()) << "no golden file at " << kGoldenFile;
  for (const auto& [name, run] : runs) {
    const auto it = golden.find(name);
    ASSERT_NE(golden.end(), it) << name;
    EXPECT_EQ(it->second, run.line(name)) << name << ": the run differs from the recorded one";
  }
}

}  // namespace
