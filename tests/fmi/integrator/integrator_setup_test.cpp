// Integrator set-up, its failures and the solver-call check.
#include <cmath>
#include <limits>

#include "integrator_stub_fixture.h"

namespace {

using IntegratorSetupTest = CoSimulationStubTest;

TEST_F(IntegratorSetupTest, RecordWrapsTheStatesWithTolerancesFromTheExperiment) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double given;
    double used;
  } cases[] = {{1e-8, 1e-8}, {0.0, 1e-5}, {-1.0, 1e-5}, {std::nan(""), 1e-5}, {inf, 1e-5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ModelInstance* instance = start(c.given, false);
    ASSERT_NE(nullptr, instance);
    IntegratorRecord* record = instance->integrator;
    ASSERT_NE(nullptr, record);
    EXPECT_NE(nullptr, record->cvode_mem);
    EXPECT_EQ(instance->states, N_VGetArrayPointer(record->stateVector));
    EXPECT_EQ(instance->nx, N_VGetLength(record->stateVector));
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(c.used, N_VGetArrayPointer(record->absTolerances)[i]);
    for (N_Vector v : {record->errorWeights, record->perturbedRhs, record->savedStates})
      EXPECT_EQ(0.0, N_VMaxNorm(v));
    EXPECT_EQ(nullptr, record->savedJacobian);
    EXPECT_NE(nullptr, record->inputDerivatives);
    EXPECT_NE(nullptr, record->inputBase);
    EXPECT_NE(nullptr, record->previousOutputs);
    EXPECT_EQ(0, record->jacobianGroupCount);
    EXPECT_NE(nullptr, instance->solverContext);
    fmi2FreeInstance(instance);
    instance_ = nullptr;
  }
}

TEST_F(IntegratorSetupTest, ModelWithoutStatesIntegratesOneDummyState) {
  stub_model.sizes[SizeStates] = 0;
  ModelInstance* instance = start();
  ASSERT_NE(nullptr, instance->integrator);
  EXPECT_EQ(1, instance->nx);
  EXPECT_EQ(0.0, instance->states[0]);
  EXPECT_EQ(1.0, instance->stateNominals[0]);
  double tret = 0.0;
  EXPECT_EQ(CV_SUCCESS, integrator_solve(instance, 1.0, &tret));
  EXPECT_EQ(1.0, tret);
  EXPECT_EQ(0.0, instance->states[0]);
  EXPECT_EQ(1, instance->nx);
}

constexpr const char* kSetupFailed =
    "fmiEnterSlaveInitializationMode: setting up the integrator failed";

// A solver call that fails after the solver was created: everything it made is released
// (the sanitizer build proves the solver memory too), and no statistics are printed. The
// instance stays Instantiated, and a second try with a sound tolerance succeeds.
TEST_F(IntegratorSetupTest, FailedSolverCallReleasesEverything) {
  instance_ = instantiate("cs", fmi2CoSimulation, fmi2True);
  instance_->stateNominals[1] = -1.0;  // a negative absolute tolerance
  EXPECT_EQ(fmi2Error, fmi2EnterInitializationMode(instance_));
  EXPECT_EQ(1u, host.count("SUNDIALS_ERROR: CVodeSVtolerances() failed with flag = CV_ILL_INPUT",
                           fmi2Error));
  EXPECT_EQ(1u, host.count(kSetupFailed, fmi2Error));
  EXPECT_EQ("", host.messageStarting("Sundials CVode Statistics"));
  EXPECT_EQ(nullptr, instance_->integrator);
  EXPECT_EQ(Instantiated, instance_->state);
  instance_->stateNominals[1] = 1.0;
  EXPECT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
  EXPECT_NE(nullptr, instance_->integrator);
}

// Host allocations of the set-up, one failing at a time: the record (no statistics, the
// solver is not there yet), then the three arrays (the solver is complete: statistics).
// Each is reported as such and by the operation.
TEST_F(IntegratorSetupTest, AllocationFailuresReleaseEverything) {
  for (size_t failing = 1;; ++failing) {
    SCOPED_TRACE(failing);
    host.clearLog();
    instance_ = instantiate("cs", fmi2CoSimulation, fmi2True);
    allocation_tracker().failAt = allocation_tracker().allocations + failing;
    const fmi2Status status = fmi2EnterInitializationMode(instance_);
    allocation_tracker().failAt = 0;
    const bool failed = status != fmi2OK;
    if (failed) {
      EXPECT_EQ(fmi2Error, status);
      EXPECT_EQ(1u, host.count("memory allocation failed", fmi2Error));
      EXPECT_EQ(1u, host.count(kSetupFailed, fmi2Error));
      EXPECT_EQ(nullptr, instance_->integrator);
      EXPECT_EQ(Instantiated, instance_->state);
      EXPECT_EQ(failing > 1, host.messageStarting("Sundials CVode Statistics") != "");
    }
    release_instance();
    EXPECT_TRUE(allocation_tracker().allFreed());
    if (!failed) {
      EXPECT_EQ(5u, failing);
      break;
    }
    ASSERT_LT(failing, 5u);
  }
}

TEST_F(IntegratorSetupTest, InlineIntegrationHasNoIntegrator) {
  stub_model.inlineIntegration = 1;
  stub_model.inlineStepSize = 0.1;
  ModelInstance* instance = start();
  EXPECT_EQ(nullptr, instance->integrator);
  EXPECT_EQ(nullptr, instance->solverContext);
}

TEST_F(IntegratorSetupTest, SolverCallCheck) {
  ModelInstance* instance = start();
  int object = 0;
  const struct {
    const void* result;
    int kind;
    int expected;
    const char* message;
  } cases[] = {
      {nullptr, 0, 1, "SUNDIALS_ERROR: N_VNew_Serial() failed - returned NULL pointer"},
      {&object, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    host.clearLog();
    EXPECT_EQ(c.expected, check_sundials_call(c.result, "N_VNew_Serial", c.kind, instance));
    EXPECT_EQ(c.message ? 1u : 0u, host.log.size());
    if (c.message) {
      EXPECT_EQ(1u, host.count(c.message, fmi2Error));
    }
  }
  // Kind 2: the linear-solver functions' flags, which share values with the solver's.
  const struct {
    int flag;
    int kind;
    int expected;
    const char* message;
  } flags[] = {
      {CV_SUCCESS, 1, 0, nullptr},
      {CV_ROOT_RETURN, 1, 0, nullptr},
      {CV_TOO_CLOSE, 1, 1, "SUNDIALS_ERROR: CVode() failed with flag = CV_TOO_CLOSE"},
      {CV_CONV_FAILURE, 1, 1, "SUNDIALS_ERROR: CVode() failed with flag = CV_CONV_FAILURE"},
      {CVLS_SUCCESS, 2, 0, nullptr},
      {CVLS_MEM_FAIL, 2, 1, "SUNDIALS_ERROR: CVode() failed with flag = CVLS_MEM_FAIL"},
  };
  for (const auto& f : flags) {
    host.clearLog();
    EXPECT_EQ(f.expected, check_sundials_call(&f.flag, "CVode", f.kind, instance));
    EXPECT_EQ(f.message ? 1u : 0u, host.log.size());
    if (f.message) {
      EXPECT_EQ(1u, host.count(f.message, fmi2Error));
    }
  }
}

// A reset and a new initialization build a new record in the same solver context; the
// context lives until the instance is freed.
TEST_F(IntegratorSetupTest, ContextOutlivesTheIntegrator) {
  ModelInstance* instance = start();
  SUNContext context = instance->solverContext;
  EXPECT_EQ(fmi2OK, fmi2Terminate(instance));
  EXPECT_EQ(nullptr, instance->integrator);
  EXPECT_EQ(context, instance->solverContext);
  EXPECT_EQ(fmi2OK, fmi2Reset(instance));
  EXPECT_EQ(fmi2OK, fmi2EnterInitializationMode(instance));
  ASSERT_NE(nullptr, instance->integrator);
  EXPECT_EQ(context, instance->solverContext);
}

}  // namespace
