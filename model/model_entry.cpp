// Model entry: the entry points, the error trap and the quick start of a plain evaluation
// around the generated equation sections; every other call goes through the event
// iteration (event_iteration.cpp), whose initialization may take the homotopy continuation
// (homotopy_continuation.cpp).
//
// Everything here runs inside a model call and can be unwound by longjmp from an error
// report: no object with a destructor lives in these frames.
#include <csetjmp>

#include "event_iteration.h"
#include "homotopy_continuation.h"
#include "model_call_codes.h"
#include "model_data_block.h"
#include "model_interface.h"
#include "shared_slots.h"
#include "thread_state.h"

namespace {

// A demand of the levels with sections of their own (kDemandOutputs to kDemandCrossings), in
// one unsigned comparison.
inline bool section_level_demand(int demand) noexcept {
  return static_cast<unsigned>(demand - kDemandOutputs) <=
         static_cast<unsigned>(kDemandCrossings - kDemandOutputs);
}

// A plain evaluation: outputs, derivatives or crossing functions in CallMode
// kCallModeIterate with no parameter change, of a block that knows its sizes. For it the call
// bookkeeping comes down to the constant stores of start_plain_call: no initialization, no
// event, no iteration in progress, nothing the inline-integration shortcut looks at.
inline bool plain_call(const ModelCallArgs& call) noexcept {
  const ModelDataBlock* b = call.dataBlock;
  return section_level_demand(*call.demand) && b->callMode == kCallModeIterate &&
         b->lastParameterCount == call.sharedInts[SharedParameterChanges] && b->sizesKnown;
}

// The call bookkeeping of a plain evaluation: what start_call and the event start and pass
// prologue store in that case, and nothing else (lastParameterCount already holds the
// counter).
inline void start_plain_call(const ModelCallArgs& call) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  b->time = *call.time;
  b->initCall = 0;
  b->eventHandled = 0;
  for (int& e : b->eventBookkeeping) e = 0;
  b->parametersChanged = 0;
  b->eventInCall = 0;
  call.sharedInts[SharedEventFlag] = 0;
  b->errorFlag = kQiSuccess;
  b->homotopyStepReduced = 0;
  b->repeatPass = 0;
  b->iterationCount = 1;
  b->eventTriggered = 0;
  b->parameterPassFlag = 0;
}

// A pass that ended consistent with nothing to follow up: no failure, homotopy, repeat,
// event, re-initialization, pending initialization, further iteration, crossing step control
// or relation bookkeeping. The end of the call then only stores the computed level (the
// full path's other stores find their values in place). The words are or-ed rather than
// tested one by one: they are all read anyway, and each is 0 when nothing follows.
static_assert(kQiSuccess == 0 && kCallModeConsistent == 0 && kNoReinit == 0,
              "plain_end tests the words it ors for 0");
inline bool plain_end(const ModelCallArgs& call) noexcept {
  const ModelDataBlock* b = call.dataBlock;
  return (*call.qiErr | b->repeatPass | b->callMode | b->eventTriggered | b->reinitRequest |
          b->initCall | b->initPending | b->eventInCall | b->errorFlag | b->homotopyActive |
          call.sharedInts[SharedCrossingControl]) == 0 &&
         b->iterationCount == 1;
}

// A call that names no block or no shared arrays: the static block, and the block's own
// shared arrays; a call without shared arrays fails.
__attribute__((noinline)) void call_with_defaults(const ModelCallArgs& args) noexcept {
  ModelCallArgs call = args;
  call.dataBlock = BlockOrStatic(call.dataBlock);
  if (call.sharedReals == nullptr) call.sharedReals = call.dataBlock->sharedRealsLink;
  if (call.sharedInts == nullptr) call.sharedInts = call.dataBlock->sharedIntsLink;
  if (call.sharedReals == nullptr || call.sharedInts == nullptr) {
    *call.qiErr = kQiEvaluationFailed;
    return;
  }
  dsblock_args_(&call);
}

}  // namespace

extern "C" int dsblock_data_(int* demand, int* computedLevel, double* time, double* states,
                             void* reserved5, double* inputs, double* parameters,
                             void* reserved8, void* reserved9, double* derivatives,
                             double* outputs, double* auxiliaries, double* crossings,
                             double* sharedReals, int* sharedInts, char** stringValues,
                             ModelDataBlock* dataBlock, int* qiErr, int reserved) noexcept {
  (void)reserved;
  const ModelCallArgs call = {demand, computedLevel, time, states, reserved5, inputs,
                              parameters, reserved8, reserved9, derivatives, outputs,
                              auxiliaries, crossings, sharedReals, sharedInts, stringValues,
                              dataBlock, qiErr};
  dsblock_args_(&call);
  return 0;
}

extern "C" void dsblock_args_(const ModelCallArgs* args) noexcept {
  // A call without block or shared arrays comes back here with them resolved.
  if (args->dataBlock == nullptr || args->sharedReals == nullptr || args->sharedInts == nullptr) {
    call_with_defaults(*args);
    return;
  }
  const ModelCallArgs& call = *args;
  ThreadState* const ts = CachedThreadState(&call.dataBlock->threadCache);
  if (ts == nullptr) {
    *call.qiErr = kQiEvaluationFailed;
    return;
  }

  // Error trap: an error reported anywhere in the evaluation lands here. What the call
  // replaces in the thread's record (the jump point and block of an outer call, when a host
  // callback of that call made this one) is given back on both ways out.
  ModelCallFrame frame;
  EnterModelCall(ts, &frame, call.dataBlock);
  jmp_buf landing;
  if (setjmp(landing) != 0) {
    UnwindModelCall(ts, &frame);
    *call.computedLevel = kNothingComputed;  // a retried evaluation must compute afresh
    drop_homotopy(call.dataBlock);
    *call.qiErr = kQiEvaluationFailed;
    return;
  }
  ts->jumpPoint = &landing;
  // A plain evaluation whose pass ends plainly takes the constant stores of the full path;
  // any other goes the full way, after the pass when that was made already.
  if (kQuickWays && plain_call(call)) {
    start_plain_call(call);
    run_equations(call, ts);
    if (plain_end(call)) *call.computedLevel = *call.demand;
    else run_event_iteration(call, true);
  } else {
    run_event_iteration(call, false);
  }
  LeaveModelCall(ts, &frame);
}

extern "C" int dsblock_(int* demand, int* computedLevel, double* time, double* states,
                        void* reserved5, double* inputs, double* parameters, void* reserved8,
                        void* reserved9, double* derivatives, double* outputs,
                        double* auxiliaries, double* crossings, double* sharedReals,
                        int* sharedInts, char** stringValues, int* qiErr) noexcept {
  dsblock_data_(demand, computedLevel, time, states, reserved5, inputs, parameters, reserved8,
                reserved9, derivatives, outputs, auxiliaries, crossings, sharedReals,
                sharedInts, stringValues, StaticModelDataBlock(), qiErr, 0);
  return 0;
}
