// Delay and spatial-distribution buffers: process-wide numbered buffers of (position, value)
// points in ascending position order, held in a circular array. Points enter at either end,
// passed points are dropped, crowded points merge, and values between points are read by
// linear interpolation. An index that names no existing buffer is an absent buffer: reads
// pass their inputs through, inserts do nothing.
#pragma once

#include "array_records.h"

struct DelayTables;
struct ModelDataBlock;

// The pair SpatialDistribution returns.
struct SpatialDistributionPair {
  double out0;
  double out1;
};

extern "C" {

// A new time-delay buffer of size points (the integer part of size + 0.1, at least 2)
// holding (t0 - |maxDelay| - 1e6, value) and (t0, value). Returns its index. Running out of
// the 2000 buffers, heap exhaustion, a size below 2 and a maximum delay or start time that
// is not finite (or a first point that overflows) are runtime errors.
double RuntimeNewDelay(double maxDelay, double size, double t0, double value) noexcept;

// A new buffer prefilled with value over the positions start to start + 1, with
// m = size / 10 interior points; size must hold m + 4 points.
int SpatialDistributionNew(double size, double start, double value) noexcept;

// Reads without changing the points. positiveVelocity 0: out0 is the value at x, out1 = in1;
// otherwise out0 = in0 and out1 is the value at x + 1. Null outputs are not written.
void DelayBufferRead(double in0, double in1, double x, int positiveVelocity, int index,
                     double* out0, double* out1) noexcept;
// Inserts (x + 1, in1) at the high end (positiveVelocity 0) or (x, in0) at the low end.
void DelayBufferInsert(double in0, double in1, double x, int positiveVelocity,
                       int index) noexcept;
// DelayBufferInsert, then DelayBufferRead with the same arguments.
void DelayBufferUpdate(double in0, double in1, double x, int positiveVelocity, int index,
                       double* out0, double* out1) noexcept;

// A spatial-distribution buffer with the initial points x + initialPoints[k] and their
// values; the third argument is not used. Returns the index.
int SpatialDistributionInit(int size, double x, int unused, RealArray initialPoints,
                            RealArray initialValues) noexcept;
// DelayBufferUpdate on the negated position -x.
SpatialDistributionPair SpatialDistribution(int index, double in0, double in1, double x,
                                            int positiveVelocity) noexcept;

// The delay tables of block: the process-wide record's for the static block (and NULL);
// an instance block's own, allocated when create is nonzero and they are missing. NULL when
// the block has none (or they could not be allocated).
DelayTables* BlockDelayTables(ModelDataBlock* block, int create) noexcept;
// Frees every buffer of both tables and empties them; NULL is skipped.
void FreeDelayTables(DelayTables* tables) noexcept;

// RuntimeFreeDelays and RuntimeResetDelayCounters are declared in runtime_globals.h.

}  // extern "C"
