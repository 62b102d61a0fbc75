// The yardstick of the hot-path benchmark: the oscillator's equations behind the three
// calls of a model-exchange cycle, with the usual argument and state checks and nothing
// else. Built for the benchmark only.
#include <cstdlib>

#include "fmi2/fmi2Functions.h"

namespace {

struct Yardstick {
  double time;
  double x[2];       // x1, v1
  double p[3];       // c1, d1, m1
  double fk;
  double der[2];
  bool derivativesCurrent;
  bool continuousTime;
};

}  // namespace

extern "C" {

fmi2Component fmi2Instantiate(fmi2String, fmi2Type, fmi2String, fmi2String,
                              const fmi2CallbackFunctions*, fmi2Boolean, fmi2Boolean) noexcept {
  Yardstick* y = static_cast<Yardstick*>(calloc(1, sizeof(Yardstick)));
  if (y == nullptr) return nullptr;
  y->x[0] = 1.0;
  y->p[0] = y->p[1] = y->p[2] = 1.0;
  y->continuousTime = true;
  return y;
}

void fmi2FreeInstance(fmi2Component c) noexcept { free(c); }

fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) noexcept {
  Yardstick* y = static_cast<Yardstick*>(c);
  if (y == nullptr) return fmi2Error;
  if (!y->continuousTime) return fmi2Warning;
  y->time = time;
  y->derivativesCurrent = false;
  return fmi2OK;
}

fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) noexcept {
  Yardstick* y = static_cast<Yardstick*>(c);
  if (y == nullptr || x == nullptr) return fmi2Error;
  if (nx != 2) return fmi2Warning;
  y->x[0] = x[0];
  y->x[1] = x[1];
  y->derivativesCurrent = false;
  return fmi2OK;
}

fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real der[], size_t nx) noexcept {
  Yardstick* y = static_cast<Yardstick*>(c);
  if (y == nullptr || der == nullptr) return fmi2Error;
  if (nx != 2) return fmi2Warning;
  if (!y->derivativesCurrent) {
    if (y->p[2] == 0.0) return fmi2Discard;
    y->der[0] = y->x[1];
    y->der[1] = (y->fk - (y->p[0] * y->x[0] + y->p[1] * y->x[1])) / y->p[2];
    y->derivativesCurrent = true;
  }
  der[0] = y->der[0];
  der[1] = y->der[1];
  return fmi2OK;
}

}  // extern "C"
