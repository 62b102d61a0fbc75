// FMU-state snapshots of Oscillator1 through the loaded library, as a host uses them to
// repeat steps: exact round trips in model exchange, repeated co-simulation steps from a
// restored state, and a roll-back after terminate.
#include <cmath>
#include <string>

#include "closed_form.h"
#include "fmu_fixture.h"
#include "integrator_record.h"

namespace {

// From x1 = 1, v1 = 0 with c1 = d1 = m1 = 1 and fk = 0: x'' + x' + x = 0.

class FmuStateTest : public FmuTest {
 protected:
  void TearDown() override {
    if (snapshot != nullptr) fmi.freeFMUstate(component, &snapshot);
    FmuTest::TearDown();
  }

  // Initialized and, in model exchange, in continuous-time mode.
  void start(fmi2Type type) {
    component = instantiate("osc", type);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2True, 10.0));
    ASSERT_NO_FATAL_FAILURE(initialize());
    if (type == fmi2CoSimulation) return;
    enter_continuous_time();
  }
  void states(double x[2]) {
    const fmi2ValueReference refs[2] = {kX1, kV1};
    ASSERT_EQ(fmi2OK, fmi.getReal(component, refs, 2, x));
  }

  fmi2FMUstate snapshot = nullptr;
};

TEST_F(FmuStateTest, ModelExchangeTakeChangeRestoreIsExact) {
  start(fmi2ModelExchange);
  const double t0 = 0.75, xs[2] = {0.3, -0.7};
  ASSERT_EQ(fmi2OK, fmi.setTime(component, t0));
  ASSERT_EQ(fmi2OK, fmi.setContinuousStates(component, xs, 2));
  double der0[2];
  ASSERT_EQ(fmi2OK, fmi.getDerivatives(component, der0, 2));
  EXPECT_EQ(-0.7, der0[0]);
  ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshot));

  const double moved[2] = {5.0, 6.0};
  ASSERT_EQ(fmi2OK, fmi.setTime(component, 4.0));
  ASSERT_EQ(fmi2OK, fmi.setContinuousStates(component, moved, 2));
  double der1[2];
  ASSERT_EQ(fmi2OK, fmi.getDerivatives(component, der1, 2));

  ASSERT_EQ(fmi2OK, fmi.setFMUstate(component, snapshot));
  EXPECT_TRUE(same_bits(t0, component->time));
  EXPECT_EQ(ContinuousTimeMode, component->state);
  double x[2], der[2];
  states(x);
  ASSERT_EQ(fmi2OK, fmi.getDerivatives(component, der, 2));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(same_bits(xs[i], x[i])) << i;
    EXPECT_TRUE(same_bits(der0[i], der[i])) << i;
  }
  // Evaluated afresh after the restore, the derivatives are the same bits too.
  ASSERT_EQ(fmi2OK, fmi.setContinuousStates(component, xs, 2));
  ASSERT_EQ(fmi2OK, fmi.getDerivatives(component, der, 2));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(same_bits(der0[i], der[i])) << i;
}

// Take at t = 1, step to 2, restore, step to 2, restore, step to 2: the last two results
// agree bit for bit and the statistics book the undone work.
TEST_F(FmuStateTest, CoSimulationRepeatedStepAgreesBitForBit) {
  start(fmi2CoSimulation);
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshot));
  const IntegratorStatistics atSnapshot =
      static_cast<ModelInstance*>(snapshot)->integrator->statistics;

  double results[3][2];
  for (int run = 0; run < 3; ++run) {
    if (run > 0) {
      ASSERT_EQ(fmi2OK, fmi.setFMUstate(component, snapshot));
      EXPECT_EQ(1.0, component->time);
    }
    ASSERT_EQ(fmi2OK, fmi.doStep(component, 1.0, 1.0, fmi2True));
    states(results[run]);
  }
  EXPECT_TRUE(same_bits(results[1][0], results[2][0]));
  EXPECT_TRUE(same_bits(results[1][1], results[2][1]));
  EXPECT_NEAR(closed_form_x1(2.0), results[2][0], 1e-4);

  const IntegratorStatistics& now = component->integrator->statistics;
  EXPECT_EQ(atSnapshot.externalSteps + 1, now.externalSteps);
  EXPECT_EQ(2, now.rejectedExternalSteps);
  EXPECT_GT(now.rejectedInternalSteps, 0);
  EXPECT_GT(now.rejectedRhsCalls, 0);

  host.clearLog();
  ASSERT_EQ(fmi2OK, fmi.terminate(component));
  EXPECT_NE("", host.messageStarting("Rejected count\n    Number of external steps                 "
                                 ": 2\n"));
}

// A host rolls back after terminate: the integrator is set up again at the restored point.
TEST_F(FmuStateTest, CoSimulationRollBackAfterTerminate) {
  start(fmi2CoSimulation);
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshot));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 1.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, fmi.setFMUstate(component, snapshot));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 1.0, 1.0, fmi2True));
  double reference[2];
  states(reference);

  ASSERT_EQ(fmi2OK, fmi.terminate(component));
  ASSERT_EQ(fmi2OK, fmi.setFMUstate(component, snapshot));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 1.0, 1.0, fmi2True));
  double x[2];
  states(x);
  EXPECT_TRUE(same_bits(reference[0], x[0]));
  EXPECT_TRUE(same_bits(reference[1], x[1]));
}

// What was computed before a reset is never delivered after it, and a restored instance
// delivers only what it computes from the restored values: after reset, snapshot, a failed
// terminate and the restore, the terminate runs its terminal section again and every get
// answers the model's values for the start values (or, before initialization, refuses).
TEST_F(FmuStateTest, NothingComputedBeforeResetOrRestoreIsDelivered) {
  const fmi2ValueReference all[8] = {kX1, kV1, kDerX1, kDerV1, kY1, kY2, kW1, kW2};
  const double atStart[8] = {1.0, 0.0, 0.0, -1.0, 1.0, 0.0, 0.0, -1.0};
  for (const fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    SCOPED_TRACE(type);
    start(type);
    // Values computed for other states, then the terminal section on them.
    const fmi2ValueReference stateRefs[2] = {kX1, kV1};
    const double moved[2] = {0.5, 2.0};
    ASSERT_EQ(fmi2OK, fmi.setReal(component, stateRefs, 2, moved));
    double values[8];
    ASSERT_EQ(fmi2OK, fmi.getReal(component, all, 8, values));
    ASSERT_EQ(-2.5, values[3]);
    ASSERT_EQ(fmi2OK, fmi.terminate(component));

    ASSERT_EQ(fmi2OK, fmi.reset(component));
    EXPECT_EQ(fmi2Warning, fmi.getReal(component, all, 8, values));
    ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshot));
    const double zero = 0.0;
    ASSERT_EQ(fmi2OK, fmi.setReal(component, &kM1, 1, &zero));
    host.clearLog();
    EXPECT_EQ(fmi2Error, fmi.terminate(component));  // division by zero
    EXPECT_EQ(1u, host.count(
                      "fmi2Terminate: calling terminal section of dsblock_ failed, QiErr = 1",
                      fmi2Error));
    ASSERT_EQ(fmi2OK, fmi.setFMUstate(component, snapshot));
    ASSERT_EQ(fmi2OK, fmi.freeFMUstate(component, &snapshot));

    host.clearLog();
    ASSERT_EQ(fmi2OK, fmi.terminate(component));
    EXPECT_EQ(Terminated, component->state);
    for (double& v : values) v = -7.0;
    ASSERT_EQ(fmi2OK, fmi.getReal(component, all, 8, values));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(atStart[i], values[i]) << i;
    if (type == fmi2ModelExchange) {
      double der[2] = {-7.0, -7.0};
      ASSERT_EQ(fmi2OK, fmi.getDerivatives(component, der, 2));
      EXPECT_EQ(0.0, der[0]);
      EXPECT_EQ(-1.0, der[1]);
    }
    for (const LogRecord& record : host.log)
      EXPECT_LT(record.status, fmi2Warning) << record.message;
    release_component();
  }
}

TEST_F(FmuStateTest, RestoringNullIsRefused) {
  start(fmi2ModelExchange);
  host.clearLog();
  EXPECT_EQ(fmi2Warning, fmi.setFMUstate(component, nullptr));
  EXPECT_EQ(1u, host.count("fmiSetFMUstate: FMUstate == NULL", fmi2Warning));
}

TEST_F(FmuStateTest, TakingTwiceAllocatesNothingNew) {
  start(fmi2CoSimulation);
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshot));
  const fmi2FMUstate first = snapshot;
  const size_t allocations = allocation_tracker().allocations;
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 1.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, fmi.getFMUstate(component, &snapshot));
  EXPECT_EQ(first, snapshot);
  EXPECT_EQ(allocations, allocation_tracker().allocations);
  EXPECT_EQ(2.0, static_cast<ModelInstance*>(snapshot)->time);
}

// Every host allocation of a take failing in turn, in both interfaces: nothing leaks (the
// fixture checks the host's blocks, the sanitizer build the solver's vectors).
TEST_F(FmuStateTest, AllocationFailureSweepLeaksNothing) {
  for (const bool cosimulation : {false, true}) {
    for (size_t failing = 1;; ++failing) {
      SCOPED_TRACE(std::to_string(cosimulation) + " " + std::to_string(failing));
      start(cosimulation ? fmi2CoSimulation : fmi2ModelExchange);
      allocation_tracker().failAt = allocation_tracker().allocations + failing;
      const fmi2Status status = fmi.getFMUstate(component, &snapshot);
      allocation_tracker().failAt = 0;
      if (snapshot != nullptr) fmi.freeFMUstate(component, &snapshot);
      release_component();
      ASSERT_TRUE(allocation_tracker().live.empty());
      if (status == fmi2OK) break;
      ASSERT_EQ(fmi2Error, status);
    }
  }
}

}  // namespace
