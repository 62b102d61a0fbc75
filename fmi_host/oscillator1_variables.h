// Oscillator1 as a host knows it from its model description: the model identifier, the
// GUID, and the value reference of every variable (demand << 28 | category << 24 | index).
// The tests, the benchmarks and the command-line host take them from here; a test of the
// model description checks them against the packed file.
#pragma once

#include "fmi2/fmi2TypesPlatform.h"

inline constexpr const char* kModelIdentifier = "Oscillator1";
inline constexpr const char* kGuid = "{b9a6f0c4-d497-4270-82bd-b3082ab8b5ed}";

// Parameters: spring constant, damping constant, mass.
inline constexpr fmi2ValueReference kC1 = 16777216, kD1 = 16777217, kM1 = 16777218;
// The states, position and velocity, and their derivatives.
inline constexpr fmi2ValueReference kX1 = 33554432, kV1 = 33554433;
inline constexpr fmi2ValueReference kDerX1 = 587202560, kDerV1 = 587202561;
// Outputs y[1] (position) and y[2] (velocity), the input force, and the auxiliaries
// w[1] (= v1) and w[2] (= der(v1)).
inline constexpr fmi2ValueReference kY1 = 335544320, kY2 = 335544321;
inline constexpr fmi2ValueReference kFk = 83886080;
inline constexpr fmi2ValueReference kW1 = 369098752, kW2 = 369098753;

// Every variable in the order of the model description.
struct Oscillator1Variable {
  const char* name;
  fmi2ValueReference vr;
};
inline constexpr Oscillator1Variable kOscillator1Variables[] = {
    {"c1", kC1},     {"d1", kD1},         {"m1", kM1},         {"x1", kX1},
    {"v1", kV1},     {"der(x1)", kDerX1}, {"der(v1)", kDerV1}, {"y[1]", kY1},
    {"y[2]", kY2},   {"fk", kFk},         {"w[1]", kW1},       {"w[2]", kW2}};
