// The solver's difference-quotient Jacobian on the Oscillator1 equations, through a
// co-simulation instance of the FMI layer.
#include <gtest/gtest.h>

#include <cstring>

#include "fmi_internal.h"
#include "integrator.h"
#include "jacobian.h"
#include "test_host.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// der(x1) = v1, der(v1) = (fk - (c1 x1 + d1 v1)) / m1 with c1 = d1 = m1 = 1: the Jacobian is
// [[0, 1], [-1, -1]] at every point, the start point (x1, v1) = (1, 0) included.
TEST(Oscillator1Jacobian, DifferenceQuotientsAtTheStartPoint) {
  allocation_tracker().reset();
  TestHost host;
  auto* instance = static_cast<ModelInstance*>(fmi2Instantiate(
      "jac", fmi2CoSimulation, kModelGuid, "", host.callbacks(), fmi2False, fmi2False));
  ASSERT_NE(nullptr, instance);
  ASSERT_EQ(fmi2OK, fmi2SetupExperiment(instance, fmi2False, 0.0, 0.0, fmi2False, 0.0));
  ASSERT_EQ(fmi2OK, fmi2EnterInitializationMode(instance));
  ASSERT_EQ(fmi2OK, fmi2ExitInitializationMode(instance));
  // One step, so that the solver's error weights and step size exist.
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 0.0, 0.01, fmi2True));
  const double states[2] = {instance->states[0], instance->states[1]};

  N_Vector y = N_VClone(instance->integrator->stateVector);
  N_Vector fy = N_VClone(y), tmp1 = N_VClone(y), tmp2 = N_VClone(y), tmp3 = N_VClone(y);
  double* yData = N_VGetArrayPointer(y);
  yData[0] = 1.0;
  yData[1] = 0.0;
  ASSERT_EQ(0, cvode_rhs(0.0, y, fy, instance));
  EXPECT_EQ(0.0, N_VGetArrayPointer(fy)[0]);
  EXPECT_EQ(-1.0, N_VGetArrayPointer(fy)[1]);

  double data[4] = {9, 9, 9, 9};
  double* cols[2] = {data, data + 2};
  cvx_DlsMat J{2, 2, 2, data, cols};
  ASSERT_EQ(0, cvode_dense_jac(2, 0.0, y, fy, &J, instance, tmp1, tmp2, tmp3));
  // The increments follow the solver's error weights: on v1 = 0 the increment is tiny (about
  // 1e-13 here), so that column carries the rounding of f (about 1e-2), as the solver's own
  // difference quotients would.
  const double expected[2][2] = {{0.0, 1.0}, {-1.0, -1.0}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(expected[i][j], CVX_DENSE_ELEM(&J, i, j), 2e-2);
  // The perturbed states are back exactly, and the instance's own were never touched.
  EXPECT_TRUE(same_bits(1.0, yData[0]));
  EXPECT_TRUE(same_bits(0.0, yData[1]));
  EXPECT_TRUE(same_bits(states[0], instance->states[0]));
  EXPECT_TRUE(same_bits(states[1], instance->states[1]));
  EXPECT_EQ(0, instance->sharedInts[SharedJacobianInProgress]);

  for (N_Vector v : {y, fy, tmp1, tmp2, tmp3}) N_VDestroy_Serial(v);
  fmi2FreeInstance(instance);
  EXPECT_TRUE(allocation_tracker().allFreed());
}

}  // namespace
