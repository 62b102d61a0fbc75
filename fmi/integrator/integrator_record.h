// The co-simulation integrator of an instance. Created at co-simulation initialization,
// released at terminate; an instance freed without terminate releases it on the way out.
#pragma once

#include <cstdint>

#include "cvode_adapter.h"

struct ModelInstance;

// Work counters of one integrator. FMU-state snapshots copy the block as a whole. Processor
// times are clock() ticks, kept in doubles: with a microsecond tick a float stops growing
// after about 17 s of accumulated time.
struct IntegratorStatistics {
  int32_t externalSteps;  // successful integration_step calls
  // The solver counts its work from each restart anew: these hold the sums over the
  // segments before the latest restart, read at each restart.
  int32_t internalSteps;
  int32_t nonlinearIterations;
  int32_t convergenceFailures;
  int32_t rootEvaluations;
  int32_t solverJacobianEvaluations;  // the solver's own count; jacobianCalls counts ours
  int32_t jacobianCalls;  // every call of cvode_dense_jac, failed ones included
  int32_t rhsCalls;
  double rhsTime;     // ticks spent in cvode_rhs
  double rootTime;    // ticks spent in cvode_root
  double setupClock;  // clock() at set-up
  // Work undone by restoring FMU states.
  int32_t rejectedExternalSteps;
  int32_t rejectedInternalSteps;
  int32_t rejectedRhsCalls;
  int32_t rejectedJacobianCalls;
  double rejectedRhsTime;
};

struct IntegratorRecord {
  N_Vector stateVector;    // wraps the instance's `states` (not owned)
  void* cvode_mem;         // the solver; NULL until set-up has completed its settings
  N_Vector absTolerances;  // relative tolerance x state nominal
  N_Vector errorWeights;   // the solver's error weights, for the Jacobian increments
  N_Vector perturbedRhs;   // right-hand side at a perturbed group of columns
  N_Vector savedStates;    // state components saved while a group is perturbed
  // Kept only for the record's layout: nothing sets or reads it (it stays NULL).
  cvx_DlsMat* savedJacobian;
  double inputBaseTime;       // t0 of the input extrapolation
  double* inputDerivatives;   // nu+1 first derivatives given by the host
  double* inputBase;          // nu+1 input values at inputBaseTime
  int32_t extrapolateInputs;
  double* previousOutputs;  // ny+1 outputs at the start of the latest solver call
  double previousOutputTime;
  IntegratorStatistics statistics;

  int32_t jacobianGroupCount;  // column groups in use, from the model's table at set-up
  // A terminate that arrives while the solver runs (a model evaluation inside a callback
  // failed for good) cannot free the solver under its own feet: it is recorded here and
  // completed by integrator_solve once the solver has returned.
  int32_t solverActive;
  int32_t teardownPending;
};

// Frees the instance's solver context. Called when the instance itself is released: the
// context must outlive the integrator and every vector cloned from it (FMU-state snapshots).
void release_solver_context(ModelInstance* instance) noexcept;
