// FMU-state snapshots of Oscillator1 through the loaded library, as a host uses them to
// repeat steps: exact round trips in model exchange, repeated co-simulation steps from a
// restored state, and a roll-back after terminate.
#include <cmath>
#include <cstring>
#include <string>

#include "closed_form.h"
#include "fmu_fixture.h"
#include "integrator_record.h"

namespace {

// The two value references that states() reads, in this order.
constexpr fmi2ValueReference x1 = 33554432, v1 = 33554433;

// Bitwise equality: unlike ==, it tells -0.0 from 0.0 and treats identical NaNs as equal, which
// the exact round-trip checks need.
bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// From x1 = 1, v1 = 0 with c1 = d1 = m1 = 1 and fk = 0: x'' + x' + x = 0.

struct StateFunctions {
  fmi2EnterInitializationModeTYPE* enterInitializationMode;
  fmi2ExitInitializationModeTYPE* exitInitializationMode;
  fmi2NewDiscreteStatesTYPE* newDiscreteStates;
  fmi2EnterContinuousTimeModeTYPE* enterContinuousTimeMode;
  fmi2SetTimeTYPE* setTime;
  fmi2SetContinuousStatesTYPE* setContinuousStates;
  fmi2GetDerivativesTYPE* getDerivatives;
  fmi2GetRealTYPE* getReal;
  fmi2DoStepTYPE* doStep;
  fmi2TerminateTYPE* terminate;
  fmi2GetFMUstateTYPE* getFMUstate;
  fmi2SetFMUstateTYPE* setFMUstate;
  fmi2FreeFMUstateTYPE* freeFMUstate;
};

class FmuStateTest : public FmuTest {
 protected:
  void SetUp() override {
    FmuTest::SetUp();
    // Resolved per test, after the base SetUp has confirmed the library is loaded.
    f = StateFunctions{
        library->function<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode"),
        library->function<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode"),
        library->function<fmi2NewDiscreteStatesTYPE>("fmi2NewDiscreteStates"),
        library->function<fmi2EnterContinuousTimeModeTYPE>("fmi2EnterContinuousTimeMode"),
        library->function<fmi2SetTimeTYPE>("fmi2SetTime"),
        library->function<fmi2SetContinuousStatesTYPE>("fmi2SetContinuousStates"),
        library->function<fmi2GetDerivativesTYPE>("fmi2GetDerivatives"),
        library->function<fmi2GetRealTYPE>("fmi2GetReal"),
        library->function<fmi2DoStepTYPE>("fmi2DoStep"),
        library->function<fmi2TerminateTYPE>("fmi2Terminate"),
        library->function<fmi2GetFMUstateTYPE>("fmi2GetFMUstate"),
        library->function<fmi2SetFMUstateTYPE>("fmi2SetFMUstate"),
        library->function<fmi2FreeFMUstateTYPE>("fmi2FreeFMUstate")};
  }
  // The snapshot is freed before the instance it came from, and both before the base leak check
  // runs, which would otherwise count them as live.
  void TearDown() override {
    if (snapshot != nullptr) f.freeFMUstate(component, &snapshot);
    if (component != nullptr) fmi.freeInstance(component);
    FmuTest::TearDown();
  }

  // Initialized and, in model exchange, in continuous-time mode.
  void start(fmi2Type type) {
    component = instantiate("osc", type);
    ASSERT_NE(nullptr, component);
    // No tolerance, start time 0, stop time 10 defined.
    ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2True, 10.0));
    ASSERT_EQ(fmi2OK, f.enterInitializationMode(component));
    ASSERT_EQ(fmi2OK, f.exitInitializationMode(component));
    // Co-simulation has no event or continuous-time mode, so it is ready after initialization.
    if (type == fmi2CoSimulation) return;
    fmi2EventInfo info{};
    // Model exchange must finish the initial event iteration before entering continuous-time mode.
    ASSERT_EQ(fmi2OK, f.newDiscreteStates(component, &info));
    ASSERT_EQ(fmi2OK, f.enterContinuousTimeMode(component));
  }
  void states(double x[2]) {
    const fmi2ValueReference refs[2] = {x1, v1};
    // An ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_EQ(fmi2OK, f.getReal(component, refs, 2, x));
  }
  // The first logged message that begins with `prefix`, or "".
  std::string message_starting(const std::string& prefix) const {
    // compare(0, n, prefix) == 0 is a starts-with test; a message shorter than the prefix never
    // matches.
    for (const LogRecord& r : host.log)
      if (r.message.compare(0, prefix.size(), prefix) == 0) return r.message;
    return "";
  }

  StateFunctions f{};
  ModelInstance* component = nullptr;
  fmi2FMUstate snapshot = nullptr;
};

TEST_F(FmuStateTest, ModelExchangeTakeChangeRestoreIsExact) {
  start(fmi2ModelExchange);
  const double t0 = 0.75, xs[2] = {0.3, -0.7};
  ASSERT_EQ(fmi2OK, f.setTime(component, t0));
  ASSERT_EQ(fmi2OK, f.setContinuousStates(component, xs, 2));
  double der0[2];
  ASSERT_EQ(fmi2OK, f.getDerivatives(component, der0, 2));
  // der(x1) is v1 itself, so it must equal -0.7 exactly, with no rounding.
  EXPECT_EQ(-0.7, der0[0]);
  // Snapshot of t0, these states and continuous-time mode; all of it is changed and then restored.
  ASSERT_EQ(fmi2OK, f.getFMUstate(component, &snapshot));

  const double moved[2] = {5.0, 6.0};
  ASSERT_EQ(fmi2OK, f.setTime(component, 4.0));
  // Moves time and states far away and evaluates there, so any stored derivatives are overwritten
  // before the restore.
  ASSERT_EQ(fmi2OK, f.setContinuousStates(component, moved, 2));
  double der1[2];
  ASSERT_EQ(fmi2OK, f.getDerivatives(component, der1, 2));

  // The restore must bring back time and mode as well as the states.
  ASSERT_EQ(fmi2OK, f.setFMUstate(component, snapshot));
  EXPECT_TRUE(same_bits(t0, component->time));
  EXPECT_EQ(ContinuousTimeMode, component->state);
  double x[2], der[2];
  states(x);
  ASSERT_EQ(fmi2OK, f.getDerivatives(component, der, 2));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(same_bits(xs[i], x[i])) << i;
    EXPECT_TRUE(same_bits(der0[i], der[i])) << i;
  }
  // Evaluated afresh after the restore, the derivatives are the same bits too.
  ASSERT_EQ(fmi2OK, f.setContinuousStates(component, xs, 2));
  ASSERT_EQ(fmi2OK, f.getDerivatives(component, der, 2));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(same_bits(der0[i], der[i])) << i;
}

// Take at t = 1, step to 2, restore, step to 2, restore, step to 2: the last two results
// agree bit for bit and the statistics book the undone work.
TEST_F(FmuStateTest, CoSimulationRepeatedStepAgreesBitForBit) {
  start(fmi2CoSimulation);
  ASSERT_EQ(fmi2OK, f.doStep(component, 0.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, f.getFMUstate(component, &snapshot));
  // The snapshot handle is itself a ModelInstance; its statistics are copied by value to compare
  // after the repeats.
  const IntegratorStatistics atSnapshot =
      static_cast<ModelInstance*>(snapshot)->integrator->statistics;

  double results[3][2];
  // Run 0 steps from the live state, runs 1 and 2 from the restored snapshot; only the two
  // restored runs are compared bit for bit.
  for (int run = 0; run < 3; ++run) {
    if (run > 0) {
      ASSERT_EQ(fmi2OK, f.setFMUstate(component, snapshot));
      EXPECT_EQ(1.0, component->time);
    }
    ASSERT_EQ(fmi2OK, f.doStep(component, 1.0, 1.0, fmi2True));
    states(results[run]);
  }
  EXPECT_TRUE(same_bits(results[1][0], results[2][0]));
  EXPECT_TRUE(same_bits(results[1][1], results[2][1]));
  // The closed-form value at t = 2 ties the repeated result to the model equation, not just to
  // itself.
  EXPECT_NEAR(closed_form_x1(2.0), results[2][0], 1e-4);

  const IntegratorStatistics& now = component->integrator->statistics;
  // Three steps were taken from t = 1 and two undone by restores: the external count is one more
  // than at the snapshot, and two are booked as rejected.
  EXPECT_EQ(atSnapshot.externalSteps + 1, now.externalSteps);
  EXPECT_EQ(2, now.rejectedExternalSteps);
  EXPECT_GT(now.rejectedInternalSteps, 0);
  EXPECT_GT(now.rejectedRhsCalls, 0);

  // Cleared so the search sees only the messages terminate sends.
  host.clearLog();
  ASSERT_EQ(fmi2OK, f.terminate(component));
  // The prefix must match the library's text exactly, spacing and line breaks included.
  EXPECT_NE("", message_starting("Rejected count\n    Number of external steps                 "
                                 ": 2\n"));
}

// A host rolls back after terminate: the integrator is set up again at the restored point.
TEST_F(FmuStateTest, CoSimulationRollBackAfterTerminate) {
  start(fmi2CoSimulation);
  ASSERT_EQ(fmi2OK, f.doStep(component, 0.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, f.getFMUstate(component, &snapshot));
  ASSERT_EQ(fmi2OK, f.doStep(component, 1.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, f.setFMUstate(component, snapshot));
  ASSERT_EQ(fmi2OK, f.doStep(component, 1.0, 1.0, fmi2True));
  double reference[2];
  states(reference);

  // Rolls back after terminate; the step from 1 to 2 must then reproduce the reference bit for
  // bit.
  ASSERT_EQ(fmi2OK, f.terminate(component));
  ASSERT_EQ(fmi2OK, f.setFMUstate(component, snapshot));
  ASSERT_EQ(fmi2OK, f.doStep(component, 1.0, 1.0, fmi2True));
  double x[2];
  states(x);
  EXPECT_TRUE(same_bits(reference[0], x[0]));
  EXPECT_TRUE(same_bits(reference[1], x[1]));
}

TEST_F(FmuStateTest, RestoringNullIsRefused) {
  start(fmi2ModelExchange);
  host.clearLog();
  // A null snapshot is answered with a warning, not an error, and exactly one such message.
  EXPECT_EQ(fmi2Warning, f.setFMUstate(component, nullptr));
  EXPECT_EQ(1u, host.count("fmiSetFMUstate: FMUstate == NULL", fmi2Warning));
}

TEST_F(FmuStateTest, TakingTwiceAllocatesNothingNew) {
  start(fmi2CoSimulation);
  ASSERT_EQ(fmi2OK, f.doStep(component, 0.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, f.getFMUstate(component, &snapshot));
  const fmi2FMUstate first = snapshot;
  // Host allocations after the first take; the second take must add none.
  const size_t allocations = allocation_tracker().allocations;
  ASSERT_EQ(fmi2OK, f.doStep(component, 1.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, f.getFMUstate(component, &snapshot));
  // The second take fills the same snapshot in place.
  EXPECT_EQ(first, snapshot);
  EXPECT_EQ(allocations, allocation_tracker().allocations);
  // The reused snapshot now holds the state after the second step, at t = 2.
  EXPECT_EQ(2.0, static_cast<ModelInstance*>(snapshot)->time);
}

// Every host allocation of a take failing in turn, in both interfaces: nothing leaks (the
// fixture checks the host's blocks, the sanitizer build the solver's vectors).
TEST_F(FmuStateTest, AllocationFailureSweepLeaksNothing) {
  // The sweep runs once in model exchange, once in co-simulation.
  for (const bool cosimulation : {false, true}) {
    // Round n fails the n-th host allocation of a take, each round on a fresh instance, until a
    // take succeeds.
    for (size_t failing = 1;; ++failing) {
      SCOPED_TRACE(std::to_string(cosimulation) + " " + std::to_string(failing));
      start(cosimulation ? fmi2CoSimulation : fmi2ModelExchange);
      // failAt is an absolute count: current count plus failing targets the failing-th allocation
      // from here, e.g. 1 fails the first.
      allocation_tracker().failAt = allocation_tracker().allocations + failing;
      const fmi2Status status = f.getFMUstate(component, &snapshot);
      // Reset before cleanup, so freeing is not itself failed.
      allocation_tracker().failAt = 0;
      if (snapshot != nullptr) f.freeFMUstate(component, &snapshot);
      fmi.freeInstance(component);
      component = nullptr;
      // No host block may remain whether the take failed or succeeded.
      ASSERT_TRUE(allocation_tracker().live.empty());
      // Success means failing exceeded the allocations a take makes; every earlier round must have
      // answered fmi2Error.
      if (status == fmi2OK) break;
      ASSERT_EQ(fmi2Error, status);
    }
  }
}

}  // namespace
