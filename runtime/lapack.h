// Fortran LAPACK and BLAS routines used by the runtime, declared here (no C wrapper headers).
//
// Fortran calling convention: every argument by address, matrices column-major, and one
// hidden trailing size_t length for each CHARACTER argument, in argument order. The
// reference xerbla stops the process on an invalid argument, so callers check dimensions
// before every call.
#pragma once

#include <cstddef>

extern "C" {

// Equilibration.
void dgeequ_(const int* m, const int* n, const double* a, const int* lda, double* r, double* c,
             double* rowcnd, double* colcnd, double* amax, int* info);
void dlaqge_(const int* m, const int* n, double* a, const int* lda, const double* r,
             const double* c, const double* rowcnd, const double* colcnd, const double* amax,
             char* equed, size_t equed_len);

// LU factorisation, solve and condition estimate.
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda,
               double* work, size_t norm_len);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, size_t trans_len);
void dgecon_(const char* norm, const int* n, const double* a, const int* lda,
             const double* anorm, double* rcond, double* work, int* iwork, int* info,
             size_t norm_len);

// QR factorisation with column pivoting, incremental condition estimation, and the
// orthogonal reduction of an upper trapezoidal factor (deprecated routines of LAPACK, still
// exported by the reference build).
void dgeqpf_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau,
             double* work, int* info);
void dlaic1_(const int* job, const int* j, const double* x, const double* sest,
             const double* w, const double* gamma, double* sestpr, double* s, double* c);
void dtzrqf_(const int* m, const int* n, double* a, const int* lda, double* tau, int* info);
void dorm2r_(const char* side, const char* trans, const int* m, const int* n, const int* k,
             const double* a, const int* lda, const double* tau, double* c, const int* ldc,
             double* work, int* info, size_t side_len, size_t trans_len);
void dlatzm_(const char* side, const int* m, const int* n, const double* v, const int* incv,
             const double* tau, double* c1, double* c2, const int* ldc, double* work,
             size_t side_len);

// BLAS.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag,
            const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            double* b, const int* ldb, size_t side_len, size_t uplo_len, size_t transa_len,
            size_t diag_len);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha,
            const double* a, const int* lda, const double* x, const int* incx,
            const double* beta, double* y, const int* incy, size_t trans_len);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);

}  // extern "C"
