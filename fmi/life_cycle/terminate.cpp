// Termination of both interfaces, the common error path and the profiling report.
#include "driver.h"
#include "integrator.h"
#include "life_cycle.h"
#include "logging.h"
#include "model_data_block.h"
#include "model_interface.h"
#include "result_recorder.h"
#include "state_table.h"

namespace {

// Name used in every terminate message and in the state check, for both interfaces.
constexpr const char* kTerminate = "fmi2Terminate";

// The terminal section, called through the model entry directly: CallMode, `dirty` and the
// demand adjustment of call_dsblock stay untouched. Skipped after a failed evaluation or when
// the model already ended the simulation.
fmi2Status terminal_model_call(ModelInstance* instance) noexcept {
  // If qiErr still holds a failure from an earlier evaluation, or an event update set
  // terminatedByModel, the terminal section is not run and the call counts as fmi2OK.
  if (instance->qiErr != kQiSuccess || instance->terminatedByModel != 0) return fmi2OK;
  int demand = kDemandTerminal;
  call_model_entry(instance, &demand);
  // An informational answer is treated as success, so only a failure other than kQiTerminated is
  // reported as fmi2Error.
  if (is_informational(instance->qiErr)) instance->qiErr = kQiSuccess;
  if (instance->qiErr == kQiSuccess || instance->qiErr == kQiTerminated) return fmi2OK;
  log_message(instance, instance->instanceName, fmi2Error, "",
              "%s: calling terminal section of dsblock_ failed, QiErr = %d", kTerminate,
              instance->qiErr);
  return fmi2Error;
}

// What both terminates do after the terminal call and the integrator teardown.
void finish_termination(ModelInstance* instance) noexcept {
  // This also runs after a failed terminal call: the instance always ends Terminated, and the
  // caller still gets the terminal call's status.
  profiling_report(instance);
  if (instance->resultRecordingOn == 1) close_result_generation(instance);
  // Model data is reset per instance when there is a data block, otherwise the static model data
  // is reset.
  if (instance->dataBlock != nullptr)
    ResetModelData(instance->dataBlock);
  else
    ResetStaticModelData();
  instance->state = Terminated;
}

}  // namespace

fmi2Status fmiTerminateModel(ModelInstance* instance) noexcept {
  if (const fmi2Status refused = check_state<FmiCall::Terminate>(instance, kTerminate);
      refused != fmi2OK)
    return refused;
  fmi2Status status = fmi2OK;
  // Only a model-exchange instance runs the terminal section here; fmiTerminate sends other
  // instances to fmiTerminateSlave.
  if (instance->fmuType == fmi2ModelExchange) {
    log_message(instance, instance->instanceName, fmi2OK, "", "%s", kTerminate);
    status = terminal_model_call(instance);
  }
  finish_termination(instance);
  return status;
}

fmi2Status fmiTerminateSlave(ModelInstance* instance) noexcept {
  log_message(instance, instance->instanceName, fmi2OK, "", "%s...", kTerminate);
  if (const fmi2Status refused = check_state<FmiCall::Terminate>(instance, kTerminate);
      refused != fmi2OK)
    return refused;
  const fmi2Status status = terminal_model_call(instance);
  // Under inline integration, enter-initialization built no integrator, so there is none to tear
  // down.
  if (instance->sharedInts[SharedInlineIntegration] == 0) terminate_integrator(instance);
  finish_termination(instance);
  log_message(instance, instance->instanceName, fmi2OK, "", "%s completed", kTerminate);
  return status;
}

fmi2Status terminate_on_error(ModelInstance* instance) noexcept {
  // An instance that was never initialized has no terminal section or integrator to close, so it
  // goes straight to Terminated; an already Terminated one is left alone; every path answers
  // fmi2Error.
  if (instance->state == Instantiated)
    instance->state = Terminated;
  else if (instance->state != Terminated)
    fmiTerminate(instance);
  return fmi2Error;
}

fmi2Status fmiTerminate(ModelInstance* instance) noexcept {
  return instance->fmuType != fmi2ModelExchange ? fmiTerminateSlave(instance)
                                                : fmiTerminateModel(instance);
}

void profiling_report(ModelInstance* instance) noexcept {
  int count = 0;
  const ProfilingEntry* table = GetProfilingTable(instance->dataBlock, &count);
  if (table == nullptr || count <= 0) return;
  double overhead = 0.0;
  bool haveOverhead = false;
  long long totalCalls = 0;
  for (int i = 0; i < count; ++i) {
    if (table[i].calls <= 0) continue;
    // The overhead per call is the smallest minimum time among entries that were called; for
    // example, minima of 3 us and 5 us give 3 us.
    if (!haveOverhead || table[i].min < overhead) overhead = table[i].min;
    haveOverhead = true;
    totalCalls += table[i].calls;
  }
  if (totalCalls == 0) return;
  log_message(instance, instance->instanceName, fmi2OK, "",
              "\nProfiling information for the blocks.\n"
              "Estimated overhead per call %11.2f[us] total %12.3f[s]\n"
              "the estimated overhead has been subtracted below.\n"
              "Name of block   , Block, Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),"
              "   Called\n",
              overhead * 1e6, overhead * static_cast<double>(totalCalls));
  for (int i = 0; i < count; ++i) {
    const ProfilingEntry& e = table[i];
    if (e.calls <= 0) continue;
    // Overhead times calls is taken off the block's total: 3 us of overhead over 1000 calls
    // removes 0.003 s.
    const double own = overhead * e.calls;
    log_message(instance, "", fmi2OK, "", "%-16.16s: %5d, %12.3f, %11.2f (%11.2f to %11.2f), %8d\n",
                e.name != nullptr ? e.name : "", i, e.total - own, (e.total - own) / e.calls * 1e6,
                (e.min - overhead) * 1e6, (e.max - overhead) * 1e6, e.calls);
  }
}
