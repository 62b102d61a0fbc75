// Processor-time timer of generated models.
#include <pthread.h>

#include "runtime_operators.h"

namespace {

// clock() counts CLOCKS_PER_SEC per second; the timer counts milliseconds.
constexpr int64_t kRawPerTick = CLOCKS_PER_SEC / 1000;
// A 32-bit counter that runs over starts again at 0.
constexpr int64_t kWrapSpan = int64_t{1} << 32;

// The process clock and timer are shared by every instance and thread; the lock is held
// only around their few updates.
pthread_mutex_t processClockLock = PTHREAD_MUTEX_INITIALIZER;
ClockState processClock = {0, 0};
RuntimeTimerHook timerHook = nullptr;
double processTimerStart = 0.0;
int processTimerStarted = 0;

}  // namespace

double AdvanceClock(ClockState* state, clock_t raw) noexcept {
  if (raw == static_cast<clock_t>(-1)) return 0.0;
  const int64_t reading = static_cast<int64_t>(raw);
  if (reading < state->last) state->offset += kWrapSpan;
  state->last = reading;
  return static_cast<double>((reading + state->offset) / kRawPerTick);
}

extern "C" double RuntimeClockTicks(void) noexcept {
  const clock_t raw = clock();
  pthread_mutex_lock(&processClockLock);
  const double ticks = AdvanceClock(&processClock, raw);
  pthread_mutex_unlock(&processClockLock);
  return ticks;
}

extern "C" RuntimeTimerHook SetRuntimeTimerHook(RuntimeTimerHook hook) noexcept {
  const RuntimeTimerHook previous = timerHook;
  timerHook = hook;
  return previous;
}

extern "C" double RuntimeTimer(double* start, int started) noexcept {
  if (timerHook != nullptr) return timerHook(start, started);
  if (started == 0) {
    const double ticks = RuntimeClockTicks();
    if (start != nullptr) *start = ticks;
    return ticks;
  }
  const double origin = start != nullptr ? *start : 0.0;
  return 0.001 * (RuntimeClockTicks() - origin);
}

extern "C" double RuntimeElapsedTime(void) noexcept {
  pthread_mutex_lock(&processClockLock);
  double start = processTimerStart;
  const int started = processTimerStarted;
  pthread_mutex_unlock(&processClockLock);
  const double result = RuntimeTimer(&start, started);
  pthread_mutex_lock(&processClockLock);
  if (!processTimerStarted) processTimerStart = start;
  processTimerStarted = 1;
  pthread_mutex_unlock(&processClockLock);
  return result;
}
