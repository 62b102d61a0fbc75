// Crossing step control for inline integration: when a crossing function is predicted to
// reach zero within the next two reference steps, the model's time is slowed by factor1 for
// one reference step and sped up by 2 - factor1 for the next, so that two reference steps
// still cover two reference steps of model time.
#pragma once

struct ModelDataBlock;

// The record of the control; every data block has its own.
struct CrossingControlState {
  double lastCallTime;       // time of the latest call
  double windowEnd1;         // end of the reduced-step window
  double windowEnd2;         // end of the compensating window
  double stepRatio;          // latest step length in units of crossRefStep
  double stepStart;          // time from which the next step is measured
  double previousCallTime;   // lastCallTime as it was at the latest new step
  double previousStepRatio;  // stepRatio as it was at the latest new step
  double factor1;            // scale factor of the reduced-step window
  double factor2;            // scale factor of the compensating window
  double noFactor;           // the value that means that no candidate was found
};

// The record in a fresh data block: no window, no step seen.
constexpr CrossingControlState kCrossingControlStart = {-1e30, -1e30, -1e30, 1.0, 0.0,
                                                        0.0,   0.0,   0.0,   0.0, 0.0};

extern "C" {

// Called by the model entry after a converged model call when crossing step control is on
// (sharedInts[SharedCrossingControl]): t the call's time, g the crossing values (two per
// relation, n relations), the first nd of the state derivatives are scaled in place (nd = nx
// when the mode is 1, else 0). Writes the factor in force to
// sharedReals[SharedDerivativeScale] (1.0 when none). A null block means the static block; a
// null sharedReals selects the block's own. More relations than the data block holds is a
// runtime error.
void CrossingStepControl(ModelDataBlock* block, double t, int initCall, int eventInCall,
                         const double* g, int n, double* derivatives, int nd,
                         double* sharedReals) noexcept;

// The control's record of block (NULL: the static block), for inspection.
const CrossingControlState* GetCrossingControlState(ModelDataBlock* block) noexcept;

}  // extern "C"
