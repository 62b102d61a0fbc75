// The event iteration of the model entry: the call bookkeeping, then passes over the
// equations until the discrete state is consistent (no relation changed, no
// re-initialization pending) or the iteration limit is reached, with diagnostics on the
// last pass, and the crossing bookkeeping of a consistent end.
//
// Runs inside a model call and can be unwound by longjmp from an error report: no object
// with a destructor lives in these frames.
#pragma once

#include "model_interface.h"

// Whether the quick ways through a model call may be taken; a build with
// OSC_FULL_MODEL_PATH takes every step of every call (the reference the quick ways are
// tested against).
#ifdef OSC_FULL_MODEL_PATH
constexpr bool kQuickWays = false;
#else
constexpr bool kQuickWays = true;
#endif

// One pass of the equations; `ts` is the calling thread's record where the caller has it
// at hand, else null.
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

// One evaluation: the call bookkeeping, then rounds of the event start, the pass prologue,
// a pass over the equations and what follows it, each round from where the one before sent
// it, until the call is over; a soft error flag becomes QiErr. With `passDone` the call's
// first pass has been made already (by the quick start of a plain evaluation) and the
// evaluation goes on right after it.
void run_event_iteration(const ModelCallArgs& call, bool passDone) noexcept;
