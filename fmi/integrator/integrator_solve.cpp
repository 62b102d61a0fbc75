// The solver call to an output time, and the restart of the solver after an event or a
// restored FMU state.
#include "integrator.h"

int reinit_integrator(ModelInstance* instance) noexcept {
  IntegratorRecord* record = instance->integrator;
  if (record == nullptr) return 1;
  add_solver_counters(&record->statistics, read_solver_counters(instance));
  if (check_sundials_flag(cvx_CVodeReInit(record->cvode_mem, instance->time,
                                          record->stateVector),
                          "CVodeReInit", instance) != 0)
    return 1;
  instance->restartIntegrator = 0;
  return 0;
}

int integrator_solve(ModelInstance* instance, double tout, double* tret) noexcept {
  IntegratorRecord* record = instance->integrator;
  if (record == nullptr) return CV_MEM_NULL;
  record->solverActive = 1;
  int flag = cvx_CVode(record->cvode_mem, tout, record->stateVector, tret, CV_NORMAL);
  record->solverActive = 0;
  if (record->teardownPending) {
    terminate_integrator(instance);
    if (flag >= 0) flag = CV_RHSFUNC_FAIL;
  }
  return flag;
}
