// The solver callbacks, the solver call, restart, statistics report and teardown, on the
// stub model x' = -x with x(0) = (1, 2).
#include <cmath>
#include <cstring>
#include <regex>
#include <string>

#include "integrator_stub_fixture.h"

namespace {

using IntegratorCallbackTest = CoSimulationStubTest;

TEST_F(IntegratorCallbackTest, SolverFollowsTheClosedForm) {
  ModelInstance* instance = start(1e-8);
  double tret = 0.0;
  ASSERT_EQ(CV_SUCCESS, integrator_solve(instance, 1.0, &tret));
  EXPECT_EQ(1.0, tret);
  EXPECT_NEAR(std::exp(-1.0), instance->states[0], 1e-7);
  EXPECT_NEAR(2.0 * std::exp(-1.0), instance->states[1], 2e-7);
  const IntegratorStatistics& s = instance->integrator->statistics;
  EXPECT_GT(s.rhsCalls, 0);
  EXPECT_GT(s.jacobianCalls, 0);
  // The flag the Jacobian callback raises while it perturbs the states must be back at 0 once the
  // solver returns.
  EXPECT_EQ(0, instance->sharedInts[SharedJacobianInProgress]);
}

// The trial point (t = 7.0, y = (3, -4)) is evaluated in place of the instance's own time and
// states, which are put back afterwards.
TEST_F(IntegratorCallbackTest, RightHandSideEvaluatesAtTheTrialPointAndRestores) {
  ModelInstance* instance = start();
  IntegratorRecord* record = instance->integrator;
  double* states = instance->states;
  instance->time = 0.5;
  // Input extrapolation on: the inputs go back to their value at the instance's time.
  record->extrapolateInputs = 1;
  record->inputBaseTime = 0.0;
  record->inputBase[0] = 1.0;
  record->inputDerivatives[0] = 2.0;

  N_Vector y = N_VNew_Serial(2, instance->solverContext);
  N_Vector ydot = N_VClone(y);
  N_VGetArrayPointer(y)[0] = 3.0;
  N_VGetArrayPointer(y)[1] = -4.0;
  const int before = stub_model.equationsCalls;
  // For x' = -x the derivative at y = (3, -4) is (-3, 4).
  EXPECT_EQ(0, cvode_rhs(7.0, y, ydot, instance));
  EXPECT_EQ(before + 1, stub_model.equationsCalls);
  EXPECT_EQ(-3.0, N_VGetArrayPointer(ydot)[0]);
  EXPECT_EQ(4.0, N_VGetArrayPointer(ydot)[1]);
  // The instance keeps its own state array; the solver's vector is only borrowed for the call.
  EXPECT_EQ(states, instance->states);
  EXPECT_EQ(0.5, instance->time);
  // Extrapolated back to the instance's time: 1.0 + 2.0 × (0.5 − 0.0) = 2.0.
  EXPECT_EQ(2.0, instance->inputs[0]);
  EXPECT_EQ(1, record->statistics.rhsCalls);

  // A failed evaluation (QiErr 1) is recoverable and leaves the instance usable.
  stub_model.equationsQiErr = 1;
  EXPECT_EQ(1, cvode_rhs(7.0, y, ydot, instance));
  // A recoverable failure leaves the instance in continuous-time mode, and the call still counts
  // towards the statistics.
  EXPECT_EQ(ContinuousTimeMode, instance->state);
  EXPECT_EQ(2, record->statistics.rhsCalls);
  EXPECT_EQ(states, instance->states);
  // The event indicators fail for good: -1.
  double g[2] = {0.0, 0.0};
  EXPECT_EQ(-1, cvode_root(7.0, y, g, instance));
  stub_model.equationsQiErr = 0;
  // Once the model evaluates again, the root callback succeeds.
  EXPECT_EQ(0, cvode_root(7.0, y, g, instance));
  EXPECT_EQ(states, instance->states);
  N_VDestroy_Serial(y);
  N_VDestroy_Serial(ydot);
}

// A request of 0 gives no step root, and the request 3 gives 1.
TEST_F(IntegratorCallbackTest, StepRootAsksTheModel) {
  ModelInstance* instance = start();
  instance->sharedInts[SharedStepEventRequest] = 0;
  EXPECT_EQ(0, cvode_step_root(instance));
  instance->sharedInts[SharedStepEventRequest] = 3;
  EXPECT_EQ(1, cvode_step_root(instance));
}

// A model that requests a step event stops the solver after its first internal step.
TEST_F(IntegratorCallbackTest, StepEventStopsTheSolver) {
  stub_model.stepEvent = 1;
  ModelInstance* instance = start();
  double tret = 0.0;
  // The stop at the step event comes strictly inside (0, 1), not at the output time.
  EXPECT_EQ(CV_ROOT_RETURN, integrator_solve(instance, 1.0, &tret));
  EXPECT_GT(tret, 0.0);
  EXPECT_LT(tret, 1.0);
}

// CV_WARNING is printed as NONE and CV_TOO_CLOSE by its own name; both are logged as warnings, not
// errors.
TEST_F(IntegratorCallbackTest, ErrorHandlerText) {
  ModelInstance* instance = start();
  char message[] = "the message";
  cvode_err_handler(CV_WARNING, "CVODE", "CVode", message, instance);
  cvode_err_handler(CV_TOO_CLOSE, "CVODE", "CVode", message, instance);
  EXPECT_EQ(1u, host.count("CVODE: CVode failed with NONE:\n the message", fmi2Warning));
  EXPECT_EQ(1u, host.count("CVODE: CVode failed with CV_TOO_CLOSE:\n the message", fmi2Warning));
}

TEST_F(IntegratorCallbackTest, RestartCountsTheStepsAndStartsAtTheInstanceTime) {
  ModelInstance* instance = start();
  IntegratorRecord* record = instance->integrator;
  double tret = 0.0;
  ASSERT_EQ(CV_SUCCESS, integrator_solve(instance, 1.0, &tret));
  long steps = 0;
  cvx_CVodeGetNumSteps(record->cvode_mem, &steps);
  EXPECT_GT(steps, 0);
  instance->time = 1.0;
  // Restarting folds the steps of the finished segment into the record's own count, because the
  // solver starts counting again from zero.
  EXPECT_EQ(0, reinit_integrator(instance));
  EXPECT_EQ(steps, record->statistics.internalSteps);
  ASSERT_EQ(CV_SUCCESS, integrator_solve(instance, 2.0, &tret));
  // The second segment runs with the default tolerance, so the bound is looser than in the
  // closed-form test.
  EXPECT_NEAR(std::exp(-2.0), instance->states[0], 1e-4);
}

// The report's layout with every number replaced by N.
TEST_F(IntegratorCallbackTest, StatisticsReportAtTerminate) {
  ModelInstance* instance = start();
  double tret = 0.0;
  ASSERT_EQ(CV_SUCCESS, integrator_solve(instance, 1.0, &tret));
  instance->time = 1.0;
  // A copy is taken because terminate frees the record that holds these counters.
  const IntegratorStatistics s = instance->integrator->statistics;
  long steps = 0;
  cvx_CVodeGetNumSteps(instance->integrator->cvode_mem, &steps);
  // Clearing the log leaves only the terminate report for the searches below.
  host.clearLog();
  EXPECT_EQ(fmi2OK, fmi2Terminate(instance));
  EXPECT_EQ(nullptr, instance->integrator);

  const std::string report = host.messageStarting("Sundials CVode Statistics");
  // Integers and decimals, including negative ones, become N, so "1.00 s" turns into "N s" and
  // only the labels are compared.
  const std::string layout = std::regex_replace(report, std::regex("-?[0-9]+(\\.[0-9]+)?"), "N");
  EXPECT_EQ(
      "Sundials CVode Statistics\n"
      "    Stop time                                : N s\n"
      "    Simulation time                          : N s\n"
      "    Number of external steps                 : N\n"
      "    Number of internal steps                 : N\n"
      "    Number of non-linear iterations          : N\n"
      "    Number of non-linear convergence failures: N\n"
      "    Number of f function evaluations         : N (N s)\n"
      "    Number of g function evaluations         : N (N s)\n"
      "    Number of Jacobian-evaluations (direct)  : N\n"
      "    Number of Jac function evaluations       : N\n"
      "    Suggested tolerance scale factor         : N\n"
      "    Grouping used                            : no",
      layout);
  // The stop time is the instance's time, printed with two decimals.
  EXPECT_NE(std::string::npos, report.find("Stop time                                : 1.00 s"));
  // Steps since the last restart count as well.
  EXPECT_NE(std::string::npos,
            report.find("Number of internal steps                 : " + std::to_string(steps)));
  EXPECT_NE(std::string::npos,
            report.find("Number of f function evaluations         : " +
                        std::to_string(s.rhsCalls) + " ("));
  EXPECT_NE(std::string::npos,
            report.find("Number of Jac function evaluations       : " +
                        std::to_string(s.jacobianCalls) + "\n"));
  // Rejected work is reported in a second message; this run rejected nothing, so every count is 0.
  EXPECT_EQ(1u, host.count("Rejected count\n"
                           "    Number of external steps                 : 0\n"
                           "    Number of internal steps                 : 0\n"
                           "    Number of f function evaluations         : 0 (0.00 s)\n"
                           "    Number of Jac function evaluations       : 0\n",
                           fmi2OK));
}

// The solver counts its work from each restart anew; every counter of the report covers the
// whole run: the sum over the segments between restarts.
TEST_F(IntegratorCallbackTest, StatisticsReportSumsTheSegmentsBetweenRestarts) {
  ModelInstance* instance = start(1e-8);
  using Getter = int (*)(void*, long*);
  // Each report label is paired with the solver getter whose per-segment value it must add up to.
  const struct {
    const char* line;
    Getter getter;
  } counters[] = {
      {"Number of internal steps                 : ", cvx_CVodeGetNumSteps},
      {"Number of non-linear iterations          : ", cvx_CVodeGetNumNonlinSolvIters},
      {"Number of non-linear convergence failures: ", cvx_CVodeGetNumNonlinSolvConvFails},
      {"Number of g function evaluations         : ", cvx_CVodeGetNumGEvals},
      {"Number of Jacobian-evaluations (direct)  : ", cvx_CVDlsGetNumJacEvals},
  };
  long sums[5] = {}, last[5] = {};
  // The value reference of the state that the set below writes to.
  const fmi2ValueReference x0 = 2u << 24;
  for (int k = 0; k < 4; ++k) {
    // Four steps of 0.5 take the run from 0 to 2.0.
    ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 0.5 * k, 0.5, fmi2True));
    // The segment ends here: the set below restarts the solver at the next step.
    for (int i = 0; i < 5; ++i) {
      // The counters are read before the set restarts the solver and resets them to zero.
      ASSERT_EQ(0, counters[i].getter(instance->integrator->cvode_mem, &last[i]));
      sums[i] += last[i];
    }
    // The state is moved to 1, 2, 3 and 4 in turn.
    const double moved = 1.0 + k;
    ASSERT_EQ(fmi2OK, fmi2SetReal(instance, &x0, 1, &moved));
  }
  host.clearLog();
  ASSERT_EQ(fmi2OK, fmi2Terminate(instance));
  const std::string report = host.messageStarting("Sundials CVode Statistics");
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(counters[i].line);
    const size_t at = report.find(counters[i].line);
    ASSERT_NE(std::string::npos, at);
    // The number that follows the label must equal the sum over all four segments.
    EXPECT_EQ(sums[i], std::stol(report.substr(at + std::strlen(counters[i].line))));
    if (i != 2) {  // convergence failures may be none at all
      // A sum above the last segment's value shows that the earlier segments were included.
      EXPECT_GT(sums[i], last[i]);
    }
  }
}

// A model evaluation that fails for good inside the solver terminates the instance; the
// integrator is torn down only after the solver has returned.
TEST_F(IntegratorCallbackTest, TerminationInsideTheSolverIsCompletedAfterIt) {
  ModelInstance* instance = start();
  double* states = instance->states;
  // QiErr 2 makes the model evaluation fail for good, not recoverably.
  stub_model.equationsQiErr = 2;
  double tret = 0.0;
  EXPECT_LT(integrator_solve(instance, 1.0, &tret), 0);
  EXPECT_EQ(nullptr, instance->integrator);
  EXPECT_EQ(Terminated, instance->state);
  // Even after the aborted solver call, the instance points at its own state array again.
  EXPECT_EQ(states, instance->states);
  // Teardown inside the solver still prints the statistics report.
  EXPECT_NE("", host.messageStarting("Sundials CVode Statistics"));
  // After teardown the solver call finds no solver memory, and a restart reports failure with 1.
  EXPECT_EQ(CV_MEM_NULL, integrator_solve(instance, 1.0, &tret));
  EXPECT_EQ(1, reinit_integrator(instance));
}

// A snapshot's clone is released with the owner's callbacks.
TEST_F(IntegratorCallbackTest, FreeWithAnotherOwner) {
  ModelInstance* instance = start();
  // The shallow copy shares the integrator record with the instance.
  ModelInstance clone = *instance;
  // With the clone's callbacks zeroed, freeing can only succeed through the owner's callbacks.
  memset(static_cast<void*>(&clone.functions), 0, sizeof clone.functions);  // unusable
  free_integrator(instance, &clone);
  EXPECT_EQ(nullptr, clone.integrator);
  // The instance still points at the record just freed through the clone, so the pointer is
  // cleared by hand.
  instance->integrator = nullptr;
  // Null owners, clones and instances, and an instance without an integrator, pass through these
  // calls without effect.
  free_integrator(instance, &clone);  // nothing left: nothing happens
  free_integrator(instance, nullptr);
  terminate_integrator(nullptr);
  terminate_integrator(instance);
}

}  // namespace
