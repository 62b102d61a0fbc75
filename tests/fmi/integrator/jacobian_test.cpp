// Difference-quotient Jacobian: the column and grouped methods over a right-hand side of the
// test's own, and the solver callback on the stub model.
#include <cmath>
#include <vector>

#include "integrator_stub_fixture.h"
#include "jacobian.h"

namespace {

constexpr int kN = 3;
// f(y) = A y + (y0^2, 0, 0); columns 0 and 2 share no row.
constexpr double kA[kN][kN] = {{-2.0, 1.0, 0.0}, {0.0, -3.0, 1.0}, {0.0, 1.0, -4.0}};

struct TestRhs {
  int calls = 0;
  int failFirst = 0;  // the first this many calls fail (1, recoverable)
  int fatalFrom = 0;  // calls from this one on answer -1 (0: never)
  std::vector<std::vector<double>> seen;  // y at each call
};
TestRhs* active = nullptr;

int test_rhs(realtype, N_Vector y, N_Vector ydot, void*) {
  TestRhs& r = *active;
  ++r.calls;
  const double* v = N_VGetArrayPointer(y);
  r.seen.emplace_back(v, v + kN);
  if (r.fatalFrom != 0 && r.calls >= r.fatalFrom) return -1;
  if (r.calls <= r.failFirst) return 1;
  double* d = N_VGetArrayPointer(ydot);
  for (int i = 0; i < kN; ++i) {
    d[i] = 0.0;
    for (int j = 0; j < kN; ++j) d[i] += kA[i][j] * v[j];
  }
  d[0] += v[0] * v[0];
  return 0;
}

// Vectors, matrix view and a minimal instance and record for the methods.
class JacobianMethodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, cvx_ContextCreate(&ctx_));
    for (N_Vector* v : {&y_, &fy_, &tmp1_, &tmp2_, &tmp3_, &perturbed_, &saved_}) {
      *v = N_VNew_Serial(kN, ctx_);
      N_VConst(0.0, *v);
    }
    const double y0[kN] = {0.5, 0.0, -2.0};
    for (int i = 0; i < kN; ++i) N_VGetArrayPointer(y_)[i] = y0[i];
    active = &rhs_;
    test_rhs(0.0, y_, fy_, nullptr);
    rhs_ = TestRhs{};
    for (int j = 0; j < kN; ++j) cols_[j] = data_ + j * kN;
    matrix_ = {kN, kN, kN, data_, cols_};
    record_.perturbedRhs = perturbed_;
    record_.savedStates = saved_;
    instance_.nx = kN;
    instance_.integrator = &record_;
  }
  void TearDown() override {
    for (N_Vector v : {y_, fy_, tmp1_, tmp2_, tmp3_, perturbed_, saved_}) N_VDestroy_Serial(v);
    cvx_ContextFree(&ctx_);
    active = nullptr;
  }

  // df/dy at y_: A plus 2 y0 in the corner.
  double exact(int i, int j) const {
    return kA[i][j] + (i == 0 && j == 0 ? 2.0 * N_VGetArrayPointer(y_)[0] : 0.0);
  }
  void expect_jacobian(double tolerance) const {
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j)
        EXPECT_NEAR(exact(i, j), CVX_DENSE_ELEM(&matrix_, i, j), tolerance) << i << "," << j;
  }
  void expect_y_unchanged() const {
    EXPECT_EQ(0.5, N_VGetArrayPointer(y_)[0]);
    EXPECT_EQ(0.0, N_VGetArrayPointer(y_)[1]);
    EXPECT_EQ(-2.0, N_VGetArrayPointer(y_)[2]);
  }
  // tmp2 is pointed at the matrix columns; it gets its own data back here.
  int columns(double minInc = 1e-6) {
    double* own = N_VGetArrayPointer(tmp2_);
    const int rc = column_difference_quotients(test_rhs, kN, 0.0, y_, fy_, &matrix_, kSrur,
                                               minInc, ewt_, &instance_, tmp1_, tmp2_);
    N_VSetArrayPointer(own, tmp2_);
    return rc;
  }

  const double kSrur = std::sqrt(2.220446049250313e-16);
  const double ewt_[kN] = {1.0, 2.0, 4.0};
  SUNContext ctx_ = nullptr;
  N_Vector y_, fy_, tmp1_, tmp2_, tmp3_, perturbed_, saved_;
  double data_[kN * kN] = {};
  double* cols_[kN];
  cvx_DlsMat matrix_;
  IntegratorRecord record_{};
  ModelInstance instance_{};
  TestRhs rhs_;
};

TEST_F(JacobianMethodTest, ColumnsWithSignedIncrements) {
  ASSERT_EQ(0, columns(1e-12));
  expect_jacobian(1e-2);  // a tiny increment on the zero state: coarse, but a derivative
  expect_y_unchanged();
  ASSERT_EQ(3, rhs_.calls);
  // Positive value: srur |y|; zero: minInc / ewt, positive; negative: negative.
  EXPECT_EQ(0.5 + kSrur * 0.5, rhs_.seen[0][0]);
  EXPECT_EQ(1e-12 / 2.0, rhs_.seen[1][1]);
  EXPECT_EQ(-2.0 - kSrur * 2.0, rhs_.seen[2][2]);
}

TEST_F(JacobianMethodTest, FailedPerturbationIsRetriedSmallerWithOppositeSign) {
  rhs_.failFirst = 1;
  ASSERT_EQ(0, columns());
  const double first = rhs_.seen[0][0] - 0.5;
  const double second = rhs_.seen[1][0] - 0.5;
  EXPECT_GT(first, 0.0);
  EXPECT_NEAR(-first / 5.0, second, 1e-20);
  expect_jacobian(1e-6);
  expect_y_unchanged();

  // On a zero state every increment is representable as it is: the retry is exactly
  // -1/5 of the first (6 x -0.2 would be one rounding step off).
  rhs_ = TestRhs{};
  rhs_.failFirst = 1;
  N_VGetArrayPointer(y_)[0] = 0.0;
  ASSERT_EQ(0, columns(6.0));
  EXPECT_EQ(6.0, rhs_.seen[0][0]);
  EXPECT_EQ(6.0 / -5.0, rhs_.seen[1][0]);
  EXPECT_EQ(0.0, N_VGetArrayPointer(y_)[0]);
}

TEST_F(JacobianMethodTest, FiveFailuresGiveUpWithTheStateRestored) {
  rhs_.failFirst = 5;
  EXPECT_EQ(1, columns());
  EXPECT_EQ(5, rhs_.calls);
  expect_y_unchanged();
}

TEST_F(JacobianMethodTest, TerminatedInstanceIsNotEvaluatedAgain) {
  rhs_.fatalFrom = 1;
  EXPECT_EQ(-1, columns());
  EXPECT_EQ(1, rhs_.calls);
  expect_y_unchanged();
}

// Groups {0, 2} and {1}: two evaluations for three columns.
TEST_F(JacobianMethodTest, GroupedColumnsShareEvaluations) {
  const int groups[] = {2, 2, 1, 3, 1, 2};
  const int rows[] = {1, 3, 3, 2, 2, 2};  // group-major: (g, row) -> one-based column
  const JacobianGroupTables tables{groups, rows};
  for (double& d : data_) d = 99.0;
  ASSERT_EQ(0, grouped_difference_quotients(test_rhs, tables, 2, 0.0, y_, fy_, &matrix_, kSrur,
                                            1e-6, ewt_, tmp3_, &instance_));
  EXPECT_EQ(2, rhs_.calls);
  expect_jacobian(1e-6);
  expect_y_unchanged();
  // The increments vector holds each column's increment.
  EXPECT_EQ(rhs_.seen[0][0] - 0.5, N_VGetArrayPointer(tmp3_)[0]);
  EXPECT_EQ(rhs_.seen[1][1], N_VGetArrayPointer(tmp3_)[1]);
}

TEST_F(JacobianMethodTest, GroupedMethodRefusesBadTablesAndFailures) {
  const int rows[] = {1, 3, 3, 2, 2, 2};
  const int outOfRange[] = {2, 2, 1, 4, 1, 2};
  const int negativeCount[] = {1, -1};
  for (const int* groups : {outOfRange, negativeCount}) {
    const int count = groups == outOfRange ? 2 : 1;
    EXPECT_EQ(1, grouped_difference_quotients(test_rhs, {groups, rows}, count, 0.0, y_, fy_,
                                              &matrix_, kSrur, 1e-6, ewt_, tmp3_, &instance_));
  }
  EXPECT_EQ(0, rhs_.calls);
  const int groups[] = {2, 2, 1, 3, 1, 2};
  rhs_.failFirst = 1;
  EXPECT_EQ(1, grouped_difference_quotients(test_rhs, {groups, rows}, 2, 0.0, y_, fy_, &matrix_,
                                            kSrur, 1e-6, ewt_, tmp3_, &instance_));
  expect_y_unchanged();
}

// The solver callback on the stub model x' = -x, after one solver call so that the error
// weights are current.
using JacobianCallbackTest = CoSimulationStubTest;

struct DenseMatrix {
  double data[4] = {9, 9, 9, 9};
  double* cols[2] = {data, data + 2};
  cvx_DlsMat view{2, 2, 2, data, cols};
};

TEST_F(JacobianCallbackTest, StubJacobianAndItsBookkeeping) {
  ModelInstance* instance = start();
  IntegratorRecord* record = instance->integrator;
  double tret = 0.0;
  ASSERT_EQ(CV_SUCCESS, integrator_solve(instance, 0.1, &tret));
  const int jacobianCalls = record->statistics.jacobianCalls;

  N_Vector y = N_VNew_Serial(2, instance->solverContext);
  N_Vector fy = N_VClone(y), tmp1 = N_VClone(y), tmp2 = N_VClone(y), tmp3 = N_VClone(y);
  N_VGetArrayPointer(y)[0] = 1.0;
  N_VGetArrayPointer(y)[1] = -2.0;
  cvode_rhs(0.1, y, fy, instance);
  double* tmp2Data = N_VGetArrayPointer(tmp2);
  DenseMatrix J;
  EXPECT_EQ(0, cvode_dense_jac(2, 0.1, y, fy, &J.view, instance, tmp1, tmp2, tmp3));
  EXPECT_NEAR(-1.0, J.data[0], 1e-6);
  EXPECT_NEAR(0.0, J.data[1], 1e-6);
  EXPECT_NEAR(0.0, J.data[2], 1e-6);
  EXPECT_NEAR(-1.0, J.data[3], 1e-6);
  EXPECT_EQ(1.0, N_VGetArrayPointer(y)[0]);
  EXPECT_EQ(-2.0, N_VGetArrayPointer(y)[1]);
  EXPECT_EQ(0, instance->sharedInts[SharedJacobianInProgress]);
  EXPECT_EQ(tmp2Data, N_VGetArrayPointer(tmp2));
  EXPECT_EQ(jacobianCalls + 1, record->statistics.jacobianCalls);

  // A model that fails on every perturbation: 1, with everything restored and counted.
  stub_model.equationsQiErr = 1;
  const int rhsCalls = record->statistics.rhsCalls;
  EXPECT_EQ(1, cvode_dense_jac(2, 0.1, y, fy, &J.view, instance, tmp1, tmp2, tmp3));
  EXPECT_EQ(rhsCalls + 5, record->statistics.rhsCalls);
  EXPECT_EQ(1.0, N_VGetArrayPointer(y)[0]);
  EXPECT_EQ(0, instance->sharedInts[SharedJacobianInProgress]);
  EXPECT_EQ(tmp2Data, N_VGetArrayPointer(tmp2));
  EXPECT_EQ(jacobianCalls + 2, record->statistics.jacobianCalls);
  for (N_Vector v : {y, fy, tmp1, tmp2, tmp3}) N_VDestroy_Serial(v);
}

TEST_F(JacobianCallbackTest, IncrementsFromTheSolver) {
  ModelInstance* instance = start();
  IntegratorRecord* record = instance->integrator;
  double tret = 0.0;
  ASSERT_EQ(CV_SUCCESS, integrator_solve(instance, 0.1, &tret));
  N_Vector y = N_VClone(record->stateVector);
  N_Vector fy = N_VClone(y);
  N_VConst(0.0, fy);
  double srur = 0.0, minInc = 0.0;
  ASSERT_EQ(0, cvode_jac_increments(y, fy, &srur, &minInc, instance));
  EXPECT_EQ(std::sqrt(2.220446049250313e-16), srur);
  EXPECT_EQ(1.0, minInc);  // all derivatives 0
  EXPECT_GT(N_VMin(record->errorWeights), 0.0);

  N_VConst(1.0, fy);
  ASSERT_EQ(0, cvode_jac_increments(y, fy, &srur, &minInc, instance));
  double h = 0.0;
  cvx_CVodeGetCurrentStep(record->cvode_mem, &h);
  const double fnorm = N_VWrmsNorm(fy, record->errorWeights);
  EXPECT_EQ(1000.0 * std::fabs(h) * 2.220446049250313e-16 * 2.0 * fnorm, minInc);
  N_VDestroy_Serial(y);
  N_VDestroy_Serial(fy);
}

}  // namespace
