// Model entry: the error trap, initialization bookkeeping, event iteration and homotopy
// continuation around the generated equation sections.
//
// Everything here runs inside a model call and can be unwound by longjmp from an error
// report: no object with a destructor lives in these frames.
#include <csetjmp>
#include <cstdint>

#include "model_data_block.h"
#include "model_interface.h"
#include "runtime_globals.h"
#include "runtime_messages.h"
#include "shared_slots.h"
#include "thread_state.h"
#include "crossing_step_control.h"

namespace {

constexpr int kIterationLimit = 25;

// Homotopy step control.
constexpr double kHomotopyFirstStep = 0.1;
constexpr double kHomotopyDoubleBelow = 0.08;
constexpr double kHomotopyProgressSteps = 6.0;
constexpr double kHomotopyGrow = 2.0;
constexpr double kHomotopyShrink = 0.5;
constexpr double kHomotopyMinStep = 1e-4;
constexpr double kHomotopyClip = 0.999999999;

constexpr double kCrossingReset = 0.1;
constexpr double kCrossingInitial = 1.0;

// Refreshes the block's copy of the model's sizes.
void refresh_sizes(ModelDataBlock* b) noexcept {
  int nx = 0, unused2 = 0, nu = 0, ny = 0, nw = 0, np = 0, ns = 0, nCrossControl = 0;
  int nRelations = 0, unused10 = 0, unused11 = 0;
  model_sizes_(&nx, &unused2, &nu, &ny, &nw, &np, &ns, &nCrossControl, &nRelations, &unused10,
               &unused11);
  b->stateCount = nx;
  b->crossControlCount = nCrossControl;
  b->relationCount =
      nRelations < 0 ? 0 : (nRelations < kBlockRelations ? nRelations : kBlockRelations);
  b->sizesKnown = 1;
}

// Relations the block can hold bookkeeping for.
int relation_count(ModelDataBlock* b) noexcept {
  if (!b->sizesKnown) refresh_sizes(b);
  return b->relationCount;
}

void clear_relation_active(ModelDataBlock* b, int nRel) noexcept {
  for (int i = 1; i <= nRel; ++i) b->relationActive[i] = 0;
}

// Ends a homotopy continuation: lambda back at the actual equations. A continuation lives
// within one initialization call, so one that failed or was unwound must leave nothing behind
// for later calls.
void drop_homotopy(ModelDataBlock* b) noexcept {
  b->homotopyActive = 0;
  b->homotopyLambda = 1.0;
}

// The iteration limit in force. A block that has seen no initialization call yet (a terminal
// call right after instantiation) still holds 0, which would fail every call on its first pass.
int iteration_limit(const ModelDataBlock* b) noexcept {
  return b->maxIterations > 0 ? b->maxIterations : kIterationLimit;
}

// Adds one to the parameter counter as an unsigned 32-bit count.
void bump_counter(int* counter) noexcept {
  *counter = static_cast<int>(static_cast<uint32_t>(*counter) + 1u);
}

// Whether the quick ways through a call below may be taken; a build with
// OSC_FULL_MODEL_PATH takes every step of every call (the reference the quick ways are
// tested against).
#ifdef OSC_FULL_MODEL_PATH
constexpr bool kQuickWays = false;
#else
constexpr bool kQuickWays = true;
#endif

// A plain evaluation: outputs, derivatives or crossing functions (demand 1 to 3) in
// CallMode 0 with no parameter change, of a block that knows its sizes. For it the call
// bookkeeping comes down to the constant stores of start_plain_call: no initialization, no
// event, no iteration in progress, nothing the inline-integration shortcut looks at.
inline bool plain_call(const ModelCallArgs& call) noexcept {
  const ModelDataBlock* b = call.dataBlock;
  return static_cast<unsigned>(*call.demand - 1) < 3u && b->callMode == 0 &&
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
  b->errorFlag = 0;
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
// tested one by one: they are all read anyway.
inline bool plain_end(const ModelCallArgs& call) noexcept {
  const ModelDataBlock* b = call.dataBlock;
  return (*call.qiErr | b->repeatPass | b->callMode | b->eventTriggered | b->reinitRequest |
          b->initCall | b->initPending | b->eventInCall | b->errorFlag | b->homotopyActive |
          call.sharedInts[SharedCrossingControl]) == 0 &&
         b->iterationCount == 1;
}

// One pass of the equations.
inline void run_equations(const ModelCallArgs& call, ThreadState* ts) noexcept {
  if constexpr (kQuickWays) {
    model_equations_args_(&call, ts);
  } else {
    model_equations_(call.demand, call.computedLevel, call.time, call.states, call.reserved5,
                     call.inputs, call.parameters, call.reserved8, call.reserved9,
                     call.derivatives, call.outputs, call.auxiliaries, call.crossings,
                     call.sharedReals, call.sharedInts, call.stringValues, call.dataBlock,
                     call.qiErr);
  }
}

// Call bookkeeping up to the event start; returns the number of relations.
inline int start_call(const ModelCallArgs& call) noexcept {
  int* const demand = call.demand;
  int* const computedLevel = call.computedLevel;
  double* const time = call.time;
  double* const crossings = call.crossings;
  double* const sr = call.sharedReals;
  int* const si = call.sharedInts;
  ModelDataBlock* const b = call.dataBlock;

  // Call bookkeeping. Up to the inline shortcut the block's initCall and eventInCall are the
  // ones set here and the demand is the caller's: locals spare rereading them after each store
  // to the shared arrays.
  const int demanded = *demand;
  const int initCall = demanded == 0 ? 1 : 0;
  b->time = *time;
  b->initCall = initCall;
  b->eventHandled = 0;
  if (b->callMode == 0 || b->callMode == 2) {
    for (int& e : b->eventBookkeeping) e = 0;
    if (initCall) {
      b->lastParameterCount = 0;
      bump_counter(&si[SharedParameterChanges]);
    }
  }
  const int parameterCount = si[SharedParameterChanges];
  b->parametersChanged = (b->lastParameterCount != parameterCount) ? 1 : 0;
  if (b->parametersChanged) *computedLevel = 0;
  b->lastParameterCount = parameterCount;
  const int eventInCall =
      (initCall || demanded == 5 || demanded == 7 || b->parametersChanged) ? 1 : 0;
  b->eventInCall = eventInCall;
  si[SharedEventFlag] = eventInCall;
  if (initCall) b->initCount += 1;
  b->errorFlag = 0;

  // Start of initialization. A continuation left behind by a failed or unwound call is
  // dropped: every initialization starts without homotopy.
  if (initCall) {
    ClearEventTimeMarks(b);
    b->initTime = b->time;
    b->initPending = 1;
    si[SharedMessageFlags] = 0;
    b->maxIterations = kIterationLimit;
    b->initEpsilon = 1e-10;
    b->relationsPending = 1;
    drop_homotopy(b);
    refresh_sizes(b);
  }
  const int nRel = relation_count(b);

  // An event consumes the step-event request.
  if (eventInCall && !b->inlineIntegration) si[SharedStepEventRequest] = 0;

  // Crossing values start positive.
  if (initCall) {
    for (int k = 0; k < 2 * nRel; ++k) {
      b->relationValues[k] = kCrossingInitial;
      crossings[k] = kCrossingInitial;
    }
    for (auto& row : b->initArrays)
      for (double& v : row) v = 0.0;
  }

  // Outside an iteration in progress the passes are counted afresh.
  if (b->callMode < 3) b->iterationCount = 0;

  // Inline integration: an event update with nothing due is a plain evaluation.
  if (b->inlineIntegration && demanded == 5 && sr[SharedNextTimeEvent] > b->time &&
      si[SharedStepEventRequest] == 0) {
    b->eventInCall = 0;
    *demand = 4;
    b->iterationCount = 1;
  }

  return nRel;
}

// One evaluation: bookkeeping, event iteration and homotopy continuation. The arguments are
// read from the call record where they are used rather than copied, which keeps this
// frequently run function from spilling a copy of every argument.
// With `passDone` the call's first pass has been made already (by the quick start of a
// plain evaluation) and the evaluation goes on right after it.
__attribute__((noinline)) void evaluate(const ModelCallArgs& call, bool passDone) noexcept {
  int* const& demand = call.demand;
  int* const& computedLevel = call.computedLevel;
  double* const& time = call.time;
  double* const& states = call.states;
  void* const& reserved5 = call.reserved5;
  double* const& inputs = call.inputs;
  double* const& parameters = call.parameters;
  void* const& reserved8 = call.reserved8;
  void* const& reserved9 = call.reserved9;
  double* const& derivatives = call.derivatives;
  double* const& outputs = call.outputs;
  double* const& auxiliaries = call.auxiliaries;
  double* const& crossings = call.crossings;
  double* const& sr = call.sharedReals;
  int* const& si = call.sharedInts;
  char** const& stringValues = call.stringValues;
  ModelDataBlock* const& b = call.dataBlock;
  int* const& qiErr = call.qiErr;

  int nRel;
  if (passDone) {
    nRel = b->relationCount;
    goto after_pass;
  }
  nRel = start_call(call);

  // A single pass inside an event phase skips the event start and the pass prologue.
  if (b->callMode == 5) goto pass;

event_start:
  if (b->eventInCall) {
    sr[SharedNextTimeEvent] = kNoTimeEvent;
    b->eventHandled = 1;
  }
  if (*demand == 4 || (b->eventInCall && b->callMode != 3 && b->callMode != 4))
    clear_relation_active(b, nRel);
  if (b->eventInCall) model_event_hook_(b);

pass_prologue:
  b->homotopyStepReduced = 0;
  if (b->eventInCall) b->eventCount += 1;
  if (b->iterationCount % 11 == 10) clear_relation_active(b, nRel);
  b->repeatPass = 0;
  b->iterationCount += 1;
  b->eventTriggered = 0;
  b->parameterPassFlag = 0;

pass:
  run_equations(call, nullptr);

after_pass:

  // Only a pass that did not simply succeed can start or drive a homotopy.
  if (*qiErr != 0) {
    // A failed first pass of an initialization may start the homotopy method.
    if (*qiErr >= 1 && *qiErr <= 4 && b->initTime >= b->time && b->iterationCount <= 1 &&
        b->homotopyUsed && !b->homotopyActive && b->homotopyStartCount != b->initCount) {
      b->homotopyStartCount = b->initCount;
      if (!(si[SharedMessageFlags] & kQuietFlag))
        RuntimeMessage("Trying to solve non-linear system using global homotopy-method.");
      b->homotopyActive = 1;
      b->homotopyStep = kHomotopyFirstStep;
      b->homotopyLastLambda = 0.0;
      *qiErr = -997;
    }

    // Homotopy continuation.
    if (*qiErr == -997) {
      if (b->homotopyActive && !(b->homotopyLambda == 0.0)) {
        b->homotopyLambda = 0.0;
        model_homotopy_hook_(time, states, reserved5, inputs, parameters, reserved8, reserved9,
                             derivatives, outputs, auxiliaries, crossings, sr, si, stringValues,
                             b);
        b->errorFlag = 0;
        *qiErr = 0;
        goto pass;
      }
    } else if (*qiErr == -996) {
      if (b->homotopyActive) {
        b->errorFlag = 0;
        *qiErr = 0;
        if (b->homotopyLambda < 1.0) {
          if (b->homotopyStep < kHomotopyDoubleBelow &&
              b->homotopyLambda >
                  b->homotopyLastLambda + kHomotopyProgressSteps * b->homotopyStep)
            b->homotopyStep = kHomotopyGrow * b->homotopyStep;
          b->homotopyLambda += b->homotopyStep;
          if (b->homotopyLambda > kHomotopyClip) b->homotopyLambda = 1.0;
          b->homotopyStepReduced = 0;
          model_homotopy_hook_(time, states, reserved5, inputs, parameters, reserved8,
                               reserved9, derivatives, outputs, auxiliaries, crossings, sr, si,
                               stringValues, b);
          goto pass;
        }
        b->homotopyActive = 0;
      }
    } else if (b->homotopyActive) {
      if (b->homotopyLambda <= 0.0) {
        RuntimeMessage("Error: could not solve simplified initialization for homotopy method.");
      } else if (b->homotopyStep <= kHomotopyMinStep) {
        if (b->homotopyLastLambda > 0.0)
          RuntimeMessage(
              "Error: adaptive homotopy method got stuck after starting. Can set scripting "
              "flag Advanced.DebugHomotopy=true; simulate again, and open continuation.csv to "
              "investigate");
        else
          RuntimeMessage(
              "Error: adaptive homotopy method could not start using actual - check that "
              "actual and simplified arguments are similar.");
      } else {
        b->errorFlag = 0;
        *qiErr = 0;
        b->homotopyLambda -= b->homotopyStep;
        b->homotopyStep = kHomotopyShrink * b->homotopyStep;
        b->homotopyLastLambda = b->homotopyLambda;
        b->homotopyLambda += b->homotopyStep;
        RuntimeMessage("Error: reducing step size for homotopy.");
        b->homotopyStepReduced = 1;
        model_homotopy_hook_(time, states, reserved5, inputs, parameters, reserved8, reserved9,
                             derivatives, outputs, auxiliaries, crossings, sr, si, stringValues,
                             b);
        goto pass;
      }
    }
  }

  // The equations asked for one more pass.
  if (b->repeatPass) goto pass_prologue;

  // A pass with the sections skipped ends that mode.
  if (b->callMode == -1) b->callMode = 0;

  // Inline integration: a crossing that changed sign turns the evaluation back into an
  // event update.
  if (b->inlineIntegration && *demand == 4 && b->iterationCount == 2) {
    for (int k = 0; k < 2 * nRel; ++k)
      if (b->relationValues[k] * crossings[k] < 0.0) b->eventTriggered = 1;
    if (b->eventTriggered) {
      *demand = 5;
      b->eventInCall = 1;
      b->iterationCount = 0;
      goto event_start;
    }
  }

  // A relation that changed means the call handled an event.
  if (b->eventTriggered) b->eventHandled = 1;

  // Consistent or not.
  const int limit = iteration_limit(b);
  if (b->reinitRequest != 0 || (((b->initCall && nRel >= 1) || b->eventTriggered) &&
                                b->iterationCount <= limit)) {
    if (b->errorFlag != 0) goto end;
    if (si[SharedMessageFlags] & kDiagnosticsFlag) {
      if (b->callMode == 0 || b->callMode == 4)
        RuntimeMessage("Iterating to find consistent restart conditions.");
    } else if (b->iterationCount == limit && !(si[SharedMessageFlags] & kQuietFlag)) {
      RuntimeMessage("");
      RuntimeMessage("On the final iteration for restart conditions we get:");
      si[SharedMessageFlags] |= kDiagnosticsFlag;
    }
    if (b->reinitRequest == 1) {
      b->reinitRequest = 2;
    } else {
      b->initCall = 0;
      b->reinitRequest = 0;
    }
    b->parametersChanged = (b->parametersChanged && b->parameterPassFlag) ? 1 : 0;
    b->eventInCall = 1;
    *computedLevel = 0;
    if (b->callMode == 4) {
      b->callMode = 0;
      goto pass_prologue;
    }
    if (b->callMode == 0) goto pass_prologue;
    b->callMode = 3;
    goto end;
  }
  if (b->iterationCount > limit) {
    RuntimeMessage("");
    RuntimeMessageReal("ERROR: Finding consistent restart conditions failed at time: ", b->time);
    RuntimeMessage("");
    *qiErr = 1;
    b->errorFlag = 1;
    goto end;
  }

  // Consistent.
  if (b->callMode != 0) {
    for (int k = 0; k < kBlockItems; ++k) b->iterationArrays[0][k] = b->iterationArrays[1][k];
  }
  b->callMode = 0;
  b->initCall = b->initPending;
  b->initPending = 0;
  if (((b->initCall && nRel >= 1) || b->eventTriggered || b->iterationCount > 1) &&
      (si[SharedMessageFlags] & kDiagnosticsFlag))
    RuntimeMessageReal("      during event at Time : ", b->time);
  if (b->initCall) RuntimeResetDelayCounters();
  if (si[SharedCrossingControl] != 0)
    CrossingStepControl(b, b->time, b->initCall, b->eventInCall, crossings,
                        b->crossControlCount, derivatives,
                        si[SharedCrossingControl] == 1 ? b->stateCount : 0, sr);
  if (b->eventInCall) {
    for (int i = 1; i <= nRel; ++i) {
      if (b->relationActive[i]) {
        b->relationFlags[i] &= 3;
      } else if ((b->relationFlags[i] & 2) || crossings[2 * i - 1] == 0.0) {
        crossings[2 * i - 2] = kCrossingReset;
        crossings[2 * i - 1] = kCrossingReset;
        b->relationFlags[i] &= 1;
      }
    }
    if (b->inlineIntegration)
      for (int k = 0; k < 2 * nRel; ++k) b->relationValues[k] = crossings[k];
  }
  *computedLevel = *demand;

end:
  if (b->errorFlag != 0 && *qiErr == 0) *qiErr = b->errorFlag;
  // A continuation still active here was abandoned (a homotopy failure or -997).
  if (b->homotopyActive) drop_homotopy(b);
}

// A call that names no block or no shared arrays: the static block, and the block's own
// shared arrays; a call without shared arrays fails.
__attribute__((noinline)) void resolved_model_call(const ModelCallArgs& args) noexcept {
  ModelCallArgs call = args;
  call.dataBlock = BlockOrStatic(call.dataBlock);
  if (call.sharedReals == nullptr) call.sharedReals = call.dataBlock->sharedRealsLink;
  if (call.sharedInts == nullptr) call.sharedInts = call.dataBlock->sharedIntsLink;
  if (call.sharedReals == nullptr || call.sharedInts == nullptr) {
    *call.qiErr = 1;
    return;
  }
  dsblock_call_(&call);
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
  dsblock_call_(&call);
  return 0;
}

extern "C" void dsblock_call_(const ModelCallArgs* args) noexcept {
  // A call without block or shared arrays comes back here with them resolved.
  if (args->dataBlock == nullptr || args->sharedReals == nullptr || args->sharedInts == nullptr) {
    resolved_model_call(*args);
    return;
  }
  const ModelCallArgs& call = *args;
  ThreadState* const ts = CachedThreadState(&call.dataBlock->threadCache);
  if (ts == nullptr) {
    *call.qiErr = 1;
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
    *call.computedLevel = 0;  // a retried evaluation must compute afresh
    drop_homotopy(call.dataBlock);
    *call.qiErr = 1;
    return;
  }
  ts->jumpPoint = &landing;
  // A plain evaluation whose pass ends plainly takes the constant stores of the full path;
  // any other goes the full way, after the pass when that was made already.
  if (kQuickWays && plain_call(call)) {
    start_plain_call(call);
    run_equations(call, ts);
    if (plain_end(call)) *call.computedLevel = *call.demand;
    else evaluate(call, true);
  } else {
    evaluate(call, false);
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
