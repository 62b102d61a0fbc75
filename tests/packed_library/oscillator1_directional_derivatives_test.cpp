// Directional derivatives of Oscillator1 through the loaded library, at the start point
// x1 = 1, v1 = 0 with c1 = d1 = m1 = 1: der(x1) = v1, der(v1) = fk - x1 - v1.
#include "fmu_fixture.h"

namespace {

// Each test starts from a fresh model-exchange instance in continuous-time mode at the start
// values, so every expected product is taken at x1 = 1, v1 = 0, fk = 0.
class DirectionalDerivativeHostTest : public FmuTest {
 protected:
  void SetUp() override {
    FmuTest::SetUp();
    component = instantiate("osc", fmi2ModelExchange, fmi2False);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2False, 0.0));
    ASSERT_NO_FATAL_FAILURE(initialize());
    enter_continuous_time();
  }
};

// Each case multiplies the Jacobian of (der(x1), der(v1)) by a seed: seeding x1 gives (0, -1)
// because der(v1) = fk - x1 - v1, seeding v1 gives (1, -1), and seeding fk gives (0, 1).
TEST_F(DirectionalDerivativeHostTest, ProductsWithTheSeedAtTheStartPoint) {
  const fmi2ValueReference states[2] = {kX1, kV1};
  const fmi2ValueReference derivatives[2] = {kDerX1, kDerV1};
  const struct {
    const fmi2ValueReference* known;
    size_t nKnown;
    double seed[2];
    double expected[2];
  } cases[] = {
      {states, 2, {1.0, 0.0}, {0.0, -1.0}},
      {states, 2, {0.0, 1.0}, {1.0, -1.0}},
      {&kFk, 1, {1.0, 0.0}, {0.0, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed[1]);
    // dv starts at 7.0 so that an entry the call leaves unwritten cannot pass for an expected 0 or
    // ±1.
    double before[2], after[2], dv[2] = {7.0, 7.0};
    ASSERT_EQ(fmi2OK, fmi.getReal(component, c.known, c.nKnown, before));
    ASSERT_EQ(fmi2OK, fmi.getDirectionalDerivative(component, derivatives, 2, c.known, c.nKnown,
                                                   c.seed, dv));
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(c.expected[j], dv[j], 1e-9) << j;
    // Reading the knowns again checks that evaluating the derivative leaves the states and the
    // input where they were, bit for bit.
    ASSERT_EQ(fmi2OK, fmi.getReal(component, c.known, c.nKnown, after));
    for (size_t i = 0; i < c.nKnown; ++i) EXPECT_TRUE(same_bits(before[i], after[i])) << i;
  }
  // der(x1) = v1 does not depend on x1 or fk at all: exactly 0 there.
  const double seed[2] = {1.0, 0.0};
  double dv[2];
  ASSERT_EQ(fmi2OK, fmi.getDirectionalDerivative(component, derivatives, 2, states, 2, seed, dv));
  EXPECT_TRUE(same_bits(0.0, dv[0]));
}

// An all-zero seed over all three knowns must yield exactly zero in both entries, not a near-zero
// residue, and must again leave the knowns unchanged.
TEST_F(DirectionalDerivativeHostTest, ZeroSeedsGiveExactZero) {
  const fmi2ValueReference knowns[3] = {kX1, kV1, kFk};
  const fmi2ValueReference derivatives[2] = {kDerX1, kDerV1};
  const double seed[3] = {0.0, 0.0, 0.0};
  double before[3], after[3], dv[2] = {7.0, 7.0};
  ASSERT_EQ(fmi2OK, fmi.getReal(component, knowns, 3, before));
  ASSERT_EQ(fmi2OK, fmi.getDirectionalDerivative(component, derivatives, 2, knowns, 3, seed, dv));
  EXPECT_TRUE(same_bits(0.0, dv[0]));
  EXPECT_TRUE(same_bits(0.0, dv[1]));
  ASSERT_EQ(fmi2OK, fmi.getReal(component, knowns, 3, after));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(before[i], after[i])) << i;
}

}  // namespace
