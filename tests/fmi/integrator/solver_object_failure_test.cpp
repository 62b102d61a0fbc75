// Solver objects that the integrator creates or clones itself, failing one at a time. The
// solver library's constructors are wrapped at link time (tests/CMakeLists.txt): while an
// operation of the sequence below is armed, the n-th constructor call answers NULL, as it
// does when the process heap is exhausted. Every failure must answer fmi2Error with the
// constructor's message and the operation's own, and leave an instance that
// fmi2FreeInstance releases completely (the fixture checks the host's blocks, the sanitizer
// build the solver's memory); none may crash.
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <functional>
#include <string>

#include "integrator_stub_fixture.h"

namespace {

// Which constructors an operation may see fail. The solver library also clones vectors
// inside its own functions (initialization, tolerances, the linear solver); a failure there
// is its own affair, so the integrator's own clones (of a snapshot) are failed apart, and
// of the library's only those of its initialization, which it survives and reports.
enum Armed { kNone, kConstructors, kClones, kInitializationClones };
bool insideInitialization = false;  // within the solver library's CVodeInit

Armed armed = kNone;
size_t calls = 0;   // constructor calls seen while armed
size_t failAt = 0;  // 1-based call that answers NULL; 0 none

bool fails(Armed group) { return armed == group && ++calls == failAt; }

}  // namespace

extern "C" {
int __real_SUNContext_Create(void* comm, SUNContext* ctx);
N_Vector __real_N_VMake_Serial(sunindextype length, realtype* data, SUNContext ctx);
N_Vector __real_N_VNew_Serial(sunindextype length, SUNContext ctx);
N_Vector __real_N_VNewEmpty_Serial(sunindextype length, SUNContext ctx);
N_Vector __real_N_VClone(N_Vector w);
N_Vector __real_N_VClone_Serial(N_Vector w);
int __real_CVodeInit(void* mem, CVRhsFn f, realtype t0, N_Vector y0);
SUNMatrix __real_SUNDenseMatrix(sunindextype rows, sunindextype columns, SUNContext ctx);
SUNLinearSolver __real_SUNLinSol_Dense(N_Vector y, SUNMatrix a, SUNContext ctx);
void* __real_CVodeCreate(int lmm, SUNContext ctx);

int __wrap_SUNContext_Create(void* comm, SUNContext* ctx) {
  if (!fails(kConstructors)) return __real_SUNContext_Create(comm, ctx);
  *ctx = nullptr;
  return -1;
}
N_Vector __wrap_N_VMake_Serial(sunindextype length, realtype* data, SUNContext ctx) {
  return fails(kConstructors) ? nullptr : __real_N_VMake_Serial(length, data, ctx);
}
N_Vector __wrap_N_VNew_Serial(sunindextype length, SUNContext ctx) {
  return fails(kConstructors) ? nullptr : __real_N_VNew_Serial(length, ctx);
}
N_Vector __wrap_N_VNewEmpty_Serial(sunindextype length, SUNContext ctx) {
  return fails(kConstructors) ? nullptr : __real_N_VNewEmpty_Serial(length, ctx);
}
N_Vector __wrap_N_VClone(N_Vector w) {
  return insideInitialization && fails(kInitializationClones) ? nullptr : __real_N_VClone(w);
}
N_Vector __wrap_N_VClone_Serial(N_Vector w) {
  return fails(kClones) ? nullptr : __real_N_VClone_Serial(w);
}
int __wrap_CVodeInit(void* mem, CVRhsFn f, realtype t0, N_Vector y0) {
  insideInitialization = true;
  const int flag = __real_CVodeInit(mem, f, t0, y0);
  insideInitialization = false;
  return flag;
}
SUNMatrix __wrap_SUNDenseMatrix(sunindextype rows, sunindextype columns, SUNContext ctx) {
  return fails(kConstructors) ? nullptr : __real_SUNDenseMatrix(rows, columns, ctx);
}
SUNLinearSolver __wrap_SUNLinSol_Dense(N_Vector y, SUNMatrix a, SUNContext ctx) {
  return fails(kConstructors) ? nullptr : __real_SUNLinSol_Dense(y, a, ctx);
}
void* __wrap_CVodeCreate(int lmm, SUNContext ctx) {
  return fails(kConstructors) ? nullptr : __real_CVodeCreate(lmm, ctx);
}
}

namespace {

using SolverObjectFailureTest = CoSimulationStubTest;

// A co-simulation run through set-up, steps, a snapshot taken and restored, and a restore
// after terminate, which builds the integrator anew. Each operation fails in turn at each
// of the constructor calls it makes.
TEST_F(SolverObjectFailureTest, EveryFailureIsAnErrorWithAMessage) {
  fmi2FMUstate snapshot = nullptr;
  const struct {
    const char* name;
    Armed armed;
    const char* failure;  // the operation's own message when a constructor fails
    std::function<fmi2Status(ModelInstance*)> call;
  } operations[] = {
      {"enter initialization", kConstructors,
       "fmiEnterSlaveInitializationMode: setting up the integrator failed",
       [](ModelInstance* c) { return fmi2EnterInitializationMode(c); }},
      {"exit initialization", kNone, "",
       [](ModelInstance* c) { return fmi2ExitInitializationMode(c); }},
      {"step", kNone, "", [](ModelInstance* c) { return fmi2DoStep(c, 0.0, 0.5, fmi2True); }},
      {"take snapshot", kClones, "fmiGetFMUstate failed",
       [&](ModelInstance* c) { return fmi2GetFMUstate(c, &snapshot); }},
      {"step", kNone, "", [](ModelInstance* c) { return fmi2DoStep(c, 0.5, 0.5, fmi2True); }},
      {"restore", kNone, "", [&](ModelInstance* c) { return fmi2SetFMUstate(c, snapshot); }},
      {"terminate", kNone, "", [](ModelInstance* c) { return fmi2Terminate(c); }},
      {"restore after terminate", kConstructors, "fmiSetFMUstate: setting up the integrator failed",
       [&](ModelInstance* c) { return fmi2SetFMUstate(c, snapshot); }},
      {"step", kNone, "", [](ModelInstance* c) { return fmi2DoStep(c, 0.5, 0.5, fmi2True); }},
      {"terminate", kNone, "", [](ModelInstance* c) { return fmi2Terminate(c); }},
  };
  for (failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    instance_ = instantiate("cs", fmi2CoSimulation, fmi2False);
    ASSERT_NE(nullptr, instance_);
    calls = 0;
    bool failed = false;
    for (const auto& operation : operations) {
      armed = operation.armed;
      const size_t before = calls;
      const fmi2Status status = operation.call(instance_);
      armed = kNone;
      if (status == fmi2OK) continue;
      SCOPED_TRACE(operation.name);
      failed = true;
      EXPECT_LE(before, failAt);
      EXPECT_GE(calls, failAt);
      EXPECT_EQ(fmi2Error, status);
      // The constructor's failure first, in the words of its check, then the operation's.
      ASSERT_GE(host.log.size(), 2u);
      const std::string cause = host.log[host.log.size() - 2].message;
      EXPECT_TRUE(cause.rfind("SUNDIALS_ERROR: ", 0) == 0 || cause == "memory allocation failed")
          << cause;
      EXPECT_EQ(operation.failure, host.log.back().message);
      EXPECT_EQ(fmi2Error, host.log.back().status);
      break;
    }
    if (snapshot != nullptr) fmi2FreeFMUstate(instance_, &snapshot);
    release_instance();
    EXPECT_TRUE(allocation_tracker().allFreed());
    host.clearLog();
    if (!failed) {
      // Set-up: the context, the state vector, the solver, four vectors and the dense linear
      // solver's matrix, shape and solver; the snapshot: five clones; the second set-up: all
      // but the context, which lives as long as the instance.
      EXPECT_EQ(10u + 5u + 9u, failAt - 1);
      break;
    }
    ASSERT_LT(failAt, 40u);
  }
}

// The solver's initialization failing at each vector it clones: it destroys what it had
// cloned and answers CV_MEM_FAIL, and the set-up's failure path releases the half-built
// solver without destroying those vectors a second time (the sanitizer build sees any
// block freed twice or left behind).
TEST_F(SolverObjectFailureTest, HalfBuiltSolverIsReleased) {
  for (failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    instance_ = instantiate("cs", fmi2CoSimulation, fmi2False);
    ASSERT_NE(nullptr, instance_);
    calls = 0;
    armed = kInitializationClones;
    const fmi2Status status = fmi2EnterInitializationMode(instance_);
    armed = kNone;
    if (status == fmi2OK) {
      // Every state vector, error-test and history vector, and the nonlinear solver's.
      EXPECT_GT(failAt, 10u);
      release_instance();
      break;
    }
    EXPECT_EQ(fmi2Error, status);
    EXPECT_EQ(nullptr, instance_->integrator);
    EXPECT_EQ(1u, host.count("SUNDIALS_ERROR: CVodeInit() failed with flag = CV_MEM_FAIL",
                             fmi2Error));
    EXPECT_EQ(1u, host.count("fmiEnterSlaveInitializationMode: setting up the integrator failed",
                             fmi2Error));
    release_instance();
    EXPECT_TRUE(allocation_tracker().allFreed());
    host.clearLog();
    ASSERT_LT(failAt, 40u);
  }
}

}  // namespace
