// Directional derivatives of the stub model (der(x) = factor * x): the step size, exact
// restore of the knowns, buffer reuse and the failure answers.
#include <cstring>

#include "model_exchange_fixture.h"

namespace {

// Compares the raw bytes of two doubles, so 0.0 and -0.0 count as different; used wherever a value
// must come back exactly, sign bit included.
bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// Every call passes these in the same order, so dv[i] answers kDerivatives[i]; the expectation
// dv[i] == -seed[i] below means each derivative moves by minus the seed of its own state.
const fmi2ValueReference kStates[2] = {value_reference(2, 0), value_reference(2, 1)};
const fmi2ValueReference kDerivatives[2] = {value_reference(3, 0, 2), value_reference(3, 1, 2)};

using DirectionalDerivativeTest = ModelExchangeTest;

// The step moves no known by more than 1e-5 (|b| + 1) along its seed; the smallest wins.
TEST_F(DirectionalDerivativeTest, StepSizeAndCentralDifference) {
  // Worked deltas: case 2 moves only known 1, allowed 1e-5 * (100 + 1) / 2 = 5.05e-4; case 3
  // allows 1e-5 for known 0 and 5.05e-4 for known 1, so 1e-5 wins; case 4 allows 1e-5 * (3 + 1) /
  // 0.5 = 8e-5.
  const struct {
    double x[2];
    double seed[2];
    double delta;
  } cases[] = {
      {{0.0, 100.0}, {1.0, 0.0}, 1e-5},
      {{0.0, 100.0}, {0.0, 2.0}, 101 * 1e-5 / 2},
      {{0.0, 100.0}, {1.0, 2.0}, 1e-5},
      {{-3.0, 100.0}, {0.5, 0.0}, 4 * 1e-5 / 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta);
    stub_model.xStart[0] = c.x[0];
    stub_model.xStart[1] = c.x[1];
    // Each case starts a fresh instance from the new xStart, so the step is derived from these
    // states.
    ModelInstance* instance = start(ContinuousTimeMode);
    // Pre-filled with 7.0 so a result that is never written stays visible.
    double dv[2] = {7.0, 7.0};
    ASSERT_EQ(fmi2OK,
              fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, c.seed, dv));
    // derivativeWork keeps the plus and minus vectors of the last call after it returns, so the
    // exact perturbed knowns can be read here.
    const DerivativeWorkspace& work = instance->derivativeWork;
    for (int i = 0; i < 2; ++i) {
      // A zero seed must leave that known unmoved on both sides; case 1 expects knownPlus[1] ==
      // knownMinus[1] == 100.0.
      const double moved = c.seed[i] != 0.0 ? c.delta * c.seed[i] : 0.0;
      // Compared exactly: the perturbed known is x + delta * seed in plain double arithmetic, e.g.
      // case 4 gives -3.0 + 8e-5 * 0.5.
      EXPECT_EQ(c.x[i] + moved, work.knownPlus[i]);
      EXPECT_EQ(c.x[i] - moved, work.knownMinus[i]);
      // The central difference of a linear model equals its slope up to rounding, so the result is
      // -seed[i] whatever delta was chosen.
      EXPECT_NEAR(-c.seed[i], dv[i], 1e-9);
      // After both perturbed evaluations each known is back at its exact starting bits.
      EXPECT_TRUE(same_bits(c.x[i], instance->states[i]));
    }
    EXPECT_EQ(0, instance->sharedInts[SharedJacobianInProgress]);
    fmi2FreeInstance(instance);
    // The instance was freed by hand, so the fixture's pointer to it is dropped.
    instance_ = nullptr;
  }
}

TEST_F(DirectionalDerivativeTest, ZeroSeedsGiveExactZeroAndKeepTheKnowns) {
  // A start of -0.0 shows the knowns are restored bit for bit, sign included, even when nothing
  // moves them.
  stub_model.xStart[0] = -0.0;
  ModelInstance* instance = start(ContinuousTimeMode);
  const double seed[2] = {0.0, 0.0};
  double dv[2] = {7.0, 7.0};
  ASSERT_EQ(fmi2OK, fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, seed, dv));
  // With every seed zero the answer is exactly +0.0, not -0.0 or a rounding residue.
  EXPECT_TRUE(same_bits(0.0, dv[0]));
  EXPECT_TRUE(same_bits(0.0, dv[1]));
  EXPECT_TRUE(same_bits(-0.0, instance->states[0]));
  EXPECT_TRUE(same_bits(2.0, instance->states[1]));
}

TEST_F(DirectionalDerivativeTest, BuffersGrowAndAreReused) {
  ModelInstance* instance = start(ContinuousTimeMode);
  const double seed[2] = {1.0, 1.0};
  double dv[2];
  host.clearLog();
  // The first call sizes the buffers for one known and one unknown.
  ASSERT_EQ(fmi2OK, fmi2GetDirectionalDerivative(instance, kDerivatives, 1, kStates, 1, seed, dv));
  EXPECT_EQ(2u, host.count("fmiGetDirectionalDerivative", fmi2OK));
  // Counted after the first call so the next comparisons see only later allocations.
  size_t allocations = allocation_tracker().allocations;
  ASSERT_EQ(fmi2OK, fmi2GetDirectionalDerivative(instance, kDerivatives, 1, kStates, 1, seed, dv));
  EXPECT_EQ(allocations, allocation_tracker().allocations);
  ASSERT_EQ(fmi2OK, fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, seed, dv));
  // Growing to two knowns makes six new allocations and raises the capacity to 2.
  EXPECT_EQ(allocations + 6, allocation_tracker().allocations);
  EXPECT_EQ(2u, instance->derivativeWork.knownCapacity);
  allocations = allocation_tracker().allocations;
  // One unknown with two knowns fits the capacity already reached, so the smaller request reuses
  // the buffers and allocates nothing.
  ASSERT_EQ(fmi2OK, fmi2GetDirectionalDerivative(instance, kDerivatives, 1, kStates, 2, seed, dv));
  EXPECT_EQ(allocations, allocation_tracker().allocations);
  // The fixture's check proves the instance's release frees them.
}

TEST_F(DirectionalDerivativeTest, AllocationFailuresTerminate) {
  // failAt counts from the allocations already made, so 1 fails the first and 6 the sixth
  // allocation of this first two-known call on a fresh instance.
  for (size_t failAt : {1, 6}) {
    ModelInstance* instance = start(ContinuousTimeMode);
    const double seed[2] = {1.0, 1.0};
    double dv[2] = {7.0, 7.0};
    host.clearLog();
    allocation_tracker().failAt = allocation_tracker().allocations + failAt;
    EXPECT_EQ(fmi2Error,
              fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, seed, dv));
    // Set back to 0 right after the call so the checks and the freeing below allocate normally.
    allocation_tracker().failAt = 0;
    EXPECT_EQ(1u, host.count("fmiGetDirectionalDerivative: memory allocation failed", fmi2Error));
    // An allocation failure terminates the instance, yet the in-progress marker is cleared and the
    // first result is zeroed.
    EXPECT_EQ(Terminated, instance->state);
    EXPECT_EQ(0, instance->sharedInts[SharedJacobianInProgress]);
    EXPECT_EQ(0.0, dv[0]);
    fmi2FreeInstance(instance);
    instance_ = nullptr;
  }
}

// An empty list of knowns or unknowns is a valid request, on an instance with buffers or
// without: zeros for the unknowns asked for, fmi2OK, nothing allocated, no model call and
// the instance as it was.
TEST_F(DirectionalDerivativeTest, EmptyListsAnswerZerosAndTouchNothing) {
  const struct {
    size_t nUnknown, nKnown;
    bool buffersBefore;
  } cases[] = {{0, 2, false}, {2, 0, false}, {0, 0, false}, {0, 2, true}, {2, 0, true}};
  const double seed[2] = {1.0, 1.0};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nUnknown << " " << c.nKnown << " " << c.buffersBefore);
    // The stub is reset so the call counter and failure flags start from the defaults in every
    // case.
    stub_model_reset();
    ModelInstance* instance = start(ContinuousTimeMode);
    double dv[2] = {7.0, 7.0};
    if (c.buffersBefore) {
      // This full call allocates the buffers, so the case shows an empty request also leaves
      // existing buffers alone.
      ASSERT_EQ(fmi2OK,
                fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, seed, dv));
    }
    dv[0] = dv[1] = 7.0;
    const size_t allocations = allocation_tracker().allocations;
    // Taken just before the empty call so any allocation, model evaluation or change of computed
    // level it makes shows.
    const int calls = stub_model.equationsCalls, level = instance->computedLevel;
    EXPECT_EQ(fmi2OK, fmi2GetDirectionalDerivative(instance, kDerivatives, c.nUnknown, kStates,
                                                   c.nKnown, seed, dv));
    EXPECT_EQ(c.nUnknown > 0 ? 0.0 : 7.0, dv[0]);  // only the unknowns asked for are set
    EXPECT_EQ(allocations, allocation_tracker().allocations);
    EXPECT_EQ(calls, stub_model.equationsCalls);
    EXPECT_EQ(level, instance->computedLevel);
    EXPECT_EQ(ContinuousTimeMode, instance->state);
    EXPECT_EQ(0, instance->sharedInts[SharedJacobianInProgress]);
    fmi2FreeInstance(instance);
    instance_ = nullptr;
  }
}

// A failed evaluation at the base point answers its status; nothing was moved.
TEST_F(DirectionalDerivativeTest, FailedEvaluationAnswersDiscard) {
  ModelInstance* instance = start(ContinuousTimeMode);
  const double seed[2] = {1.0, 0.0};
  double dv[2] = {7.0, 7.0};
  const double x1 = 0.375;
  // The known is moved before the call, so the check below shows it stays at 0.375 rather than
  // returning to its start value.
  ASSERT_EQ(fmi2OK, fmi2SetReal(instance, &kStates[0], 1, &x1));
  // Set before the call, so the first evaluation, at the base point, already fails and nothing is
  // perturbed.
  stub_model.equationsQiErr = 1;
  EXPECT_EQ(fmi2Discard,
            fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, seed, dv));
  // Both results are zeroed, not left at 7.0.
  EXPECT_EQ(0.0, dv[0]);
  EXPECT_EQ(0.0, dv[1]);
  EXPECT_EQ(x1, instance->states[0]);
  EXPECT_EQ(0, instance->sharedInts[SharedJacobianInProgress]);
  EXPECT_EQ(ContinuousTimeMode, instance->state);
}

// A perturbed side whose evaluation fails: the other side gives a one-sided difference and
// the call succeeds; both failing give zeros and the second read's status. The knowns are
// back at their values in every case.
TEST_F(DirectionalDerivativeTest, FailedSidesFallBackToOneSidedDifferences) {
  // With seed {1, 0} and the linear stub, either one-sided difference still gives -1.0; both sides
  // failing leaves 0.0.
  const struct {
    bool plusFails, minusFails;
    fmi2Status answer;
    double dv0;
  } cases[] = {{true, false, fmi2OK, -1.0}, {false, true, fmi2OK, -1.0},
               {true, true, fmi2Discard, 0.0}};
  const double seed[2] = {1.0, 0.0};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plusFails << c.minusFails);
    stub_model_reset();
    ModelInstance* instance = start(ContinuousTimeMode);
    double dv[2] = {7.0, 7.0};
    // The passes one call makes; the last two evaluate the plus and the minus side.
    ASSERT_EQ(fmi2OK, fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, seed, dv));
    // Measured on the second call, once the buffers exist, so the count matches the call under
    // test.
    int before = stub_model.equationsCalls;
    ASSERT_EQ(fmi2OK, fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, seed, dv));
    const int passes = stub_model.equationsCalls - before;
    ASSERT_GE(passes, 2);
    before = stub_model.equationsCalls;
    // passQiErr is indexed by the running evaluation count, which must stay inside the stub's
    // table.
    ASSERT_LE(before + passes, kStubMaxPasses);
    // With before = 10 and passes = 3, the call under test makes passes 10, 11 and 12, so 11 is
    // the plus side and 12 the minus side.
    if (c.plusFails) stub_model.passQiErr[before + passes - 2] = 1;
    if (c.minusFails) stub_model.passQiErr[before + passes - 1] = 1;
    host.clearLog();
    dv[0] = dv[1] = 7.0;
    EXPECT_EQ(c.answer,
              fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, seed, dv));
    EXPECT_NEAR(c.dv0, dv[0], 1e-9);
    // Known 1 carries no seed and der(x1) depends only on x1, so its result is 0.0 in every case.
    EXPECT_EQ(0.0, dv[1]);
    // The states are back at the start values 1.0 and 2.0, bit for bit, even after a failed side.
    EXPECT_TRUE(same_bits(1.0, instance->states[0]));
    EXPECT_TRUE(same_bits(2.0, instance->states[1]));
    EXPECT_EQ(0, instance->sharedInts[SharedJacobianInProgress]);
    EXPECT_EQ(ContinuousTimeMode, instance->state);
    fmi2FreeInstance(instance);
    instance_ = nullptr;
  }
}

TEST_F(DirectionalDerivativeTest, NullArraysAreRefused) {
  ModelInstance* instance = start(ContinuousTimeMode);
  const double seed[2] = {1.0, 0.0};
  double dv[2];
  // A null seed, knowns, unknowns or result array each answers fmi2Error; the seed's refusal is
  // logged under the name dvKnown.
  EXPECT_EQ(fmi2Error,
            fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, nullptr, dv));
  EXPECT_EQ(1u, host.count("fmiGetDirectionalDerivative: invalid argument dvKnown = NULL",
                           fmi2Error));
  EXPECT_EQ(fmi2Error,
            fmi2GetDirectionalDerivative(instance, kDerivatives, 2, nullptr, 2, seed, dv));
  EXPECT_EQ(fmi2Error,
            fmi2GetDirectionalDerivative(instance, nullptr, 2, kStates, 2, seed, dv));
  EXPECT_EQ(fmi2Error,
            fmi2GetDirectionalDerivative(instance, kDerivatives, 2, kStates, 2, seed, nullptr));
  // Unlike an allocation failure, a refused argument leaves the instance in its mode rather than
  // terminating it.
  EXPECT_EQ(ContinuousTimeMode, instance->state);
}

}  // namespace
