// Dense linear solver: LU, pivoted QR with minimum-norm solutions, checks and reports, and
// the factorisation held in the caller's work arrays. Reference solutions were computed
// independently with numpy (solve, pinv).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "linear_solver.h"
#include "runtime_globals.h"
#include "runtime_test_support.h"

namespace {

using Texts = std::vector<std::string>;

// Report lines written at level 1 (the runtime's own log output), without the line breaks.
Texts& ReportLines() {
  static Texts lines;
  return lines;
}
int RecordReportLine(int level, const char* text) {
  if (std::string(text) != "\n") ReportLines().push_back(std::to_string(level) + ":" + text);
  return 0;
}

// Work space of one system, kept across calls as a caller keeps it.
struct Workspace {
  explicit Workspace(int order)
      : n(order), rwork(static_cast<size_t>(order * order + 6 * order), NAN),
        iwork(static_cast<size_t>(2 * order + 1), -7) {}
  int n;
  std::vector<double> rwork;
  std::vector<int> iwork;
  int factorState = 0;
  int ierr = -1;
  int rank() const { return iwork[n]; }
  std::vector<int> flags() const { return std::vector<int>(iwork.begin() + n + 1, iwork.end()); }
};

struct Call {
  int flags = 0;
  int lda = 0;  // 0: the order
  const double* x0 = nullptr;
  const char* const* names = nullptr;
  const int* options = nullptr;
  int reportSwitch = 0;
  int reportLevel = 0;
};

// Solves with the column-major matrix a; returns the solution.
std::vector<double> Solve(Workspace& w, const std::vector<double>& a, std::vector<double> b,
                          const Call& c = Call()) {
  const int system = 7, lda = c.lda ? c.lda : w.n;
  const double time = 1.5;
  SolveLinearSystemFull(&system, &c.flags, a.data(), &lda, &w.n, b.data(), c.x0, &time,
                        &c.reportSwitch, &c.reportLevel, w.rwork.data(), w.iwork.data(),
                        &w.factorState, c.names, &w.ierr, c.options);
  return b;
}

void ExpectNear(const std::vector<double>& expected, const std::vector<double>& actual,
                double relative) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(expected[i], actual[i], relative * std::fabs(expected[i]) + 1e-300)
        << "component " << i;
}

class LinearSolver : public ::testing::Test {
 protected:
  void SetUp() override {
    ReportLines().clear();
    previousHook_ = GetRuntimeGlobals()->messageHook;
    GetRuntimeGlobals()->messageHook = RecordReportLine;
  }
  void TearDown() override { GetRuntimeGlobals()->messageHook = previousHook_; }

  MessageCapture capture;

 private:
  int (*previousHook_)(int, const char*) = nullptr;
};

// Column-major 4 x 4 matrix, rows (4,-2,1,3), (3,6,-4,2), (2,1,8,-5), (1,3,2,9).
const std::vector<double> kRegular = {4, 3, 2, 1, -2, 6, 1, 3, 1, -4, 8, 2, 3, 2, -5, 9};
const std::vector<double> kRegularX1 = {0.2171274443695213, 0.4197572488199595,
                                        0.3894133513149022, 0.19386378961564388};
const std::vector<double> kRegularX2 = {-0.07046527309507758, 0.26517194875252864,
                                        0.16166554281861092, -0.11648685097774779};
const std::vector<double> kOnes = {1, 1, 1, 1};

// Random systems of order about 50 in matrices with a leading dimension above the order
// (the rows past the order hold NaN, so reading them would show), each with a known
// solution x and b = A * x summed in long double: regular ones by LU and by QR, with badly
// scaled rows under equilibration, and one of rank 40 whose x lies in the row space of A, so
// that x is also the minimum-norm solution. The solution must match x, leave a residual at
// rounding level, and a second right-hand side must be solved by the held factors.
TEST_F(LinearSolver, RandomSystemsInWiderStorageGiveTheirKnownSolutions) {
  struct Case {
    const char* name;
    int n, lda, flags;
    double rowScaleDecades;  // rows scaled by 10^k, k uniform in +-this
    int rank;                // below n: A is a product through this many columns
    int kind;                // factorisation held afterwards
  };
  const Case cases[] = {
      {"LU", 50, 53, 0, 0, 50, kFactorLU},
      {"QR without the LU attempt", 48, 64, kSolverSkipLU, 0, 48, kFactorQR},
      {"LU of equilibrated rows", 50, 51, kSolverEquilibrate, 6, 50, kFactorLU},
      {"QR of equilibrated rows", 52, 60, kSolverSkipLU | kSolverEquilibrate, 6, 52, kFactorQR},
      {"minimum norm at rank 40", 50, 58, 0, 0, 40, kFactorQR},
  };
  std::mt19937_64 random(0x4c696e);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.n, lda = c.lda;
    std::vector<double> a(static_cast<size_t>(lda) * n, NAN);
    auto at = [&](int i, int j) -> double& { return a[static_cast<size_t>(j) * lda + i]; };
    if (c.rank < n) {
      // A = B * C with B n x rank and C rank x n.
      std::vector<double> left(static_cast<size_t>(n) * c.rank), right(left.size());
      for (double& v : left) v = uniform(random);
      for (double& v : right) v = uniform(random);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          long double sum = 0;
          for (int k = 0; k < c.rank; ++k)
            sum += static_cast<long double>(left[i * c.rank + k]) * right[k * n + j];
          at(i, j) = static_cast<double>(sum);
        }
    } else {
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) at(i, j) = uniform(random);
    }
    for (int i = 0; i < n; ++i) {
      const double scale = std::pow(10.0, c.rowScaleDecades * uniform(random));
      for (int j = 0; j < n; ++j) at(i, j) *= scale;
    }
    // A known solution: random, or A^T y (in the row space) when A is rank deficient.
    auto knownSolution = [&] {
      std::vector<double> x(n), y(n);
      for (double& v : y) v = uniform(random);
      for (int j = 0; j < n; ++j) {
        long double sum = 0;
        for (int i = 0; i < n; ++i) sum += static_cast<long double>(at(i, j)) * y[i];
        x[j] = c.rank < n ? static_cast<double>(sum) : y[j];
      }
      return x;
    };
    auto product = [&](const std::vector<double>& x) {
      std::vector<long double> b(n, 0.0L);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) b[i] += static_cast<long double>(at(i, j)) * x[j];
      return b;
    };
    Workspace w(n);
    Call call;
    call.flags = c.flags;
    call.lda = lda;
    for (int rhs = 0; rhs < 2; ++rhs) {
      SCOPED_TRACE(rhs == 0 ? "factorising" : "held factors");
      const std::vector<double> x = knownSolution();
      const std::vector<long double> exact = product(x);
      const std::vector<double> b(exact.begin(), exact.end());
      const std::vector<double> solved = Solve(w, a, b, call);
      double largest = 0, error = 0, residual = 0, scale = 0;
      const std::vector<long double> reproduced = product(solved);
      for (int i = 0; i < n; ++i) {
        largest = std::fmax(largest, std::fabs(x[i]));
        error = std::fmax(error, std::fabs(solved[i] - x[i]));
        residual = std::fmax(residual, static_cast<double>(std::fabs(reproduced[i] - exact[i])));
        scale = std::fmax(scale, std::fabs(b[i]));
      }
      EXPECT_LE(error, 1e-11 * largest);
      EXPECT_LE(residual, 1e-13 * scale);
      EXPECT_EQ(c.kind, w.factorState & kFactorKindMask);
      if (c.kind == kFactorQR) {
        EXPECT_EQ(c.rank, w.rank());
      }
      if (c.flags & kSolverEquilibrate) {
        EXPECT_NE(0, w.factorState & kFactorRowsScaled);
      }
      EXPECT_EQ(0, w.ierr);
    }
    EXPECT_TRUE(capture.texts().empty());
  }
}

TEST_F(LinearSolver, LuSolvesAndKeepsItsFactorsForTheNextRightHandSide) {
  Workspace w(4);
  ExpectNear(kRegularX1, Solve(w, kRegular, {1, 2, 3, 4}), 1e-14);
  EXPECT_EQ(kFactorLU, w.factorState);
  EXPECT_EQ(0, w.ierr);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), w.flags());
  // The held factors are used: the matrix argument is not read again for a regular solve.
  const std::vector<double> zeros(16, 0.0);
  ExpectNear(kRegularX2, Solve(w, zeros, {-1, 0.5, 2, 0}), 1e-14);
  EXPECT_EQ(kFactorLU, w.factorState);
  EXPECT_TRUE(capture.texts().empty());
  EXPECT_TRUE(ReportLines().empty());
}

TEST_F(LinearSolver, EquilibrationMakesABadlyScaledMatrixSolvableByLu) {
  // diag(1e-8, 1, 1e8, 1) * regular * diag(1e6, 1, 1e-6, 1): condition number about 5e26.
  const double r[4] = {1e-8, 1, 1e8, 1}, c[4] = {1e6, 1, 1e-6, 1};
  std::vector<double> scaled(16);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) scaled[j * 4 + i] = r[i] * kRegular[j * 4 + i] * c[j];
  const std::vector<double> expected = {18.3412001982468, -11126095.377612945,
                                        -1888064579231.286, 2090357.6770060677};
  Workspace w(4);
  Call equilibrate;
  equilibrate.flags = kSolverEquilibrate;
  ExpectNear(expected, Solve(w, scaled, {1, 2, 3, 4}, equilibrate), 1e-12);
  EXPECT_EQ(kFactorLU | kFactorRowsScaled | kFactorColumnsScaled, w.factorState);
  EXPECT_EQ(0, w.ierr);
  // Without equilibration the condition estimate rejects the LU.
  Workspace plain(4);
  Solve(plain, scaled, {1, 2, 3, 4});
  EXPECT_EQ(kFactorQR, plain.factorState & kFactorKindMask);
}

TEST_F(LinearSolver, SkippingLuSolvesAFullRankMatrixByQr) {
  Workspace w(4);
  Call qr;
  qr.flags = kSolverSkipLU | kSolverEquilibrate;
  ExpectNear(kRegularX1, Solve(w, kRegular, {1, 2, 3, 4}, qr), 1e-13);
  EXPECT_EQ(kFactorQR, w.factorState & kFactorKindMask);
  EXPECT_EQ(4, w.rank());
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), w.flags());
  EXPECT_EQ(0, w.ierr);
  // Held factors again: the matrix argument is not read for a full-rank solve.
  ExpectNear(kRegularX2, Solve(w, std::vector<double>(16, 0.0), {-1, 0.5, 2, 0}, qr), 1e-13);
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(LinearSolver, SingularSystemGetsTheMinimumNormSolution) {
  Workspace w(2);
  ExpectNear({1, 1}, Solve(w, kOnes, {2, 2}), 1e-15);
  EXPECT_EQ(kFactorQR, w.factorState);
  EXPECT_EQ(1, w.rank());
  EXPECT_EQ((std::vector<int>{0, 1}), w.flags());
  EXPECT_EQ(0, w.ierr);
  EXPECT_TRUE(capture.texts().empty());
  EXPECT_TRUE(ReportLines().empty());

  // The report needs the switch at 1 and the level at 80 or more.
  Call below;
  below.reportSwitch = 1;
  below.reportLevel = 79;
  Workspace quiet(2);
  Solve(quiet, kOnes, {2, 2}, below);
  EXPECT_TRUE(ReportLines().empty());
  EXPECT_TRUE(capture.texts().empty());

  Call report = below;
  report.reportLevel = 80;
  Workspace reported(2);
  ExpectNear({1, 1}, Solve(reported, kOnes, {2, 2}, report), 1e-15);
  EXPECT_EQ(0, reported.ierr);
  EXPECT_EQ((Texts{"1:... System of equations is singular at Time = 1.5",
                   "1:...    Linear system of equations number = 7",
                   "1:...    Variables X(i) which cannot be uniquely computed:",
                   "1:... Simulation continues with minimum norm solution."}),
            ReportLines());
  EXPECT_EQ((Texts{"... 2"}), capture.texts());  // the component line is an information line
}

TEST_F(LinearSolver, InconsistentSingularSystemIsRejectedWithItsResiduals) {
  Workspace w(2);
  ExpectNear({0.75, 0.75}, Solve(w, kOnes, {1, 2}), 1e-15);
  EXPECT_EQ(1, w.ierr);
  EXPECT_EQ((Texts{"Residual component 1 of system 7 is -5.000000e-01",
                   "Residual component 2 of system 7 is 5.000000e-01", "... 2"}),
            capture.texts());
  EXPECT_EQ((Texts{"1:LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 1.5",
                   "1:...    Linear system of equations number = 7",
                   "1:...    Variables X(i) which cannot be uniquely computed:",
                   "1:... NOT ACCEPTING SINCE TOO LARGE RESDIUAL"}),
            ReportLines());

  // With names the flagged components are listed by name and value.
  capture.clear();
  ReportLines().clear();
  const std::string longName(150, 'v');
  const char* names[2] = {"x", longName.c_str()};
  Call named;
  named.names = names;
  Workspace n(2);
  Solve(n, kOnes, {1, 2}, named);
  EXPECT_EQ(1, n.ierr);
  EXPECT_EQ((Texts{"1:LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 1.5",
                   "1:...    Linear system of equations number = 7",
                   "1:... Variables which cannot be uniquely computed:",
                   "1:" + longName.substr(0, 140) + "... = 0.75",
                   "1:... NOT ACCEPTING SINCE TOO LARGE RESDIUAL"}),
            ReportLines());

  // A nonzero third option keeps the messages but accepts the solution.
  capture.clear();
  ReportLines().clear();
  const int keep[3] = {0, 0, 1};
  Call accept;
  accept.options = keep;
  Workspace k(2);
  ExpectNear({0.75, 0.75}, Solve(k, kOnes, {1, 2}, accept), 1e-15);
  EXPECT_EQ(0, k.ierr);
  EXPECT_EQ(2u, capture.texts().size());
  EXPECT_TRUE(ReportLines().empty());
}

TEST_F(LinearSolver, StartVectorShiftsOnlyARankDeficientSolution) {
  // Rows (1,2,3), (2,4,1), (3,6,4): the second column is twice the first; rank 2. Stored
  // with a leading dimension of 4.
  const std::vector<double> a = {1, 2, 3, -99, 2, 4, 6, -99, 3, 1, 4, -99};
  const double x0[3] = {0.5, -1, 2};
  Call c;
  c.lda = 4;
  Workspace plain(3);
  ExpectNear({0.08, 0.16, 0.2}, Solve(plain, a, {1, 1, 2}, c), 1e-13);  // pinv(A) b
  EXPECT_EQ(0, plain.ierr);
  EXPECT_EQ(2, plain.rank());
  c.x0 = x0;
  Workspace shifted(3);
  ExpectNear({0.88, -0.24, 0.2}, Solve(shifted, a, {1, 1, 2}, c), 1e-13);  // x0 + pinv(A)(b - A x0)
  EXPECT_EQ(0, shifted.ierr);
  // The held factorisation serves the start vector too.
  ExpectNear({0.88, -0.24, 0.2}, Solve(shifted, a, {1, 1, 2}, c), 1e-13);

  Workspace regular(4);
  const double start[4] = {100, 200, 300, 400};
  Call full;
  full.x0 = start;
  ExpectNear(kRegularX1, Solve(regular, kRegular, {1, 2, 3, 4}, full), 1e-14);
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(LinearSolver, NonFiniteValuesAreReported) {
  // A not-a-number right-hand side is reported, and the solve still runs.
  Workspace w(4);
  const std::vector<double> x = Solve(w, kRegular, {1, NAN, 3, INFINITY});
  ASSERT_GE(capture.texts().size(), 2u);
  EXPECT_EQ("Rhs component 2 of system 7 is nan", capture.texts()[0]);
  EXPECT_EQ("Rhs component 4 of system 7 is inf", capture.texts()[1]);
  EXPECT_EQ(kFactorLU, w.factorState);
  EXPECT_EQ(1, w.ierr);  // the solution is not finite either

  // An all-zero matrix counts every column into the rank; the triangular solve then divides
  // by zero and the solution check rejects it.
  capture.clear();
  Workspace zero(1);
  const std::string longName(141, 'n');
  const char* names[1] = {longName.c_str()};
  Call named;
  named.names = names;
  EXPECT_EQ(INFINITY, Solve(zero, {0.0}, {1.0}, named)[0]);
  EXPECT_EQ(1, zero.rank());
  EXPECT_EQ(1, zero.ierr);
  EXPECT_EQ((Texts{"In system 7 " + longName.substr(0, 140) + "... = inf"}), capture.texts());
  capture.clear();
  Workspace unnamed(1);
  Solve(unnamed, {0.0}, {1.0});
  EXPECT_EQ((Texts{"Solution component 1 of system 7 is inf"}), capture.texts());
}

// A matrix with an element that is not finite is never accepted, whichever way it would be
// factorised and even when the options keep rejected solutions: [inf] x = 1 would otherwise
// solve to 0 by LU. Nothing is factorised and b is left as it was.
TEST_F(LinearSolver, NonFiniteMatrixIsNeverAccepted) {
  const int keep[3] = {0, 0, 1};
  struct Case {
    std::vector<double> a;  // column-major
    int flags;
    const int* options;
    const char* message;
  };
  const Case cases[] = {
      {{INFINITY}, 0, nullptr, "Matrix element (1,1) of system 7 is inf"},
      {{-INFINITY}, kSolverSkipLU | kSolverEquilibrate, nullptr, "Matrix element (1,1) of system 7 is -inf"},
      {{NAN}, 0, keep, "Matrix element (1,1) of system 7 is nan"},
      {{1, 2, INFINITY, 4}, 0, nullptr, "Matrix element (1,2) of system 7 is inf"},
      {{1, NAN, 3, INFINITY}, kSolverSkipLU, keep, "Matrix element (2,1) of system 7 is nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    capture.clear();
    ReportLines().clear();
    const int n = c.a.size() == 1 ? 1 : 2;
    Workspace w(n);
    Call call;
    call.flags = c.flags;
    call.options = c.options;
    const std::vector<double> b(static_cast<size_t>(n), 1.0);
    EXPECT_EQ(b, Solve(w, c.a, b, call));
    EXPECT_EQ(1, w.ierr);
    EXPECT_EQ(kFactorNone, w.factorState);
    ASSERT_FALSE(capture.texts().empty());
    EXPECT_EQ(c.message, capture.texts()[0]);
    ASSERT_FALSE(ReportLines().empty());
    EXPECT_EQ("1:... NOT ACCEPTING SINCE TOO LARGE RESDIUAL", ReportLines().back());
  }
}

TEST_F(LinearSolver, NotANumberResidualRejectsTheSolution) {
  Workspace w(2);
  Solve(w, kOnes, {2, 2});
  ASSERT_EQ(kFactorQR, w.factorState);
  const std::vector<double> x = Solve(w, kOnes, {NAN, 1});
  EXPECT_EQ(1, w.ierr);
  EXPECT_EQ((Texts{"Rhs component 1 of system 7 is nan", "Residual component 1 of system 7 is nan",
                   "Residual component 2 of system 7 is nan", "... 2"}),
            capture.texts());
}

TEST_F(LinearSolver, LooseToleranceSendsModeratelyConditionedMatricesToQr) {
  const std::vector<double> a = {1, 0, 0, 1e-6};  // reciprocal condition 1e-6
  Workspace tight(2);
  ExpectNear({1, 1e6}, Solve(tight, a, {1, 1}), 1e-15);
  EXPECT_EQ(kFactorLU, tight.factorState);

  const int loose[3] = {1, 0, 0};
  Call c;
  c.options = loose;
  // Rank 1 by the loose threshold, but the residual of that solution is too large: the
  // system is factorised again with the machine-precision rank 2 and solved exactly.
  Workspace refactored(2);
  ExpectNear({1, 1e6}, Solve(refactored, a, {1, 1}, c), 1e-15);
  EXPECT_EQ(kFactorQR, refactored.factorState);
  EXPECT_EQ(2, refactored.rank());
  EXPECT_EQ(0, refactored.ierr);
  // A right-hand side in the range of the rank-1 part keeps the minimum-norm solution.
  Workspace deficient(2);
  EXPECT_EQ((std::vector<double>{1, 0}), Solve(deficient, a, {1, 0}, c));
  EXPECT_EQ(1, deficient.rank());
  EXPECT_EQ((std::vector<int>{0, 1}), deficient.flags());
  EXPECT_EQ(0, deficient.ierr);
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(LinearSolver, CoreReportsItsResultWithoutWritingAReport) {
  Workspace w(2);
  const int flags = 0, system = 3;
  const double tol = kSolverTightTolerance;
  std::vector<double> b = {2, 2};
  int solveResult = -1;
  SolveLinearSystemCore(&flags, kOnes.data(), &w.n, &w.n, b.data(), nullptr, &tol,
                        w.iwork.data(), w.rwork.data(), w.iwork.data() + 3, &w.factorState,
                        &solveResult, &system, nullptr, nullptr);
  EXPECT_EQ(kSolveMinimumNorm, solveResult);
  ExpectNear({1, 1}, b, 1e-15);
  b = {1, 2};
  SolveLinearSystemCore(&flags, kOnes.data(), &w.n, &w.n, b.data(), nullptr, &tol,
                        w.iwork.data(), w.rwork.data(), w.iwork.data() + 3, &w.factorState,
                        &solveResult, &system, nullptr, nullptr);
  EXPECT_EQ(kSolveRejected, solveResult);
  EXPECT_EQ(2u, capture.texts().size());
  EXPECT_TRUE(ReportLines().empty());
}

TEST_F(LinearSolver, InvalidDimensionsAndMissingArgumentsAreRefusedBeforeLapack) {
  struct Case {
    int n, lda;
    const char* message;
  };
  const Case cases[] = {
      {3, 2, "Linear system 7 has invalid dimensions n = 3, lda = 2"},
      {-1, 1, "Linear system 7 has invalid dimensions n = -1, lda = 1"},
      {2, -1, "Linear system 7 has invalid dimensions n = 2, lda = -1"},
  };
  for (const Case& c : cases) {
    capture.clear();
    Workspace w(3);
    w.n = c.n;
    w.factorState = 0;
    Call call;
    call.lda = c.lda;
    std::vector<double> b = Solve(w, std::vector<double>(9, 1.0), {4, 5, 6}, call);
    EXPECT_EQ((std::vector<double>{4, 5, 6}), b) << c.message;
    EXPECT_EQ(1, w.ierr) << c.message;
    EXPECT_EQ(0, w.factorState) << c.message;
    EXPECT_EQ((Texts{c.message}), capture.texts());
  }
  // An empty system has nothing to solve.
  capture.clear();
  ReportLines().clear();
  Workspace empty(0);
  Solve(empty, {}, {});
  EXPECT_EQ(0, empty.ierr);
  EXPECT_TRUE(capture.texts().empty());

  capture.clear();
  Workspace w(2);
  const int system = 7, flags = 0;
  const double time = 0;
  const int zero = 0;
  SolveLinearSystem(&system, &flags, kOnes.data(), &w.n, &w.n, nullptr, &time, &zero, &zero,
                    w.rwork.data(), w.iwork.data(), &w.factorState, &w.ierr);
  EXPECT_EQ(1, w.ierr);
  EXPECT_EQ((Texts{"Linear system solver called without argument b"}), capture.texts());
}

TEST_F(LinearSolver, DamagedHeldStateIsFactorisedAgain) {
  Workspace w(4);
  Solve(w, kRegular, {1, 2, 3, 4});
  ASSERT_EQ(kFactorLU, w.factorState);
  w.iwork[0] = 99;  // a pivot out of range
  ExpectNear(kRegularX1, Solve(w, kRegular, {1, 2, 3, 4}), 1e-14);

  Call qr;
  qr.flags = kSolverSkipLU;
  Workspace q(4);
  Solve(q, kRegular, {1, 2, 3, 4}, qr);
  ASSERT_EQ(kFactorQR, q.factorState);
  q.iwork[1] = q.iwork[0];  // not a permutation any more
  ExpectNear(kRegularX1, Solve(q, kRegular, {1, 2, 3, 4}, qr), 1e-13);
  q.iwork[4] = 9;  // rank above the order
  ExpectNear(kRegularX1, Solve(q, kRegular, {1, 2, 3, 4}, qr), 1e-13);
  q.factorState = kFactorKindMask;  // no such kind
  ExpectNear(kRegularX1, Solve(q, kRegular, {1, 2, 3, 4}, qr), 1e-13);
  EXPECT_EQ(kFactorQR, q.factorState);
  EXPECT_TRUE(capture.texts().empty());
}

}  // namespace
