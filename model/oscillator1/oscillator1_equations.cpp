// Equation sections of Oscillator1: a mass on a linear spring and damper driven by fk.
//   der(x1) = v1
//   der(v1) = (fk - (c1*x1 + d1*v1)) / m1
// Outputs y = {x1, v1}; auxiliaries w = {v1, der(v1)}.
#include "model_call_codes.h"
#include "model_data_block.h"
#include "model_interface.h"
#include "runtime_messages.h"
#include "shared_slots.h"

namespace {

constexpr const char* kNumeratorText = "fk-(c1*_StatesForOutputs.x1+d1*_StatesForOutputs.v1)";
constexpr const char* kDenominatorText = "m1";

// der(v1) in the generated association: c1*x1, d1*v1, their sum, fk minus the sum, then
// the division, which reports a zero denominator (a NaN one divides).
double Acceleration(double x1, double v1, const double* u, const double* p) noexcept {
  const double c1 = p[0], d1 = p[1], m1 = p[2];
  const double numerator = u[0] - (c1 * x1 + d1 * v1);
  if (m1 == 0.0) RuntimeDivisionByZero(kNumeratorText, numerator, kDenominatorText, m1);
  return numerator / m1;
}

// Start of the initialization (or of a requested re-initialization), not in the later
// passes of an event iteration.
bool InitialTest(ModelDataBlock* block) noexcept {
  bool initial = block->reinitRequest != kNoReinit;
  if (!initial && block->initCall == 1) {
    block->eventTriggered = 1;
    initial = true;
  }
  return initial && block->callMode < kCallModeAnotherPass;
}

bool InitialSectionTest(ModelDataBlock* block, const int* sharedInts) noexcept {
  if (block->reinitRequest != kNoReinit) return block->reinitRequest == kReinitRunning;
  const bool skipInitialSection = sharedInts && sharedInts[SharedSkipInitialSection] != 0;
  if (block->initCall == 1 && !skipInitialSection) {
    block->eventTriggered = 1;
    return true;
  }
  return false;
}

// A level section runs when the demand reaches it and it is not yet computed, when the call
// handles an event, or on a full recomputation; never while the sections are skipped.
bool LevelDue(int level, int demand, int computedLevel, int eventInCall, int callMode) noexcept {
  return ((demand >= level && computedLevel < level) || eventInCall ||
          demand == kDemandEventIndicators) &&
         callMode != kCallModeSkipSections;
}

void Put(double* array, int index, double value) noexcept {
  if (array) array[index] = value;
}

// A state read on its own. The host has just written the states with scalar stores; read as
// a pair by one wide load (as the compiler would, to copy them to the outputs) they would
// stall on store forwarding. The empty asm keeps the value a scalar; it costs no instruction.
double State(const double* x, int index) noexcept {
  double value = x[index];
  __asm__("" : "+x"(value));
  return value;
}

// The flag the section hooks are given: 1 under inline integration with the equation option,
// in a full recomputation; else 0.
int section_flag(const ModelCallArgs& call, const ModelDataBlock* block) noexcept {
  return block->inlineIntegration && call.sharedInts &&
                 call.sharedInts[SharedEquationOption] != 0 &&
                 *call.demand == kDemandEventIndicators
             ? 1
             : 0;
}

void section_hook(const ModelCallArgs& call, ModelDataBlock* block, int section, int flag) {
  model_section_hook_(call.time, call.states, call.reserved5, call.inputs, call.parameters,
                      call.reserved8, call.reserved9, call.derivatives, call.outputs,
                      call.auxiliaries, call.crossings, call.sharedReals, call.sharedInts,
                      call.stringValues, block, section, flag);
}

// The sections before the level sections, as far as an initialization or re-initialization
// runs them; true when the homotopy continuation takes over (the level sections are then
// not evaluated).
__attribute__((noinline)) bool initial_sections(const ModelCallArgs& call,
                                                ModelDataBlock* block) {
  double* const x = call.states;
  double* const derivatives = call.derivatives;
  double* const y = call.outputs;
  // The sections before the initial section each begin with the same initial test, and
  // nothing between the tests changes the block (this model's hooks are empty; the sections
  // only write the computed level and the outputs), so the test is made once. All of them
  // reset the computed level; the first also sets the start values of the outputs.
  if (InitialTest(block)) {
    *call.computedLevel = kNothingComputed;
    Put(y, 0, 1.0);  // start values of x1 and v1
    Put(y, 1, 0.0);
  }
  section_hook(call, block, 0, 0);

  // Likewise the two parts of the initial section share one test.
  if (!InitialSectionTest(block, call.sharedInts)) return false;
  *call.computedLevel = kNothingComputed;
  Put(derivatives, 1, Acceleration(x[0], x[1], call.inputs, call.parameters));
  Put(y, 0, x[0]);
  Put(y, 1, x[1]);
  Put(derivatives, 0, x[1]);
  block->initCall = 0;
  section_hook(call, block, 2, section_flag(call, block));
  block->initCall = 1;
  if (!block->homotopyActive) return false;
  if (block->homotopyLambda < 1.0) {
    if (block->errorFlag == kQiSuccess) block->errorFlag = kQiHomotopyStepSolved;
    return true;
  }
  block->homotopyActive = 0;
  block->homotopyLambda = 1.0;
  return false;
}

}  // namespace

extern "C" {

void model_section_hook_(double*, double*, void*, double*, double*, void*, void*, double*,
                         double*, double*, double*, double*, int*, char**, ModelDataBlock*,
                         int, int) {}

void model_homotopy_hook_(double*, double*, void*, double*, double*, void*, void*, double*,
                          double*, double*, double*, double*, int*, char**, ModelDataBlock*) {}

void model_event_hook_(ModelDataBlock*) {}

void model_equations_(int* demand, int* computedLevel, double* time, double* x,
                      void* reserved5, double* u, double* p, void* reserved8, void* reserved9,
                      double* derivatives, double* y, double* w, double* crossings,
                      double* sharedReals, int* sharedInts, char** stringValues,
                      ModelDataBlock* block, int* qiErr) {
  const ModelCallArgs call = {demand,    computedLevel, time,        x,          reserved5,
                              u,         p,             reserved8,   reserved9,  derivatives,
                              y,         w,             crossings,   sharedReals, sharedInts,
                              stringValues, BlockOrStatic(block), qiErr};
  model_equations_args_(&call, nullptr);
}

// The record always names a block: the model entry's, or the static one for a caller of
// model_equations_ without one. Its value arrays are the caller's; a NULL output array is
// not written.
void model_equations_args_(const ModelCallArgs* call, ThreadState* thread) {
  ModelDataBlock* const block = call->dataBlock;
  // Outside an initialization or re-initialization neither initial test holds and neither
  // marks an event: the initial sections are not entered.
  bool homotopyContinues = false;
  if (block->reinitRequest != kNoReinit || block->initCall == 1) {
    homotopyContinues = initial_sections(*call, block);
  } else {
    section_hook(*call, block, 0, 0);
  }

  if (!homotopyContinues) {
    const double* const x = call->states;
    const double* const u = call->inputs;
    const double* const p = call->parameters;
    double* const derivatives = call->derivatives;
    double* const y = call->outputs;
    double* const w = call->auxiliaries;
    // The level sections write neither the demand nor the block's event and call-mode words.
    const int demanded = *call->demand;
    const int eventInCall = block->eventInCall;
    const int callMode = block->callMode;
    int level = *call->computedLevel;
    if (LevelDue(kDemandOutputs, demanded, level, eventInCall, callMode)) {
      *call->computedLevel = level = kDemandOutputs;
      const double x1 = State(x, 0), v1 = State(x, 1);
      Put(w, 0, v1);
      Put(y, 0, x1);
      Put(y, 1, v1);
      const double acceleration = Acceleration(x1, v1, u, p);
      Put(derivatives, 1, acceleration);
      Put(w, 1, acceleration);
    }
    if (LevelDue(kDemandDerivatives, demanded, level, eventInCall, callMode)) {
      *call->computedLevel = level = kDemandDerivatives;
      Put(derivatives, 0, x[1]);
    }
    if (LevelDue(kDemandCrossings, demanded, level, eventInCall, callMode)) {
      *call->computedLevel = level = kDemandCrossings;  // no crossing functions
    }
    section_hook(*call, block, 1, section_flag(*call, block));
    RuntimeEndOfCallOf(thread, block);
  }

  if (block->errorFlag != kQiSuccess) *call->qiErr = block->errorFlag;
}

}  // extern "C"
