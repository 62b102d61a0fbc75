// The one road from the FMI layer to the model.
#pragma once

#include "model_call_codes.h"
#include "model_data_block.h"
#include "model_instance.h"
#include "model_interface.h"

// "%s: dsblock_ failed, QiErr = %d" with the name and the instance's QiErr, at fmi2Error.
void log_failed_model_call(ModelInstance* instance, const char* name) noexcept;

// Puts the instance's arrays and fields into its model-call record; instantiation does it
// once all of them exist.
void fill_model_call_args(ModelInstance* instance) noexcept;

// The model entry (dsblock_data_, or dsblock_ for a model without a data block) with the
// instance's arguments exactly as they stand: no CallMode or demand adjustment, no QiErr
// mapping. The instance receives the model's messages for the duration of the call (they
// are routed through its data block, whose owner it is).
__attribute__((always_inline)) inline void call_model_entry(ModelInstance* instance,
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
    ModelCallArgs& call = instance->modelCallArgs;
    int* const outerDemand = call.demand;
    double* const outerStates = call.states;
    call.demand = demand;
    call.states = instance->states;
    dsblock_args_(&call);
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

// The one road of the FMI layer to the model: calls the model with the instance's arrays
// after adjusting CallMode and the demand to the instance's state. Returns the model's QiErr
// (kQiSuccess, which the informational codes become, or the failure). When `name` is given a
// failure is logged under it; when `converged` is given it receives 1 when the model ended
// consistent. Inline: it runs for every evaluation, on a host's integration loop too.
__attribute__((always_inline)) inline int call_dsblock(ModelInstance* instance, int demand,
                                                       const char* name,
                                                       int* converged) noexcept {
  ModelDataBlock* const block = instance->dataBlock;
  // The CallMode word is read and written in place.
  int& callMode = BlockOrStatic(block)->callMode;
  switch (instance->state) {
    case InitializationMode:
      demand = kDemandInitialization;
      [[fallthrough]];
    case Instantiated:
      if (callMode == kCallModeIterate) callMode = kCallModeSinglePass;
      break;
    case EventMode:
    case EventModeIterating:
      if (instance->firstEventCall) {
        callMode = kCallModeFirstPass;
        instance->firstEventCall = 0;
      } else if (callMode == kCallModeIterate) {
        callMode = kCallModeSinglePass;
      }
      demand = kDemandEventUpdate;
      break;
    default:
      break;
  }

  instance->qiErr = kQiSuccess;
  call_model_entry(instance, &demand);

  if (converged != nullptr) *converged = callMode == kCallModeConsistent ? 1 : 0;
  callMode = kCallModeIterate;
  instance->dirty = 0;
  if (is_informational(instance->qiErr)) instance->qiErr = kQiSuccess;
  if (instance->qiErr == kQiSuccess) return kQiSuccess;
  if (name != nullptr) log_failed_model_call(instance, name);
  return instance->qiErr;
}
