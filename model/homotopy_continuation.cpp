// The homotopy continuation of an initialization: its start, lambda's course and its steps,
// and the messages of a continuation that gives up.
#include "homotopy_continuation.h"

#include "model_call_codes.h"
#include "runtime_messages.h"
#include "shared_slots.h"

namespace {

constexpr double kHomotopyFirstStep = 0.1;
// A step below this that has made progress of kHomotopyProgressSteps steps since the last
// reduction grows by kHomotopyGrow; a failed step shrinks by kHomotopyShrink, down to
// kHomotopyMinStep.
constexpr double kHomotopyDoubleBelow = 0.08;
constexpr double kHomotopyProgressSteps = 6.0;
constexpr double kHomotopyGrow = 2.0;
constexpr double kHomotopyShrink = 0.5;
constexpr double kHomotopyMinStep = 1e-4;
// Lambda above this is taken as 1.0: the last step lands on the actual equations exactly.
constexpr double kHomotopyClip = 0.999999999;

void homotopy_hook(const ModelCallArgs& call) noexcept {
  model_homotopy_hook_(call.time, call.states, call.reserved5, call.inputs, call.parameters,
                       call.reserved8, call.reserved9, call.derivatives, call.outputs,
                       call.auxiliaries, call.crossings, call.sharedReals, call.sharedInts,
                       call.stringValues, call.dataBlock);
}

// The failed first pass of an initialization call, at the initialization time, in equations
// that use the homotopy operator, once per initialization call.
bool homotopy_due(const ModelCallArgs& call) noexcept {
  const ModelDataBlock* b = call.dataBlock;
  return *call.qiErr >= kQiEvaluationFailed && *call.qiErr <= kQiLastEquationFailure &&
         b->initTime >= b->time && b->iterationCount <= 1 && b->homotopyUsed &&
         !b->homotopyActive && b->homotopyStartCount != b->initCount;
}

void start_homotopy(const ModelCallArgs& call) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  b->homotopyStartCount = b->initCount;
  if (!(call.sharedInts[SharedMessageFlags] & kQuietFlag))
    RuntimeMessage("Trying to solve non-linear system using global homotopy-method.");
  b->homotopyActive = 1;
  b->homotopyStep = kHomotopyFirstStep;
  b->homotopyLastLambda = 0.0;
  *call.qiErr = kQiStartHomotopy;
}

// The continuation's first pass, on the simplified equations.
bool pass_at_simplified(const ModelCallArgs& call) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  if (!b->homotopyActive || b->homotopyLambda == 0.0) return false;
  b->homotopyLambda = 0.0;
  homotopy_hook(call);
  b->errorFlag = kQiSuccess;
  *call.qiErr = kQiSuccess;
  return true;
}

// A solved step: lambda moves on by the step, which doubles while small after good progress;
// a step solved at 1.0 ends the continuation with success.
bool step_forward(const ModelCallArgs& call) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  if (!b->homotopyActive) return false;
  b->errorFlag = kQiSuccess;
  *call.qiErr = kQiSuccess;
  if (b->homotopyLambda < 1.0) {
    if (b->homotopyStep < kHomotopyDoubleBelow &&
        b->homotopyLambda > b->homotopyLastLambda + kHomotopyProgressSteps * b->homotopyStep)
      b->homotopyStep = kHomotopyGrow * b->homotopyStep;
    b->homotopyLambda += b->homotopyStep;
    if (b->homotopyLambda > kHomotopyClip) b->homotopyLambda = 1.0;
    b->homotopyStepReduced = 0;
    homotopy_hook(call);
    return true;
  }
  b->homotopyActive = 0;
  return false;
}

// A failed step: back to the last solved lambda and on with half the step, unless the
// simplified equations failed or the step cannot shrink any further.
bool step_back(const ModelCallArgs& call) noexcept {
  ModelDataBlock* const b = call.dataBlock;
  if (b->homotopyLambda <= 0.0) {
    RuntimeMessage("Error: could not solve simplified initialization for homotopy method.");
    return false;
  }
  if (b->homotopyStep <= kHomotopyMinStep) {
    if (b->homotopyLastLambda > 0.0)
      RuntimeMessage(
          "Error: adaptive homotopy method got stuck after starting. Can set scripting "
          "flag Advanced.DebugHomotopy=true; simulate again, and open continuation.csv to "
          "investigate");
    else
      RuntimeMessage(
          "Error: adaptive homotopy method could not start using actual - check that "
          "actual and simplified arguments are similar.");
    return false;
  }
  b->errorFlag = kQiSuccess;
  *call.qiErr = kQiSuccess;
  b->homotopyLambda -= b->homotopyStep;
  b->homotopyStep = kHomotopyShrink * b->homotopyStep;
  b->homotopyLastLambda = b->homotopyLambda;
  b->homotopyLambda += b->homotopyStep;
  RuntimeMessage("Error: reducing step size for homotopy.");
  b->homotopyStepReduced = 1;
  homotopy_hook(call);
  return true;
}

}  // namespace

bool homotopy_takes_pass(const ModelCallArgs& call) noexcept {
  if (homotopy_due(call)) start_homotopy(call);
  if (*call.qiErr == kQiStartHomotopy) return pass_at_simplified(call);
  if (*call.qiErr == kQiHomotopyStepSolved) return step_forward(call);
  if (call.dataBlock->homotopyActive) return step_back(call);
  return false;
}
