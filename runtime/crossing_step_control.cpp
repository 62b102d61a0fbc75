// Crossing step control: predicts zero crossings of the relations from their recent values
// and scales the model's time around them.
#include "crossing_step_control.h"

#include <cmath>

#include "c_locale.h"
#include "model_data_block.h"
#include "runtime_messages.h"
#include "shared_slots.h"

namespace {

constexpr double kFar = 1e30;
constexpr double kSlopeLookahead = 2 * 1.2;
constexpr double kLinearOffset = 0.19999999999999996;
constexpr double kQuadraticOffset = 0.040000000000000036;
constexpr double kWindow1 = 0.9999999999;  // reference steps of the reduced window
constexpr double kWindow2 = 1.9999999999;  // end of the compensating window

// H1 moved towards zero from H2 (its sign taken from ref).
bool Approaching(double ref, double from, double to) noexcept {
  return ref > 0 ? from > to : to > from;
}

// Quadratic estimate through the current value and the two before it, in reference steps
// from now; keeps est when the fit has no usable root. s.previousStepRatio is 0 after a step
// of zero length: the fit is then undefined and is skipped.
double RefineEstimate(const CrossingControlState& s, double v, double h1, double h2, double h3,
                      double est) noexcept {
  double r1 = s.stepRatio;
  double r0 = s.previousStepRatio;
  double sum = r1 + r0;
  double q = r1 * sum * r0;
  if (q == 0) return est;
  double b = (sum * sum * (h1 - v) - r1 * r1 * (h2 - v)) / q;
  double a = (-sum * (h1 - v) + r1 * (h2 - v)) / q;
  double c4 = 4 * v * a;
  double w = Approaching(h1, h3, h2) ? 0.4 : 0.7;
  c4 = c4 > 0 ? c4 * (1 + w) : c4 * (1 - w);
  double disc = b * b - c4;
  if (!(disc >= 0)) return est;
  double root = disc > 0 ? std::sqrt(disc) : 0;
  double sign = b > 0 ? 1 : -1;
  double den = -b - sign * root;
  if (den == 0) return est;
  double cand = kQuadraticOffset - 2 * v / den;
  return (-0.5 < cand && cand < 2.5) ? cand : est;
}

// Once the latest window has ended: the factor for the next reduced window, from the next
// time event and from every active relation predicted to cross within two reference steps.
void ChooseFactors(CrossingControlState& s, const ModelDataBlock* b, double t, const double* g,
                   int values, const double* sharedReals) noexcept {
  const double* h1 = b->crossHistory[0];
  const double* h2 = b->crossHistory[2];
  const double* h3 = b->crossHistory[3];
  s.noFactor = 0;
  s.factor1 = 0;
  if (sharedReals) {
    double d = (sharedReals[SharedNextTimeEvent] - t) / b->crossRefStep;
    if (0 < d && d < 2 && d > s.factor1) s.factor1 = d;
  }
  for (int i = 0; i < values; ++i) {
    if (!b->relationActive[i / 2 + 1]) continue;
    double v = g[i];
    double slope = (v - h1[i]) / s.stepRatio;
    int first = 2 * (i / 2);
    if (!(v * (v + kSlopeLookahead * slope) < 0 && g[first] * g[first + 1] > 0)) continue;
    double est = -v / slope + kLinearOffset;
    if (s.previousCallTime > -kFar && Approaching(h1[i], h2[i], h1[i]))
      est = RefineEstimate(s, v, h1[i], h2[i], h3[i], est);
    if (0 < est && est < 2 && est > s.factor1) s.factor1 = est;
  }
  if (s.factor1 != kFar && s.factor1 != s.noFactor && s.factor1 < 1.0) {
    if (s.factor1 < 0) s.factor1 = 0;
    s.factor2 = 2 - s.factor1;
    s.windowEnd1 = t + kWindow1 * b->crossRefStep;
    s.windowEnd2 = t + kWindow2 * b->crossRefStep;
  } else {
    s.factor2 = 1;
    s.windowEnd1 = s.windowEnd2 = t;
  }
}

void ApplyFactor(ModelDataBlock* b, double factor, double* derivatives, int nd,
                 double* sharedReals) noexcept {
  if (sharedReals) sharedReals[SharedDerivativeScale] = factor;
  b->crossScaledStep = factor * b->crossRefStep;
  for (int k = 0; derivatives && k < nd; ++k) derivatives[k] *= factor;
}

}  // namespace

extern "C" {

void CrossingStepControl(ModelDataBlock* block, double t, int initCall, int eventInCall,
                         const double* g, int n, double* derivatives, int nd,
                         double* sharedReals) noexcept {
  ModelDataBlock* b = BlockOrStatic(block);
  if (!sharedReals) sharedReals = BlockSharedReals(b);
  if (!g || n < 0) n = 0;
  if (n > kBlockRelations) {
    char text[160];
    CLocale_snprintf(text, sizeof text,
                     "Crossing step control: %d relations exceed the %d of the model data block.",
                     n, kBlockRelations);
    RuntimeError(text);
  }
  CrossingControlState& s = b->crossingControl;
  // History rows of the block: previous, current, older, oldest.
  double* h0 = b->crossHistory[1];
  double* h1 = b->crossHistory[0];
  double* h2 = b->crossHistory[2];
  double* h3 = b->crossHistory[3];
  const int values = 2 * n;

  if (initCall) {
    b->crossRefStep = 0;
    b->crossLastEventTime = kFar;
    s.windowEnd1 = s.windowEnd2 = s.lastCallTime = -kFar;
    s.stepStart = s.previousCallTime = t;
    s.previousStepRatio = s.factor1 = s.factor2 = s.noFactor = s.stepRatio = 1.0;
  }
  // The reference step: from the latest event to the first call at a later time.
  if (b->crossRefStep == 0 && t > b->crossLastEventTime)
    b->crossRefStep = t - b->crossLastEventTime;
  if (eventInCall) b->crossLastEventTime = t;

  if (t > s.lastCallTime) {  // a new step
    s.previousCallTime = s.lastCallTime;
    s.previousStepRatio = s.stepRatio;
    if (b->crossRefStep != 0) {
      double end = (t >= s.windowEnd1 && t < s.windowEnd2) ? s.windowEnd1 : t;
      s.stepRatio = (end - s.stepStart) / b->crossRefStep;
    }
    for (int i = 0; i < values; ++i) {
      h3[i] = h2[i];
      h2[i] = h1[i];
      h1[i] = h0[i];
    }
  }
  for (int i = 0; i < values; ++i) h0[i] = b->relationActive[i / 2 + 1] ? g[i] : 0;

  if (b->crossRefStep != 0 && t >= s.windowEnd2) ChooseFactors(s, b, t, g, values, sharedReals);

  s.lastCallTime = t;
  s.stepStart = t;
  b->crossScaledStep = b->crossRefStep;
  if (sharedReals) sharedReals[SharedDerivativeScale] = 1.0;
  // Scale only inside an open window. When the latest choice found no crossing, both ends
  // sit at that call's time, and a later call at an earlier time (a repeated step) must not
  // pick up a factor that was never chosen: factor1 is then 0 and would stop the model.
  bool windowOpen = s.windowEnd1 < s.windowEnd2;
  if (!windowOpen) return;
  if (t < s.windowEnd1) {
    ApplyFactor(b, s.factor1, derivatives, nd, sharedReals);
  } else if (t < s.windowEnd2) {
    ApplyFactor(b, s.factor2, derivatives, nd, sharedReals);
    s.stepStart = s.windowEnd1;
  }
}

const CrossingControlState* GetCrossingControlState(ModelDataBlock* block) noexcept {
  return &BlockOrStatic(block)->crossingControl;
}

}  // extern "C"
