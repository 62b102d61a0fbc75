// Dense linear solver: LU with a condition estimate, else a pivoted QR with a numerical rank
// and the minimum-norm solution of the complete orthogonal factorisation.
#include "linear_solver.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "c_locale.h"
#include "lapack.h"
#include "runtime_globals.h"
#include "runtime_messages.h"

namespace {

const int kOne = 1;
const double kPlusOne = 1.0;
const double kMinusOne = -1.0;

// Not a number, infinite, or as large as the largest finite double.
bool NotFinite(double v) noexcept { return !(std::fabs(v) < DBL_MAX); }

// The blocks of rwork.
struct RealWork {
  double* w;   // n x n: copy of A, then its factors
  double* t1;  // reflector scalars of the QR
  double* t2;  // scalars of the trapezoidal reduction
  double* x1;  // scratch: smallest singular vector, done-marks, residual
  double* x2;  // scratch: largest singular vector, saved right-hand side
  double* rs;  // row scale factors
  double* cs;  // column scale factors
};

RealWork SplitRealWork(double* rwork, int n) noexcept {
  RealWork r;
  r.w = rwork;
  r.t1 = r.w + static_cast<ptrdiff_t>(n) * n;
  r.t2 = r.t1 + n;
  r.x1 = r.t2 + n;
  r.x2 = r.x1 + n;
  r.rs = r.x2 + n;
  r.cs = r.rs + n;
  return r;
}

// What one call of the core works on.
struct LinearSystem {
  int n;
  int lda;
  int flags;
  int number;
  const double* a;
  double* b;
  const double* x0;
  double tol;
  int* pivots;  // n pivots, then the rank of a QR solve
  int* componentFlags;
  RealWork work;
  int* factorState;
  const char* const* names;
  bool keepRejected;  // options[2]: report, but do not reject
};

// Equilibration factors of A and what DLAQGE needs to apply them again.
struct Equilibration {
  double rowcnd;
  double colcnd;
  double amax;
};

void SendComponentMessage(const char* format, int component, int system, double value) noexcept {
  char text[160];
  CLocale_snprintf(text, sizeof text, format, component, system, value);
  RuntimeMessage(text);
}

// A matrix with an element that is not finite has no solution worth accepting: the LU of
// [inf] passes its condition estimate and solves to 0. The first such element is reported.
bool MatrixFinite(const LinearSystem& s) noexcept {
  for (int j = 0; j < s.n; ++j) {
    const double* column = s.a + static_cast<ptrdiff_t>(j) * s.lda;
    for (int i = 0; i < s.n; ++i) {
      if (std::isfinite(column[i])) continue;
      char text[160];
      CLocale_snprintf(text, sizeof text, "Matrix element (%d,%d) of system %d is %e", i + 1, j + 1,
                       s.number, column[i]);
      RuntimeMessage(text);
      return false;
    }
  }
  return true;
}

void CheckRightHandSide(const LinearSystem& s) noexcept {
  for (int i = 0; i < s.n; ++i)
    if (NotFinite(s.b[i]))
      SendComponentMessage("Rhs component %d of system %d is %e", i + 1, s.number, s.b[i]);
}

// y = y - A x with the caller's matrix.
void SubtractProduct(const LinearSystem& s, const double* x, double* y) noexcept {
  dgemv_("N", &s.n, &s.n, &kMinusOne, s.a, &s.lda, x, &kOne, &kPlusOne, y, &kOne, 1);
}

void CopyMatrixToWork(const LinearSystem& s) noexcept {
  for (int j = 0; j < s.n; ++j) {
    const double* from = s.a + static_cast<ptrdiff_t>(j) * s.lda;
    double* to = s.work.w + static_cast<ptrdiff_t>(j) * s.n;
    for (int i = 0; i < s.n; ++i) to[i] = from[i];
  }
}

// Scales W with the factors in RS and CS; returns the scaling bits of factorState.
int ScaleWork(const LinearSystem& s, const Equilibration& e) noexcept {
  char equed = 'N';
  dlaqge_(&s.n, &s.n, s.work.w, &s.n, s.work.rs, s.work.cs, &e.rowcnd, &e.colcnd, &e.amax,
          &equed, 1);
  switch (equed) {
    case 'R': return kFactorRowsScaled;
    case 'C': return kFactorColumnsScaled;
    case 'B': return kFactorRowsScaled | kFactorColumnsScaled;
    default: return 0;
  }
}

// LU of W with partial pivoting; true when accepted by the 1-norm condition estimate.
bool FactorLU(const LinearSystem& s) noexcept {
  const double anorm = dlange_("1", &s.n, &s.n, s.work.w, &s.n, s.work.x1, 1);
  int info = 0;
  dgetrf_(&s.n, &s.n, s.work.w, &s.n, s.pivots, &info);
  if (info != 0) return false;
  double rcond = 0.0;
  dgecon_("1", &s.n, s.work.w, &s.n, &anorm, &rcond, s.work.t1, s.componentFlags, &info, 1);
  return !(rcond <= s.tol);  // a not-a-number estimate passes
}

// Pivoted QR of W and the rank decision on its triangle by incremental condition
// estimation. countFromFirstRun < 0: decide the rank with tol and return the count of
// columns kept at machine precision; otherwise take that count as the rank.
int FactorQR(const LinearSystem& s, int countFromFirstRun, int* rank) noexcept {
  const int n = s.n;
  const RealWork& r = s.work;
  for (int i = 0; i < n; ++i) s.pivots[i] = 0;  // every column free
  int info = 0;
  dgeqpf_(&n, &n, r.w, &n, s.pivots, r.t1, r.t2, &info);

  double smax = std::fabs(r.w[0]);
  double smin = smax;
  r.x1[0] = 1.0;
  r.x2[0] = 1.0;
  if (countFromFirstRun >= 0) {
    *rank = countFromFirstRun;
    return countFromFirstRun;
  }
  *rank = r.w[0] == 0.0 ? 0 : 1;
  int j = *rank;
  const int smallest = 2, largest = 1;
  while (j < n) {
    const double* column = r.w + static_cast<ptrdiff_t>(j) * n;
    double sminpr = 0, s1 = 0, c1 = 0, smaxpr = 0, s2 = 0, c2 = 0;
    dlaic1_(&smallest, &j, r.x1, &smin, column, &column[j], &sminpr, &s1, &c1);
    dlaic1_(&largest, &j, r.x2, &smax, column, &column[j], &smaxpr, &s2, &c2);
    if (sminpr < smaxpr * DBL_EPSILON) break;
    if (sminpr >= smaxpr * s.tol && *rank == j) ++*rank;
    for (int k = 0; k < j; ++k) {
      r.x1[k] *= s1;
      r.x2[k] *= s2;
    }
    r.x1[j] = c1;
    r.x2[j] = c2;
    smin = sminpr;
    smax = smaxpr;
    ++j;
  }
  return j;
}

// Factorises A into W and sets factorState. Returns the machine-precision column count of
// a QR rank decision, or -1 after an accepted LU.
int Factorise(const LinearSystem& s, int countFromFirstRun) noexcept {
  const int n = s.n;
  CopyMatrixToWork(s);
  int scaling = 0;
  bool zeroLine = false;
  Equilibration e = {0, 0, 0};
  if (s.flags & kSolverEquilibrate) {
    int info = 0;
    dgeequ_(&n, &n, s.a, &s.lda, s.work.rs, s.work.cs, &e.rowcnd, &e.colcnd, &e.amax, &info);
    if (info == 0)
      scaling = ScaleWork(s, e);
    else
      zeroLine = true;
  }
  if (!(s.flags & kSolverSkipLU) && !zeroLine) {
    if (FactorLU(s)) {
      *s.factorState = scaling | kFactorLU;
      return -1;
    }
    CopyMatrixToWork(s);
    if (scaling != 0) ScaleWork(s, e);
  }
  int rank = 0;
  const int count = FactorQR(s, countFromFirstRun, &rank);
  if (rank < n) {
    int info = 0;
    dtzrqf_(&rank, &n, s.work.w, &n, s.work.t2, &info);
  }
  *s.factorState = scaling | kFactorQR;
  s.pivots[n] = rank;
  return count;
}

// A held factorisation that this solver could have left: a known kind, pivots in range,
// and for the QR a rank within 0..n and a column permutation (checked with X1 as marks).
bool HeldFactorisationUsable(const LinearSystem& s) noexcept {
  const int kind = *s.factorState & kFactorKindMask;
  if (kind != kFactorLU && kind != kFactorQR) return false;
  for (int i = 0; i < s.n; ++i)
    if (s.pivots[i] < 1 || s.pivots[i] > s.n) return false;
  if (kind == kFactorLU) return true;
  if (s.pivots[s.n] < 0 || s.pivots[s.n] > s.n) return false;
  for (int i = 0; i < s.n; ++i) s.work.x1[i] = 0.0;
  for (int i = 0; i < s.n; ++i) {
    double& seen = s.work.x1[s.pivots[i] - 1];
    if (seen != 0.0) return false;
    seen = 1.0;
  }
  return true;
}

// x(p(i)) = y(i) for the solution and the flags, following each cycle of the permutation.
void UndoColumnPermutation(const LinearSystem& s) noexcept {
  double* notMoved = s.work.x1;
  for (int i = 0; i < s.n; ++i) notMoved[i] = 1.0;
  for (int i = 0; i < s.n; ++i) {
    if (notMoved[i] != 1.0 || s.pivots[i] == i + 1) continue;
    double value = s.b[i];
    int flag = s.componentFlags[i];
    int k = i;
    do {
      const int next = s.pivots[k] - 1;
      const double nextValue = s.b[next];
      const int nextFlag = s.componentFlags[next];
      s.b[next] = value;
      s.componentFlags[next] = flag;
      value = nextValue;
      flag = nextFlag;
      notMoved[k] = 0.0;
      k = next;
    } while (k != i);
  }
}

// Minimum-norm solve with the complete orthogonal factorisation; returns the solve result.
int SolveWithQR(const LinearSystem& s, int rank) noexcept {
  const int n = s.n;
  const RealWork& r = s.work;
  int result = kSolveMinimumNorm;
  for (int i = 0; i < n; ++i) s.componentFlags[i] = 0;
  double one[1];
  int info = 0;
  dorm2r_("Left", "Transpose", &n, &kOne, &n, r.w, &n, r.t1, s.b, &n, one, &info, 4, 9);
  if (rank >= n) result = kSolveRegular;
  for (int k = rank; k < n; ++k) {
    s.componentFlags[k] = 1;
    s.b[k] = 0.0;
  }
  dtrsm_("Left", "Upper", "No transpose", "Non-unit", &rank, &kOne, &kPlusOne, r.w, &n, s.b,
         &n, 4, 5, 12, 8);
  if (rank < n) {
    const int rows = n - rank + 1;
    for (int i = 0; i < rank; ++i)
      dlatzm_("Left", &rows, &kOne, r.w + i + static_cast<ptrdiff_t>(rank) * n, &n, &r.t2[i],
              &s.b[i], &s.b[rank], &n, one, 4);
  }
  UndoColumnPermutation(s);
  return result;
}

void CheckSolution(const LinearSystem& s, int* solveResult) noexcept {
  for (int i = 0; i < s.n; ++i) {
    if (!NotFinite(s.b[i])) continue;
    if (s.names) {
      const char* name = s.names[i] ? s.names[i] : "";
      char text[240];
      CLocale_snprintf(text, sizeof text, "In system %d %.140s%s = %e", s.number, name,
                       strnlen(name, 141) > 140 ? "..." : "", s.b[i]);
      RuntimeMessage(text);
    } else {
      SendComponentMessage("Solution component %d of system %d is %e", i + 1, s.number, s.b[i]);
    }
    if (!s.keepRejected) *solveResult = kSolveRejected;
  }
}

// Residual of a deficient solve in unscaled units. Returns true when it asks for a refactor
// with the machine-precision rank (nothing reported then); otherwise reports each component
// above tol. A residual that is not a number counts as above tol.
bool CheckResidual(const LinearSystem& s, int rank, int machineCount, int* solveResult) noexcept {
  double* residual = s.work.x1;
  dcopy_(&s.n, s.work.x2, &kOne, residual, &kOne);
  if (s.x0) SubtractProduct(s, s.x0, residual);
  SubtractProduct(s, s.b, residual);
  for (int i = 0; i < s.n; ++i) {
    if (std::fabs(residual[i]) <= s.tol) continue;
    if (rank < machineCount) return true;
    SendComponentMessage("Residual component %d of system %d is %e", i + 1, s.number,
                         residual[i]);
    if (!s.keepRejected) *solveResult = kSolveRejected;
  }
  return false;
}

// One pass: factorise unless a factorisation is held, solve, check. Returns true when the
// deficient solve asks for a refactor with the machine-precision rank.
bool SolveOnce(const LinearSystem& s, int countFromFirstRun, int* machineCount,
               int* solveResult) noexcept {
  *solveResult = kSolveRegular;
  CheckRightHandSide(s);
  *machineCount = -1;  // a held factorisation has no count and never refactors
  if ((*s.factorState & kFactorKindMask) != 0 && !HeldFactorisationUsable(s))
    *s.factorState = kFactorNone;
  if ((*s.factorState & kFactorKindMask) == kFactorNone) {
    // Nothing is factorised (and b is left as it is) for a matrix that is not finite.
    if (!MatrixFinite(s)) {
      for (int i = 0; i < s.n; ++i) s.componentFlags[i] = 0;
      *solveResult = kSolveRejected;
      return false;
    }
    *machineCount = Factorise(s, countFromFirstRun);
  }

  const int state = *s.factorState;
  const int n = s.n;
  const bool qr = (state & kFactorKindMask) == kFactorQR;
  const int rank = qr ? s.pivots[n] : n;
  const bool deficient = qr && rank < n;
  if (deficient) {
    dcopy_(&n, s.b, &kOne, s.work.x2, &kOne);
    if (s.x0) SubtractProduct(s, s.x0, s.b);
  }
  if (state & kFactorRowsScaled)
    for (int i = 0; i < n; ++i) s.b[i] *= s.work.rs[i];
  if (qr) {
    *solveResult = SolveWithQR(s, rank);
  } else {
    int info = 0;
    dgetrs_("No transpose", &n, &kOne, s.work.w, &n, s.pivots, s.b, &n, &info, 12);
    for (int i = 0; i < n; ++i) s.componentFlags[i] = 0;
  }
  if (state & kFactorColumnsScaled)
    for (int i = 0; i < n; ++i) s.b[i] *= s.work.cs[i];

  if (!deficient) {
    CheckSolution(s, solveResult);
    return false;
  }
  if (CheckResidual(s, rank, *machineCount, solveResult)) return true;
  if (s.x0)
    for (int i = 0; i < n; ++i) s.b[i] = s.x0[i] + s.b[i];
  return false;
}

// Names the first required argument that is missing, or returns NULL.
struct Argument {
  const void* pointer;
  const char* name;
};
template <size_t N>
const char* MissingArgument(const Argument (&arguments)[N]) noexcept {
  for (const Argument& argument : arguments)
    if (!argument.pointer) return argument.name;
  return nullptr;
}

void ReportMissingArgument(const char* name) noexcept {
  char text[120];
  CLocale_snprintf(text, sizeof text, "Linear system solver called without argument %s", name);
  RuntimeMessage(text);
}

// LAPACK stops the process on an order below 0 or a leading dimension below max(1, n); an
// empty system makes no LAPACK call.
bool DimensionsValid(int n, int lda) noexcept { return n == 0 || (n > 0 && lda >= n); }

// Length of a fixed text for the log functions, which take texts with their length.
template <size_t N>
constexpr int Length(const char (&)[N]) noexcept {
  return static_cast<int>(N - 1);
}

// The report of a minimum-norm or rejected solution.
void WriteReport(int solveResult, int systemNumber, int n, const double* b, double time,
                 const int* componentFlags, const char* const* names) noexcept {
  static const char kRejected[] = "LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = ";
  static const char kSingular[] = "... System of equations is singular at Time = ";
  static const char kNumber[] = "...    Linear system of equations number = ";
  static const char kNamed[] = "... Variables which cannot be uniquely computed:";
  static const char kNumbered[] = "...    Variables X(i) which cannot be uniquely computed:";
  static const char kComponent[] = "...     ";
  static const char kNotAccepted[] = "... NOT ACCEPTING SINCE TOO LARGE RESDIUAL";
  static const char kContinues[] = "... Simulation continues with minimum norm solution.";
  if (solveResult == kSolveRejected)
    RuntimeLogReal(1, kRejected, &time, Length(kRejected));
  else
    RuntimeLogReal(1, kSingular, &time, Length(kSingular));
  RuntimeLogInt(1, kNumber, &systemNumber, Length(kNumber));
  if (names) {
    RuntimeLogText(1, kNamed, Length(kNamed));
    for (int i = 0; i < n; ++i) {
      if (componentFlags[i] != 1) continue;
      const char* name = names[i] ? names[i] : "";
      char line[160];
      const int len = CLocale_snprintf(line, sizeof line, "%.140s%s = ", name,
                                       strnlen(name, 141) > 140 ? "..." : "");
      RuntimeLogReal(1, line, &b[i], len);
    }
  } else {
    RuntimeLogText(1, kNumbered, Length(kNumbered));
    for (int i = 0; i < n; ++i) {
      if (componentFlags[i] != 1) continue;
      const int component = i + 1;
      RuntimeLogIntInfo(kComponent, &component, Length(kComponent));
    }
  }
  if (solveResult == kSolveRejected)
    RuntimeLogText(1, kNotAccepted, Length(kNotAccepted));
  else
    RuntimeLogText(1, kContinues, Length(kContinues));
}

}  // namespace

extern "C" {

int SolveLinearSystemCore(const int* flags, const double* a, const int* lda, const int* n,
                          double* b, const double* x0, const double* tol, int* pivots,
                          double* rwork, int* flagPart, int* factorState, int* solveResult,
                          const int* systemNumber, const char* const* names,
                          const int* options) noexcept {
  const Argument scalars[] = {{flags, "flags"},
                              {lda, "lda"},
                              {n, "n"},
                              {tol, "tol"},
                              {factorState, "factorState"},
                              {solveResult, "solveResult"},
                              {systemNumber, "systemNumber"}};
  if (const char* missing = MissingArgument(scalars)) {
    ReportMissingArgument(missing);
    if (solveResult) *solveResult = kSolveRejected;
    return 0;
  }
  *solveResult = kSolveRegular;
  if (!DimensionsValid(*n, *lda)) {
    char text[160];
    CLocale_snprintf(text, sizeof text, "Linear system %d has invalid dimensions n = %d, lda = %d",
                     *systemNumber, *n, *lda);
    RuntimeMessage(text);
    *solveResult = kSolveRejected;
    return 0;
  }
  if (*n == 0) return 0;
  const Argument arrays[] = {
      {a, "a"}, {b, "b"}, {pivots, "iwork"}, {rwork, "rwork"}, {flagPart, "iwork"}};
  if (const char* missing = MissingArgument(arrays)) {
    ReportMissingArgument(missing);
    *solveResult = kSolveRejected;
    return 0;
  }

  LinearSystem s;
  s.n = *n;
  s.lda = *lda;
  s.flags = *flags;
  s.number = *systemNumber;
  s.a = a;
  s.b = b;
  s.x0 = x0;
  s.tol = *tol;
  s.pivots = pivots;
  s.componentFlags = flagPart;
  s.work = SplitRealWork(rwork, s.n);
  s.factorState = factorState;
  s.names = names;
  s.keepRejected = options && options[2] != 0;

  int machineCount = -1;
  if (SolveOnce(s, -1, &machineCount, solveResult)) {
    // Refactor once with the machine-precision rank, from the saved right-hand side.
    dcopy_(&s.n, s.work.x2, &kOne, s.b, &kOne);
    *factorState = kFactorNone;
    int secondCount = -1;
    SolveOnce(s, machineCount, &secondCount, solveResult);
  }
  return 0;
}

int SolveLinearSystemFull(const int* systemNumber, const int* flags, const double* a,
                          const int* lda, const int* n, double* b, const double* x0,
                          const double* time, const int* reportSwitch, const int* reportLevel,
                          double* rwork, int* iwork, int* factorState,
                          const char* const* names, int* ierr, const int* options) noexcept {
  // The arrays are checked by the core, and only for a system that is not empty.
  const Argument scalars[] = {{systemNumber, "systemNumber"},
                              {flags, "flags"},
                              {lda, "lda"},
                              {n, "n"},
                              {time, "time"},
                              {reportSwitch, "reportSwitch"},
                              {reportLevel, "reportLevel"},
                              {factorState, "factorState"},
                              {ierr, "ierr"}};
  if (const char* missing = MissingArgument(scalars)) {
    ReportMissingArgument(missing);
    if (ierr) *ierr = 1;
    return 0;
  }
  *ierr = 0;
  const double tol =
      options && options[0] != 0 ? kSolverLooseTolerance : kSolverTightTolerance;
  const bool valid = DimensionsValid(*n, *lda);
  int* flagPart = valid && iwork ? iwork + *n + 1 : iwork;
  int solveResult = kSolveRegular;
  SolveLinearSystemCore(flags, a, lda, n, b, x0, &tol, iwork, rwork, flagPart, factorState,
                        &solveResult, systemNumber, names, options);
  const bool report = solveResult == kSolveRejected ||
                      (solveResult == kSolveMinimumNorm && *reportSwitch == 1 &&
                       *reportLevel >= 80);
  // The flags are the solver's own only when the core got as far as solving.
  const int listed = valid && iwork && a && b && rwork ? *n : 0;
  if (report) WriteReport(solveResult, *systemNumber, listed, b, *time, flagPart, names);
  if (solveResult == kSolveRejected) *ierr = 1;
  return 0;
}

int SolveLinearSystem(const int* systemNumber, const int* flags, const double* a,
                      const int* lda, const int* n, double* b, const double* time,
                      const int* reportSwitch, const int* reportLevel, double* rwork,
                      int* iwork, int* factorState, int* ierr) noexcept {
  return SolveLinearSystemFull(systemNumber, flags, a, lda, n, b, nullptr, time, reportSwitch,
                               reportLevel, rwork, iwork, factorState, nullptr, ierr, nullptr);
}

}  // extern "C"
