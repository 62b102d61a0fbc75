// Set-up of the co-simulation integrator with its fixed settings, and the check that follows
// every solver call.
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "instance_memory.h"
#include "integrator.h"
#include "jacobian.h"
#include "logging.h"

namespace {

constexpr double kDefaultRelativeTolerance = 1e-5;
constexpr realtype kNonlinConvCoef = 0.1;
constexpr long kMaxSteps = 100000;
constexpr int kMaxNonlinIters = 3;
constexpr int kMaxErrTestFails = 15;

// Serial vector of length n, all 0, in the instance's context; NULL after a reported failure.
N_Vector new_zero_vector(ModelInstance* instance, sunindextype n) noexcept {
  N_Vector v = N_VNew_Serial(n, instance->solverContext);
  if (check_sundials_pointer(v, "N_VNew_Serial", instance) != 0) return nullptr;
  N_VConst(0.0, v);
  return v;
}

// The steps of set-up after the record exists. The solver memory is handed back in *mem as
// soon as it is created, so that a failure can free it; it enters the record only once its
// settings are complete.
int build_solver(ModelInstance* instance, IntegratorRecord* record, double rtol,
                 void** mem) noexcept {
  const sunindextype nx = static_cast<sunindextype>(instance->nx);
  if (instance->solverContext == nullptr) {
    cvx_ContextCreate(&instance->solverContext);
    if (check_sundials_pointer(instance->solverContext, "SUNContext_Create", instance) != 0)
      return 1;
  }
  SUNContext ctx = instance->solverContext;

  record->stateVector = N_VMake_Serial(nx, instance->states, ctx);
  if (check_sundials_pointer(record->stateVector, "N_VMake_Serial", instance) != 0) return 1;

  *mem = cvx_CVodeCreate(CV_BDF, CVX_NEWTON, ctx);
  if (check_sundials_pointer(*mem, "CVodeCreate", instance) != 0) return 1;
  void* cv = *mem;
  if (check_sundials_flag(cvx_CVodeInit(cv, cvode_rhs, instance->time, record->stateVector),
                          "CVodeInit", instance) != 0 ||
      check_sundials_flag(cvx_CVodeSetUserData(cv, instance), "CVodeSetUserData", instance) != 0)
    return 1;

  record->absTolerances = N_VNew_Serial(nx, ctx);
  if (check_sundials_pointer(record->absTolerances, "N_VNew_Serial", instance) != 0) return 1;
  realtype* atol = N_VGetArrayPointer(record->absTolerances);
  for (sunindextype i = 0; i < nx; ++i) atol[i] = rtol * instance->stateNominals[i];
  if (check_sundials_flag(cvx_CVodeSVtolerances(cv, rtol, record->absTolerances),
                          "CVodeSVtolerances", instance) != 0 ||
      check_sundials_flag(cvx_CVodeSetNonlinConvCoef(cv, kNonlinConvCoef),
                          "CVodeSetNonlinConvCoef", instance) != 0 ||
      check_sundials_flag(cvx_CVodeRootInit(cv, static_cast<int>(instance->nz), cvode_root),
                          "CVodeRootInit", instance) != 0 ||
      check_sundials_flag(cvx_CVodeStepRootInit(cv, cvode_step_root), "CVodeStepRootInit",
                          instance) != 0)
    return 1;

  // Each integrator keeps the model's group count, so instances set up on other threads
  // never share it.
  record->jacobianGroupCount = model_jacobian_groups().groups[0];

  if (check_linear_solver_flag(cvx_CVDense(cv, static_cast<long>(nx)), "CVDense", instance) !=
          0 ||
      check_linear_solver_flag(cvx_CVDlsSetDenseJacFn(cv, cvode_dense_jac),
                               "CVDlsSetDenseJacFn", instance) != 0 ||
      check_sundials_flag(cvx_CVodeSetMaxNumSteps(cv, kMaxSteps), "CVodeSetMaxNumSteps",
                          instance) != 0 ||
      check_sundials_flag(cvx_CVodeSetMaxNonlinIters(cv, kMaxNonlinIters),
                          "CVodeSetMaxNonlinIters", instance) != 0 ||
      check_sundials_flag(cvx_CVodeSetMaxErrTestFails(cv, kMaxErrTestFails),
                          "CVodeSetMaxErrTestFails", instance) != 0)
    return 1;

  record->perturbedRhs = new_zero_vector(instance, nx);
  if (record->perturbedRhs == nullptr) return 1;
  record->savedStates = new_zero_vector(instance, nx);
  if (record->savedStates == nullptr) return 1;
  record->cvode_mem = cv;
  record->errorWeights = new_zero_vector(instance, nx);
  if (record->errorWeights == nullptr) return 1;
  if (check_sundials_flag(cvx_CVodeSetErrHandlerFn(cv, cvode_err_handler, instance),
                          "CVodeSetErrHandlerFn", instance) != 0)
    return 1;
  instance->sharedInts[SharedEquationOption] = 0;

  const size_t nu = static_cast<size_t>(instance->nu);
  const size_t ny = static_cast<size_t>(instance->ny);
  record->inputDerivatives = host_allocate<double>(instance, nu + 1);
  record->inputBase = host_allocate<double>(instance, nu + 1);
  record->previousOutputs = host_allocate<double>(instance, ny + 1);
  if (record->inputDerivatives == nullptr || record->inputBase == nullptr ||
      record->previousOutputs == nullptr) {
    log_allocation_failure(instance);
    return 1;
  }

  record->extrapolateInputs = 0;
  record->statistics = IntegratorStatistics{};
  record->statistics.setupClock = static_cast<double>(clock());
  instance->restartIntegrator = 0;  // a new solver starts from the states as they are now
  return 0;
}

}  // namespace

int check_sundials_call(const void* result, const char* functionName, int kind,
                        ModelInstance* instance) noexcept {
  if (kind == kSolverPointer) {
    if (result != nullptr) return 0;
    log_message(instance, instance->instanceName, fmi2Error, "",
                "SUNDIALS_ERROR: %s() failed - returned NULL pointer", functionName);
    return 1;
  }
  const int flag = *static_cast<const int*>(result);
  if (flag >= 0) return 0;
  char* flagName =
      kind == kLinearSolverFlag ? cvx_CVDlsGetReturnFlagName(flag)
                                : cvx_CVodeGetReturnFlagName(flag);
  log_message(instance, instance->instanceName, fmi2Error, "",
              "SUNDIALS_ERROR: %s() failed with flag = %s", functionName,
              flagName != nullptr ? flagName : "UNKNOWN");
  std::free(flagName);
  return 1;
}

int setup_integrator(ModelInstance* instance, double relativeTolerance) noexcept {
  // A model without states integrates one dummy state whose derivative stays 0.
  if (instance->nx == 0) {
    instance->nx = 1;
    instance->states[0] = 0.0;
    instance->stateNominals[0] = 1.0;
  }
  // NaN and infinity would reach the solver unchecked and make every error weight useless.
  if (!(relativeTolerance > 0.0) || !std::isfinite(relativeTolerance))
    relativeTolerance = kDefaultRelativeTolerance;
  // A record left from an earlier initialization is not leaked.
  if (instance->integrator != nullptr) free_integrator(instance, instance);

  IntegratorRecord* record = host_allocate<IntegratorRecord>(instance, 1);
  if (record == nullptr) {
    log_allocation_failure(instance);
    return 1;
  }
  instance->integrator = record;
  void* mem = nullptr;
  if (build_solver(instance, record, relativeTolerance, &mem) == 0) return 0;
  // The solver memory is not in the record before its settings are complete.
  if (record->cvode_mem == nullptr) cvx_CVodeFree(&mem);
  terminate_integrator(instance);
  return 1;
}
