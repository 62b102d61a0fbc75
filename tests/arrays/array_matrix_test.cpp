// Inverse of a square Real matrix, and through it the dense linear solver it stands on.
// The inverse of the Hilbert matrix was computed independently with scipy (invhilbert).
#include <cmath>
#include <cstring>

#include "array_matrix.h"
#include "array_products.h"
#include "array_test_support.h"

namespace {

// An empty ArrayFixture subclass for the inverse tests.
class ArrayInverse : public ArrayFixture {};

TEST_F(ArrayInverse, InvertsRegularMatrices) {
  EXPECT_EQ((Doubles{0.5, 0, 0, 0.25}), ValuesOf(RealInverse(Reals({2, 2}, {2, 0, 0, 4}))));
  RealArray inv = RealInverse(Reals({2, 2}, {1, 2, 3, 4}));
  EXPECT_EQ((Dims{2, 2}), DimsOf(inv));
  const Doubles expected = {-2, 1, 1.5, -0.5};
  // The exact inverse of [[1,2],[3,4]] is [[-2,1],[1.5,-0.5]]. Rounding is allowed only at the
  // level of 1e-15.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(expected[k], inv.data[k], 1e-15);
  // Rows and columns of very different scales.
  RealArray scaled = RealInverse(Reals({2, 2}, {1e-20, 0, 0, 1e20}));
  // Scales 40 orders of magnitude apart still invert to within a few units in the last place.
  EXPECT_DOUBLE_EQ(1e20, scaled.data[0]);
  EXPECT_DOUBLE_EQ(1e-20, scaled.data[3]);
  EXPECT_EQ((Doubles{0.125}), ValuesOf(RealInverse(Reals({1, 1}, {8}))));
  // A 0x0 matrix inverts to an empty 0x0 result without error.
  EXPECT_EQ((Dims{0, 0}), DimsOf(RealInverse(Reals({0, 0}, {}))));
}

TEST_F(ArrayInverse, ProductWithTheInverseIsTheIdentity) {
  RealArray a = Reals({4, 4}, {4, -2, 1, 3, 3, 6, -4, 2, 2, 1, 8, -5, 1, 3, 2, 9});
  // Both products are checked, so the computed inverse must work from the left and from the right.
  RealArray left = RealMatrixMultiply(RealInverse(a), a);
  RealArray right = RealMatrixMultiply(a, RealInverse(a));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(i == j ? 1.0 : 0.0, left.data[i * 4 + j], 1e-14);
      EXPECT_NEAR(i == j ? 1.0 : 0.0, right.data[i * 4 + j], 1e-14);
    }
}

TEST_F(ArrayInverse, SingularMatricesFailExceptOneByOne) {
  // The 1x1 case does not fail on a zero element; it returns 0.
  EXPECT_EQ((Doubles{0}), ValuesOf(RealInverse(Reals({1, 1}, {0}))));
  ExpectAssert([&] { RealInverse(Reals({2, 2}, {1, 0, 0, 0})); }, "IError==0", "Inverse failed");
  // Singular only to working precision: the LU factors end in a rounding residue.
  ExpectAssert([&] { RealInverse(Reals({3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9})); }, "IError==0",
               "Inverse failed");
  // A NaN element makes the inverse fail in the same way as a singular matrix.
  ExpectAssert([&] { RealInverse(Reals({2, 2}, {1, NAN, 0, 1})); }, "IError==0",
               "Inverse failed");
  // The shape checks come first: only two-dimensional, square arguments are accepted.
  ExpectAssert([&] { RealInverse(Reals({3}, {1, 2, 3})); }, "A.ndims==2",
               "Can only invert matrices");
  ExpectAssert([&] { RealInverse(Reals({2, 3}, {1, 2, 3, 4, 5, 6})); }, "A.dims[0]==A.dims[1]",
               "Can only invert square matrices");
}

TEST_F(ArrayInverse, WorkSpaceIsReleasedAndTheResultKept) {
  RealArray a = Reals({3, 3}, {2, 1, 0, 1, 3, 1, 0, 1, 4});
  ThreadState* ts = GetThreadState();
  const BufferMark before = ts->currentMark;
  RealArray inv = RealInverse(a);
  // After the call the Real buffer has grown by exactly the 9 result elements, and the Size buffer
  // by its 2 sizes. The Integer buffer and the last mark are unchanged, so the solver's work space
  // has been handed back. The result sits where the buffer top was before.
  EXPECT_EQ(before.place.Realbuffer + 9, ts->currentMark.place.Realbuffer);
  EXPECT_EQ(before.place.Sizebuffer + 2, ts->currentMark.place.Sizebuffer);
  EXPECT_EQ(before.place.Integerbuffer, ts->currentMark.place.Integerbuffer);
  EXPECT_EQ(0, memcmp(&before.lastMarkPlace, &ts->currentMark.lastMarkPlace,
                      sizeof before.lastMarkPlace));
  EXPECT_EQ(before.place.Realbuffer, inv.data);
}

// The inverse uses the solver: the pivoted QR of the equilibrated transpose, once, for all
// columns.
class LinearSolverInverse : public ArrayFixture {};

TEST_F(LinearSolverInverse, IllConditionedHilbertMatrixInvertsToItsIntegerInverse) {
  RealArray h = Reals({5, 5}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0});
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) h.data[i * 5 + j] = 1.0 / (i + j + 1);
  const double exact[25] = {25,     -300,   1050,   -1400,   630,    -300,    4800,
                            -18900, 26880,  -12600, 1050,    -18900, 79380,   -117600,
                            56700,  -1400,  26880,  -117600, 179200, -88200,  630,
                            -12600, 56700,  -88200, 44100};
  RealArray inv = RealInverse(h);
  // The tolerance is relative to the largest exact entry, 179200. The failing index is streamed
  // with each mismatch.
  for (int k = 0; k < 25; ++k) EXPECT_NEAR(exact[k], inv.data[k], 1e-9 * 179200) << k;
  // A successful solve prints nothing.
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(LinearSolverInverse, NonFiniteMatrixFailsToInvert) {
  RealArray a = Reals({2, 2}, {1, INFINITY, 0, 1});
  // run_model_call returns 1 when the inverse fails. The inf is in row 1, column 2, yet the
  // message names (2,1), which is consistent with the solver working on the transpose.
  EXPECT_EQ(1, run_model_call(block.block, [&] { RealInverse(a); }));
  const Texts texts = capture.texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ("Matrix element (2,1) of system 0 is inf", texts[0]);
  EXPECT_EQ("Inverse failed", texts.back());
  // The error flag set by the failure is cleared so it does not remain on the block.
  block->errorFlag = 0;
}

TEST_F(LinearSolverInverse, RejectedColumnComesWithTheSolverMessagesBeforeTheAssert) {
  // Rows (1, 0), (0, 0): the first column is a minimum-norm solution without residual, the
  // second leaves a residual of 1.
  RealArray a = Reals({2, 2}, {1, 0, 0, 0});
  EXPECT_EQ(1, run_model_call(block.block, [&] { RealInverse(a); }));
  const Texts texts = capture.texts();
  // Five lines come out in order: the residual report, the follow-up line, the failed assertion
  // expression, a line not checked here, and the message.
  ASSERT_EQ(5u, texts.size());
  EXPECT_EQ("Residual component 2 of system 0 is 1.000000e+00", texts[0]);
  EXPECT_EQ("... 2", texts[1]);
  EXPECT_EQ("IError==0", texts[2]);
  EXPECT_EQ("Inverse failed", texts[4]);
  block->errorFlag = 0;
}

}  // namespace
