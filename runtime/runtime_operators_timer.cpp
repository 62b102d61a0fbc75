// Processor-time timer of generated models.
#include "process_fork.h"
#include "runtime_operators.h"

namespace {

// clock() counts CLOCKS_PER_SEC per second; the timer counts milliseconds.
constexpr int64_t kRawPerTick = CLOCKS_PER_SEC / 1000;
// A 64-bit count of microseconds does not run over; a narrower one would within hours.
static_assert(sizeof(clock_t) >= sizeof(int64_t), "the processor clock must not run over");

// The process clock is shared by every instance and thread without a lock; the process
// timer's start is guarded by its lock.
ClockState processClock;
RuntimeTimerHook timerHook = nullptr;
double processTimerStart = 0.0;
int processTimerStarted = 0;

}  // namespace

// Readings taken at the same moment on several threads arrive in any order: the latest one
// of all is kept, and a reading behind it shows it instead, so no thread ever sees the clock
// go back, and what it sees was read before it returned.
double AdvanceClock(ClockState* state, clock_t raw) noexcept {
  if (raw == static_cast<clock_t>(-1)) return 0.0;
  const int64_t reading = state->base.load(std::memory_order_relaxed) + static_cast<int64_t>(raw);
  int64_t latest = state->latest.load(std::memory_order_relaxed);
  while (reading > latest &&
         !state->latest.compare_exchange_weak(latest, reading, std::memory_order_relaxed)) {
  }
  return static_cast<double>((reading > latest ? reading : latest) / kRawPerTick);
}

extern "C" double RuntimeClockTicks(void) noexcept {
  return AdvanceClock(&processClock, clock());
}

// A forked child's processor time starts at zero. Its clock goes on from the latest reading
// the parent gave out before the fork, so that starts taken in the parent (by the timer of a
// model or the process timer) still lie behind every reading of the child.
extern "C" void RuntimeClockBeforeFork(void) noexcept { RuntimeClockTicks(); }

extern "C" void RuntimeClockInChild(void) noexcept {
  processClock.base.store(processClock.latest.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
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
  LockProcess(kProcessTimerLock);
  double start = processTimerStart;
  const int started = processTimerStarted;
  UnlockProcess(kProcessTimerLock);
  const double result = RuntimeTimer(&start, started);
  LockProcess(kProcessTimerLock);
  if (!processTimerStarted) processTimerStart = start;
  processTimerStarted = 1;
  UnlockProcess(kProcessTimerLock);
  return result;
}
