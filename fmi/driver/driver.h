// The one road from the FMI layer to the model, and the initialization and terminate steps
// built on it.
#pragma once

#include "model_data_block.h"
#include "model_instance.h"
#include "model_interface.h"

// Calls the model with the instance's arrays after adjusting CallMode and the demand to the
// instance's state. Returns the model's QiErr (0 success; -995..-990 count as 0). When
// `name` is given a failure is logged under it; when `converged` is given it receives 1 when
// the model ended consistent (CallMode 0).
int call_dsblock(ModelInstance* instance, int demand, const char* name, int* converged) noexcept;

// Calls the model with the instance's arrays exactly as they stand (no CallMode or demand
// adjustment); the instance receives the model's messages for the duration of the call
// (they are routed through its data block, whose owner it is).
void invoke_model(ModelInstance* instance, int* demand) noexcept;

// QiErr codes -995 to -990 are informational and count as success.
inline bool is_informational(int qiErr) noexcept { return qiErr >= -995 && qiErr <= -990; }

// "%s: dsblock_ failed, QiErr = %d" with the name and the instance's QiErr, at fmi2Error.
void log_failed_model_call(ModelInstance* instance, const char* name) noexcept;

// Puts the instance's arrays and fields into its model-call record; instantiation does it
// once all of them exist.
void fill_model_call(ModelInstance* instance) noexcept;

// The model call itself, with the arguments of the instance.
__attribute__((always_inline)) inline void call_model(ModelInstance* instance,
                                                      int* demand) noexcept {
  if (instance->dataBlock != nullptr) {
#ifdef OSC_FULL_MODEL_PATH
    dsblock_data_(demand, &instance->computedLevel, &instance->time, instance->states, nullptr,
                  instance->inputs, instance->parameters, nullptr, nullptr,
                  instance->derivatives, instance->outputs, instance->auxiliaries,
                  instance->crossings, instance->modelSharedReals, instance->modelSharedInts,
                  instance->stringValues, instance->dataBlock, &instance->qiErr, 0);
#else
    // dsblock_data_ with the arguments in the instance's record. A call of the instance made
    // while one of its own is in progress (from a host callback) gives the outer call its
    // demand and states back.
    ModelCallArgs& call = instance->modelCall;
    int* const outerDemand = call.demand;
    double* const outerStates = call.states;
    call.demand = demand;
    call.states = instance->states;
    dsblock_call_(&call);
    call.demand = outerDemand;
    call.states = outerStates;
#endif
  } else {
    dsblock_(demand, &instance->computedLevel, &instance->time, instance->states, nullptr,
             instance->inputs, instance->parameters, nullptr, nullptr, instance->derivatives,
             instance->outputs, instance->auxiliaries, instance->crossings,
             instance->modelSharedReals, instance->modelSharedInts, instance->stringValues,
             &instance->qiErr);
  }
}

// call_dsblock, inline for the callers on a host's integration loop.
__attribute__((always_inline)) inline int call_dsblock_inline(ModelInstance* instance,
                                                              int demand, const char* name,
                                                              int* converged) noexcept {
  ModelDataBlock* const block = instance->dataBlock;
  // The CallMode word is read and written in place: this runs for every evaluation.
  int& callMode = BlockOrStatic(block)->callMode;
  switch (instance->state) {
    case InitializationMode:
      demand = 0;
      [[fallthrough]];
    case Instantiated:
      if (callMode == 0) callMode = 5;
      break;
    case EventMode:
    case EventModeIterating:
      if (instance->firstEventCall) {
        callMode = 2;
        instance->firstEventCall = 0;
      } else if (callMode == 0) {
        callMode = 5;
      }
      demand = 5;
      break;
    default:
      break;
  }

  instance->qiErr = 0;
  call_model(instance, &demand);

  if (converged != nullptr) *converged = callMode == 0 ? 1 : 0;
  callMode = 0;
  instance->dirty = 0;
  if (is_informational(instance->qiErr)) instance->qiErr = 0;
  if (instance->qiErr == 0) return 0;
  if (name != nullptr) log_failed_model_call(instance, name);
  return instance->qiErr;
}

// Logs the block profiling table of the instance's model, when it has entries with calls.
void profiling_report(ModelInstance* instance) noexcept;
