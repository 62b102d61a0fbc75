// Inverse of a square Real matrix by one LU factorisation of the equilibrated matrix and one
// solve per unit vector.
#include "array_matrix.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "array_family.h"

// LAPACK (Fortran calling convention: every argument by address, a hidden length for each
// CHARACTER argument).
extern "C" {
void dgeequ_(const int* m, const int* n, const double* a, const int* lda, double* r, double* c,
             double* rowcnd, double* colcnd, double* amax, int* info);
void dlaqge_(const int* m, const int* n, double* a, const int* lda, const double* r,
             const double* c, const double* rowcnd, const double* colcnd, const double* amax,
             char* equed, size_t equed_len);
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda,
               double* work, size_t norm_len);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgecon_(const char* norm, const int* n, const double* a, const int* lda,
             const double* anorm, double* rcond, double* work, int* iwork, int* info,
             size_t norm_len);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, size_t trans_len);
}

namespace {

// Work space of one inverse of order n, taken from the pools.
struct InverseWork {
  double* w;       // n x n: the matrix, then its LU factors
  double* rows;    // row scale factors
  double* cols;    // column scale factors
  double* scratch; // 4n: condition estimate
  int* pivots;     // n
  int* iscratch;   // n + 1: condition estimate
};

InverseWork AllocInverseWork(int n) noexcept {
  InverseWork work;
  const int64_t nn = static_cast<int64_t>(n) * n;
  work.w = AllocReals(array_family::CheckedCount(nn + 6 * static_cast<int64_t>(n) + 4));
  work.rows = work.w + nn;
  work.cols = work.rows + n;
  work.scratch = work.cols + n;
  work.pivots = AllocIntegers(2 * n + 1);
  work.iscratch = work.pivots + n;
  return work;
}

// Factors the n x n column-major matrix m (equilibrated when that helps); returns 0 when it
// is singular to working precision, else the equilibration letter (N, R, C or B).
char Factor(const double* m, int n, const InverseWork& work) noexcept {
  int info = 0;
  double rowcnd = 0, colcnd = 0, amax = 0;
  dgeequ_(&n, &n, m, &n, work.rows, work.cols, &rowcnd, &colcnd, &amax, &info);
  if (info != 0) return 0;  // a zero row or column
  array_family::CopyElements(work.w, m, static_cast<int64_t>(n) * n);
  char equed = 'N';
  dlaqge_(&n, &n, work.w, &n, work.rows, work.cols, &rowcnd, &colcnd, &amax, &equed, 1);
  const double anorm = dlange_("1", &n, &n, work.w, &n, work.scratch, 1);
  dgetrf_(&n, &n, work.w, &n, work.pivots, &info);
  if (info != 0) return 0;
  double rcond = 0;
  dgecon_("1", &n, work.w, &n, &anorm, &rcond, work.scratch, work.iscratch, &info, 1);
  if (!(rcond > DBL_EPSILON)) return 0;
  return equed;
}

// Solves m x = b in place with the factors; returns 0 when the solution is not finite.
int Solve(double* b, int n, char equed, const InverseWork& work) noexcept {
  if (equed == 'R' || equed == 'B')
    for (int i = 0; i < n; ++i) b[i] *= work.rows[i];
  int one = 1, info = 0;
  dgetrs_("N", &n, &one, work.w, &n, work.pivots, b, &n, &info, 1);
  if (equed == 'C' || equed == 'B')
    for (int i = 0; i < n; ++i) b[i] *= work.cols[i];
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(b[i])) return 0;
  return info == 0;
}

}  // namespace

extern "C" {

RealArray RealInverse(RealArray a) noexcept {
  RuntimeAssert(a.ndims == 2, "A.ndims==2", "Can only invert matrices");
  RuntimeAssert(a.dims[0] == a.dims[1], "A.dims[0]==A.dims[1]",
                "Can only invert square matrices");
  RealArray r = RealArraySameSize(a);  // before the mark: it outlives the work space
  const int n = a.dims[0];
  if (n == 0) return r;
  BufferMark mark = PushMark();
  const InverseWork work = AllocInverseWork(n);
  // The row-major elements read column-major are the transpose of a; solving
  // transpose(a) x = e_i gives row i of the inverse.
  const char equed = Factor(a.data, n, work);
  int IError = equed == 0;
  for (int i = 0; i < n && IError == 0; ++i) {
    double* row = r.data + static_cast<int64_t>(i) * n;
    for (int j = 0; j < n; ++j) row[j] = 0.0;
    row[i] = 1.0;
    IError = !Solve(row, n, equed, work);
  }
  PopMark(mark);
  if (IError != 0 && n == 1) {
    r.data[0] = 0.0;
    IError = 0;
  }
  RuntimeAssert(IError == 0, "IError==0", "Inverse failed");
  return r;
}

}  // extern "C"
