// A run after fmi2Reset from every state equals a run of a fresh instance bit for bit, and
// an FMU state restored into an instance in any other state continues as the state it holds.
// Runs go through the packed library in both interfaces: in model exchange the host steps
// the oscillator with explicit Euler, in co-simulation the library integrates.
#include <string>
#include <vector>

#include "closed_form.h"
#include "fmu_fixture.h"

namespace {

constexpr fmi2ValueReference kAll[8] = {kX1, kV1, kDerX1, kDerV1, kY1, kY2, kW1, kW2};
constexpr double kStep = 0.25;
constexpr int kSteps = 6;

// The stages of a run: set-up, enter and exit initialization (in model exchange with the
// first event update into continuous-time mode), then the steps.
constexpr int kSetup = 0, kEnterInitialization = 1, kExitInitialization = 2,
              kFirstStep = 3, kStages = kFirstStep + kSteps;

// The states an instance can be in when it is reset or a state is restored into it.
enum class Phase { kInstantiated, kInitialization, kEventMode, kStepping, kTerminated, kError };

const char* phase_name(Phase p) {
  static const char* names[] = {"instantiated", "initialization mode", "event mode",
                                "continuous-time mode or step complete", "terminated", "error"};
  return names[static_cast<int>(p)];
}

class ResetRestoreTest : public FmuTest {
 protected:
  void TearDown() override {
    if (snapshot != nullptr) fmi.freeFMUstate(component, &snapshot);
    FmuTest::TearDown();
  }

  void new_instance(fmi2Type type) {
    release_component();
    type_ = type;
    component = instantiate("run", type, fmi2False);
    ASSERT_NE(nullptr, component);
  }

  // One stage of the run; the values after each step are appended to *values.
  void stage(int k, std::vector<double>* values) {
    switch (k) {
      case kSetup:
        ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2True, 10.0));
        return;
      case kEnterInitialization:
        ASSERT_EQ(fmi2OK, fmi.enterInitializationMode(component));
        return;
      case kExitInitialization:
        ASSERT_EQ(fmi2OK, fmi.exitInitializationMode(component));
        if (type_ == fmi2ModelExchange) enter_continuous_time();
        return;
      default:
        break;
    }
    const double t = (k - kFirstStep) * kStep;
    if (type_ == fmi2CoSimulation) {
      ASSERT_EQ(fmi2OK, fmi.doStep(component, t, kStep, fmi2True));
    } else {
      double x[2], der[2];
      ASSERT_EQ(fmi2OK, fmi.getContinuousStates(component, x, 2));
      ASSERT_EQ(fmi2OK, fmi.getDerivatives(component, der, 2));
      for (int i = 0; i < 2; ++i) x[i] += kStep * der[i];
      ASSERT_EQ(fmi2OK, fmi.setTime(component, t + kStep));
      ASSERT_EQ(fmi2OK, fmi.setContinuousStates(component, x, 2));
      fmi2Boolean enterEventMode = fmi2False, terminateSimulation = fmi2False;
      ASSERT_EQ(fmi2OK, fmi.completedIntegratorStep(component, fmi2True, &enterEventMode,
                                                    &terminateSimulation));
    }
    double v[8];
    ASSERT_EQ(fmi2OK, fmi.getReal(component, kAll, 8, v));
    values->insert(values->end(), v, v + 8);
    values->push_back(component->time);
  }
  // Stages from..to-1.
  std::vector<double> stages(int from, int to) {
    std::vector<double> values;
    for (int k = from; k < to && !HasFatalFailure(); ++k) stage(k, &values);
    return values;
  }

  // Takes the instance, whatever it holds, to the given phase: the values it holds there
  // differ from a run's (other parameters, inputs and states, another experiment).
  void go_to(Phase phase) {
    const fmi2ValueReference changed[3] = {kC1, kFk, kX1};
    const double values[3] = {3.0, 0.5, -2.0};
    if (component->state != Instantiated) {
      ASSERT_LE(fmi.reset(component), fmi2Warning);
    }
    ASSERT_EQ(fmi2OK, fmi.setReal(component, changed, 3, values));
    if (phase == Phase::kInstantiated) return;
    ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2False, 0.0, 0.5, fmi2True, 5.0));
    ASSERT_EQ(fmi2OK, fmi.enterInitializationMode(component));
    if (phase == Phase::kInitialization) return;
    ASSERT_EQ(fmi2OK, fmi.exitInitializationMode(component));
    if (phase == Phase::kEventMode) {
      ASSERT_EQ(fmi2ModelExchange, type_);
      return;
    }
    if (type_ == fmi2ModelExchange) {
      enter_continuous_time();
      ASSERT_EQ(fmi2OK, fmi.setTime(component, 0.75));
    } else {
      ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.5, 0.5, fmi2True));
    }
    if (phase == Phase::kStepping) return;
    if (phase == Phase::kTerminated) {
      ASSERT_EQ(fmi2OK, fmi.terminate(component));
      return;
    }
    // A mass of 0: the terminal section divides by it and fails.
    const double zero = 0.0;
    ASSERT_EQ(fmi2OK, fmi.setReal(component, &kM1, 1, &zero));
    ASSERT_EQ(fmi2Error, fmi.terminate(component));
  }

  std::vector<Phase> phases() const {
    std::vector<Phase> all = {Phase::kInstantiated, Phase::kInitialization, Phase::kStepping,
                              Phase::kTerminated, Phase::kError};
    if (type_ == fmi2ModelExchange) all.push_back(Phase::kEventMode);
    return all;
  }

  static void expect_same_bits(const std::vector<double>& expected,
                               const std::vector<double>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(same_bits(expected[i], actual[i]))
          << i << ": " << expected[i] << " != " << actual[i];
  }

  fmi2Type type_ = fmi2ModelExchange;
  fmi2FMUstate snapshot = nullptr;
};

TEST_F(ResetRestoreTest, RunAfterResetFromEveryStateEqualsAFreshRun) {
  for (const fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    SCOPED_TRACE(type);
    new_instance(type);
    const std::vector<double> fresh = stages(kSetup, kStages);
    ASSERT_EQ(kSteps * 9u, fresh.size());
    if (type == fmi2CoSimulation) {  // an independent check of the reference itself
      EXPECT_NEAR(closed_form_x1(kSteps * kStep), fresh[(kSteps - 1) * 9], 1e-4);
    }
    for (const Phase phase : phases()) {
      SCOPED_TRACE(phase_name(phase));
      new_instance(type);
      go_to(phase);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_LE(fmi.reset(component), fmi2Warning);
      EXPECT_EQ(Instantiated, component->state);
      expect_same_bits(fresh, stages(kSetup, kStages));
    }
  }
}

// A state taken in initialization mode or while stepping, restored after the instance was
// taken to each other state, continues exactly as the same state restored right after it
// was taken; in model exchange also exactly as the run that was never rolled back.
TEST_F(ResetRestoreTest, RestoredStateContinuesFromEveryOtherState) {
  for (const fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    for (const int taken : {kEnterInitialization, kFirstStep + 1}) {
      SCOPED_TRACE(std::to_string(type) + (taken == kEnterInitialization ? " initialization"
                                                                            : " stepping"));
      new_instance(type);
      stages(kSetup, taken + 1);
      const std::vector<double> unrolled = stages(taken + 1, kStages);
      new_instance(type);
      stages(kSetup, taken + 1);
      ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshot));
      ASSERT_EQ(fmi2OK, fmi.setFMUstate(component, snapshot));
      const std::vector<double> reference = stages(taken + 1, kStages);
      ASSERT_EQ(unrolled.size(), reference.size());
      if (type == fmi2ModelExchange) expect_same_bits(unrolled, reference);
      fmi.freeFMUstate(component, &snapshot);

      for (const Phase phase : phases()) {
        SCOPED_TRACE(phase_name(phase));
        new_instance(type);
        stages(kSetup, taken + 1);
        ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshot));
        const int holds = component->state;
        go_to(phase);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(fmi2OK, fmi.setFMUstate(component, snapshot));
        EXPECT_EQ(holds, component->state);
        expect_same_bits(reference, stages(taken + 1, kStages));
        fmi.freeFMUstate(component, &snapshot);
      }
    }
  }
}

}  // namespace
