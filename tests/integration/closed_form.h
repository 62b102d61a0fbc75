// The oscillator's closed-form solution with the default parameters (c1 = d1 = m1 = 1,
// fk = 0) from x1(0) = 1, v1(0) = 0: the independent reference of the integration tests.
#pragma once

#include <cmath>

inline constexpr double kClosedFormOmega = 0.86602540378443864676;  // sqrt(3)/2

inline double closed_form_x1(double t) {
  return std::exp(-t / 2) *
         (std::cos(kClosedFormOmega * t) + std::sin(kClosedFormOmega * t) / std::sqrt(3.0));
}

inline double closed_form_v1(double t) {
  return -(2 / std::sqrt(3.0)) * std::exp(-t / 2) * std::sin(kClosedFormOmega * t);
}
