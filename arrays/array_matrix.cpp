// Inverse of a square Real matrix with the dense linear solver: one factorisation of the
// equilibrated matrix by the pivoted QR, then one solve per unit vector.
#include "array_matrix.h"

#include <cstdint>

#include "array_family.h"
#include "linear_solver.h"

extern "C" {

RealArray RealInverse(RealArray a) noexcept {
  RuntimeAssert(a.ndims == 2, "A.ndims==2", "Can only invert matrices");
  RuntimeAssert(a.dims[0] == a.dims[1], "A.dims[0]==A.dims[1]",
                "Can only invert square matrices");
  RealArray r = RealArraySameSize(a);  // before the mark: it outlives the work space
  const int n = a.dims[1];
  if (n == 0) return r;
  const int lda = a.dims[0];
  BufferMark mark = PushMark();
  const int64_t nn = static_cast<int64_t>(n) * n;
  double* rwork = AllocReals(array_family::CheckedCount(nn + 6 * static_cast<int64_t>(n) + 4));
  int* iwork = AllocIntegers(array_family::CheckedCount(2 * static_cast<int64_t>(n) + 1));
  // The row-major elements read column-major are the transpose of a; solving
  // transpose(a) x = e_i gives row i of the inverse. The factorisation made for the first
  // row serves all the others.
  const int systemNumber = 0, flags = kSolverSkipLU | kSolverEquilibrate, noReport = 0;
  const double time = 0.0;
  int factorState = kFactorNone;
  int IError = 0;
  for (int i = 0; i < n; ++i) {
    double* row = r.data + static_cast<int64_t>(i) * n;
    for (int j = 0; j < n; ++j) row[j] = 0.0;
    row[i] = 1.0;
    SolveLinearSystem(&systemNumber, &flags, a.data, &lda, &n, row, &time, &noReport,
                      &noReport, rwork, iwork, &factorState, &IError);
    if (IError != 0) {
      if (n != 1) break;
      row[0] = 0.0;
      IError = 0;
    }
  }
  PopMark(mark);
  RuntimeAssert(IError == 0, "IError==0", "Inverse failed");
  return r;
}

}  // extern "C"
