// The classic-shaped CVODE adapter against SUNDIALS called directly, on a damped oscillator
// of its own: y1' = y2, y2' = -y1 - 0.2 y2, y(0) = (1, 0), root function y1 - 0.5.
#include "cvode_adapter.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

namespace {

// Shared by the right-hand side and both Jacobians so the two solvers integrate the same problem.
constexpr double kDamping = 0.2;

// Closed form of the test problem: y1 = e^(-t/10) (cos wt + sin wt / (10 w)), w^2 = 0.99.
double exact_y1(double t) {
  // With damping 0.2 the decay rate is 0.1 and w = sqrt(1 - 0.1^2) = sqrt(0.99); the sine term's
  // factor 0.1 / w makes y1'(0) = y2(0) = 0.
  const double w = std::sqrt(0.99);
  return std::exp(-0.1 * t) * (std::cos(w * t) + 0.1 / w * std::sin(w * t));
}

// User data of both solvers: the callbacks count their calls here, the hook reads fireAt and
// fireAlways, and the classic Jacobian records N and a column check.
struct Problem {
  long rhsCalls = 0;
  long jacCalls = 0;
  long hookCalls = 0;
  long fireAt = 0;  // hook call that asks for a stop (0: never)
  bool fireAlways = false;
  long jacN = 0;
  bool jacColumnsOk = true;
};

// y1' = y2 and y2' = -y1 - 0.2 y2, counting each evaluation.
int rhs(realtype, N_Vector y, N_Vector ydot, void* data) {
  static_cast<Problem*>(data)->rhsCalls++;
  const realtype* v = N_VGetArrayPointer(y);
  realtype* d = N_VGetArrayPointer(ydot);
  d[0] = v[1];
  d[1] = -v[0] - kDamping * v[1];
  return 0;
}

// Zero where y1 crosses 0.5.
int root(realtype, N_Vector y, realtype* g, void*) {
  g[0] = N_VGetArrayPointer(y)[0] - 0.5;
  return 0;
}

// Classic-signature dense Jacobian: records N and checks a 2 by 2 matrix whose column 1 starts
// ldim entries after data, then sets the three nonzero entries.
int classic_jac(long int N, realtype, N_Vector, N_Vector, cvx_DlsMat* J, void* data, N_Vector,
                N_Vector, N_Vector) {
  Problem* p = static_cast<Problem*>(data);
  p->jacCalls++;
  p->jacN = N;
  p->jacColumnsOk = p->jacColumnsOk && J->M == 2 && J->N == 2 &&
                    CVX_DENSE_COL(J, 1) == J->data + J->ldim;
  CVX_DENSE_ELEM(J, 0, 1) = 1.0;
  CVX_DENSE_ELEM(J, 1, 0) = -1.0;
  CVX_DENSE_ELEM(J, 1, 1) = -kDamping;
  return 0;
}

// The same Jacobian through a SUNMatrix, for the solver built on SUNDIALS directly.
int sun_jac(realtype, N_Vector, N_Vector, SUNMatrix J, void* data, N_Vector, N_Vector,
            N_Vector) {
  static_cast<Problem*>(data)->jacCalls++;
  SM_ELEMENT_D(J, 0, 1) = 1.0;
  SM_ELEMENT_D(J, 1, 0) = -1.0;
  SM_ELEMENT_D(J, 1, 1) = -kDamping;
  return 0;
}

// Nonzero asks the solver to stop: on call fireAt, or on every call with fireAlways.
int hook(void* data) {
  Problem* p = static_cast<Problem*>(data);
  p->hookCalls++;
  return p->fireAlways || p->hookCalls == p->fireAt;
}

// Records each message as code|module|function|text so both solvers' messages can be compared as
// strings.
void record_message(int code, const char* module, const char* function, char* msg, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(
      std::to_string(code) + "|" + module + "|" + function + "|" + msg);
}

enum class Via { Plain, Adapter };

// Set positionally as {roots, hook, maxSteps, handler}.
struct Options {
  bool roots = false;
  bool hook = false;
  long maxSteps = 500;
  bool handler = true;
};

// One solver on the test problem, made either through SUNDIALS directly or through the adapter.
struct Solver {
  Via via;
  SUNContext ctx = nullptr;
  N_Vector y = nullptr;
  N_Vector abstol = nullptr;
  void* mem = nullptr;
  SUNMatrix matrix = nullptr;
  SUNLinearSolver linear = nullptr;
  Problem problem;
  std::vector<std::string> messages;

  // Both paths use BDF, relative tolerance 1e-6, absolute 1e-8 and a dense solver; every return
  // code is OR-ed into rc, so any nonzero code leaves rc nonzero.
  Solver(Via v, Options o) : via(v) {
    EXPECT_EQ(cvx_ContextCreate(&ctx), 0);
    y = N_VNew_Serial(2, ctx);
    abstol = N_VNew_Serial(2, ctx);
    N_VConst(1e-8, abstol);
    NV_Ith_S(y, 0) = 1.0;
    NV_Ith_S(y, 1) = 0.0;
    int rc = 0;
    if (via == Via::Plain) {
      mem = CVodeCreate(CV_BDF, ctx);
      rc |= CVodeInit(mem, rhs, 0.0, y);
      rc |= CVodeSetUserData(mem, &problem);
      rc |= CVodeSVtolerances(mem, 1e-6, abstol);
      if (o.roots) rc |= CVodeRootInit(mem, 1, root);
      matrix = SUNDenseMatrix(2, 2, ctx);
      linear = SUNLinSol_Dense(y, matrix, ctx);
      rc |= CVodeSetLinearSolver(mem, linear, matrix);
      rc |= CVodeSetJacFn(mem, sun_jac);
      rc |= CVodeSetMaxNumSteps(mem, o.maxSteps);
      if (o.handler) rc |= CVodeSetErrHandlerFn(mem, record_message, &messages);
    } else {
      mem = cvx_CVodeCreate(CV_BDF, CVX_NEWTON, ctx);
      rc |= cvx_CVodeInit(mem, rhs, 0.0, y);
      rc |= cvx_CVodeSetUserData(mem, &problem);
      rc |= cvx_CVodeSVtolerances(mem, 1e-6, abstol);
      if (o.roots) rc |= cvx_CVodeRootInit(mem, 1, root);
      if (o.hook) rc |= cvx_CVodeStepRootInit(mem, hook);
      rc |= cvx_CVDense(mem, 2);
      rc |= cvx_CVDlsSetDenseJacFn(mem, classic_jac);
      rc |= cvx_CVodeSetMaxNumSteps(mem, o.maxSteps);
      if (o.handler) rc |= cvx_CVodeSetErrHandlerFn(mem, record_message, &messages);
    }
    EXPECT_NE(mem, nullptr);
    EXPECT_EQ(rc, 0);
  }
  // The direct path frees its matrix and linear solver itself; the adapter's own solver goes with
  // its memory, which must come back null.
  ~Solver() {
    if (via == Via::Plain) {
      CVodeFree(&mem);
      SUNLinSolFree(linear);
      SUNMatDestroy(matrix);
    } else {
      cvx_CVodeFree(&mem);
      EXPECT_EQ(mem, nullptr);
    }
    N_VDestroy(y);
    N_VDestroy(abstol);
    cvx_ContextFree(&ctx);
  }

  // Task defaults to CV_NORMAL; the answer lands in y.
  int run(realtype tout, realtype* tret, int task = CV_NORMAL) {
    return via == Via::Plain ? CVode(mem, tout, y, tret, task) : cvx_CVode(mem, tout, y, tret, task);
  }
  // Restarts at t from the current y.
  int reinit(realtype t) {
    return via == Via::Plain ? CVodeReInit(mem, t, y) : cvx_CVodeReInit(mem, t, y);
  }
  // Steps, rhs, root, Jacobian evaluations, nonlinear iterations and failures; the callbacks' own
  // counts.
  std::vector<long> counters() {
    using Getter = int (*)(void*, long*);
    static constexpr Getter plainGetters[] = {
        CVodeGetNumSteps,    CVodeGetNumRhsEvals,        CVodeGetNumGEvals,
        CVodeGetNumJacEvals, CVodeGetNumNonlinSolvIters, CVodeGetNumNonlinSolvConvFails};
    static constexpr Getter adapterGetters[] = {
        cvx_CVodeGetNumSteps,    cvx_CVodeGetNumRhsEvals,        cvx_CVodeGetNumGEvals,
        cvx_CVDlsGetNumJacEvals, cvx_CVodeGetNumNonlinSolvIters, cvx_CVodeGetNumNonlinSolvConvFails};
    std::vector<long> c;
    for (Getter get : via == Via::Plain ? plainGetters : adapterGetters) {
      long n = -1;
      get(mem, &n);
      c.push_back(n);
    }
    c.push_back(problem.rhsCalls);
    c.push_back(problem.jacCalls);
    return c;
  }
  // The solver's internal time, which can lie beyond the last tret.
  realtype now() {
    realtype t = 0;
    if (via == Via::Plain) CVodeGetCurrentTime(mem, &t);
    else cvx_CVodeGetCurrentTime(mem, &t);
    return t;
  }
  double y1() const { return NV_Ith_S(y, 0); }
  double y2() const { return NV_Ith_S(y, 1); }
};

// One solver answer, compared bit for bit.
struct Answer {
  int flag;
  double tret, y1, y2;
  bool operator==(const Answer& o) const {
    return flag == o.flag && tret == o.tret && y1 == o.y1 && y2 == o.y2;
  }
};
std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << a.flag << " at " << a.tret << ": " << a.y1 << ", " << a.y2;
}

// Output times that fall both within and behind the internal steps; after each root the solver
// restarts there, as the co-simulation integrator does.
std::vector<Answer> drive(Solver& s, std::vector<std::vector<long>>* counts) {
  std::vector<realtype> touts;
  for (int i = 1; i <= 30; ++i) touts.push_back(0.01 * i);
  for (int i = 1; i <= 16; ++i) touts.push_back(0.3 + 0.5 * i);
  std::vector<Answer> answers;
  for (realtype tout : touts) {
    for (;;) {
      realtype tret = 0;
      int flag = s.run(tout, &tret);
      answers.push_back({flag, tret, s.y1(), s.y2()});
      // On a root the counters are recorded and the solver restarts at the root, and the same tout
      // is asked again until the answer is not a root.
      if (flag != CV_ROOT_RETURN) break;
      counts->push_back(s.counters());
      EXPECT_EQ(s.reinit(tret), CV_SUCCESS);
    }
  }
  counts->push_back(s.counters());
  return answers;
}

struct ExactCase {
  const char* name;
  bool roots;
  bool hook;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class CvodeAdapterExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(CvodeAdapterExact, GivesWhatCvodeGivesInNormalMode) {
  // Both solvers are driven alike; answers, counters at each root and at the end, and messages
  // must agree exactly, a hook that never fires included.
  const ExactCase c = GetParam();
  Solver plain(Via::Plain, {c.roots, false});
  Solver adapted(Via::Adapter, {c.roots, c.hook});
  std::vector<std::vector<long>> plainCounts, adaptedCounts;
  std::vector<Answer> expected = drive(plain, &plainCounts);
  std::vector<Answer> got = drive(adapted, &adaptedCounts);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(adaptedCounts, plainCounts);
  EXPECT_EQ(adapted.messages, plain.messages);
  if (c.hook) {
    EXPECT_GT(adapted.problem.hookCalls, 100);  // asked after every step, also after restarts
  }
  if (c.roots) {
    EXPECT_GE(plainCounts.size(), 3u);  // some roots were met
  }
  EXPECT_NEAR(adapted.y1(), exact_y1(8.3), 1e-4);
  EXPECT_GT(adapted.problem.jacCalls, 0);
}

// Every pairing of root function and silent hook.
INSTANTIATE_TEST_SUITE_P(
    Cvode, CvodeAdapterExact,
    ::testing::Values(ExactCase{"NoHook", false, false}, ExactCase{"SilentHook", false, true},
                      ExactCase{"NoHookRoots", true, false},
                      ExactCase{"SilentHookRoots", true, true}),
    [](const ::testing::TestParamInfo<ExactCase>& i) { return std::string(i.param.name); });

class CvodeAdapterHook : public ::testing::TestWithParam<bool> {};  // root function present

TEST_P(CvodeAdapterHook, StopBeforeToutEndsAtTheNewInternalTime) {
  // Reference: three single steps of CVODE itself.
  Solver plain(Via::Plain, {GetParam(), false});
  realtype tref = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(plain.run(10.0, &tref, CV_ONE_STEP), CV_SUCCESS);

  Solver adapted(Via::Adapter, {GetParam(), true});
  // Firing on the third hook call must stop at the end of the third step, where three one-step
  // calls of the direct solver end.
  adapted.problem.fireAt = 3;
  realtype tret = 0;
  ASSERT_EQ(adapted.run(10.0, &tret), CV_ROOT_RETURN);
  EXPECT_EQ((Answer{CV_ROOT_RETURN, tret, adapted.y1(), adapted.y2()}),
            (Answer{CV_ROOT_RETURN, tref, plain.y1(), plain.y2()}));
  EXPECT_EQ(tret, adapted.now());
  EXPECT_EQ(adapted.counters()[0], 3);
  EXPECT_EQ(adapted.problem.hookCalls, 3);

  // The hook stays registered across a restart; in one-step mode it stops every step.
  ASSERT_EQ(adapted.reinit(tret), CV_SUCCESS);
  // After the restart each one-step call stops again, moving forward; 3 + 3 = 6 hook calls in all.
  adapted.problem.fireAlways = true;
  for (int i = 0; i < 3; ++i) {
    realtype t = 0;
    ASSERT_EQ(adapted.run(10.0, &t, CV_ONE_STEP), CV_ROOT_RETURN);
    EXPECT_EQ(t, adapted.now());
    EXPECT_GT(t, tret);
    tret = t;
  }
  EXPECT_EQ(adapted.problem.hookCalls, 6);
}

TEST_P(CvodeAdapterHook, StopOnTheStepPassingToutEndsAtTout) {
  Solver plain(Via::Plain, {GetParam(), false});
  realtype tref = 0;
  ASSERT_EQ(plain.run(0.5, &tref), CV_SUCCESS);
  // k is the number of steps the direct solver takes to pass 0.5.
  const long k = plain.counters()[0];
  ASSERT_GT(plain.now(), 0.5);

  Solver adapted(Via::Adapter, {GetParam(), true});
  // Firing on step k, the one passing tout, gives tret = 0.5 with interpolated values, while the
  // solver stays at its step's end.
  adapted.problem.fireAt = k;
  realtype tret = 0;
  ASSERT_EQ(adapted.run(0.5, &tret), CV_ROOT_RETURN);
  EXPECT_EQ((Answer{CV_ROOT_RETURN, tret, adapted.y1(), adapted.y2()}),
            (Answer{CV_ROOT_RETURN, 0.5, plain.y1(), plain.y2()}));
  EXPECT_EQ(adapted.now(), plain.now());  // the solver itself stays beyond tout
  EXPECT_EQ(adapted.problem.hookCalls, k);
  EXPECT_NEAR(adapted.y1(), exact_y1(0.5), 1e-5);
}

TEST_P(CvodeAdapterHook, StepEndingExactlyAtToutAnswersThere) {
  // A first step of 2^-14 from 0 ends exactly at tout.
  const realtype h0 = 1.0 / 16384;
  Solver plain(Via::Plain, {GetParam(), false});
  ASSERT_EQ(CVodeSetInitStep(plain.mem, h0), CV_SUCCESS);
  realtype tref = 0;
  ASSERT_EQ(plain.run(h0, &tref), CV_SUCCESS);
  ASSERT_EQ(plain.counters()[0], 1);
  ASSERT_EQ(plain.now(), h0);
  for (bool fire : {false, true}) {
    Solver adapted(Via::Adapter, {GetParam(), true});
    ASSERT_EQ(cvx_CVodeSetInitStep(adapted.mem, h0), CV_SUCCESS);
    adapted.problem.fireAlways = fire;
    realtype tret = 0;
    const int flag = adapted.run(h0, &tret);
    EXPECT_EQ((Answer{flag, tret, adapted.y1(), adapted.y2()}),
              (Answer{fire ? CV_ROOT_RETURN : CV_SUCCESS, h0, plain.y1(), plain.y2()}));
    EXPECT_EQ(adapted.counters(), plain.counters());
  }
}

INSTANTIATE_TEST_SUITE_P(Cvode, CvodeAdapterHook, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "WithRoots" : "NoRoots");
                         });

TEST(CvodeAdapter, RootOnTheSameStepWinsOverTheHook) {
  Solver plain(Via::Plain, {true, false});
  realtype troot = 0;
  ASSERT_EQ(plain.run(2.0, &troot), CV_ROOT_RETURN);
  const long k = plain.counters()[0];

  Solver adapted(Via::Adapter, {true, true});
  // The root lies in step k, where the hook would fire; the root is reported, tret falls before
  // the step's end and the hook was asked only on the first k - 1 steps.
  adapted.problem.fireAt = k;  // would stop on the step where the root lies
  realtype tret = 0;
  ASSERT_EQ(adapted.run(2.0, &tret), CV_ROOT_RETURN);
  EXPECT_EQ((Answer{CV_ROOT_RETURN, tret, adapted.y1(), adapted.y2()}),
            (Answer{CV_ROOT_RETURN, troot, plain.y1(), plain.y2()}));
  EXPECT_LT(tret, adapted.now());
  EXPECT_EQ(adapted.problem.hookCalls, k - 1);  // not asked on the root's step
  EXPECT_NEAR(exact_y1(tret), 0.5, 1e-5);
}

TEST(CvodeAdapter, StepLimitStopsWithCvodesOwnMessage) {
  for (bool roots : {false, true}) {
    SCOPED_TRACE(roots ? "with roots" : "no roots");
    // Five steps per call end in CV_TOO_MUCH_WORK with CVODE's message code -1 and module CVODE;
    // the hook is asked on each of the five.
    Solver plain(Via::Plain, {roots, false, 5});
    Solver adapted(Via::Adapter, {roots, true, 5});
    realtype tp = 0, ta = 0;
    ASSERT_EQ(plain.run(100.0, &tp), CV_TOO_MUCH_WORK);
    ASSERT_EQ(adapted.run(100.0, &ta), CV_TOO_MUCH_WORK);
    EXPECT_EQ((Answer{CV_TOO_MUCH_WORK, ta, adapted.y1(), adapted.y2()}),
              (Answer{CV_TOO_MUCH_WORK, tp, plain.y1(), plain.y2()}));
    ASSERT_EQ(plain.messages.size(), 1u);
    EXPECT_EQ(plain.messages[0].rfind("-1|CVODE|CVode|At t = ", 0), 0u) << plain.messages[0];
    EXPECT_EQ(adapted.messages, plain.messages);
    EXPECT_EQ(adapted.problem.hookCalls, 5);
    // The limit holds per call: the next call takes five more steps.
    ASSERT_EQ(adapted.run(100.0, &ta), CV_TOO_MUCH_WORK);
    EXPECT_EQ(adapted.counters()[0], 10);
  }
  // Without a handler the message goes where CVODE writes it, in its form.
  Solver plain(Via::Plain, {false, false, 5, false});
  Solver adapted(Via::Adapter, {false, true, 5, false});
  realtype t = 0;
  testing::internal::CaptureStderr();
  plain.run(100.0, &t);
  const std::string plainText = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  adapted.run(100.0, &t);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), plainText);
  EXPECT_NE(plainText.find("[CVODE ERROR]  CVode\n  At t = "), std::string::npos);
}

TEST(CvodeAdapter, NullMemoryAnswersMemNull) {
  realtype r = 0;
  long n = 0;
  void* none = nullptr;
  // With null memory each call answers CV_MEM_NULL and writes its own function's name to stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(cvx_CVodeStepRootInit(nullptr, hook), CV_MEM_NULL);
  const std::string own = testing::internal::GetCapturedStderr();
  EXPECT_EQ(own, "\n[CVODE ERROR]  CVodeStepRootInit\n  cvode_mem = NULL illegal.\n\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(cvx_CVodeSetUserData(nullptr, &r), CV_MEM_NULL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n[CVODE ERROR]  CVodeSetUserData\n  cvode_mem = NULL illegal.\n\n");

  testing::internal::CaptureStderr();
  const int answers[] = {
      cvx_CVode(nullptr, 1.0, nullptr, &r, CV_NORMAL),
      cvx_CVodeInit(nullptr, rhs, 0.0, nullptr),
      cvx_CVodeReInit(nullptr, 0.0, nullptr),
      cvx_CVodeSVtolerances(nullptr, 1e-6, nullptr),
      cvx_CVodeRootInit(nullptr, 1, root),
      cvx_CVodeSetErrHandlerFn(nullptr, record_message, nullptr),
      cvx_CVodeSetNonlinConvCoef(nullptr, 0.1),
      cvx_CVodeSetMaxNumSteps(nullptr, 100000),
      cvx_CVodeSetMaxNonlinIters(nullptr, 3),
      cvx_CVodeSetMaxErrTestFails(nullptr, 15),
      cvx_CVodeSetInitStep(nullptr, 1e-3),
      cvx_CVodeGetDky(nullptr, 0.0, 0, nullptr),
      cvx_CVodeGetCurrentStep(nullptr, &r),
      cvx_CVodeGetCurrentTime(nullptr, &r),
      cvx_CVodeGetNumSteps(nullptr, &n),
      cvx_CVodeGetNumRhsEvals(nullptr, &n),
      cvx_CVodeGetErrWeights(nullptr, nullptr),
      cvx_CVodeGetTolScaleFactor(nullptr, &r),
      cvx_CVodeGetNumGEvals(nullptr, &n),
      cvx_CVodeGetNumNonlinSolvIters(nullptr, &n),
      cvx_CVodeGetNumNonlinSolvConvFails(nullptr, &n),
  };
  for (int a : answers) EXPECT_EQ(a, CV_MEM_NULL);
  // The linear-solver interface has its own code for it (-1), as before.
  EXPECT_EQ(cvx_CVDense(nullptr, 2), CVLS_MEM_NULL);
  EXPECT_EQ(cvx_CVDlsSetDenseJacFn(nullptr, classic_jac), CVLS_MEM_NULL);
  EXPECT_EQ(cvx_CVDlsGetNumJacEvals(nullptr, &n), CVLS_MEM_NULL);
  // Both a null pointer and a pointer to null memory are accepted by the free.
  cvx_CVodeFree(nullptr);
  cvx_CVodeFree(&none);
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("[CVODE ERROR]  CVode\n  cvode_mem = NULL illegal."), std::string::npos);
  EXPECT_NE(text.find("[CVLS ERROR]  CVodeSetLinearSolver\n"), std::string::npos);

  // The returned name is freed by the caller.
  char* name = cvx_CVodeGetReturnFlagName(CV_MEM_NULL);
  EXPECT_STREQ(name, "CV_MEM_NULL");
  free(name);
}

TEST(CvodeAdapter, DenseSolverChecksItsSizeAndPassesClassicColumns) {
  SUNContext ctx = nullptr;
  ASSERT_EQ(cvx_ContextCreate(&ctx), 0);
  N_Vector y = N_VNew_Serial(2, ctx);
  N_VConst(0.0, y);
  NV_Ith_S(y, 0) = 1.0;
  std::vector<std::string> messages;
  Problem p;
  void* mem = cvx_CVodeCreate(CV_BDF, CVX_NEWTON, ctx);
  ASSERT_NE(mem, nullptr);
  cvx_CVodeSetErrHandlerFn(mem, record_message, &messages);
  cvx_CVodeSetUserData(mem, &p);
  // The dense solver needs the state vector from CVodeInit; the Jacobian setter then answers
  // CVLS_LMEM_NULL without a linear solver; N = 3 against a length-2 vector is refused. Each logs
  // one message.
  EXPECT_EQ(cvx_CVDense(mem, 2), CVLS_ILL_INPUT);  // no state vector yet
  ASSERT_EQ(cvx_CVodeInit(mem, rhs, 0.0, y), CV_SUCCESS);
  EXPECT_EQ(cvx_CVDlsSetDenseJacFn(mem, classic_jac), CVLS_LMEM_NULL);
  EXPECT_EQ(cvx_CVDense(mem, 3), CVLS_ILL_INPUT);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "-3|CVLS|CVDense|Attempt to call before CVodeInit.");
  EXPECT_EQ(messages[1].rfind("-2|CVLS|CVodeSetJacFn|", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2], "-3|CVLS|CVDense|Illegal value for N = 3: the state vector has length 2.");

  // A second attach replaces the first; the Jacobian sees N and the matrix columns.
  N_Vector abstol = N_VNew_Serial(2, ctx);
  N_VConst(1e-8, abstol);
  ASSERT_EQ(cvx_CVodeSVtolerances(mem, 1e-6, abstol), CV_SUCCESS);
  ASSERT_EQ(cvx_CVDense(mem, 2), CVLS_SUCCESS);
  // Attaching twice logs nothing; the message count stays at three.
  ASSERT_EQ(cvx_CVDense(mem, 2), CVLS_SUCCESS);
  ASSERT_EQ(cvx_CVDlsSetDenseJacFn(mem, classic_jac), CVLS_SUCCESS);
  realtype t = 0;
  ASSERT_EQ(cvx_CVode(mem, 2.0, y, &t, CV_NORMAL), CV_SUCCESS);
  long nje = 0;
  cvx_CVDlsGetNumJacEvals(mem, &nje);
  EXPECT_GT(nje, 0);
  // Every Jacobian evaluation the solver counts is one call of the classic callback, with N = 2.
  EXPECT_EQ(p.jacCalls, nje);
  EXPECT_EQ(p.jacN, 2);
  EXPECT_TRUE(p.jacColumnsOk);
  EXPECT_NEAR(NV_Ith_S(y, 0), exact_y1(2.0), 1e-5);
  EXPECT_EQ(messages.size(), 3u);
  cvx_CVodeFree(&mem);
  N_VDestroy(abstol);
  N_VDestroy(y);
  cvx_ContextFree(&ctx);
}

TEST(CvodeAdapter, CreateTakesMethodAndIterationType) {
  SUNContext ctx = nullptr;
  ASSERT_EQ(cvx_ContextCreate(&ctx), 0);
  testing::internal::CaptureStderr();
  // Iteration type 7 and method 5 are both refused with no memory and a message on stderr, there
  // being no handler.
  EXPECT_EQ(cvx_CVodeCreate(CV_BDF, 7, ctx), nullptr);
  EXPECT_EQ(cvx_CVodeCreate(5, CVX_NEWTON, ctx), nullptr);
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("[CVODE ERROR]  CVodeCreate\n  Illegal value for iter."), std::string::npos)
      << text;
  EXPECT_NE(text.find("[CVODE ERROR]  CVodeCreate\n  Illegal value for lmm."), std::string::npos)
      << text;

  // Functional iteration: a non-stiff problem solved without Jacobians.
  N_Vector y = N_VNew_Serial(2, ctx);
  NV_Ith_S(y, 0) = 1.0;
  NV_Ith_S(y, 1) = 0.0;
  Problem p;
  // Adams with functional iteration solves the problem without Jacobians; in normal mode t comes
  // back exactly 3.0.
  void* mem = cvx_CVodeCreate(CV_ADAMS, CVX_FUNCTIONAL, ctx);
  ASSERT_NE(mem, nullptr);
  ASSERT_EQ(cvx_CVodeInit(mem, rhs, 0.0, y), CV_SUCCESS);
  cvx_CVodeSetUserData(mem, &p);
  N_Vector abstol = N_VNew_Serial(2, ctx);
  N_VConst(1e-9, abstol);
  ASSERT_EQ(cvx_CVodeSVtolerances(mem, 1e-7, abstol), CV_SUCCESS);
  realtype t = 0;
  ASSERT_EQ(cvx_CVode(mem, 3.0, y, &t, CV_NORMAL), CV_SUCCESS);
  EXPECT_EQ(t, 3.0);
  EXPECT_NEAR(NV_Ith_S(y, 0), exact_y1(3.0), 1e-5);
  EXPECT_EQ(p.jacCalls, 0);
  cvx_CVodeFree(&mem);
  N_VDestroy(abstol);
  N_VDestroy(y);
  cvx_ContextFree(&ctx);
  cvx_ContextFree(&ctx);  // twice is harmless
  cvx_ContextFree(nullptr);
}

}  // namespace
