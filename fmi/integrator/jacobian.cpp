// Difference-quotient Jacobian for the co-simulation integrator (see jacobian.h).
#include "jacobian.h"

#include <cmath>

#include "integrator.h"
#include "model_interface.h"

namespace {

constexpr realtype kUnitRoundoff = 2.220446049250313e-16;  // 2^-52
constexpr realtype kMinIncrementFactor = 1000.0;
// Each column gets the first increment plus up to four retries after a recoverable failure. Each
// retry shrinks the increment and flips its sign.
constexpr int kColumnTries = 5;
constexpr realtype kRetryDivisor = -5.0;  // each retry: -1/5 of the previous increment

// Forward increment for a state component: relative to the value, at least minInc
// weighted, with the value's sign (0 counts as positive).
realtype increment_for(realtype value, realtype srur, realtype minInc, realtype weight) {
  // Example: with value 100, srur about 1.49e-8, minInc 1 and weight 1, this gives max(1.49e-6, 1)
  // = 1. A value of -100 gives -1.
  realtype inc = std::fmax(srur * std::fabs(value), minInc / weight);
  return value < 0.0 ? -inc : inc;
}

// True when every column number of the first G groups lies in 1..nx and the walk stays
// inside a plausible table; a table that fails is not used.
bool groups_fit(const int* groups, int groupCount, long nx) {
  if (groups == nullptr || groupCount <= 0) return false;
  // groups[0] holds the group count, the same value set-up copies into jacobianGroupCount. After
  // it, each group is a count n followed by n one-based column numbers.
  const int* entry = groups + 1;
  for (int g = 0; g < groupCount; ++g) {
    const int n = *entry;
    // A group with n of 0 passes and perturbs nothing.
    if (n < 0 || n > nx) return false;
    for (int k = 1; k <= n; ++k)
      if (entry[k] < 1 || entry[k] > nx) return false;
    entry += n + 1;
  }
  return true;
}

// Tells the model whether its evaluations perturb the states for a Jacobian.
void mark_jacobian_evaluation(ModelInstance* instance, int inProgress) {
  if (instance->sharedInts != nullptr) instance->sharedInts[SharedJacobianInProgress] = inProgress;
}

}  // namespace

JacobianGroupTables model_jacobian_groups() noexcept {
  return {JacobianGroups, JacobianGroupRows};
}

int cvode_jac_increments(N_Vector, N_Vector fy, realtype* srur, realtype* minInc,
                         ModelInstance* instance) noexcept {
  IntegratorRecord* record = instance->integrator;
  // The error weights go into the record's vector, because both fnorm here and ewt in
  // cvode_dense_jac read from it.
  if (check_sundials_flag(cvx_CVodeGetErrWeights(record->cvode_mem, record->errorWeights),
                          "CVodeGetErrWeights", instance) != 0)
    return 1;
  *srur = std::sqrt(kUnitRoundoff);
  const realtype fnorm = N_VWrmsNorm(fy, record->errorWeights);
  realtype h = 0.0;
  // h is the solver's current step. Example for minInc below: h 0.01, nx 10 and fnorm 2 give 1000
  // * 0.01 * 2.22e-16 * 10 * 2 ≈ 4.4e-14. A zero fnorm gives 1 instead.
  if (check_sundials_flag(cvx_CVodeGetCurrentStep(record->cvode_mem, &h), "CVodeGetCurrentStep",
                          instance) != 0)
    return 1;
  *minInc = fnorm != 0.0 ? kMinIncrementFactor * std::fabs(h) * kUnitRoundoff *
                               static_cast<realtype>(instance->nx) * fnorm
                         : 1.0;
  return 0;
}

int grouped_difference_quotients(JacobianRhsFn rhs, const JacobianGroupTables& tables,
                                 int groupCount, realtype t, N_Vector y, N_Vector fy,
                                 cvx_DlsMat* J, realtype srur, realtype minInc,
                                 const realtype* ewt, N_Vector increments,
                                 ModelInstance* instance) noexcept {
  const long nx = static_cast<long>(instance->nx);
  // A table that fails the check returns 1, so cvode_dense_jac falls back to column-by-column
  // quotients.
  if (!groups_fit(tables.groups, groupCount, nx) || tables.groupRows == nullptr) return 1;
  IntegratorRecord* record = instance->integrator;
  realtype* ydata = N_VGetArrayPointer(y);
  const realtype* fydata = N_VGetArrayPointer(fy);
  realtype* saved = N_VGetArrayPointer(record->savedStates);
  const realtype* perturbed = N_VGetArrayPointer(record->perturbedRhs);

  realtype* own = N_VGetArrayPointer(increments);
  // Each column of J is zeroed by pointing increments at it in turn, and increments then gets its
  // own data back. Entries that no group fills stay 0.
  for (long j = 0; j < J->N; ++j) {
    N_VSetArrayPointer(CVX_DENSE_COL(J, j), increments);
    N_VConst(0.0, increments);
  }
  N_VSetArrayPointer(own, increments);
  realtype* inc = own;

  const int* entry = tables.groups + 1;
  for (int g = 0; g < groupCount; ++g) {
    const int n = entry[0];
    const int* columns = entry + 1;
    for (int k = 0; k < n; ++k) {
      // The table's column numbers are one-based; c is zero-based.
      const int c = columns[k] - 1;
      saved[c] = ydata[c];
      inc[c] = increment_for(saved[c], srur, minInc, ewt[c]);
      ydata[c] += inc[c];
      // The increment is recomputed as the difference actually stored, so rounding in the addition
      // does not distort the quotient.
      inc[c] = ydata[c] - saved[c];
    }
    // One right-hand-side evaluation covers all columns of the group, since they were perturbed
    // together.
    const int rc = rhs(t, y, record->perturbedRhs, instance);
    // Restored last to first, so that a column listed twice ends at its first saved value.
    for (int k = n - 1; k >= 0; --k) ydata[columns[k] - 1] = saved[columns[k] - 1];
    // The failure check comes after the restore, so y is intact even when the evaluation fails.
    if (rc != 0) return 1;
    // groupRows holds nx entries per group. Row j's entry is the one-based column whose derivative
    // row j yields in this group; any other value leaves that element untouched.
    const int* rows = tables.groupRows + static_cast<long>(g) * nx;
    for (long j = 0; j < nx; ++j) {
      const int c = rows[j];
      if (c >= 1 && c <= nx)
        CVX_DENSE_ELEM(J, j, c - 1) = (perturbed[j] - fydata[j]) / inc[c - 1];
    }
    entry += n + 1;
  }
  return 0;
}

int cvode_grouped_jac(realtype t, N_Vector y, N_Vector fy, cvx_DlsMat* J, realtype srur,
                      realtype minInc, const realtype* ewt, N_Vector increments,
                      ModelInstance* instance) noexcept {
  return grouped_difference_quotients(cvode_rhs, model_jacobian_groups(),
                                      instance->integrator->jacobianGroupCount, t, y, fy, J, srur,
                                      minInc, ewt, increments, instance);
}

int column_difference_quotients(JacobianRhsFn rhs, long int N, realtype t, N_Vector y,
                                N_Vector fy, cvx_DlsMat* J, realtype srur, realtype minInc,
                                const realtype* ewt, ModelInstance* instance, N_Vector tmp1,
                                N_Vector tmp2) noexcept {
  realtype* ydata = N_VGetArrayPointer(y);
  for (long j = 0; j < N; ++j) {
    // Column j of J becomes tmp2's data, so the N_VLinearSum below writes straight into J.
    N_VSetArrayPointer(CVX_DENSE_COL(J, j), tmp2);
    const realtype yj = ydata[j];
    realtype inc = increment_for(yj, srur, minInc, ewt[j]);
    int rc = 1;
    for (int attempt = 0; attempt < kColumnTries; ++attempt) {
      ydata[j] = yj + inc;
      inc = ydata[j] - yj;  // the increment that is actually representable
      rc = rhs(t, y, tmp1, instance);
      // A terminated instance is not evaluated again.
      if (rc <= 0) break;
      // Divided, not multiplied by 0.2: 0.2 is not exact in binary (3 x 0.2 != 3 / 5).
      inc /= kRetryDivisor;
    }
    ydata[j] = yj;
    // rc is negative when the instance was terminated, and positive when every try failed
    // recoverably.
    if (rc != 0) return rc;
    // The quotient is (f(y + inc) - fy) / inc, with inc being the last representable increment
    // tried.
    N_VLinearSum(1.0 / inc, tmp1, -1.0 / inc, fy, tmp2);
  }
  return 0;
}

int cvode_dense_jac(long int N, realtype t, N_Vector y, N_Vector fy, cvx_DlsMat* J,
                    void* data, N_Vector tmp1, N_Vector tmp2, N_Vector tmp3) noexcept {
  ModelInstance* instance = static_cast<ModelInstance*>(data);
  IntegratorRecord* record = instance->integrator;
  int result = 1;
  // tmp2's own data is kept because the column loop points tmp2 into J. It is restored on every
  // path below.
  realtype* tmp2Data = N_VGetArrayPointer(tmp2);
  realtype srur = 0.0;
  realtype minInc = 0.0;
  if (cvode_jac_increments(y, fy, &srur, &minInc, instance) == 0) {
    const realtype* ewt = N_VGetArrayPointer(record->errorWeights);
    // The marker is set before any perturbed evaluation and cleared after the branch. It is
    // cleared even when computing the increments failed and was never set.
    mark_jacobian_evaluation(instance, 1);
    // If the grouped quotients fail (bad table or failed evaluation), the column quotients
    // recompute the whole matrix.
    if (record->jacobianGroupCount != 0 &&
        cvode_grouped_jac(t, y, fy, J, srur, minInc, ewt, tmp3, instance) == 0) {
      result = 0;
    } else {
      const int rc = column_difference_quotients(cvode_rhs, N, t, y, fy, J, srur, minInc, ewt,
                                                 instance, tmp1, tmp2);
      // A negative rc becomes -1 and a positive one becomes 1, matching what the solver expects
      // from a Jacobian function.
      result = rc == 0 ? 0 : (rc < 0 ? -1 : 1);
    }
  }
  mark_jacobian_evaluation(instance, 0);
  N_VSetArrayPointer(tmp2Data, tmp2);
  record->statistics.jacobianCalls += 1;
  return result;
}
