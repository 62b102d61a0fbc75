// Classic CVODE call shapes over the SUNDIALS 6 interface.
//
// The integrator is written against the older CVODE interface: create with method and
// iteration type, dense solver attached with one call, a dense Jacobian callback that
// receives the matrix with column pointers, and a step-event hook. The library also owns
// the names CVode, CVodeCreate ..., so every function here carries the prefix cvx_ and
// otherwise keeps the classic name; messages keep the classic function names where a
// function of its own reports them ("CVodeCreate", "CVDense", "CVodeStepRootInit" ...).
//
// Solver memory (the void* handed out by cvx_CVodeCreate) is an adapter record that owns the
// SUNDIALS memory, the dense matrix and linear solver; the SUNContext belongs to the caller
// (one per instance, created with cvx_ContextCreate and freed with cvx_ContextFree after the
// last vector made in it is gone).
//
// Return codes are SUNDIALS 6's, which keep the classic values (CV_MEM_NULL -21,
// CVLS_MEM_NULL -1 ...). A NULL solver memory is reported as CVODE reports it, on stderr.
#pragma once

#include <cvode/cvode.h>
#include <cvode/cvode_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>

// Iteration types of the classic cvx_CVodeCreate.
#define CVX_FUNCTIONAL 1
#define CVX_NEWTON 2

// Dense matrix as the classic Jacobian callback sees it: column-major, column j starts at
// cols[j]. A view of the solver's own matrix, valid during the callback only.
struct cvx_DlsMat {
  sunindextype M;
  sunindextype N;
  sunindextype ldim;
  realtype* data;
  realtype** cols;
};
#define CVX_DENSE_COL(A, j) ((A)->cols[j])
#define CVX_DENSE_ELEM(A, i, j) ((A)->cols[j][i])

// Classic dense Jacobian callback: 0 success, > 0 recoverable, < 0 fatal.
typedef int (*cvx_CVDlsDenseJacFn)(long int N, realtype t, N_Vector y, N_Vector fy,
                                   cvx_DlsMat* Jac, void* user_data, N_Vector tmp1,
                                   N_Vector tmp2, N_Vector tmp3);

// Step-event hook: asked after every successful internal step with the user data;
// nonzero stops the solver after that step with CV_ROOT_RETURN.
typedef int (*CVStepRootFn)(void* user_data);

// SUNContext of one instance: 0 success, -1 failure. Free sets *ctx to NULL; NULL is allowed.
int cvx_ContextCreate(SUNContext* ctx) noexcept;
void cvx_ContextFree(SUNContext* ctx) noexcept;

// Life cycle. lmm is CV_ADAMS or CV_BDF, iter CVX_FUNCTIONAL or CVX_NEWTON.
void* cvx_CVodeCreate(int lmm, int iter, SUNContext ctx) noexcept;
int cvx_CVodeInit(void* mem, CVRhsFn f, realtype t0, N_Vector y0) noexcept;
int cvx_CVodeReInit(void* mem, realtype t0, N_Vector y0) noexcept;
void cvx_CVodeFree(void** mem) noexcept;

// Settings.
int cvx_CVodeSVtolerances(void* mem, realtype reltol, N_Vector abstol) noexcept;
int cvx_CVodeRootInit(void* mem, int nrtfn, CVRootFn g) noexcept;
int cvx_CVodeStepRootInit(void* mem, CVStepRootFn hook) noexcept;
int cvx_CVodeSetUserData(void* mem, void* user_data) noexcept;
int cvx_CVodeSetErrHandlerFn(void* mem, CVErrHandlerFn ehfun, void* eh_data) noexcept;
int cvx_CVodeSetNonlinConvCoef(void* mem, realtype nlscoef) noexcept;
int cvx_CVodeSetMaxNumSteps(void* mem, long int mxsteps) noexcept;
int cvx_CVodeSetMaxNonlinIters(void* mem, int maxcor) noexcept;
int cvx_CVodeSetMaxErrTestFails(void* mem, int maxnef) noexcept;
int cvx_CVodeSetInitStep(void* mem, realtype hin) noexcept;

// Dense direct linear solver of size N (the state length) and its Jacobian callback
// (NULL: difference quotients of the solver library).
int cvx_CVDense(void* mem, long int N) noexcept;
int cvx_CVDlsSetDenseJacFn(void* mem, cvx_CVDlsDenseJacFn jac) noexcept;

// Integration, with the step-event hook when one is registered.
int cvx_CVode(void* mem, realtype tout, N_Vector yout, realtype* tret, int itask) noexcept;
int cvx_CVodeGetDky(void* mem, realtype t, int k, N_Vector dky) noexcept;

// Outputs. Counters restart at every re-initialisation.
int cvx_CVodeGetCurrentStep(void* mem, realtype* hcur) noexcept;
int cvx_CVodeGetCurrentTime(void* mem, realtype* tcur) noexcept;
int cvx_CVodeGetNumSteps(void* mem, long int* nsteps) noexcept;
int cvx_CVodeGetNumRhsEvals(void* mem, long int* nfevals) noexcept;
int cvx_CVodeGetErrWeights(void* mem, N_Vector eweight) noexcept;
int cvx_CVodeGetTolScaleFactor(void* mem, realtype* tolsfac) noexcept;
int cvx_CVodeGetNumGEvals(void* mem, long int* ngevals) noexcept;
int cvx_CVodeGetNumNonlinSolvIters(void* mem, long int* nniters) noexcept;
int cvx_CVodeGetNumNonlinSolvConvFails(void* mem, long int* nncfails) noexcept;
int cvx_CVDlsGetNumJacEvals(void* mem, long int* njevals) noexcept;
// Name of a return flag, allocated with malloc (the caller frees it).
char* cvx_CVodeGetReturnFlagName(long int flag) noexcept;
// The same for the flags of the linear-solver functions (cvx_CVDense, cvx_CVDlsSetDenseJacFn,
// cvx_CVDlsGetNumJacEvals), whose values mean other things than the solver's.
char* cvx_CVDlsGetReturnFlagName(long int flag) noexcept;
