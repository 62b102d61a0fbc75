// The event iteration: call bookkeeping, event start, pass prologue, the consistency check
// after each pass with its iteration limit, and the end of a consistent event.
#include "event_iteration.h"

#include <cstdint>

#include "crossing_step_control.h"
#include "homotopy_continuation.h"
#include "model_call_codes.h"
#include "model_data_block.h"
#include "runtime_globals.h"
#include "runtime_messages.h"
#include "shared_slots.h"

namespace {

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

// Clears the relations' active marks. The callers test for relations before their
// conditions: a model without relations (the common case) has no marks, and skips the
// conditions' work as well.
void clear_relation_active(ModelDataBlock* b, int nRel) noexcept {
  for (int i = 1; i <= nRel; ++i) b->relationActive[i] = 0;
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
  const int initCall = demanded == kDemandInitialization ? 1 : 0;
  b->time = *time;
  b->initCall = initCall;
  b->eventHandled = 0;
  if (b->callMode == kCallModeIterate || b->callMode == kCallModeFirstPass) {
    for (int& e : b->eventBookkeeping) e = 0;
    if (initCall) {
      b->lastParameterCount = 0;
      bump_counter(&si[SharedParameterChanges]);
    }
  }
  const int parameterCount = si[SharedParameterChanges];
  b->parametersChanged = (b->lastParameterCount != parameterCount) ? 1 : 0;
  if (b->parametersChanged) *computedLevel = kNothingComputed;
  b->lastParameterCount = parameterCount;
  const bool eventCall = initCall || demanded == kDemandEventUpdate ||
                         demanded == kDemandTerminal || b->parametersChanged;
  const int eventInCall = eventCall ? 1 : 0;
  b->eventInCall = eventInCall;
  si[SharedEventFlag] = eventInCall;
  if (initCall) b->initCount += 1;
  b->errorFlag = kQiSuccess;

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
  if (b->callMode < kCallModeAnotherPass) b->iterationCount = 0;

  // Inline integration: an event update with nothing due is a plain evaluation.
  if (b->inlineIntegration && demanded == kDemandEventUpdate &&
      sr[SharedNextTimeEvent] > b->time && si[SharedStepEventRequest] == 0) {
    b->eventInCall = 0;
    *demand = kDemandEventIndicators;
    b->iterationCount = 1;
  }

  return nRel;
}

// Where a round of the evaluation begins: a round runs the steps from there on, in this
// order, and ends with what follows the pass.
enum Step : int { kEventStart, kPassPrologue, kPass, kPassResult, kCallOver };

// Event start: no time event until one is registered again, the relations' active marks
// cleared for a new event or a full recomputation, and the model's event hook.
void start_event(const ModelCallArgs& call, int nRel) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  if (b->eventInCall) {
    call.sharedReals[SharedNextTimeEvent] = kNoTimeEvent;
    b->eventHandled = 1;
  }
  if (nRel > 0 && (*call.demand == kDemandEventIndicators ||
                   (b->eventInCall && b->callMode != kCallModeAnotherPass &&
                    b->callMode != kCallModeContinue)))
    clear_relation_active(b, nRel);
  if (b->eventInCall) model_event_hook_(b);
}

// Pass prologue: the pass is counted and what the equations report per pass is cleared.
void start_pass(ModelDataBlock* b, int nRel) noexcept {
  b->homotopyStepReduced = 0;
  if (b->eventInCall) b->eventCount += 1;
  if (nRel > 0 && b->iterationCount % kRelationRestartPeriod == kRelationRestartPeriod - 1)
    clear_relation_active(b, nRel);
  b->repeatPass = 0;
  b->iterationCount += 1;
  b->eventTriggered = 0;
  b->parameterPassFlag = 0;
}

// Inline integration: after the pass of an event update that the shortcut made a plain
// evaluation (its iteration count starts at 1), a crossing that changed sign against the
// values saved at the last event turns the call back into an event update. True when it did.
bool back_to_event_update(const ModelCallArgs& call, int nRel) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  if (!b->inlineIntegration || *call.demand != kDemandEventIndicators || b->iterationCount != 2)
    return false;
  for (int k = 0; k < 2 * nRel; ++k)
    if (b->relationValues[k] * call.crossings[k] < 0.0) b->eventTriggered = 1;
  if (!b->eventTriggered) return false;
  *call.demand = kDemandEventUpdate;
  b->eventInCall = 1;
  b->iterationCount = 0;
  return true;
}

// After the limit's last pass, unless quiet or on already: the diagnostics go on for the
// pass after it, under a header.
void announce_final_iteration(const ModelDataBlock* b, int* messageFlags, int limit) noexcept {
  if (b->iterationCount != limit || (*messageFlags & (kQuietFlag | kDiagnosticsFlag))) return;
  RuntimeMessage("");
  RuntimeMessage("On the final iteration for restart conditions we get:");
  *messageFlags |= kDiagnosticsFlag;
}

// Not consistent within the iteration limit: another pass, within this call in CallMode
// kCallModeIterate and kCallModeContinue, else in the FMI layer's next call (this one ends
// with kCallModeAnotherPass). The limit's last pass turns the diagnostics on for the pass
// after it. A pass that set the error flag ends the call instead.
Step iterate_again(const ModelCallArgs& call, int limit) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  int* const messageFlags = &call.sharedInts[SharedMessageFlags];
  if (b->errorFlag != kQiSuccess) return kCallOver;
  if (*messageFlags & kDiagnosticsFlag) {
    if (b->callMode == kCallModeIterate || b->callMode == kCallModeContinue)
      RuntimeMessage("Iterating to find consistent restart conditions.");
  } else {
    announce_final_iteration(b, messageFlags, limit);
  }
  if (b->reinitRequest == kReinitRequested) {
    b->reinitRequest = kReinitRunning;
  } else {
    b->initCall = 0;
    b->reinitRequest = kNoReinit;
  }
  b->parametersChanged = (b->parametersChanged && b->parameterPassFlag) ? 1 : 0;
  b->eventInCall = 1;
  *call.computedLevel = kNothingComputed;
  if (b->callMode == kCallModeContinue) {
    b->callMode = kCallModeIterate;
    return kPassPrologue;
  }
  if (b->callMode == kCallModeIterate) return kPassPrologue;
  b->callMode = kCallModeAnotherPass;
  return kCallOver;
}

// No consistent state within the iteration limit: the call fails. The iteration is given up
// with what its last pass still asked for, so that no later call takes that up.
void fail_iteration(const ModelCallArgs& call) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  RuntimeMessage("");
  RuntimeMessageReal("ERROR: Finding consistent restart conditions failed at time: ", b->time);
  RuntimeMessage("");
  *call.qiErr = kQiEvaluationFailed;
  b->errorFlag = kQiEvaluationFailed;
  b->reinitRequest = kNoReinit;
  b->repeatPass = 0;
}

// The equations asked for one more pass. Such passes count against the iteration limit like
// any other: the limit's last pass turns the diagnostics on, and past the limit the call
// fails, so that equations asking on every pass cannot keep the call going for ever.
Step repeat_pass(const ModelCallArgs& call) noexcept {
  const ModelDataBlock* b = call.dataBlock;
  const int limit = iteration_limit(b);
  if (b->iterationCount > limit) {
    fail_iteration(call);
    return kCallOver;
  }
  announce_final_iteration(b, &call.sharedInts[SharedMessageFlags], limit);
  return kPassPrologue;
}

// A consistent state ends the event: the iteration's arrays, a pending initialization, the
// delay counters, the crossing step control and the relations' crossing bookkeeping, then
// the demand counts as computed.
void end_consistent(const ModelCallArgs& call, int nRel) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  const int* const si = call.sharedInts;
  double* const crossings = call.crossings;
  if (b->callMode != kCallModeIterate) {
    for (int k = 0; k < kBlockItems; ++k) b->iterationArrays[0][k] = b->iterationArrays[1][k];
  }
  b->callMode = kCallModeConsistent;
  b->initCall = b->initPending;
  b->initPending = 0;
  if (((b->initCall && nRel >= 1) || b->eventTriggered || b->iterationCount > 1) &&
      (si[SharedMessageFlags] & kDiagnosticsFlag))
    RuntimeMessageReal("      during event at Time : ", b->time);
  if (b->initCall) RuntimeResetDelayCounters();
  if (si[SharedCrossingControl] != 0) {
    const int scaled =
        si[SharedCrossingControl] == kCrossingControlScalesStates ? b->stateCount : 0;
    CrossingStepControl(b, b->time, b->initCall, b->eventInCall, crossings,
                        b->crossControlCount, call.derivatives, scaled, call.sharedReals);
  }
  if (b->eventInCall) {
    for (int i = 1; i <= nRel; ++i) {
      if (b->relationActive[i]) {
        b->relationFlags[i] &= kRelationFlagBits;
      } else if ((b->relationFlags[i] & kRelationCrossingReset) || crossings[2 * i - 1] == 0.0) {
        crossings[2 * i - 2] = kCrossingReset;
        crossings[2 * i - 1] = kCrossingReset;
        b->relationFlags[i] &= kRelationKeptFlag;
      }
    }
    if (b->inlineIntegration)
      for (int k = 0; k < 2 * nRel; ++k) b->relationValues[k] = crossings[k];
  }
  *call.computedLevel = *call.demand;
}

// The consistency check after a pass: the discrete state is not consistent while a
// re-initialization is pending, or after an initialization with relations or a pass that
// triggered an event. Within the iteration limit the call iterates on (kPassPrologue), past
// it the call fails; a re-initialization requested on every pass is bounded so as well.
Step check_consistency(const ModelCallArgs& call, int nRel) noexcept {
  const ModelDataBlock* b = call.dataBlock;
  const int limit = iteration_limit(b);
  if ((b->reinitRequest != kNoReinit || (b->initCall && nRel >= 1) || b->eventTriggered) &&
      b->iterationCount <= limit)
    return iterate_again(call, limit);
  if (b->iterationCount > limit)
    fail_iteration(call);
  else
    end_consistent(call, nRel);
  return kCallOver;
}

// The end of every call that was not unwound: a soft error flag becomes the result (a
// terminate in the model reaches the caller so), and a continuation still active was
// abandoned (a homotopy failure or kQiStartHomotopy).
void end_call(const ModelCallArgs& call) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  if (b->errorFlag != kQiSuccess && *call.qiErr == kQiSuccess) *call.qiErr = b->errorFlag;
  if (b->homotopyActive) drop_homotopy(b);
}

// What follows a pass: another pass of a homotopy continuation or one the equations asked
// for, the event start of an evaluation the inline crossing check turned back into an event
// update, or what the consistency check decides.
Step after_pass(const ModelCallArgs& call, int nRel) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  // Only a pass that did not simply succeed can start or drive a homotopy continuation.
  if (*call.qiErr != kQiSuccess && homotopy_takes_pass(call)) return kPass;
  if (b->repeatPass) return repeat_pass(call);
  // A pass with the sections skipped ends that mode.
  if (b->callMode == kCallModeSkipSections) b->callMode = kCallModeIterate;
  if (back_to_event_update(call, nRel)) return kEventStart;
  // A relation that changed means the call handled an event.
  if (b->eventTriggered) b->eventHandled = 1;
  return check_consistency(call, nRel);
}

}  // namespace

// The arguments are read from the call record where they are used rather than copied, which
// keeps this function from spilling a copy of every argument.
void run_event_iteration(const ModelCallArgs& call, bool passDone) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  int nRel;
  Step first;
  if (passDone) {
    nRel = b->relationCount;
    first = kPassResult;
  } else {
    nRel = start_call(call);
    // A single pass inside an event phase skips the event start and the pass prologue.
    first = b->callMode == kCallModeSinglePass ? kPass : kEventStart;
  }
  for (Step next = first; next != kCallOver; next = after_pass(call, nRel)) {
    if (next == kEventStart) start_event(call, nRel);
    if (next <= kPassPrologue) start_pass(b, nRel);
    if (next <= kPass) run_equations(call, nullptr);
  }
  end_call(call);
}
