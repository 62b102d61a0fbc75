// Dense solver for one square linear system A x = b of order n with one right-hand side.
//
// LU with partial pivoting is accepted when its 1-norm condition estimate is good enough;
// otherwise (or when asked to skip it) a QR with column pivoting decides a numerical rank
// and gives the minimum-norm solution, flagging the components the system does not
// determine. The factorisation stays in the caller's work arrays between calls: pass back
// factorState, rwork and iwork unchanged to solve for a new b with the same matrix, and
// set factorState to 0 when the matrix changes. Every argument is passed by address;
// matrices are column-major. Each entry point returns 0.
#pragma once

extern "C" {

// flags: 1 skip the LU attempt, 2 equilibrate rows and columns.
enum : int { kSolverSkipLU = 1, kSolverEquilibrate = 2 };

// factorState: low two bits tell which factorisation is held, higher bits the scaling.
enum : int {
  kFactorNone = 0,
  kFactorLU = 1,
  kFactorQR = 2,
  kFactorKindMask = 3,
  kFactorRowsScaled = 0x100,
  kFactorColumnsScaled = 0x200,
};

// solveResult of the core.
enum : int { kSolveRegular = 0, kSolveMinimumNorm = 1, kSolveRejected = 2 };

// Relative and absolute thresholds: 1e7 (tight) or 1e11 (loose) times 2^-52.
constexpr double kSolverTightTolerance = 1e7 * 2.220446049250313e-16;
constexpr double kSolverLooseTolerance = 1e11 * 2.220446049250313e-16;

// Work space: rwork holds n*n + 6n doubles, iwork 2n + 1 ints (pivots, rank, n flags; a
// flag 1 marks a component that cannot be uniquely computed).
//
// x0 (may be NULL): start vector of a rank-deficient solve. names (may be NULL): n variable
// names for messages. options (may be NULL): [0] nonzero for the loose tolerance, [2]
// nonzero to keep a solution whose residual or value checks failed (messages still sent).
// ierr: 0 solution accepted, 1 not accepted (the report has been written).
int SolveLinearSystemFull(const int* systemNumber, const int* flags, const double* a,
                          const int* lda, const int* n, double* b, const double* x0,
                          const double* time, const int* reportSwitch, const int* reportLevel,
                          double* rwork, int* iwork, int* factorState,
                          const char* const* names, int* ierr, const int* options) noexcept;

// The same without start vector, names and options.
int SolveLinearSystem(const int* systemNumber, const int* flags, const double* a,
                      const int* lda, const int* n, double* b, const double* time,
                      const int* reportSwitch, const int* reportLevel, double* rwork,
                      int* iwork, int* factorState, int* ierr) noexcept;

// The numerical core: tol is the threshold; pivots are the first n + 1 ints of iwork (the
// rank follows the n pivots), flagPart the n ints after them. solveResult: kSolveRegular,
// kSolveMinimumNorm or kSolveRejected.
int SolveLinearSystemCore(const int* flags, const double* a, const int* lda, const int* n,
                          double* b, const double* x0, const double* tol, int* pivots,
                          double* rwork, int* flagPart, int* factorState, int* solveResult,
                          const int* systemNumber, const char* const* names,
                          const int* options) noexcept;

}  // extern "C"
