// Inverse of a square Real matrix.
#pragma once

#include "array_records.h"

extern "C" {

// A new n x n matrix, the inverse of a. A matrix that is singular to working precision
// fails with "Inverse failed", except a 1 x 1 matrix, whose inverse is then 0. The work
// space comes from the pools and is released again; the result stays.
RealArray RealInverse(RealArray a) noexcept;

}  // extern "C"
