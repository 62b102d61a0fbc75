// The co-simulation integrator: set-up with its fixed settings, restart, the solver call, one
// integration to an output time, statistics report and teardown, and the callbacks through
// which the solver evaluates the model. The solver's state vector wraps the instance's
// `states`, so every successful solver return leaves the solution in the instance.
#pragma once

#include "integrator_record.h"
#include "model_instance.h"

// Builds the instance's integrator record and solver at the instance's `time` and `states`.
// A tolerance that is not a positive finite number becomes 1e-5. 0 success, 1 failure
// (reported, everything made so far released).
int setup_integrator(ModelInstance* instance, double relativeTolerance) noexcept;

// Restarts the solver at the instance's current `time` and `states`, after an event or a
// restored FMU state, and clears `restartIntegrator`. The solver's counters of the segment
// that ends here go into the statistics first. 0 success, 1 failure (reported).
int reinit_integrator(ModelInstance* instance) noexcept;

// What integration_step reports.
enum IntegrationResult : int {
  kIntegrationReached = 0,     // the solver stands at tout
  kIntegrationFailed = 1,      // reported already
  kIntegrationTerminated = 2   // the model ended the simulation in an event on the way
};

// Integrates to tout, handling every root and step event on the way by an event update
// and a restart.
IntegrationResult integration_step(ModelInstance* instance, double tout) noexcept;

// The solver's counters since its latest restart.
struct SolverCounters {
  long steps;
  long nonlinearIterations;
  long convergenceFailures;
  long rootEvaluations;
  long jacobianEvaluations;
};
// Reads them, each through the solver-call check; a failed query gives -1.
SolverCounters read_solver_counters(ModelInstance* instance) noexcept;
// Adds one segment's counters to the sums of the statistics.
void add_solver_counters(IntegratorStatistics* statistics, const SolverCounters& segment) noexcept;

// One solver call in CV_NORMAL mode towards tout; returns the solver's flag and the reached
// time in *tret. When a failed model evaluation terminated the instance inside the call, the
// teardown runs here after the solver has returned: the record is gone then (`integrator`
// is NULL) and the flag is negative. Use this, not cvx_CVode, to drive the solver.
int integrator_solve(ModelInstance* instance, double tout, double* tret) noexcept;

// Statistics report, then free_integrator; nothing when the instance or its record is
// absent. Inside a solver call the teardown is deferred to integrator_solve.
void terminate_integrator(ModelInstance* instance) noexcept;

// Releases the target's integrator record with the owner's host callbacks and sets the
// target's `integrator` to NULL; nothing when the target or its record is absent. Owner and
// target differ when a snapshot's clone is freed.
void free_integrator(ModelInstance* owner, ModelInstance* target) noexcept;

// What check_sundials_call is given of a solver call.
enum SolverResultKind : int {
  kSolverPointer = 0,     // the pointer the call returned; NULL is a failure
  kSolverFlag = 1,        // the address of the int flag it returned; a negative flag fails
  kLinearSolverFlag = 2   // the same for a linear-solver function, named from their table
};

// Check that follows every solver call, with `result` of the given SolverResultKind. 0
// success, 1 after logging the failure at fmi2Error.
int check_sundials_call(const void* result, const char* functionName, int kind,
                        ModelInstance* instance) noexcept;
// The forms of check_sundials_call for each kind.
inline int check_sundials_pointer(const void* result, const char* functionName,
                                  ModelInstance* instance) noexcept {
  return check_sundials_call(result, functionName, kSolverPointer, instance);
}
inline int check_sundials_flag(int flag, const char* functionName,
                               ModelInstance* instance) noexcept {
  return check_sundials_call(&flag, functionName, kSolverFlag, instance);
}
inline int check_linear_solver_flag(int flag, const char* functionName,
                                    ModelInstance* instance) noexcept {
  return check_sundials_call(&flag, functionName, kLinearSolverFlag, instance);
}

// Inputs at time t while input extrapolation is on: inputBase + inputDerivatives x
// (t - inputBaseTime). Nothing without a record or while extrapolation is off.
void extrapolate_inputs(ModelInstance* instance, double t) noexcept;

// Solver callbacks; their user data is the instance.
// Right-hand side at (t, y): 0, or 1 (recoverable) when the model evaluation failed; -1 when
// the instance was terminated meanwhile.
int cvode_rhs(realtype t, N_Vector y, N_Vector ydot, void* instance) noexcept;
// Event indicators at (t, y): 0, or -1 when computing them failed.
int cvode_root(realtype t, N_Vector y, realtype* gout, void* instance) noexcept;
// Step-event hook: 1 when the model requests a step event (sharedInts[SharedStepEventRequest]),
// else 0.
int cvode_step_root(void* instance) noexcept;
// Solver warnings and errors to the host at fmi2Warning.
void cvode_err_handler(int errorCode, const char* module, const char* function, char* message,
                       void* instance) noexcept;
