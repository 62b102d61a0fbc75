// The oscillator's closed-form solutions, the independent reference of the integration
// tests: with the default parameters (c1 = d1 = m1 = 1, fk = 0) from x1(0) = 1, v1(0) = 0,
// and for any parameters, initial values and a force that is a ramp.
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

// The oscillator m x'' + d x' + c x = a + b t, underdamped (c/m > (d/2m)^2), from x(0) = x0
// and v(0) = v0, t counted from the start of the segment. A particular solution is
// A + B t: d B + c (A + B t) = a + b t gives B = b / c and A = (a - d B) / c. The rest is the
// free oscillation exp(-l t) (C1 cos(w t) + C2 sin(w t)) with l = d / (2 m) and
// w = sqrt(c / m - l^2); x(0) = x0 gives C1 = x0 - A, and v(0) = B - l C1 + w C2 = v0 gives
// C2 = (v0 - B + l C1) / w. With c = d = m = 1 and a constant force F (b = 0) this is the
// unforced oscillation about x = F.
struct Oscillation {
  double x, v;
};

inline Oscillation driven_oscillation(double x0, double v0, double c, double d, double m,
                                      double a, double b, double t) {
  const double B = b / c, A = (a - d * B) / c;
  const double l = d / (2 * m), w = std::sqrt(c / m - l * l);
  const double c1 = x0 - A, c2 = (v0 - B + l * c1) / w;
  const double decay = std::exp(-l * t), cs = std::cos(w * t), sn = std::sin(w * t);
  return {A + B * t + decay * (c1 * cs + c2 * sn),
          B + decay * ((w * c2 - l * c1) * cs - (l * c2 + w * c1) * sn)};
}
