// Dense Jacobian of the model's right-hand side by forward difference quotients, for the
// solver's Newton iteration. Increments come from the solver's error weights and current
// step; a failed perturbation is retried with a smaller increment of the opposite sign; a
// model that supplies column groups gets several columns from one evaluation.
#pragma once

#include "cvode_adapter.h"
#include "model_instance.h"

// Right-hand side that the difference quotients evaluate (cvode_rhs in the solver):
// 0 success, > 0 recoverable failure, < 0 unrecoverable.
using JacobianRhsFn = int (*)(realtype t, N_Vector y, N_Vector ydot, void* instance);

// Column groups in the layout of the model's JacobianGroups / JacobianGroupRows tables:
// groups[0] = G, then per group its column count n and n one-based column numbers;
// groupRows: G x nx entries, group-major, entry (g, j) the one-based column whose row j is
// found by perturbing group g, or 0.
struct JacobianGroupTables {
  const int* groups;
  const int* groupRows;
};

// The model's tables; the integrator's set-up reads the group count G from them.
JacobianGroupTables model_jacobian_groups() noexcept;

// Solver callback (classic CVDlsDenseJacFn): J = df/dy at (t, y), fy = f(t, y). 0 success,
// 1 recoverable failure, -1 when the instance was terminated during the evaluation.
int cvode_dense_jac(long int N, realtype t, N_Vector y, N_Vector fy, cvx_DlsMat* J,
                    void* instance, N_Vector tmp1, N_Vector tmp2, N_Vector tmp3) noexcept;

// Increment parameters from the solver: srur = sqrt(eps), minInc from the weighted norm of
// fy and the current step. Fills the record's errorWeights. 0 success, 1 failure (reported).
int cvode_jac_increments(N_Vector y, N_Vector fy, realtype* srur, realtype* minInc,
                         ModelInstance* instance) noexcept;

// Grouped difference quotients with the model's tables and group count. `increments` holds
// the increment per column afterwards. 0 success, nonzero when a group's evaluation failed
// (the caller then goes column by column); y is restored in every case.
int cvode_grouped_jac(realtype t, N_Vector y, N_Vector fy, cvx_DlsMat* J, realtype srur,
                      realtype minInc, const realtype* ewt, N_Vector increments,
                      ModelInstance* instance) noexcept;

// The two methods over a given right-hand side and tables; cvode_dense_jac and
// cvode_grouped_jac run them with cvode_rhs and the model's tables. Tables whose column
// numbers do not fit the state count are not used (the grouped method answers 1).
int grouped_difference_quotients(JacobianRhsFn rhs, const JacobianGroupTables& tables,
                                 int groupCount, realtype t, N_Vector y, N_Vector fy,
                                 cvx_DlsMat* J, realtype srur, realtype minInc,
                                 const realtype* ewt, N_Vector increments,
                                 ModelInstance* instance) noexcept;
// Column by column into J, tmp1 receiving the perturbed right-hand side and tmp2 pointed at
// each column in turn (its data pointer is not restored here). 0 success; otherwise the
// failing rhs answer, with y[j] restored.
int column_difference_quotients(JacobianRhsFn rhs, long int N, realtype t, N_Vector y,
                                N_Vector fy, cvx_DlsMat* J, realtype srur, realtype minInc,
                                const realtype* ewt, ModelInstance* instance, N_Vector tmp1,
                                N_Vector tmp2) noexcept;
