// Time events and the sample operator of generated models.
//
// A model lowers the next time event in sharedReals[SharedNextTimeEvent] with
// RegisterTimeEvent; the sample services keep their counters in the model data block and
// register the next sample instant. Every service acts on the block it is given; without
// one, on the block of the model call in progress (the static block outside a model call).
// It keeps its bookkeeping in that block and writes the shared values BlockSharedReals finds
// for it; with none it leaves the shared values alone.
#pragma once

struct ModelDataBlock;

extern "C" {

// Registers t as a time event of the block's instance. Events closer than the tolerance
// 1.3322676295501878e-15 * (|t| + sharedReals[SharedEventTimeScale]) merge into the later
// instant. A block without shared arrays of its own (the static block) registers with the
// model call in progress, whose arrays it writes: the candidate and the next time event
// always come from one block.
void RegisterTimeEvent(double t, ModelDataBlock* block) noexcept;
// RegisterTimeEvent on the static default block.
void RegisterTimeEventStatic(double t) noexcept;

// ceil((t - start) / interval) + 1: the 1-based number of the first instant at or after t.
double SampleIndex(double t, double start, double interval) noexcept;

// sample(start, interval) with counters index and index + 1: mode 0 the normal call, mode 2
// answers 0 at once, any other mode re-synchronises the counter with t; with active 0 only
// the counter is updated. Returns 1 at a sample instant. A non-positive interval, a start or
// interval that is not finite, an index outside the block's sample counters, or instants
// near t that cannot be told apart in double precision (the interval below the spacing of
// doubles there, or a count of instants from 2^53 on), is a runtime error.
int RuntimeSample(ModelDataBlock* block, double t, double start, double interval, int index,
                  int mode, int active) noexcept;
// As RuntimeSample, but true only on every factor-th instant, shifted by shift; a
// non-positive factor is a runtime error.
int RuntimeSampleNth(ModelDataBlock* block, double t, double start, double interval,
                     int shift, int factor, int index, int mode, int active) noexcept;
// Sample bookkeeping that advances counter index itself: no check that the interval is
// positive (only that start and interval are finite), first use is read from
// sampleFlags[index], no mode-2 exit; instants that cannot be told apart are refused as by
// RuntimeSample.
int AdvanceSampleCounter(ModelDataBlock* block, double t, double start, double interval,
                         int index, int mode, int active) noexcept;

}  // extern "C"

