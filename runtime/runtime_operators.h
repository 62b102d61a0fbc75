// Small operators that generated models call: homotopy, processor-time timer, memory
// operators, enumeration range check, smooth steps, packing of animation shapes and
// colours, and column-wise matrix building.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

struct ModelDataBlock;

extern "C" {

// simplified * (1 - lambda) + actual * lambda with the block's homotopyLambda; marks the
// block's homotopyUsed. A null block means the block of the model call in progress.
double RuntimeHomotopy(double actual, double simplified, ModelDataBlock* block) noexcept;

// The process's processor time in whole milliseconds, monotonic across threads (a reading
// never goes back behind one any thread was given); zero when the processor clock is
// unavailable. A forked child's clock goes on from the parent's reading at the fork, adding
// the child's processor time.
double RuntimeClockTicks(void) noexcept;
// The clock's part in a fork: the reading before it, and the child's clock going on from it.
void RuntimeClockBeforeFork(void) noexcept;
void RuntimeClockInChild(void) noexcept;

typedef double (*RuntimeTimerHook)(double* start, int started);
// Replaces the timer (NULL restores the processor clock); returns the previous hook.
RuntimeTimerHook SetRuntimeTimerHook(RuntimeTimerHook hook) noexcept;

// started 0: reads the clock, stores the tick count in *start (when start is given) and
// returns it. Otherwise the seconds since *start; a timer without a start value counts
// from tick 0.
double RuntimeTimer(double* start, int started) noexcept;

// The process timer: the first call returns the raw tick count, later calls the seconds
// since the first call.
double RuntimeElapsedTime(void) noexcept;

// memory[0]. Fails when memory is NULL or a and b are both 1 (not a vector).
double getMemory(double* memory, int a, int b) noexcept;
// Writes value to memory[0] when condition is nonzero; returns 0.0. Fails like getMemory.
double putMemory(int condition, double* memory, int a, int b, double value) noexcept;

// Returns value when it lies in 1..maxEnumValue; otherwise the assert fails with message.
int CheckEnumeration(int value, int maxEnumValue, const char* message) noexcept;

// 0 below -|w|, 1 above |w|, a smooth tanh-shaped transition in between.
double SmoothStep(double x, double w) noexcept;
// Time derivative of SmoothStep(x, w) given the derivatives dx and dw.
double SmoothStepDer(double x, double w, double dx, double dw) noexcept;
// Derivative of s * y1 + (1 - s) * y2 with s = SmoothStep(x, w); a branch without weight
// contributes nothing, even when its derivative is infinite or NaN.
double SmoothBlendDer(double y1, double y2, double x, double w, double dy1, double dy2,
                      double dx, double dw) noexcept;

// Number of an animation shape name; other texts give 200 + their leading integer.
double PackShape(const char* text) noexcept;
// r, g, b in 0..1 as 0..99 each and specular as 0..9, packed as rrgggbbs digits
// (r * 100000 + g * 1000 + b * 10 + specular). NaN counts as 0.
double PackColor(double r, double g, double b, double specular) noexcept;

// Advances *column by one and fills that column (1-based) of a row-major matrix with row
// stride ld: rows 1..n get values[0..count-1], the rest 0.0. Fails when the new column lies
// outside 1..ld or a needed pointer is NULL; nothing is written then.
void AppendMatrixColumn(double* matrix, int ld, int n, int* column, const double* values,
                        int count) noexcept;

}  // extern "C"

// The monotonic clock behind RuntimeClockTicks, apart so that late and unavailable readings
// can be driven with chosen values.
struct ClockState {
  std::atomic<int64_t> latest{0};  // the latest reading of any thread, base included
  std::atomic<int64_t> base{0};    // added to every raw reading: the reading at the fork
};
// Milliseconds for base + the raw reading (processor-clock units), or for the latest reading
// when that is later; 0.0 for an unavailable clock ((clock_t)-1), which leaves the state
// unchanged.
double AdvanceClock(ClockState* state, clock_t raw) noexcept;
