// Statistics report and release of the co-simulation integrator.
#include <algorithm>
#include <ctime>

#include "instance_memory.h"
#include "integrator.h"
#include "logging.h"

namespace {

// A counter query through the solver-call check (of the given kind); -1 when it fails.
template <typename Getter>
long query_count(ModelInstance* instance, Getter getter, const char* name,
                 int kind = kSolverFlag) noexcept {
  // The value starts at 0, so a getter that fails without writing still leaves a defined number;
  // the failure itself yields -1 below.
  long value = 0;
  // This requires instance->integrator to be non-null, because the solver memory is read from the
  // record.
  const int flag = getter(instance->integrator->cvode_mem, &value);
  // The flag's address is passed because check_sundials_call reads the result as an int for every
  // kind other than the pointer kind.
  if (check_sundials_call(&flag, name, kind, instance) != 0) return -1;
  return value;
}

void destroy_vector(N_Vector& v) noexcept {
  // The handle is nulled through the reference, so the record never keeps a destroyed vector.
  if (v != nullptr) N_VDestroy_Serial(v);
  v = nullptr;
}

// A counter over the whole run: the sum of the earlier segments and the current one; -1
// when the current segment's query failed.
long whole_run(int32_t earlier, long current) noexcept {
  // The sum is narrowed to int32_t, like the stored counters, before it is widened for %ld. For
  // example, earlier 10 and current 5 give 15, while a current of -1 reports -1 rather than 9.
  return current < 0 ? -1 : static_cast<long>(static_cast<int32_t>(earlier + current));
}

void statistics_report(ModelInstance* instance) noexcept {
  IntegratorRecord* record = instance->integrator;
  const IntegratorStatistics& s = record->statistics;
  constexpr double kTicks = static_cast<double>(CLOCKS_PER_SEC);
  // A child forked after set-up counts its processor time from zero: the time since set-up
  // is then unknown, and at least nothing.
  const double elapsed =
      std::max(0.0, (static_cast<double>(clock()) - s.setupClock) / kTicks);

  // The segment since the latest restart is not in the sums yet.
  const SolverCounters current = read_solver_counters(instance);
  // A failed query shows -1 in the report's scale-factor line.
  realtype scale = 0.0;
  if (check_sundials_flag(cvx_CVodeGetTolScaleFactor(record->cvode_mem, &scale),
                          "CVodeGetTolScaleFactor", instance) != 0)
    scale = -1.0;
  // Unlike the whole_run counts, internal steps only add a positive current count. A failed query
  // (-1) therefore shows the earlier sum instead of -1.
  const int32_t internalSteps =
      s.internalSteps + (current.steps > 0 ? static_cast<int32_t>(current.steps) : 0);

  log_message(instance, instance->instanceName, fmi2OK, "",
              "Sundials CVode Statistics\n"
              "    Stop time                                : %.2f s\n"
              "    Simulation time                          : %.2f s\n"
              "    Number of external steps                 : %d\n"
              "    Number of internal steps                 : %d\n"
              "    Number of non-linear iterations          : %ld\n"
              "    Number of non-linear convergence failures: %ld\n"
              "    Number of f function evaluations         : %d (%.2f s)\n"
              "    Number of g function evaluations         : %ld (%.2f s)\n"
              "    Number of Jacobian-evaluations (direct)  : %ld\n"
              "    Number of Jac function evaluations       : %d\n"
              "    Suggested tolerance scale factor         : %.1f\n"
              "    Grouping used                            : %s",
              instance->time, elapsed, s.externalSteps, internalSteps,
              whole_run(s.nonlinearIterations, current.nonlinearIterations),
              whole_run(s.convergenceFailures, current.convergenceFailures), s.rhsCalls,
              s.rhsTime / kTicks, whole_run(s.rootEvaluations, current.rootEvaluations),
              s.rootTime / kTicks,
              whole_run(s.solverJacobianEvaluations, current.jacobianEvaluations),
              s.jacobianCalls, scale, record->jacobianGroupCount != 0 ? "yes" : "no");
  // The rejected counters come only from the record, with no solver query.
  log_message(instance, instance->instanceName, fmi2OK, "",
              "Rejected count\n"
              "    Number of external steps                 : %d\n"
              "    Number of internal steps                 : %d\n"
              "    Number of f function evaluations         : %d (%.2f s)\n"
              "    Number of Jac function evaluations       : %d\n",
              s.rejectedExternalSteps, s.rejectedInternalSteps, s.rejectedRhsCalls,
              s.rejectedRhsTime / kTicks, s.rejectedJacobianCalls);
}

}  // namespace

SolverCounters read_solver_counters(ModelInstance* instance) noexcept {
  SolverCounters c;
  // Each counter is queried on its own, so one failing query leaves -1 in its own field while the
  // others are still read.
  c.steps = query_count(instance, cvx_CVodeGetNumSteps, "CVodeGetNumSteps");
  c.nonlinearIterations =
      query_count(instance, cvx_CVodeGetNumNonlinSolvIters, "CVodeGetNumNonlinSolvIters");
  c.convergenceFailures = query_count(instance, cvx_CVodeGetNumNonlinSolvConvFails,
                                      "CVodeGetNumNonlinSolvConvFails");
  c.rootEvaluations = query_count(instance, cvx_CVodeGetNumGEvals, "CVodeGetNumGEvals");
  // This count belongs to the linear solver, so its flag is named through the linear-solver
  // lookup.
  c.jacobianEvaluations =
      query_count(instance, cvx_CVDlsGetNumJacEvals, "CVDlsGetNumJacEvals", kLinearSolverFlag);
  return c;
}

void add_solver_counters(IntegratorStatistics* statistics, const SolverCounters& segment) noexcept {
  // A query that failed (-1, reported) adds nothing: the sums count work done.
  const auto add = [](int32_t& sum, long count) {
    if (count > 0) sum += static_cast<int32_t>(count);
  };
  // reinit_integrator calls this before CVodeReInit starts the solver's counts anew, so each
  // segment is added once.
  add(statistics->internalSteps, segment.steps);
  add(statistics->nonlinearIterations, segment.nonlinearIterations);
  add(statistics->convergenceFailures, segment.convergenceFailures);
  add(statistics->rootEvaluations, segment.rootEvaluations);
  add(statistics->solverJacobianEvaluations, segment.jacobianEvaluations);
}

void terminate_integrator(ModelInstance* instance) noexcept {
  if (instance == nullptr || instance->integrator == nullptr) return;
  IntegratorRecord* record = instance->integrator;
  // Inside a solver callback, cvx_CVode is still using the solver memory, so freeing it here would
  // pull it away mid-call. Only the flag is set.
  if (record->solverActive) {
    record->teardownPending = 1;  // completed by integrator_solve
    return;
  }
  // The report queries cvode_mem, so it is skipped when set-up failed before the solver entered
  // the record.
  if (record->cvode_mem != nullptr) statistics_report(instance);
  free_integrator(instance, instance);
}

// The memory is released through owner's host_free, and it is target's record that goes. Every
// call shown passes the same instance for both.
void free_integrator(ModelInstance* owner, ModelInstance* target) noexcept {
  if (target == nullptr || target->integrator == nullptr) return;
  IntegratorRecord* record = target->integrator;
  // The solver is freed before the vectors it was given, stateVector among them.
  cvx_CVodeFree(&record->cvode_mem);
  // stateVector only wraps the instance's states, so destroying it leaves that array with the
  // instance.
  destroy_vector(record->stateVector);
  destroy_vector(record->absTolerances);
  destroy_vector(record->errorWeights);
  destroy_vector(record->perturbedRhs);
  destroy_vector(record->savedStates);
  host_free(owner, record->previousOutputs);
  host_free(owner, record->inputDerivatives);
  host_free(owner, record->inputBase);
  host_free(owner, record);
  // The pointer is cleared last, so teardown_pending and later terminate calls find no record.
  target->integrator = nullptr;
}

void release_solver_context(ModelInstance* instance) noexcept {
  cvx_ContextFree(&instance->solverContext);
}
