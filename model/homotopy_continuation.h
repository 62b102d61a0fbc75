// The homotopy method of the model entry: when the first pass of an initialization fails in
// equations that use the homotopy operator, the equations are solved along lambda from 0
// (the simplified arguments) to 1 (the actual ones) in adaptive steps.
//
// Runs inside a model call and can be unwound by longjmp from an error report: no object
// with a destructor lives in these frames.
#pragma once

#include "model_data_block.h"
#include "model_interface.h"

// Ends a continuation: lambda back at the actual equations. A continuation lives within one
// initialization call, so one that failed or was unwound must leave nothing behind for later
// calls.
inline void drop_homotopy(ModelDataBlock* b) noexcept {
  b->homotopyActive = 0;
  b->homotopyLambda = 1.0;
}

// After a pass that did not simply succeed (QiErr nonzero): starts the method when that pass
// was the failed first pass of an initialization that may use it, and drives a continuation
// in progress, moving lambda on after a solved step and back with half the step after a
// failure. True when the continuation takes another pass (QiErr and the error flag are then
// cleared); otherwise QiErr stands as the pass or the continuation left it.
bool homotopy_takes_pass(const ModelCallArgs& call) noexcept;
