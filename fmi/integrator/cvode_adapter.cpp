// Classic CVODE call shapes mapped onto SUNDIALS 6 (see cvode_adapter.h).
//
// Where SUNDIALS 6 answers differently from the classic interface, its answer is kept:
// messages of the linear-solver interface name the module "CVLS" and its own functions
// (a NULL memory in cvx_CVDense reports "CVodeSetLinearSolver"), and re-initialisation
// restarts the step, evaluation and solver counters.
#include "cvode_adapter.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunnonlinsol/sunnonlinsol_fixedpoint.h>

namespace {

// CVODE's default step limit, which a limit of 0 selects.
constexpr long kDefaultMaxSteps = 500;

// What the void* solver memory points to.
struct CvxMem {
  void* cv;  // SUNDIALS memory; its user data is this record
  SUNContext ctx;
  int iter;
  sunindextype length;  // state length, known after cvx_CVodeInit
  SUNMatrix matrix;
  SUNLinearSolver linearSolver;
  SUNNonlinearSolver fixedPoint;  // functional iteration only
  CVRhsFn rhs;
  CVRootFn root;
  int nrtfn;
  cvx_CVDlsDenseJacFn jac;
  CVStepRootFn hook;
  void* userData;
  CVErrHandlerFn errHandler;
  void* errData;
  // CVodeInit failed: it has destroyed the vectors it had cloned but left their pointers in
  // the SUNDIALS memory, which CVodeFree would destroy a second time.
  bool initFailed;
  long maxSteps;       // the caller's steps-per-call limit
  int quietStepLimit;  // the drive's own one-step limit is not reported
  // SUNDIALS 6 restarts the linear solver's counters when the first solver call after a
  // re-initialisation sets the solver up, not at the re-initialisation itself: until that
  // call they still hold the segment before it, which has been counted already.
  bool linearCountsStale;
  // Where the solver stands: steps taken, internal time and last step size. Read when first
  // needed after any call that may have moved the solver, and kept until the next one: the
  // drive asks it before every output time, most of which the solver answers from its
  // history without moving.
  bool positionKnown;
  long steps;
  realtype tn;
  realtype lastStep;
};

CvxMem* as_mem(void* mem) { return static_cast<CvxMem*>(mem); }
void* cv_of(void* mem) { return mem ? as_mem(mem)->cv : nullptr; }

// CVODE's default error output, also used when no solver memory exists.
void print_default(int code, const char* module, const char* function, const char* msg) {
  std::fprintf(stderr, "\n[%s %s]  %s\n  %s\n\n", module, code == CV_WARNING ? "WARNING" : "ERROR",
               function, msg);
}

// Reports a message of the adapter's own as CVODE reports its messages. m may be NULL.
__attribute__((format(printf, 5, 6))) void report(CvxMem* m, int code, const char* module,
                                                  const char* function, const char* fmt, ...) {
  char msg[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  if (m == nullptr) {
    std::fprintf(stderr, "\n[%s ERROR]  %s\n  %s\n\n", module, function, msg);
  } else if (m->errHandler) {
    m->errHandler(code, module, function, msg, m->errData);
  } else {
    print_default(code, module, function, msg);
  }
}

// Callbacks registered with SUNDIALS: its user data is the adapter record; the caller's
// functions get the caller's user data.
int rhs_bridge(realtype t, N_Vector y, N_Vector ydot, void* data) noexcept {
  CvxMem* m = as_mem(data);
  return m->rhs(t, y, ydot, m->userData);
}

int root_bridge(realtype t, N_Vector y, realtype* gout, void* data) noexcept {
  CvxMem* m = as_mem(data);
  return m->root(t, y, gout, m->userData);
}

int jac_bridge(realtype t, N_Vector y, N_Vector fy, SUNMatrix J, void* data, N_Vector tmp1,
               N_Vector tmp2, N_Vector tmp3) noexcept {
  CvxMem* m = as_mem(data);
  cvx_DlsMat view = {SUNDenseMatrix_Rows(J), SUNDenseMatrix_Columns(J), SUNDenseMatrix_Rows(J),
                     SUNDenseMatrix_Data(J), SUNDenseMatrix_Cols(J)};
  return m->jac(static_cast<long int>(view.N), t, y, fy, &view, m->userData, tmp1, tmp2, tmp3);
}

void err_bridge(int code, const char* module, const char* function, char* msg,
                void* data) noexcept {
  CvxMem* m = as_mem(data);
  if (m->quietStepLimit && code == CV_TOO_MUCH_WORK) return;
  if (m->errHandler) {
    m->errHandler(code, module, function, msg, m->errData);
  } else {
    print_default(code, module, function, msg);
  }
}

void free_linear_solver(CvxMem* m) {
  if (m->linearSolver) SUNLinSolFree(m->linearSolver);
  if (m->matrix) SUNMatDestroy(m->matrix);
  m->linearSolver = nullptr;
  m->matrix = nullptr;
}

long num_steps(CvxMem* m) {
  long n = 0;
  CVodeGetNumSteps(m->cv, &n);
  return n;
}

// Sign of (t - tout) in the direction of integration, as CVODE tests it after a step.
realtype past(CvxMem* m, realtype t, realtype tout) {
  realtype h = 0;
  CVodeGetLastStep(m->cv, &h);
  return (t - tout) * h;
}

// The solver's position, read now unless it is known.
void know_position(CvxMem* m) {
  if (m->positionKnown) return;
  m->steps = num_steps(m);
  m->tn = 0;
  CVodeGetCurrentTime(m->cv, &m->tn);
  m->lastStep = 0;
  CVodeGetLastStep(m->cv, &m->lastStep);
  m->positionKnown = true;
}

// Before a call that may move the solver.
void forget_position(CvxMem* m) { m->positionKnown = false; }

// CV_NORMAL with the step-event hook: the solver is driven one internal step per call and
// the hook is asked after each successful step. Without root functions each call runs in
// CV_ONE_STEP mode and the arrival at tout is tested here. With root functions each call runs
// in CV_NORMAL mode with a solver step limit of 1, so that the root search of the step that
// passes tout ends at tout as in an undivided call; the limit's message is suppressed. With a
// hook that never stops, either way gives exactly the undivided CV_NORMAL call. The caller's
// step limit is counted here and reported with CVODE's own message. (No stop time is offered,
// so CV_TSTOP_RETURN does not occur.) The solver's root-found flag is internal to SUNDIALS 6
// and is not set by a hook stop: a continuation without re-initialisation searches the rest
// of the step for roots as after any other return.
int drive_normal(CvxMem* m, realtype tout, N_Vector yout, realtype* tret) {
  know_position(m);
  long nst = m->steps;
  realtype tn = m->tn;
  // tout already behind the last step: answered from the history, no step is taken (the
  // position stays as it is).
  if (nst > 0 && (tn - tout) * m->lastStep >= 0) return CVode(m->cv, tout, yout, tret, CV_NORMAL);
  forget_position(m);

  const bool roots = m->nrtfn > 0;
  const long limit = m->maxSteps == 0 ? kDefaultMaxSteps : m->maxSteps;
  if (roots) CVodeSetMaxNumSteps(m->cv, 1);
  int flag = CV_SUCCESS;
  long taken = 0;
  bool handedBack = false;
  for (;;) {
    if (limit > 0 && taken >= limit) {
      CVodeGetCurrentTime(m->cv, &tn);
      report(m, CV_TOO_MUCH_WORK, "CVODE", "CVode",
             "At t = %lg, mxstep steps taken before reaching tout.", tn);
      flag = CV_TOO_MUCH_WORK;  // tret and yout hold tn and y(tn) from the last step
      break;
    }
    if (roots) {
      m->quietStepLimit = 1;
      flag = CVode(m->cv, tout, yout, tret, CV_NORMAL);
      m->quietStepLimit = 0;
    } else {
      flag = CVode(m->cv, tout, yout, tret, CV_ONE_STEP);
    }
    const long before = nst;
    nst = num_steps(m);
    if (nst == before) {
      // One-step mode first hands back tn when the last return was elsewhere (once).
      if (!roots && flag == CV_SUCCESS && !handedBack) {
        handedBack = true;
        continue;
      }
      break;
    }
    ++taken;
    // With roots: CV_TOO_MUCH_WORK after one step that stayed before tout, CV_SUCCESS at tout.
    const bool within = roots && flag == CV_TOO_MUCH_WORK;
    if (!within && flag != CV_SUCCESS) break;  // a root wins over the hook; errors
    CVodeGetCurrentTime(m->cv, &tn);
    const bool reached = roots ? !within : past(m, tn, tout) >= 0;
    if (m->hook(m->userData)) {
      // Past tout the answer is at tout (with roots CVODE has interpolated there already);
      // otherwise at tn, where both modes have answered.
      if (!roots && past(m, tn, tout) > 0) {
        CVodeGetDky(m->cv, tout, 0, yout);
        *tret = tout;
      }
      flag = CV_ROOT_RETURN;
      break;
    }
    if (reached) {
      if (!roots) {
        CVodeGetDky(m->cv, tout, 0, yout);
        *tret = tout;
      }
      flag = CV_SUCCESS;
      break;
    }
  }
  if (roots) CVodeSetMaxNumSteps(m->cv, m->maxSteps);
  return flag;
}

}  // namespace

int cvx_ContextCreate(SUNContext* ctx) noexcept {
  if (SUNContext_Create(nullptr, ctx) == 0) return 0;
  *ctx = nullptr;
  return -1;
}

void cvx_ContextFree(SUNContext* ctx) noexcept {
  if (ctx && *ctx) SUNContext_Free(ctx);
  if (ctx) *ctx = nullptr;
}

void* cvx_CVodeCreate(int lmm, int iter, SUNContext ctx) noexcept {
  if (lmm != CV_ADAMS && lmm != CV_BDF) return CVodeCreate(lmm, ctx);  // CVODE's own message
  if (iter != CVX_FUNCTIONAL && iter != CVX_NEWTON) {
    report(nullptr, CV_ILL_INPUT, "CVODE", "CVodeCreate",
           "Illegal value for iter. The legal values are CV_FUNCTIONAL and CV_NEWTON.");
    return nullptr;
  }
  CvxMem* m = static_cast<CvxMem*>(std::calloc(1, sizeof(CvxMem)));
  if (m == nullptr) {
    report(nullptr, CV_MEM_FAIL, "CVODE", "CVodeCreate", "A memory request failed.");
    return nullptr;
  }
  m->cv = CVodeCreate(lmm, ctx);
  if (m->cv == nullptr) {
    std::free(m);
    return nullptr;
  }
  m->ctx = ctx;
  m->iter = iter;
  CVodeSetUserData(m->cv, m);
  CVodeSetErrHandlerFn(m->cv, err_bridge, m);
  return m;
}

int cvx_CVodeInit(void* mem, CVRhsFn f, realtype t0, N_Vector y0) noexcept {
  CvxMem* m = as_mem(mem);
  if (m == nullptr) return CVodeInit(nullptr, f, t0, y0);
  m->rhs = f;
  forget_position(m);
  int flag = CVodeInit(m->cv, f ? rhs_bridge : nullptr, t0, y0);
  m->initFailed = flag != CV_SUCCESS;
  if (flag != CV_SUCCESS) return flag;
  m->length = N_VGetLength(y0);
  if (m->iter == CVX_FUNCTIONAL && m->fixedPoint == nullptr) {
    // Classic functional iteration: plain fixed-point iteration without acceleration.
    m->fixedPoint = SUNNonlinSol_FixedPoint(y0, 0, m->ctx);
    if (m->fixedPoint == nullptr) {
      report(m, CV_MEM_FAIL, "CVODE", "CVodeInit", "A memory request failed.");
      return CV_MEM_FAIL;
    }
    flag = CVodeSetNonlinearSolver(m->cv, m->fixedPoint);
  }
  return flag;
}

int cvx_CVodeReInit(void* mem, realtype t0, N_Vector y0) noexcept {
  // SUNDIALS 6 restarts the step, evaluation and nonlinear solver counters here; those of
  // the linear solver only at the next solver call.
  if (mem == nullptr) return CVodeReInit(nullptr, t0, y0);
  CvxMem* m = as_mem(mem);
  forget_position(m);
  const int flag = CVodeReInit(m->cv, t0, y0);
  if (flag == CV_SUCCESS) m->linearCountsStale = true;
  return flag;
}

void cvx_CVodeFree(void** mem) noexcept {
  if (mem == nullptr || *mem == nullptr) return;
  CvxMem* m = as_mem(*mem);
  if (m->initFailed) {
    // What is left of a failed CVodeInit is CVodeCreate's one block: the vectors and the
    // nonlinear solver that CVodeInit made are gone again, and nothing else is attached
    // before a successful initialisation.
    std::free(m->cv);
    m->cv = nullptr;
  }
  CVodeFree(&m->cv);
  free_linear_solver(m);
  if (m->fixedPoint) SUNNonlinSolFree(m->fixedPoint);
  std::free(m);
  *mem = nullptr;
}

int cvx_CVodeSVtolerances(void* mem, realtype reltol, N_Vector abstol) noexcept {
  return CVodeSVtolerances(cv_of(mem), reltol, abstol);
}

int cvx_CVodeRootInit(void* mem, int nrtfn, CVRootFn g) noexcept {
  CvxMem* m = as_mem(mem);
  if (m == nullptr) return CVodeRootInit(nullptr, nrtfn, g);
  int flag = CVodeRootInit(m->cv, nrtfn, g ? root_bridge : nullptr);
  if (flag == CV_SUCCESS) {
    m->root = g;
    m->nrtfn = nrtfn > 0 ? nrtfn : 0;
  }
  return flag;
}

int cvx_CVodeStepRootInit(void* mem, CVStepRootFn hook) noexcept {
  CvxMem* m = as_mem(mem);
  if (m == nullptr) {
    report(nullptr, CV_MEM_NULL, "CVODE", "CVodeStepRootInit", "cvode_mem = NULL illegal.");
    return CV_MEM_NULL;
  }
  m->hook = hook;
  return CV_SUCCESS;
}

int cvx_CVodeSetUserData(void* mem, void* user_data) noexcept {
  if (mem == nullptr) return CVodeSetUserData(nullptr, user_data);
  as_mem(mem)->userData = user_data;
  return CV_SUCCESS;
}

int cvx_CVodeSetErrHandlerFn(void* mem, CVErrHandlerFn ehfun, void* eh_data) noexcept {
  if (mem == nullptr) return CVodeSetErrHandlerFn(nullptr, ehfun, eh_data);
  as_mem(mem)->errHandler = ehfun;
  as_mem(mem)->errData = eh_data;
  return CV_SUCCESS;
}

int cvx_CVodeSetNonlinConvCoef(void* mem, realtype nlscoef) noexcept {
  return CVodeSetNonlinConvCoef(cv_of(mem), nlscoef);
}

int cvx_CVodeSetMaxNumSteps(void* mem, long int mxsteps) noexcept {
  int flag = CVodeSetMaxNumSteps(cv_of(mem), mxsteps);
  if (flag == CV_SUCCESS) as_mem(mem)->maxSteps = mxsteps;
  return flag;
}

int cvx_CVodeSetMaxNonlinIters(void* mem, int maxcor) noexcept {
  return CVodeSetMaxNonlinIters(cv_of(mem), maxcor);
}

int cvx_CVodeSetMaxErrTestFails(void* mem, int maxnef) noexcept {
  return CVodeSetMaxErrTestFails(cv_of(mem), maxnef);
}

int cvx_CVodeSetInitStep(void* mem, realtype hin) noexcept {
  return CVodeSetInitStep(cv_of(mem), hin);
}

int cvx_CVDense(void* mem, long int N) noexcept {
  CvxMem* m = as_mem(mem);
  if (m == nullptr) return CVodeSetLinearSolver(nullptr, nullptr, nullptr);
  // The solver's vectors exist only after initialisation, and a matrix of another size
  // than the state would be solved past the end of the vectors.
  if (m->length == 0) {
    report(m, CVLS_ILL_INPUT, "CVLS", "CVDense", "Attempt to call before CVodeInit.");
    return CVLS_ILL_INPUT;
  }
  if (N != m->length) {
    report(m, CVLS_ILL_INPUT, "CVLS", "CVDense",
           "Illegal value for N = %ld: the state vector has length %ld.", N,
           static_cast<long>(m->length));
    return CVLS_ILL_INPUT;
  }
  SUNMatrix matrix = SUNDenseMatrix(N, N, m->ctx);
  N_Vector shape = N_VNewEmpty_Serial(N, m->ctx);
  SUNLinearSolver solver =
      matrix && shape ? SUNLinSol_Dense(shape, matrix, m->ctx) : nullptr;
  if (shape) N_VDestroy(shape);
  if (solver == nullptr) {
    if (matrix) SUNMatDestroy(matrix);
    report(m, CVLS_MEM_FAIL, "CVLS", "CVDense", "A memory request failed.");
    return CVLS_MEM_FAIL;
  }
  int flag = CVodeSetLinearSolver(m->cv, solver, matrix);
  if (flag != CVLS_SUCCESS) {
    SUNLinSolFree(solver);
    SUNMatDestroy(matrix);
    return flag;
  }
  free_linear_solver(m);  // a previous one, which SUNDIALS has let go
  m->matrix = matrix;
  m->linearSolver = solver;
  m->jac = nullptr;  // as a fresh classic attach: difference quotients
  return CVLS_SUCCESS;
}

int cvx_CVDlsSetDenseJacFn(void* mem, cvx_CVDlsDenseJacFn jac) noexcept {
  CvxMem* m = as_mem(mem);
  if (m == nullptr) return CVodeSetJacFn(nullptr, nullptr);
  int flag = CVodeSetJacFn(m->cv, jac ? jac_bridge : nullptr);
  if (flag == CVLS_SUCCESS) m->jac = jac;
  return flag;
}

int cvx_CVode(void* mem, realtype tout, N_Vector yout, realtype* tret, int itask) noexcept {
  CvxMem* m = as_mem(mem);
  if (m == nullptr) return CVode(nullptr, tout, yout, tret, itask);
  m->linearCountsStale = false;  // the call sets the solver up after a re-initialisation
  if (m->hook == nullptr || (itask != CV_NORMAL && itask != CV_ONE_STEP) || !yout || !tret) {
    forget_position(m);
    return CVode(m->cv, tout, yout, tret, itask);
  }
  if (itask == CV_NORMAL) return drive_normal(m, tout, yout, tret);
  forget_position(m);
  const long before = num_steps(m);
  int flag = CVode(m->cv, tout, yout, tret, CV_ONE_STEP);
  // A stop after a one-step return: tret and yout already hold tn and y(tn).
  if (flag == CV_SUCCESS && num_steps(m) > before && m->hook(m->userData))
    return CV_ROOT_RETURN;
  return flag;
}

int cvx_CVodeGetDky(void* mem, realtype t, int k, N_Vector dky) noexcept {
  return CVodeGetDky(cv_of(mem), t, k, dky);
}

int cvx_CVodeGetCurrentStep(void* mem, realtype* hcur) noexcept {
  return CVodeGetCurrentStep(cv_of(mem), hcur);
}

int cvx_CVodeGetCurrentTime(void* mem, realtype* tcur) noexcept {
  return CVodeGetCurrentTime(cv_of(mem), tcur);
}

int cvx_CVodeGetNumSteps(void* mem, long int* nsteps) noexcept {
  return CVodeGetNumSteps(cv_of(mem), nsteps);
}

int cvx_CVodeGetNumRhsEvals(void* mem, long int* nfevals) noexcept {
  return CVodeGetNumRhsEvals(cv_of(mem), nfevals);
}

int cvx_CVodeGetErrWeights(void* mem, N_Vector eweight) noexcept {
  return CVodeGetErrWeights(cv_of(mem), eweight);
}

int cvx_CVodeGetTolScaleFactor(void* mem, realtype* tolsfac) noexcept {
  return CVodeGetTolScaleFactor(cv_of(mem), tolsfac);
}

int cvx_CVodeGetNumGEvals(void* mem, long int* ngevals) noexcept {
  return CVodeGetNumGEvals(cv_of(mem), ngevals);
}

int cvx_CVodeGetNumNonlinSolvIters(void* mem, long int* nniters) noexcept {
  return CVodeGetNumNonlinSolvIters(cv_of(mem), nniters);
}

int cvx_CVodeGetNumNonlinSolvConvFails(void* mem, long int* nncfails) noexcept {
  return CVodeGetNumNonlinSolvConvFails(cv_of(mem), nncfails);
}

int cvx_CVDlsGetNumJacEvals(void* mem, long int* njevals) noexcept {
  const int flag = CVodeGetNumJacEvals(cv_of(mem), njevals);
  if (flag == CVLS_SUCCESS && as_mem(mem)->linearCountsStale) *njevals = 0;
  return flag;
}

char* cvx_CVodeGetReturnFlagName(long int flag) noexcept { return CVodeGetReturnFlagName(flag); }

char* cvx_CVDlsGetReturnFlagName(long int flag) noexcept {
  return CVodeGetLinReturnFlagName(flag);
}
